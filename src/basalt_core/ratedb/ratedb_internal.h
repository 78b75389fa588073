// ratedb_internal.h - the VKT_RateDB record, one per database, with the add
// and lookup slots of its kind, and what the rating database's own files
// share. The content scanner calls the slots of its def and hash databases
// directly; every other caller goes through ratedb.h.
//
// A database is the common part (the URL hash index and the two slots)
// followed by the part of its kind; the kind of a database is known by its
// add slot alone. Data ids of the index: def, the record's object id + 1;
// hash and info, the data-hash id; infoEx and re, a VKT_RateInfo id below
// 0x800000, or with bit 23 (0x800000) set, the VKT_RateInfoEx id in the
// remaining bits.
//
// Thread safety: as ratedb.h.
#ifndef QXUF_BASALT_CORE_RATEDB_RATEDB_INTERNAL_H
#define QXUF_BASALT_CORE_RATEDB_RATEDB_INTERNAL_H

#include <cstdint>

#include "basalt_core/datahash/datahash.h"
#include "basalt_core/datainfo/datainfo.h"
#include "basalt_core/datainfoex/datainfoex.h"
#include "basalt_core/mempage/mempage.h"
#include "basalt_core/ratedb/ratedb.h"
#include "basalt_core/regexp/regexp.h"
#include "basalt_core/urlhash/urlhash.h"

// Kind indexes, as the dump writes them.
enum VKT_RateDBKind : uint32_t {
  VKT_RATEDB_KIND_DEF = 0,
  VKT_RATEDB_KIND_HASH = 1,
  VKT_RATEDB_KIND_INFO = 2,
  VKT_RATEDB_KIND_INFOEX = 3,
  VKT_RATEDB_KIND_RE = 4,
  VKT_RATEDB_KIND_COUNT = 5,
};

constexpr uint32_t VKT_RATEDB_EXT_DATA_ID = 0x800000;  // data id bit of VKT_RateInfoEx records

// Entry flags (byte 20 of the records of domain keys).
constexpr uint8_t VKT_RATEDB_ENTRY_PLACEHOLDER = 0x01;  // no domain-only rating of its own
constexpr uint8_t VKT_RATEDB_ENTRY_URLS_BELOW = 0x02;   // URL records exist below the host
constexpr uint8_t VKT_RATEDB_ENTRY_CLASS1_BELOW = 0x04; // one of them cascades, rating class 1
constexpr uint8_t VKT_RATEDB_ENTRY_CLASS2_BELOW = 0x08; // one of them cascades, rating class 2

// The add slot: applies `action` to `key` with `data`. The lookup slot:
// finds the record of `key` under the lookup flags, filling `result` when
// given. Their results are those of adding and lookup.
typedef int32_t (*VKT_RateDBAddFunc)(VKT_RateDB* db, uint32_t action, const void* key, int32_t keyLength,
                                     const void* data, int32_t dataLength);
typedef int32_t (*VKT_RateDBLookupFunc)(const VKT_RateDB* db, uint32_t flags, const void* key, int32_t keyLength,
                                        VKT_RateDBResult* result);

struct VKT_RateDB {
  VKT_URLHash index;
  VKT_RateDBAddFunc add;
  VKT_RateDBLookupFunc lookup;
};

struct VKT_RateDBDef : VKT_RateDB {
  VKT_MemPage data;
  int32_t i32DataSize;  // 0 = variable-size records
};

struct VKT_RateDBHash : VKT_RateDB {
  VKT_DataHash data;
  int32_t i32DataSize;  // 0 = variable-size records
};

// Cascade level settings: never lowered, dumped as three i32 in this order.
struct VKT_RateDBCascade {
  int32_t class1Depth;  // deepest path depth of a cascading class-1 record
  int32_t class2Depth;  // the same for rating class 2
  int32_t labelCount;   // most host labels of a domain key with a cascading rating
};

struct VKT_RateDBInfo : VKT_RateDB {
  VKT_RateDBCascade cascade;
  VKT_DataHash info;  // 24-byte VKT_RateInfo records
};

struct VKT_RateDBInfoEx : VKT_RateDBInfo {
  VKT_DataHash infoEx;  // 28-byte VKT_RateInfoEx records
  VKT_DataHash asn;     // ASN lists, variable size
};

struct VKT_RateDBRe : VKT_RateDBInfoEx {
  VKT_RegExp regExp;
};

// The add and lookup slots of the five kinds (ratedb_add.cpp,
// ratedb_lookup.cpp). Each checks its arguments: a null database or key or a
// key length below 1 logs "invalid parameters" and gives -1.
int32_t _addImpl_def(VKT_RateDB* db, uint32_t action, const void* key, int32_t keyLength, const void* data,
                     int32_t dataLength);
int32_t _addImpl_hash(VKT_RateDB* db, uint32_t action, const void* key, int32_t keyLength, const void* data,
                      int32_t dataLength);
int32_t _addImpl_info(VKT_RateDB* db, uint32_t action, const void* key, int32_t keyLength, const void* data,
                      int32_t dataLength);
int32_t _addImpl_infoEx(VKT_RateDB* db, uint32_t action, const void* key, int32_t keyLength, const void* data,
                        int32_t dataLength);
int32_t _addImpl_re(VKT_RateDB* db, uint32_t action, const void* key, int32_t keyLength, const void* data,
                    int32_t dataLength);
int32_t _lookupImpl_def(const VKT_RateDB* db, uint32_t flags, const void* key, int32_t keyLength,
                        VKT_RateDBResult* result);
int32_t _lookupImpl_hash(const VKT_RateDB* db, uint32_t flags, const void* key, int32_t keyLength,
                         VKT_RateDBResult* result);
int32_t _lookupImpl_info(const VKT_RateDB* db, uint32_t flags, const void* key, int32_t keyLength,
                         VKT_RateDBResult* result);
int32_t _lookupImpl_infoEx(const VKT_RateDB* db, uint32_t flags, const void* key, int32_t keyLength,
                           VKT_RateDBResult* result);
int32_t _lookupImpl_re(const VKT_RateDB* db, uint32_t flags, const void* key, int32_t keyLength,
                       VKT_RateDBResult* result);

// A URL key of the info kinds, scanned once (ratedb_url.cpp). Positions are
// byte offsets into the key; -1 where there is none.
struct VKT_RateDBURL {
  const char* key;
  int32_t length;
  int32_t hostEnd;    // the first '/'
  int32_t lastSlash;  // the last '/' after the host end and before any '?'
  int32_t queryMark;  // the byte before a '?' that follows the host end
  int32_t query;      // the first byte after that '?' (may equal length)
  int32_t depth;      // '/' after the host end, before any '?'
  int32_t labels;     // dots of the host part + 1
};

// Scans `key`. Returns false, after logging "parse an URL without domain
// end", when no '/' comes before the key's end or its first '?'.
bool vkt_rateDBParseURL(const void* key, int32_t length, VKT_RateDBURL* url);

// A stored rating record of an info kind: `rating` and `entryFlags` of either
// record kind, `ex` set for a VKT_RateInfoEx.
struct VKT_RateDBRecord {
  const VKT_Rating* rating;
  uint8_t entryFlags;
  const VKT_RateInfoEx* ex;
  const void* record;
};

// Whether the info-kind database `db` has extended records (infoEx, re).
bool vkt_rateDBHasEx(const VKT_RateDB* db);

// Reads record `dataId` of an info-kind database: with bit 23 from the
// extended records (infoEx, re), otherwise from the VKT_RateInfo records.
// Returns 0, or -1 when no record has that id (nothing logged).
int32_t vkt_rateDBReadRecord(const VKT_RateDBInfo* db, bool hasEx, uint32_t dataId, VKT_RateDBRecord* out);

// Checks what every slot requires: a database, a key and a key length of 1
// or more. Returns false after logging "invalid parameters".
bool vkt_rateDBSlotArgumentsValid(const VKT_RateDB* db, const void* key, int32_t keyLength);

// The kind index of a database by its add slot, or -1 when the slot is none
// of the five.
int32_t vkt_rateDBKind(const VKT_RateDB* db);

// Allocates the zeroed record of `kind` (below VKT_RATEDB_KIND_COUNT) with its
// two slots set. Returns it, or null after logging the kind's message.
VKT_RateDB* vkt_rateDBAlloc(uint32_t kind);

// Frees the stores of the database's kind, its index and the record itself.
// Stores that were never made or were cleared by a failed load are skipped
// safely.
void vkt_rateDBFree(VKT_RateDB* db);

// The index size for `indexCount` expected keys at `loadFactor` percent
// (1 to 100): indexCount x 100 / loadFactor, capped at INT32_MAX (with a
// warning) when that would overflow.
int32_t vkt_rateDBIndexSize(int32_t indexCount, int32_t loadFactor);

#endif
