// urlcache.h - the URL cache: one fixed-size datum per normalized URL key with
// a time to live, looked up in a cascade (the exact URL, its directories from
// deep to shallow, then optionally the host's parent domains), kept in one
// memory block over the hash cache engine (mhash.h) and saved to and merged
// from a cache file.
//
// The engine's cache layer reaches the cache only through QX_URLCACHE_OPS.
//
// Levels of a key: level k is the key text up to and including its (k+1)-th
// '/', so level 0 is "host:port/". A record stored at a directory level with
// its cascade byte set also answers for URLs below that directory.
//
// The block: one cascade byte per mhash record first, then the hash memory.
// With r = (block size - 4) / (data size + 17 + 4 * factor), the cascade
// section takes (r / 4) * 4 + 4 bytes and the hash memory the rest.
//
// Cache file, little-endian: the 21-byte signature (no NUL), the u32 caller
// header size N, the caller header, the u32 data size, the u32 cascade section
// size S, the u8 inverse load factor as given, the u8 cascade number, the u32
// hash memory size H, the cascade section, the 56-byte mhash engine record and
// the H bytes of hash memory. The first 39 + N bytes may not exceed 1024.
//
// Integer widths: this one header serves both the cache's own contract and the
// engine cache layer's calls. Where they differ it takes: memory size i32,
// cascade number i8 (negative refused), insert level i8 (negative = the exact
// key, so the layer's u8 255 means exact too), TTL i32 (0 or less refused),
// salt lengths u32 in lookup and insert alike, callback length u32.
//
// Results: 0 success, -1 error, and the URL cache's group of
// qxufutils/qxuf_status.h (QX_URLCACHE_*).
//
// Thread safety: the cache has no lock. The caller takes its write lock for
// init, uninit, insert and load, and its read lock for lookup and save; a
// lookup writes nothing but the hit-count bytes of mhash (relaxed atomics),
// and save reads those bytes with relaxed atomic loads while it copies the
// hash memory, so saves and lookups may run side by side.
#ifndef QXUF_URLCACHE_URLCACHE_H
#define QXUF_URLCACHE_URLCACHE_H

#include <cstddef>
#include <cstdint>

#include "mhash/mhash.h"
#include "qxuf_types.h"
#include "qxufutils/qxuf_status.h"

struct NormalizedURLData;

// Signature that opens every cache file.
constexpr char QX_URLCACHE_FILE_SIGNATURE[] = "qx_fh_urlcache_091106";
constexpr uint32_t QX_URLCACHE_FILE_SIGNATURE_SIZE = 21;
static_assert(sizeof(QX_URLCACHE_FILE_SIGNATURE) == QX_URLCACHE_FILE_SIGNATURE_SIZE + 1);

// Bytes of the file header around the caller header: 21 + 4 before it, then
// data size, cascade size, factor, cascade number and hash memory size.
constexpr uint32_t QX_URLCACHE_FILE_HEADER_FIXED_SIZE = 39;
// Largest file header (fixed part and caller header together).
constexpr uint32_t QX_URLCACHE_FILE_HEADER_MAX_SIZE = 1024;
// Size of the engine section: the mhash engine record as laid out in memory.
constexpr uint32_t QX_URLCACHE_ENGINE_SECTION_SIZE = sizeof(QX_MHASH_ENGINE);

// Accepted block sizes of init.
constexpr int32_t QX_URLCACHE_MIN_MEM_SIZE = 102400;
constexpr int32_t QX_URLCACHE_MAX_MEM_SIZE = 0x20000000;

// Keys of this many bytes or more are refused.
constexpr uint32_t QX_URLCACHE_MAX_KEY_SIZE = 4096;
// At most this many '/' of a key are counted as level ends.
constexpr uint32_t QX_URLCACHE_MAX_LEVELS = 128;
// Level reported for a hit on the exact key.
constexpr uint8_t QX_URLCACHE_LEVEL_EXACT = 255;

// Asked about a key's file name and query before any non-exact match: returns
// 0 to refuse cascading for this URL, anything else to allow it. `text` is not
// terminated; `parameter` is the caller's.
typedef uint32_t (*QX_URLCACHE_CASCADE_CHECK)(const char* text, uint32_t length, uint64_t parameter);

// The cache's engine record, held by the caller (the cache layer embeds it).
struct QX_URLCACHE_ENGINE {
  QX_MHASH_ENGINE mhash;     // the hash cache over the hash memory
  uint32_t u32DataSize;      // bytes per datum
  uint8_t* pHashMemory;      // the part of the block given to mhash
  int32_t i32HashMemSize;    // its size
  int8_t i8CascadeNumber;    // deepest directory level that takes part in cascading
  uint8_t* pCascade;         // one byte per mhash record, 1 = the record cascades
  uint32_t u32CascadeSize;   // bytes of the cascade section
  uint8_t u8InvLoadFactor;   // as given (mhash keeps its adjusted copy)
  uint8_t* pBlock;           // the cache's one allocation
  int32_t i32BlockSize;      // its size
};

// Allocates a block of `memSize` bytes (102400 to 0x20000000), lays out the
// cascade section and the hash memory and empties the table. Returns 0, or -1
// (logged) with no block held.
int32_t QX_URLCACHE_init(QX_URLCACHE_ENGINE* engine, int32_t memSize, uint32_t dataSize,
                         uint8_t invLoadFactor, int8_t cascadeNumber);

// Clears the mhash record and frees the block. Returns 0; a null engine is a no-op.
int32_t QX_URLCACHE_uninit(QX_URLCACHE_ENGINE* engine);

// Looks `key` up in the cascade and copies the datum of the first hit that
// counts to `dataOut` (`dataSize` must equal the engine's). Returns the level
// of the hit (255 exact) and the remaining TTL through the optional pointers.
// `parentDomains` adds the host's parent domains (cascading records only);
// `check` (optional) may refuse every non-exact match. Returns 0 hit, -1
// error (logged; also a key whose part pointers do not lie inside its own
// text, as in a record copied without rebasing them), -2 not found, -3 key of
// 4096 bytes or more or without '/'. Allocates nothing.
int32_t QX_URLCACHE_lookup(const QX_URLCACHE_ENGINE* engine, const NormalizedURLData* key,
                           void* dataOut, uint32_t dataSize, uint8_t* levelOut,
                           uint8_t parentDomains, uint32_t* remainingTtlOut,
                           QX_URLCACHE_CASCADE_CHECK check, uint64_t checkParameter,
                           const void* salt, uint32_t saltLength);

// Stores `data` under the NUL-terminated key text `key` (a NormalizedURLData
// may be passed as is: its text comes first) for `ttl` seconds: the whole text
// for a negative `level`, else its prefix of that level with the cascade byte
// (0 beyond the cascade number). Returns 0, -1 error (logged), -3 key of 4096
// bytes or more, -4 no level of that depth, -5 no record could be freed, -6 a
// valid record holds the slot and `force` is 0.
int32_t QX_URLCACHE_insert(QX_URLCACHE_ENGINE* engine, const void* key, const void* data,
                           uint32_t dataSize, int8_t level, uint8_t cascade, uint8_t force,
                           int32_t ttl, const void* salt, uint32_t saltLength);

// Merges the valid records of the cache file `fileName` into the table after
// checking its header against this cache and every size it gives against the
// file's size; the caller header (exactly `headerSize` bytes) is read into
// `header`. Returns 0, or -1 (logged; a null engine silently) for a file that
// is unreadable, malformed or another cache's.
int32_t QX_URLCACHE_load(QX_URLCACHE_ENGINE* engine, const QX_WCHAR* fileName, void* header,
                         uint32_t headerSize);

// Writes the cache file `fileName` with the caller header `header` of
// `headerSize` bytes, through a new file in the same folder (created
// exclusively, mode 0600, never through a symbolic link) that is synced and
// then renamed over the old one, so a failed or killed save leaves the
// previous file intact; temporary files that killed saves of the same file
// left behind are removed first. Returns 0, or -1 (logged; a null engine
// silently).
int32_t QX_URLCACHE_save(const QX_URLCACHE_ENGINE* engine, const QX_WCHAR* fileName,
                         const void* header, uint32_t headerSize);

// The operation table through which the engine cache layer reaches the cache,
// slots in this order: init, uninit, lookup, insert, load, save.
struct QX_URLCACHE_OPS {
  int32_t (*init)(QX_URLCACHE_ENGINE* engine, int32_t memSize, uint32_t dataSize,
                  uint8_t invLoadFactor, int8_t cascadeNumber);
  int32_t (*uninit)(QX_URLCACHE_ENGINE* engine);
  int32_t (*lookup)(const QX_URLCACHE_ENGINE* engine, const NormalizedURLData* key, void* dataOut,
                    uint32_t dataSize, uint8_t* levelOut, uint8_t parentDomains,
                    uint32_t* remainingTtlOut, QX_URLCACHE_CASCADE_CHECK check,
                    uint64_t checkParameter, const void* salt, uint32_t saltLength);
  int32_t (*insert)(QX_URLCACHE_ENGINE* engine, const void* key, const void* data,
                    uint32_t dataSize, int8_t level, uint8_t cascade, uint8_t force, int32_t ttl,
                    const void* salt, uint32_t saltLength);
  int32_t (*load)(QX_URLCACHE_ENGINE* engine, const QX_WCHAR* fileName, void* header,
                  uint32_t headerSize);
  int32_t (*save)(const QX_URLCACHE_ENGINE* engine, const QX_WCHAR* fileName, const void* header,
                  uint32_t headerSize);
};

static_assert(offsetof(QX_URLCACHE_OPS, init) == 0 && offsetof(QX_URLCACHE_OPS, uninit) == 8 &&
                  offsetof(QX_URLCACHE_OPS, lookup) == 16 && offsetof(QX_URLCACHE_OPS, insert) == 24 &&
                  offsetof(QX_URLCACHE_OPS, load) == 32 && offsetof(QX_URLCACHE_OPS, save) == 40,
              "slots in the order init, uninit, lookup, insert, load, save");

// The URL cache's table: the six functions above.
extern const QX_URLCACHE_OPS g_qxUrlCacheOps;

#endif
