// datahash.h - VKT_DataHash, a store that keeps every distinct record once
// under a 24-bit data id: adding a record that is already present returns the
// id of the stored copy.
//
// Records are of one fixed size, or of variable size (record size 0). They
// live in data pages (a VKT_MemPage embedded in the data hash): a fixed-size
// record is one object of the record size; a variable-size record is a run of
// 1 + ceil(length / 4) 4-byte objects in one page, the first holding the
// length as a u32 and the rest the bytes (the last object padded with zeros).
// Data id = object id of the record's first object + 1, from 1 to 0xFFFFFF;
// 0 means no record.
//
// A record's home slot is MD5(record) word 0 (little-endian) modulo the index
// count. Index entries are little-endian: a 3-byte entry is the data id (0 =
// empty slot), and the table of 3-byte entries is followed by one spare byte
// (0); writing an entry never touches the byte after it. Collisions probe the
// next slot, wrapping round, until the walk is back at its home slot. Tables
// of 6-byte entries (bytes 0-2 the data id, 3-5 the link: the object id of the
// next entry in the extended index, a VKT_MemPage of 6-byte objects; 0 ends
// the chain, as does a link back to the entry itself) come only from loaded
// dumps. A link of 0 cannot name extended object 0, so that object is never
// linked: when the extended index hands it out it stays empty and the next
// object is used, which keeps every appended record reachable.
//
// Dump (little-endian): u32 index count, i32 record size, i8 index item size
// (3 or 6), the table (count x 3 + 1 or count x 6 bytes), the extended
// index's VKT_MemPage dump (item size 6 only), the data pages' VKT_MemPage
// dump. A load checks every size before it allocates, grows the table as its
// bytes arrive, checks that the data pages match the record size, refuses
// extended chains that loop, and refuses a table entry whose record is not in
// the data pages. A variable-size record is returned only when its length
// keeps it inside its page.
//
// Results: 0 success, 2 an equal record was there (its id returned), -1 bad
// argument or failure, -3 the data hash is full. Argument faults log
// "invalid parameters".
//
// Thread safety: none inside; the rating database's owners serialise every
// call that changes a data hash against all others.
#ifndef QXUF_BASALT_CORE_DATAHASH_DATAHASH_H
#define QXUF_BASALT_CORE_DATAHASH_DATAHASH_H

#include <cstdint>

#include "basalt_core/mempage/mempage.h"
#include "basalt_core/mempage/stream.h"

constexpr int8_t VKT_DATAHASH_ITEM_SIZE = 3;      // data id only
constexpr int8_t VKT_DATAHASH_ITEM_SIZE_EXT = 6;  // data id and link
constexpr uint32_t VKT_DATAHASH_MAX_DATA_ID = 0xFFFFFFu;
constexpr uint32_t VKT_DATAHASH_MAX_RECORD_SIZE = 16777214;  // fixed records are smaller than 16,777,215 bytes
constexpr int32_t VKT_DATAHASH_VAR_OBJ_SIZE = 4;
constexpr int32_t VKT_DATAHASH_VAR_OBJ_IN_PAGE = 131072;     // 16,777,215 / 128 + 1
constexpr int32_t VKT_DATAHASH_VAR_PAGES = 128;

constexpr int32_t VKT_DATAHASH_EXISTS = 2;
constexpr int32_t VKT_DATAHASH_FULL = -3;

struct VKT_DataHash {
  uint8_t* table;         // the index table
  int32_t indexCount;     // slots: the record count given at init
  int32_t recordSize;     // bytes per record; 0 = variable-size records
  int8_t itemSize;        // 3 or 6; 0 when not initialised
  VKT_MemPage* extIndex;  // 6-byte extended entries, or null
  VKT_MemPage data;       // the records
};

// A data hash without index or records, as uninit and failed loads leave it.
constexpr VKT_DataHash VKT_DATAHASH_NONE = {nullptr, 0, 0, 0, nullptr, VKT_MEMPAGE_NONE};

// Creates an empty data hash of `recordCount` (>= 1) slots for records of
// `recordSize` bytes (below 16,777,215; 0 = variable size). The two reserved
// arguments are not used. Returns 0 or -1 (the data hash is then cleared).
int32_t VKT_DataHash_init(VKT_DataHash* hash, int32_t recordCount, int32_t reserved1, int32_t reserved2,
                          uint32_t recordSize);

// Frees the index and the extended index. With `dataOut` the data pages move
// there (the caller then owns the records and uninits them), otherwise they
// are freed. Count and item size become 0. Returns 0, -1 for a null hash.
int32_t VKT_DataHash_uninit(VKT_DataHash* hash, VKT_MemPage* dataOut);

// Stores `record` (record size bytes, or `length` >= 1 bytes for variable-size
// records) unless an equal one is there, and stores its data id. Returns 0 for
// a new record, 2 for an equal stored one, -3 when the index or the data pages
// are full, -1 for bad arguments or a failed allocation.
int32_t VKT_DataHash_add(VKT_DataHash* hash, const void* record, int32_t length, uint32_t* dataId);

// Finds record `dataId` (>= 1). For variable-size records with `length` given,
// `*length` receives the stored length and `*record` the bytes after it;
// otherwise `*record` points at the record itself. Returns 0, or -1 when the
// id names no record (a variable-size record whose length would pass its
// page included) or the data hash is empty.
int32_t VKT_DataHash_getById(const VKT_DataHash* hash, uint32_t dataId, const void** record, uint32_t* length);

// Writes the data hash's dump; `size` (optional) receives the bytes written.
// Returns 0 or -1.
int32_t VKT_DataHash_dump(const VKT_DataHash* hash, uint64_t* size, VKT_StreamFunc write, void* context);

// Builds the data hash from a dump, ignoring what it held (uninit a live data
// hash first); `size` (optional) receives the bytes read. Returns 0, or -1
// with nothing left allocated and the data hash cleared.
int32_t VKT_DataHash_load(VKT_DataHash* hash, uint64_t* size, VKT_StreamFunc read, void* context);

#endif
