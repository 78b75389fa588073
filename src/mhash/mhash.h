// mhash.h - fixed-memory hash cache: fixed-size records under byte-string keys
// inside one block of memory that the caller provides.
//
// A key is never stored: it is known by the MD5 digest of (salt, key). Each key
// hashes to one index slot and a slot holds one record (no chaining), so two
// keys of one slot displace each other. Every record carries an expiry and a
// one-byte hit count; when no free record is left an insert purges expired
// records first, then the least used ones, about 9% of the table at a time.
//
// The block: u32 free-list head, then `i32HashIndexSize` u32 index entries
// (record index or QX_MHASH_NONE), then `i32nHashData` MHashRecord of
// `i32HashDataSize` bytes, then 0 to 3 unused bytes. The block is saved and
// restored byte for byte in the URL cache file, so its layout is fixed.
//
// Lookups and inserts never allocate. Expiry uses a clock that tests may
// replace (qx_mhash_setClock); a lookup reads it only for a record of its key,
// and lookups that pass one QX_MHASH_NOW share a single reading.
//
// Thread safety: the engine has no lock. The caller serialises init, reset,
// insert, the delete and purge steps, rehash and uninit against all other use
// (a write lock); lookups may run side by side (a read lock): a lookup writes
// nothing but the record's hit count, which it raises with a relaxed atomic
// byte operation.
#ifndef QXUF_MHASH_MHASH_H
#define QXUF_MHASH_MHASH_H

#include <cstddef>
#include <cstdint>

// Marks an empty index slot, the end of the free list, and a record in use.
constexpr uint32_t QX_MHASH_NONE = 0xFFFFFFFFu;

// Bytes of MHashRecord before the caller's data.
constexpr int32_t QX_MHASH_RECORD_HEADER_SIZE = 17;

// Size of the free-list head at the start of the block.
constexpr int32_t QX_MHASH_FREE_HEAD_SIZE = 4;

// The engine record. Its 56 bytes are also the engine section of the URL cache
// file; the pointers are the writer's and mean nothing to a reader.
struct QX_MHASH_ENGINE {
  uint8_t* pMemory;           // the caller's block
  int32_t i32MemSize;         // the block's size in bytes
  int32_t i32DataSize;        // the caller's bytes per record
  int32_t i32HashIndexSize;   // number of index slots
  uint32_t* pFreeHead;        // u32 at the start of the block
  uint32_t* pIndex;           // index table, one u32 per slot
  uint8_t* pRecords;          // first record
  int32_t i32HashDataSize;    // bytes per record: data size + 17
  int32_t i32nHashData;       // number of records
};
static_assert(sizeof(QX_MHASH_ENGINE) == 56, "engine section of the cache file is 56 bytes");
static_assert(offsetof(QX_MHASH_ENGINE, i32MemSize) == 8);
static_assert(offsetof(QX_MHASH_ENGINE, i32HashIndexSize) == 16);
static_assert(offsetof(QX_MHASH_ENGINE, pFreeHead) == 24);
static_assert(offsetof(QX_MHASH_ENGINE, pRecords) == 40);
static_assert(offsetof(QX_MHASH_ENGINE, i32HashDataSize) == 48);
static_assert(offsetof(QX_MHASH_ENGINE, i32nHashData) == 52);

// One record in the block, packed, little-endian; the data follows the header.
#pragma pack(push, 1)
struct MHashRecord {
  uint32_t u32NextFree;   // next free record; QX_MHASH_NONE while in use
  uint8_t u8HitCount;     // 0 at insert, +1 per successful lookup, stops at 255
  uint32_t u32Expiry;     // calendar second at which the record ends
  uint32_t u32Signature;  // digest word 0
  uint32_t u32Hash;       // digest word 3; slot = hash % i32HashIndexSize
};
#pragma pack(pop)
static_assert(sizeof(MHashRecord) == QX_MHASH_RECORD_HEADER_SIZE);

// Source of the calendar time in seconds.
typedef int64_t (*QX_MHASH_CLOCK_FUNC)();

// Replaces the clock of every engine; null restores the system's calendar time.
// Meant for tests; the pointer is stored atomically.
void qx_mhash_setClock(QX_MHASH_CLOCK_FUNC clock);

// Returns the current calendar time in seconds from the installed clock.
int64_t qx_mhash_now();

// The saved block that QX_MHASH_rehashFromFile reads, as a forward stream.
struct QX_MHASH_READER {
  void* context;
  // Reads up to `length` bytes into `buffer`. Returns the count read (less at
  // the end of the stream), or -1 with the error number in `*error`.
  int64_t (*read)(void* context, void* buffer, uint32_t length, int32_t* error);
};

// Returns the smallest block for `dataSize` and `invLoadFactor` (factor as
// adjusted by init): dataSize + 21 + 4 * factor.
int64_t QX_MHAH_getMinMemSize(uint32_t dataSize, uint8_t invLoadFactor);

// Returns the number of records a block of `memSize` bytes holds; 0 when the
// block is 4 bytes or smaller or the data size is 0.
int32_t QX_MHAH_getRecordCount(int32_t memSize, uint32_t dataSize, uint8_t invLoadFactor);

// Lays the engine over `block` (4-byte aligned) of `memSize` bytes and empties it; logs the
// sizing at level 3. Returns 0, or -1 (logged) for bad arguments or a block
// below QX_MHAH_getMinMemSize.
int32_t QX_MHAH_init(QX_MHASH_ENGINE* engine, void* block, int32_t memSize, uint32_t dataSize,
                     uint8_t invLoadFactor);

// Clears the engine record; the block stays the caller's.
void QX_MHAH_uninit(QX_MHASH_ENGINE* engine);

// Empties the table: free list over all records in order, every slot empty,
// every record zeroed. Requires an initialised engine.
void QX_MHAH_reset(QX_MHASH_ENGINE* engine);

// Looks `key` up under `salt` (optional). On a hit raises the hit count, copies
// the data to `dataOut` (optional, at least the data size), and returns the
// record index and the remaining TTL in seconds through the optional pointers.
// Returns 0 found, -1 invalid arguments, -2 not found (or collision), -3 found
// but expired. Allocates nothing and writes nothing but the hit count; reads
// the clock only when the key's slot holds a record with the key's signature.
int32_t QX_MHAH_lookup(const QX_MHASH_ENGINE* engine, const void* key, int32_t keyLength,
                       void* dataOut, uint32_t dataOutSize, uint32_t* recordIndexOut,
                       uint32_t* remainingTtlOut, const void* salt, int32_t saltLength);

// One clock reading that several lookups share (the probes of one cascaded
// lookup), taken by the first of them that needs it. Start it as {} (not
// taken); a caller that already knows the time sets both fields.
struct QX_MHASH_NOW {
  bool taken;        // `seconds` holds the reading
  uint32_t seconds;  // calendar seconds, as records keep them
};

// QX_MHAH_lookup judging expiry and the remaining TTL at `*now`: the clock is
// read (once, into `*now`) only when the key's record is met and `*now` is not
// taken yet; a null `now` takes a reading of its own. Same results as
// QX_MHAH_lookup.
int32_t QX_MHAH_lookupAt(const QX_MHASH_ENGINE* engine, const void* key, int32_t keyLength,
                         void* dataOut, uint32_t dataOutSize, uint32_t* recordIndexOut,
                         uint32_t* remainingTtlOut, const void* salt, int32_t saltLength,
                         QX_MHASH_NOW* now);

// Stores `data` (the engine's data size) under `key` and `salt` for `ttl`
// seconds. A valid record in the key's slot stays unless `force` is set; an
// expired one, or any with `force`, is overwritten whatever key it held. With
// no free record the table is purged first. Returns 0 stored (record index
// through `recordIndexOut`), -1 invalid arguments, -2 no record could be freed,
// -3 the slot holds a valid record and `force` is 0.
int32_t QX_MHAH_insert(QX_MHASH_ENGINE* engine, const void* key, uint32_t keyLength,
                       const void* data, int32_t ttl, uint8_t force, uint32_t* recordIndexOut,
                       const void* salt, int32_t saltLength);

// Places the valid records of a saved block into this table. `saved` is the
// engine record read from the file, `file` stands at the saved block. A saved
// record counts as in use when a saved index slot points to it. Each valid
// record in use whose slot (its hash modulo this table's index size) is empty
// takes a free record, hit count and expiry included, and its cascade byte is copied
// from `savedCascade` to `cascade` (0 when the saved section is too short);
// the rest are dropped. The table is not emptied first.
// Returns 0, or -1 (logged) for another record size, inconsistent saved sizes
// or a read failure; records placed before a read failure stay.
int32_t QX_MHASH_rehashFromFile(QX_MHASH_ENGINE* engine, const QX_MHASH_ENGINE* saved,
                                const QX_MHASH_READER* file, const uint8_t* savedCascade,
                                uint32_t savedCascadeSize, uint8_t* cascade, uint32_t cascadeSize);

// Frees the record that `slot` points to and empties the slot; an empty slot
// is left alone, an invalid record index is logged and left alone.
void _deleteByIndex(QX_MHASH_ENGINE* engine, uint32_t slot);

// Deletes every expired record, scanning the slots in order. Returns the count.
int32_t _deleteExp(QX_MHASH_ENGINE* engine);

// Deletes up to `count` records with the lowest hit counts (threshold from the
// histogram of all records in use), scanning the slots in order. Returns the count.
int32_t _deleteLowHit(QX_MHASH_ENGINE* engine, int32_t count);

// Deletes the expired records, then low-hit ones up to `count` in all.
// Returns 0 when at least `count` were deleted, else -1 (logged).
int32_t _purgeByCount(QX_MHASH_ENGINE* engine, uint32_t count);

// Returns the purge count of a full table: 9 records per whole hundred.
int32_t qx_mhash_purgeCountWhenFull(const QX_MHASH_ENGINE* engine);

#endif
