// ratedb.h - VKT_RateDB, the core library's rating database: a map from a key
// (URL text or a binary digest) to a stored record, built on the URL hash
// index and on stores that depend on the database's kind:
//   def    (flag 1)  raw records in memory pages, fixed or variable size;
//   hash   (flag 2)  raw records in a data hash, equal records stored once;
//   info   (flag 4)  24-byte VKT_RateInfo ratings in a data hash, with the
//                    three cascade level settings;
//   infoEx (flag 8)  as info, plus 28-byte VKT_RateInfoEx records and a data
//                    hash of ASN lists;
//   re     (flag 16) as infoEx, plus a list of regular expressions.
// The record itself and the kind's add and lookup operations are in
// ratedb_internal.h.
//
// Keys of the info kinds are URL texts: host (with an optional ":port"), '/',
// path and query; everything before the first '/' is the host part. The key
// of a host itself (the domain key) ends at that '/'. A domain key carries the
// host's own rating (its domain-only rating), entry flags that say whether
// URL records exist below the host and of which rating class, and for the
// infoEx and re kinds the host's ASN list. A lookup walks from the host's own
// rating over the exact URL, the URL without its query and its directory to
// the directory and parent-domain cascades, so that a rating stored for a
// host or a directory also rates the URLs below it.
//
// Dump (little-endian, no padding): u32 kind index (0 def, 1 hash, 2 info,
// 3 infoEx, 4 re: the kind's position, not its flag), the URL hash index
// dump, then the kind part:
//   def, hash  i32 data size (0 = variable), the memory pages or data hash dump;
//   info       the three settings (12 bytes), the VKT_RateInfo data hash dump;
//   infoEx     the VKT_RateInfoEx data hash, the ASN data hash, the info part;
//   re         the expression list dump, the infoEx part.
// The dump holds no options: every size comes from the module dumps. A load
// checks, beyond what each module's own load checks, that the stores fit the
// kind (info records of 24 bytes, infoEx records of 28, ASN lists of variable
// size, and the def and hash data size equal to what their store holds), so
// that no later lookup reads a record out of a smaller object.
//
// Results: 0 success, -1 failure; failures are logged. Adding and lookup
// have their own codes, below.
//
// Thread safety: the database has no lock. Lookups and dumps only read it (a
// lookup keeps its state on the caller's stack and writes nothing into the
// database) and may run side by side on any number of threads; adds, loads
// and release need exclusive use, which the owner provides.
#ifndef QXUF_BASALT_CORE_RATEDB_RATEDB_H
#define QXUF_BASALT_CORE_RATEDB_RATEDB_H

#include <cstdint>

#include "basalt_core/mempage/stream.h"

struct VKT_RateDB;  // ratedb_internal.h

// Kind flags of the options; with several bits the highest kind wins.
constexpr uint32_t VKT_RATEDB_FLAG_DEF = 1;
constexpr uint32_t VKT_RATEDB_FLAG_HASH = 2;
constexpr uint32_t VKT_RATEDB_FLAG_INFO = 4;
constexpr uint32_t VKT_RATEDB_FLAG_INFOEX = 8;
constexpr uint32_t VKT_RATEDB_FLAG_RE = 16;

// Limits and defaults of the options.
constexpr int32_t VKT_RATEDB_MAX_DATA_SIZE = 1073741822;
constexpr int32_t VKT_RATEDB_MAX_DATA_COUNT = 8388605;
constexpr int32_t VKT_RATEDB_MAX_DATA_EX_COUNT = 8388606;
constexpr int32_t VKT_RATEDB_MAX_EXP_COUNT = 65533;
constexpr int32_t VKT_RATEDB_DEFAULT_DATA_COUNT = 16777214;     // def, hash, info
constexpr int32_t VKT_RATEDB_DEFAULT_DATA_COUNT_EX = 8388606;   // infoEx, re
constexpr int32_t VKT_RATEDB_DEFAULT_EXP_COUNT = 64;
constexpr int32_t VKT_RATEDB_DEFAULT_LOAD_FACTOR = 80;
constexpr int32_t VKT_RATEDB_ASN_LIST_COUNT = 65535;
constexpr int32_t VKT_RATEDB_VAR_OBJ_SIZE = 4;  // def objects of variable-size records

// Options of creation; 0 in a count or size field takes its default.
struct VKT_RateDBOpt {
  uint32_t u32Flags;      // kind flags; none of the five is refused
  int32_t i32ExtIdxSize;  // extended index entries, -1 none, 0 the index count
  int32_t i32DataSize;    // bytes of one def or hash record, 0 = variable size
  int32_t i32nData;       // records
  int32_t i32nDataEx;     // VKT_RateInfoEx records (infoEx, re), 0 = i32nData
  int32_t i32nExp;        // regular expressions (re), 0 = 64
  int32_t i32LoadFactor;  // of the index, percent, 0 = 80
};

// Action bits of VKT_RateDB_add, tested in the order delete, add, update.
// VKT_RATEDB_ACT_ASN makes the action apply to the ASN list of a domain key
// (infoEx and re); kinds without ASN lists log such an action and leave the
// database as it was.
constexpr uint32_t VKT_RATEDB_ACT_DEL = 1;
constexpr uint32_t VKT_RATEDB_ACT_ADD = 2;
constexpr uint32_t VKT_RATEDB_ACT_UPD = 4;
constexpr uint32_t VKT_RATEDB_ACT_ASN = 8;

// Results of VKT_RateDB_add besides 0 (done) and -1 (failure).
constexpr int32_t VKT_RATEDB_REPLACED = 2;       // an update replaced an entry, a rating or a list
constexpr int32_t VKT_RATEDB_NOTHING_DELETED = 3;
constexpr int32_t VKT_RATEDB_EXISTS = -2;        // or the key collides in an index without extended entries
constexpr int32_t VKT_RATEDB_INDEX_FULL = -3;
constexpr int32_t VKT_RATEDB_FULL = -5;          // a store or the expression list is full
constexpr int32_t VKT_RATEDB_NO_DOMAIN = -6;     // an ASN list for a host without a domain-only rating
constexpr int32_t VKT_RATEDB_ASN_EXISTS = -7;    // an ASN list added to a host that has one
constexpr int32_t VKT_RATEDB_NOT_FOUND = -4;     // of a lookup

// Lookup flags.
constexpr uint32_t VKT_RATEDB_LOOKUP_CASCADE = 1;  // all stages; without it the exact key only
constexpr uint32_t VKT_RATEDB_LOOKUP_REGEXP = 2;   // the record's expression on the query (re, with 1)
constexpr uint32_t VKT_RATEDB_LOOKUP_ASN = 4;      // the ASN list of the URL's host (infoEx, re)

// What a lookup found. Pointers into the key live as long as the caller's
// key; `info` and `asnList` point into the database and live until its next
// change.
struct VKT_RateDBResult {
  const void* info;         // the record: VKT_RateInfo or VKT_RateInfoEx (info
                            // kinds), the stored data record (def, hash)
  uint32_t dataSize;        // 20 for the info kinds (the rating); the record's length
  const char* matchBegin;   // first byte of the matched part of the key
  const char* matchEnd;     // its last byte (inclusive)
  int32_t matchLevel;       // path depth - cascadeOffset; -1 for a rating that does not cascade
  uint32_t cascadeOffset;   // directory levels between the key and the match
  uint8_t parentDomain;     // 1: a parent domain found by the domain cascade
  uint8_t domainLevel;      // 1: the match is a domain key
  uint8_t doPharm;          // doPharm flag of the URL host's extended record
  const uint16_t* asnList;  // the URL host's ASN list (VKT_RATEDB_LOOKUP_ASN)
  uint32_t asnCount;
  const char* furtherKey;   // what the record's expression captured in the query
  uint32_t furtherKeyLen;
  uint32_t labelCount;      // host labels: of the parent domain matched, else of the URL's host
};

// Category classes by code (0 to 99); the value 2 marks the codes whose
// cascading ratings count as rating class 2.
extern const uint8_t VKT_CatClassTable[100];

// Rating class of a rating's categories word: 0 when it does not cascade
// (bit 31 set), 2 when a category code below 100 has class 2, else 1.
int32_t VKT_RateDB_ratingClass(uint32_t categories);

// Creates an empty database of `indexCount` (>= 1) expected keys with the
// options (null: def with every other field 0) and sets `*out`. Returns 0, or
// -1 with `*out` null for bad arguments or options or a failed allocation.
int32_t VKT_RateDB_init(VKT_RateDB** out, int32_t indexCount, const VKT_RateDBOpt* opt);

// Frees the database `*db` and its stores; the caller's pointer is left as it
// was (set it to null or to a replacement). Returns 0, -1 when `db` or `*db`
// is null.
int32_t VKT_RateDB_uninit(VKT_RateDB** db);

// Applies `action` to `key` (1 or more bytes) of `*db`. Def and hash: `data`
// is the record (`dataLength` bytes; fixed-size databases take their data
// size, and refuse shorter data). Info kinds: `data` is a VKT_RateData
// (datainfoex.h); its ASN list is used only with VKT_RATEDB_ACT_ASN. A delete
// takes no data. Returns 0, 2, 3, -1, -2, -3, -5, -6 or -7 as above.
int32_t VKT_RateDB_add(VKT_RateDB* const* db, uint32_t action, const void* key, int32_t keyLength, const void* data,
                       int32_t dataLength);

// Finds the record that rates `key` (1 or more bytes) under the lookup flags;
// `result` (optional) is filled on success. Returns 0, -4 when nothing rates
// the key, -1 for bad arguments, a key without host end or a damaged
// database.
int32_t VKT_RateDB_lookup(VKT_RateDB* const* db, uint32_t flags, const void* key, int32_t keyLength,
                          VKT_RateDBResult* result);

// Writes the dump of `*db` through `write`; `size` (optional) receives the
// bytes written. Returns 0, -1 for bad arguments or a failed step (the stream
// then holds a partial dump).
int32_t VKT_RateDB_dumpPtn(VKT_RateDB* const* db, uint64_t* size, VKT_StreamFunc write, void* context);

// Builds a database from a dump read through `read` and sets `*out`; `size`
// (optional) receives the bytes read. Returns 0, or -1 with `*out` null and
// nothing left allocated.
int32_t VKT_RateDB_initFromPtn(VKT_RateDB** out, uint64_t* size, VKT_StreamFunc read, void* context);

// Stream callbacks over an open descriptor: the context points to the int
// descriptor; one write or read call per step. Return 0 with the count
// transferred (a short step therefore fails the operation), or -1 when the
// call fails or the context is null.
int32_t VKT_RateDB_fdWrite(void* context, void* buffer, uint64_t length, uint64_t* count);
int32_t VKT_RateDB_fdRead(void* context, void* buffer, uint64_t length, uint64_t* count);

#endif
