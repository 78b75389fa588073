// qxuf_engine_cache.h - the engine cache: the ratings the rating service
// gave, keyed by the processed URL, kept while their TTL lasts, over the URL
// cache (urlcache/urlcache.h), which it reaches only through its table of
// operations.
//
// A handle holds two URL-cache tables: the main table of 28-byte cache
// records (QX_UF_CACHE_RECORD), and the purge list, whose 4-byte records are
// the versions of the service's purge commands. A rating may hold for a whole
// directory or domain (up to QX_UF_CACHE_CASCADE_LIMIT levels); a record whose
// cache version is below the purge version that covers its URL is reported
// purged. Only the main table goes to and comes from a cache file.
//
// Results: 1 success; -1 bad arguments; -13, -14 lock failures; -17 a key or
// purge command not processable; -604 no lock; -607 no handle or no table;
// a URL cache failure as its code minus 605 (so a failed load or dump is -606).
//
// Thread safety: every operation takes the handle's lock: lookups and dumps
// the read lock (a lookup changes only the hit counts of the URL cache, with
// atomic increments), updates, purge records, resizes, the purge-list reset,
// loads and host inserts the write lock. Init and uninit must not race with
// other use. The main cache is shared by every context of an options block.
#ifndef QXUF_QXUFENG_QXUF_ENGINE_CACHE_H
#define QXUF_QXUFENG_QXUF_ENGINE_CACHE_H

#include <cstddef>
#include <cstdint>

#include "qxuf.h"
#include "qxufrating/qxuf_cascade_ttl.h"
#include "qxufurl/qxuf_url_record.h"
#include "qxufutils/qxuf_match_list.h"
#include "qxufutils/qxuf_rwlock.h"
#include "urlcache/urlcache.h"

// Sizes of the two tables: the purge list is always this size.
constexpr uint32_t QX_UF_CACHE_PURGE_LIST_SIZE = 102400;
// The deepest directory level a rating may cascade from.
constexpr int8_t QX_UF_CACHE_CASCADE_LIMIT = 3;
// TTL in seconds of a record stored with none.
constexpr uint32_t QX_UF_CACHE_DEFAULT_TTL = 300;
// Result-code bits of a record the host inserted: byte 1 cleared, this bit set.
constexpr uint32_t QX_UF_CACHE_HOST_RECORD = 0x40000;

// The record stored per key, little-endian (the cache file holds it as is).
QXUF_PACK_BEGIN
struct QX_UF_CACHE_RECORD {
  uint32_t u32ResultCode;      // 0: its low byte is 2 once stored
  uint8_t au8Category[4];      // 4: 255 beyond the rating's category count
  uint32_t u32Credibility;     // 8
  uint8_t u8Score;             // 12
  uint8_t au8Reserved[3];      // 13: written as 0
  uint32_t u32MessageID;       // 16
  uint8_t au8Factor[4];        // 20: factors 0-7, each + 5, two nibbles a byte
  uint32_t u32CacheVersion;    // 24: the purge version when stored
};
QXUF_PACK_END
static_assert(sizeof(QX_UF_CACHE_RECORD) == 28, "cache record");
static_assert(offsetof(QX_UF_CACHE_RECORD, u32MessageID) == 16, "cache record");
static_assert(offsetof(QX_UF_CACHE_RECORD, u32CacheVersion) == 24, "cache record");

struct QX_UF_CACHE_HANDLE {
  QX_URLCACHE_OPS ops;             // the URL cache's operations
  QX_URLCACHE_ENGINE mainState;    // the main table's state
  QX_URLCACHE_ENGINE purgeState;   // the purge list's state
  QX_UF_RWLOCK* lock;
  QX_URLCACHE_ENGINE* pMain;       // &mainState, or null while the size is 0
  QX_URLCACHE_ENGINE* pPurge;      // &purgeState, or null when it could not be made
  uint32_t u32CacheSize;           // bytes
  uint32_t u32PurgeListSize;       // bytes, always QX_UF_CACHE_PURGE_LIST_SIZE
  uint32_t u32PurgeVersion;        // the highest version of a purge command, 0 at start
  uint8_t bShared;                 // always 0
};

// What qx_uf_getCacheInfo copies (16 bytes).
struct QX_UF_CACHE_INFO {
  uint32_t u32CacheSize;
  uint32_t u32PurgeListSize;
  uint32_t u32PurgeVersion;
  uint8_t bShared;
  uint8_t au8Reserved[3];
};
static_assert(sizeof(QX_UF_CACHE_INFO) == 16, "cache information");

// Outcomes of a lookup.
enum : uint32_t {
  QX_UF_CACHE_OUTCOME_MISS = 0,
  QX_UF_CACHE_OUTCOME_PURGED = 1,  // a record was found, but a purge command covers it
  QX_UF_CACHE_OUTCOME_HIT = 2,
};

// Makes a handle of `size` bytes into *out (the slot is cleared first): its
// lock, the main table (none for size 0: lookups then find nothing) and the
// purge list. `unused` is not read. Returns 1; -1 null out; -3 no memory;
// -604 no lock; -607 a shared cache, or a table not made.
int32_t qx_uf_initCache(QX_UF_CACHE_HANDLE** out, uint32_t size, uint32_t unused, uint8_t shared);

// Frees both tables, the lock and the handle and clears *slot. Returns 1,
// also for a null or empty slot.
int32_t qx_uf_uninitCache(QX_UF_CACHE_HANDLE** slot);

// Looks `urlLength` bytes of `url` up: the purge list (with parent domains)
// for the version that covers it, the main table for its record, cascaded
// matches refused by `check` for the extensions on `noCascade` (may be null).
// On a hit the record is unpacked into `result` and `words` (may be null)
// gets the matched level and the remaining TTL. `urlFlags` are the road's
// QXUF_URL_OPT_* flags; `salt` (may be null with length 0) is the second key.
// Sets *outcome. Returns 1, or a code of the list above.
int32_t qx_uf_lookupCache(QX_UF_CACHE_HANDLE* handle, const char* url, uint32_t urlLength,
                          QX_UF_RATING_DATA_EX* result, QX_UF_CASCADE_TTL* words, uint32_t* outcome,
                          QX_UF_MATCH_LIST* noCascade, uint32_t urlFlags, const char* salt, uint32_t saltLength);
int32_t qx_uf_lookupCache(QX_UF_CACHE_HANDLE* handle, const char* url, uint32_t urlLength,
                          QX_UF_RATING_DATA_EX* result, QX_UF_CASCADE_TTL* words, uint32_t* outcome,
                          QX_UF_MATCH_LIST* noCascade, uint32_t urlFlags);

// Stores `result` for `record` for `ttl` seconds (below 1: 300), at the
// cascade level its result code and `matchedLevel` give. A key that holds an
// unexpired record is left alone (still 1). Returns 1, or a code above.
int32_t qx_uf_updateCache(QX_UF_CACHE_HANDLE* handle, const NormalizedURLData* record, int8_t matchedLevel,
                          uint32_t ttl, const QX_UF_RATING_DATA_EX* result, const char* salt, uint32_t saltLength);
int32_t qx_uf_updateCache(QX_UF_CACHE_HANDLE* handle, const NormalizedURLData* record, int8_t matchedLevel,
                          uint32_t ttl, const QX_UF_RATING_DATA_EX* result);

// Stores purge `version` for `record` (exact for a negative `level`, else
// cascading from that level, at most 3) for `ttl` seconds, raising the
// handle's purge version to it. Returns 1, or a code above.
int32_t qx_uf_addPurgeRecord(QX_UF_CACHE_HANDLE* handle, const NormalizedURLData* record, int8_t level,
                             uint32_t version, uint32_t ttl);

// Applies one purge command of a rating answer, "cascade,version,base64url
// URL", for `ttl` seconds. Returns 1; -17 for any refusal; -607 no handle.
int32_t qx_uf_simplePurgeURL(QX_UF_CACHE_HANDLE* handle, const char* message, uint32_t length, uint32_t ttl,
                             uint32_t urlFlags);

// Replaces the main table by an empty one of `size` bytes (0: none, lookups
// find nothing); the purge list stays. Returns 1; -607 a table not made
// (the size is then 0) or no handle; -13, -14.
int32_t qx_uf_resizeCache(QX_UF_CACHE_HANDLE* handle, uint32_t size);

// Empties the main table (a resize to its own size). Returns as the resize.
int32_t qx_uf_purgeCache(QX_UF_CACHE_HANDLE* handle);

// Remakes the purge list empty and sets the purge version to 0. Returns 1;
// -607; -13, -14.
int32_t qx_uf_cleanPurgeList(QX_UF_CACHE_HANDLE* handle);

// Copies the sizes, purge version and shared flag into `info`. Returns 1; -1
// null arguments; -13, -14.
int32_t qx_uf_getCacheInfo(QX_UF_CACHE_HANDLE* handle, QX_UF_CACHE_INFO* info);

// Merges the records of the cache file `path` into the main table. Returns 1
// (also for a cache of size 0, which skips the file); -1 null or empty path;
// -607; -13, -14; -606 a file refused (nothing placed unless a read failed
// part-way).
int32_t qx_uf_loadCacheFromFile(QX_UF_CACHE_HANDLE* handle, const QX_WCHAR* path);

// Writes the main table to the cache file `path` (a replacement of the
// file). Returns as the load.
int32_t qx_uf_flushCacheToFile(QX_UF_CACHE_HANDLE* handle, const QX_WCHAR* path);

// Stores a rating the host gives for `record` for `ttl` seconds (below 1:
// 300) as an exact, non-cascading record marked as the host's; a record
// without file name and query is left out (still 1). Returns 1, or a code above.
int32_t qx_uf_insertCacheRecord(QX_UF_CACHE_HANDLE* handle, const NormalizedURLData* record, int32_t ttl,
                                const QX_UF_RATING_DATA_EX* result);

// The URL cache's cascade check over `parameter`, a QX_UF_MATCH_LIST*: the
// extension of `length` bytes of `text` (after its last '.', unless a '/'
// comes first) refuses a cascaded match (0) when listed, else allows it
// (UINT32_MAX, as every other answer of the list does).
uint32_t _checkCascadingCallback(const char* text, uint32_t length, uint64_t parameter);

// Packs `result` into `record` with cache version `version`; unpacks a
// record into a result that the caller reset (the fields the record does not
// hold stay).
void qx_uf_packCacheRecord(const QX_UF_RATING_DATA_EX* result, uint32_t version, QX_UF_CACHE_RECORD* record);
void qx_uf_unpackCacheRecord(const QX_UF_CACHE_RECORD* record, QX_UF_RATING_DATA_EX* result);

#endif
