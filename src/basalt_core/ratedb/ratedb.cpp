// The rating database: options, creation of the five kinds, release, and
// the category class table.
#include <cstdlib>

#include "basalt_core/datainfo/datainfo.h"
#include "basalt_core/datainfoex/datainfoex.h"
#include "basalt_core/ratedb/ratedb_internal.h"
#include "qxuflog/qxuf_log.h"

// Codes 39 and 74 to 85 are class 2; the codes of class 1 carry 1, the
// others 0 (only the value 2 is tested).
const uint8_t VKT_CatClassTable[100] = {
    0, 1, 0, 1, 1, 1, 1, 0, 1, 1,  // 0-9
    0, 1, 0, 0, 1, 1, 1, 0, 0, 0,  // 10-19
    1, 1, 1, 0, 0, 1, 0, 1, 0, 1,  // 20-29
    0, 1, 1, 1, 1, 1, 1, 1, 1, 2,  // 30-39
    1, 0, 1, 1, 0, 1, 1, 1, 0, 1,  // 40-49
    1, 1, 1, 1, 1, 0, 1, 1, 1, 1,  // 50-59
    1, 1, 1, 0, 1, 1, 1, 1, 1, 1,  // 60-69
    0, 1, 1, 0, 2, 2, 0, 2, 2, 2,  // 70-79
    2, 2, 2, 2, 2, 2, 0, 1, 1, 1,  // 80-89
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 90-99
};

namespace {

// Above this index count, count x 100 would overflow 32 bits.
constexpr int32_t kMaxDirectIndexCount = 21474836;

// What differs between kinds at creation. The add pointer doubles as the kind's tag in a live
// record, and size covers the whole derived record, not just the VKT_RateDB base.
struct KindSlots {
  VKT_RateDBAddFunc add;
  VKT_RateDBLookupFunc lookup;
  size_t size;
  const char* allocFailure;
};

// Indexed by the VKT_RATEDB_KIND_ values, so the row order must follow them. Each row needs its
// own add function, because vkt_rateDBKind returns the first row whose add matches.
const KindSlots kKinds[VKT_RATEDB_KIND_COUNT] = {
    {_addImpl_def, _lookupImpl_def, sizeof(VKT_RateDBDef), "failed to allocate RateDB and Data bufffer"},
    {_addImpl_hash, _lookupImpl_hash, sizeof(VKT_RateDBHash), "failed to allocate RateDB and DataHash"},
    {_addImpl_info, _lookupImpl_info, sizeof(VKT_RateDBInfo), "failed to allocate RateDB and Data Info"},
    {_addImpl_infoEx, _lookupImpl_infoEx, sizeof(VKT_RateDBInfoEx), "failed to allocate RateDB and Data InfoEx"},
    {_addImpl_re, _lookupImpl_re, sizeof(VKT_RateDBRe), "failed to allocate RateDB and regexp Data"},
};

// Checks the option fields in their order. Returns true when all are valid.
bool optionsValid(const VKT_RateDBOpt* opt) {
  // -1 and 0 both pass: _initIdx turns them into no extended entries and as many as the index
  // count.
  if (opt->i32ExtIdxSize < -1) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid extended index size(%d) in opt", opt->i32ExtIdxSize);
    return false;
  }
  if (opt->i32DataSize < 0 || opt->i32DataSize > VKT_RATEDB_MAX_DATA_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid single data size(%d) in opt, must be in (0) - (%d) bytes", opt->i32DataSize,
             VKT_RATEDB_MAX_DATA_SIZE + 1);
    return false;
  }
  if (opt->i32nData < 0 || opt->i32nData > VKT_RATEDB_MAX_DATA_COUNT) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid data count(%d) in opt, must be in (0) - (%lu)", opt->i32nData,
             static_cast<unsigned long>(VKT_RATEDB_MAX_DATA_COUNT));
    return false;
  }
  if (opt->i32nDataEx < 0 || opt->i32nDataEx > VKT_RATEDB_MAX_DATA_EX_COUNT) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid extended data count(%d) in opt, must be in (0) - (%d)", opt->i32nDataEx,
             VKT_RATEDB_MAX_DATA_EX_COUNT);
    return false;
  }
  if (opt->i32nExp < 0 || opt->i32nExp > VKT_RATEDB_MAX_EXP_COUNT) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid regular expression count(%d) in opt, must be in (0) - (%d)", opt->i32nExp,
             VKT_RATEDB_MAX_EXP_COUNT);
    return false;
  }
  // 0 passes because _initIdx replaces it with the default before it is used as a divisor.
  if (opt->i32LoadFactor < 0 || opt->i32LoadFactor > 100) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid load factor(%d) in opt", opt->i32LoadFactor);
    return false;
  }
  return true;
}

// The kind of the highest flag present, or -1.
int32_t kindOfFlags(uint32_t flags) {
  const uint32_t byKind[VKT_RATEDB_KIND_COUNT] = {VKT_RATEDB_FLAG_DEF, VKT_RATEDB_FLAG_HASH, VKT_RATEDB_FLAG_INFO,
                                                  VKT_RATEDB_FLAG_INFOEX, VKT_RATEDB_FLAG_RE};
  // Walks down from the highest kind, so combined flags settle on one: HASH with INFOEX gives
  // INFOEX. Bits outside the five flags are ignored as long as one of the five is set.
  for (int32_t kind = VKT_RATEDB_KIND_COUNT - 1; kind >= 0; --kind) {
    if ((flags & byKind[kind]) != 0) return kind;
  }
  return -1;
}

// Sizes the index from the wanted entry count and the load factor in percent: 1000 entries at a
// factor of 50 give 2000 slots.
int32_t _initIdx(VKT_RateDB* db, int32_t indexCount, const VKT_RateDBOpt* opt) {
  const int32_t loadFactor = opt->i32LoadFactor != 0 ? opt->i32LoadFactor : VKT_RATEDB_DEFAULT_LOAD_FACTOR;
  const int32_t size = vkt_rateDBIndexSize(indexCount, loadFactor);
  const int32_t ext = opt->i32ExtIdxSize == -1 ? 0 : opt->i32ExtIdxSize == 0 ? indexCount : opt->i32ExtIdxSize;
  if (VKT_URLHash_init(&db->index, size, uint32_t(ext)) != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "initial index module failed: nIdx(%d), nExt(%d)", size, ext);
    return -1;
  }
  return 0;
}

// Lets VKT_MemPage_layoutFor split the record count into pages: 10000 records give 8 pages of
// 10000 / 8 + 1 = 1251 objects.
int32_t _initDataDef(VKT_RateDBDef* db, const VKT_RateDBOpt* opt) {
  const int32_t count = opt->i32nData != 0 ? opt->i32nData : VKT_RATEDB_DEFAULT_DATA_COUNT;
  int32_t perPage = 0;
  int32_t pages = 0;
  VKT_MemPage_layoutFor(count, &perPage, &pages);
  const int32_t objSize = opt->i32DataSize != 0 ? opt->i32DataSize : VKT_RATEDB_VAR_OBJ_SIZE;
  if (VKT_MemPage_init(&db->data, objSize, perPage, pages) != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "init default for data failed, i32nData(%d), i32DataSize(%d)", opt->i32nData,
             opt->i32DataSize);
    QXUF_LOG(QXUF_LOG_FATAL, "initial data module failed: nData(%d)", opt->i32nData);
    return -1;
  }
  // Keeps the option as given, so a 0 stays 0 here although the pages were built with
  // VKT_RATEDB_VAR_OBJ_SIZE.
  db->i32DataSize = opt->i32DataSize;
  return 0;
}

int32_t initDataHash(VKT_RateDBHash* db, const VKT_RateDBOpt* opt) {
  const int32_t count = opt->i32nData != 0 ? opt->i32nData : VKT_RATEDB_DEFAULT_DATA_COUNT;
  db->i32DataSize = opt->i32DataSize;
  if (VKT_DataHash_init(&db->data, count, 0, 0, uint32_t(opt->i32DataSize)) != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "initial data module failed: nData(%d)", opt->i32nData);
    return -1;
  }
  return 0;
}

int32_t initDataInfo(VKT_RateDBInfo* db, const VKT_RateDBOpt* opt) {
  const int32_t count = opt->i32nData != 0 ? opt->i32nData : VKT_RATEDB_DEFAULT_DATA_COUNT;
  db->cascade = {};
  if (VKT_DataInfo_init(&db->info, uint32_t(count)) != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "initial data module failed: nInfo(%d)", opt->i32nData);
    return -1;
  }
  return 0;
}

// The three data hashes of the infoEx part; a failure frees what was made.
int32_t initInfoExStores(VKT_RateDBInfoEx* db, int32_t count, int32_t extCount) {
  db->cascade = {};
  if (VKT_DataInfoEx_init(&db->infoEx, uint32_t(extCount)) != 0) return -1;
  // The nesting undoes in reverse: a failed info store releases asn and then infoEx, while a
  // failed asn store releases infoEx alone. Callers therefore have nothing of this part to clean
  // up after -1.
  if (VKT_DataHash_init(&db->asn, VKT_RATEDB_ASN_LIST_COUNT, 0, 0, 0) == 0) {
    if (VKT_DataInfo_init(&db->info, uint32_t(count)) == 0) return 0;
    VKT_DataHash_uninit(&db->asn, nullptr);
  }
  VKT_DataHash_uninit(&db->infoEx, nullptr);
  return -1;
}

// The record counts of the infoEx part: info records, then extended ones.
void infoExCounts(const VKT_RateDBOpt* opt, int32_t* count, int32_t* extCount) {
  *count = opt->i32nData != 0 ? opt->i32nData : VKT_RATEDB_DEFAULT_DATA_COUNT_EX;
  *extCount = opt->i32nDataEx != 0 ? opt->i32nDataEx : *count;
}

int32_t _initDataInfoEx(VKT_RateDBInfoEx* db, const VKT_RateDBOpt* opt) {
  int32_t count = 0;
  int32_t extCount = 0;
  infoExCounts(opt, &count, &extCount);
  if (initInfoExStores(db, count, extCount) != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "initial data module failed: nInfo(%d), nInfoEx(%d)", count, extCount);
    return -1;
  }
  return 0;
}

// Builds the expression store first and then the same three stores as the infoEx kind. When those
// fail they have already released themselves, so only regExp is left to undo.
int32_t initDataRe(VKT_RateDBRe* db, const VKT_RateDBOpt* opt) {
  const int32_t expCount = opt->i32nExp != 0 ? opt->i32nExp : VKT_RATEDB_DEFAULT_EXP_COUNT;
  int32_t count = 0;
  int32_t extCount = 0;
  infoExCounts(opt, &count, &extCount);
  if (VKT_RegExp_init(&db->regExp, expCount) == 0) {
    if (initInfoExStores(db, count, extCount) == 0) return 0;
    VKT_RegExp_uninit(&db->regExp);
  }
  QXUF_LOG(QXUF_LOG_FATAL, "initial data module failed: nInfo(%d), nInfoEx(%d), nRe(%d)", count, extCount, expCount);
  return -1;
}

// The downcasts hold because vkt_rateDBAlloc sized the record for this same kind; passing another
// kind would write past the allocation. The default branch serves the regular expression kind, the
// only one left of the values kindOfFlags yields.
int32_t initStores(VKT_RateDB* db, uint32_t kind, const VKT_RateDBOpt* opt) {
  switch (kind) {
    case VKT_RATEDB_KIND_DEF:
      return _initDataDef(static_cast<VKT_RateDBDef*>(db), opt);
    case VKT_RATEDB_KIND_HASH:
      return initDataHash(static_cast<VKT_RateDBHash*>(db), opt);
    case VKT_RATEDB_KIND_INFO:
      return initDataInfo(static_cast<VKT_RateDBInfo*>(db), opt);
    case VKT_RATEDB_KIND_INFOEX:
      return _initDataInfoEx(static_cast<VKT_RateDBInfoEx*>(db), opt);
    default:
      return initDataRe(static_cast<VKT_RateDBRe*>(db), opt);
  }
}

// A store that fails to release is only logged, so the remaining ones still get their turn. Also
// used for the regular expression kind, whose record extends this one.
void _uninitDataInfoEx(VKT_RateDBInfoEx* db) {
  if (VKT_DataHash_uninit(&db->asn, nullptr) != 0) QXUF_LOG(QXUF_LOG_ERROR, "uninit Domain ASN data module failed");
  if (VKT_DataHash_uninit(&db->infoEx, nullptr) != 0) QXUF_LOG(QXUF_LOG_ERROR, "uninit extended data info failed");
  db->cascade = {};
  if (VKT_DataHash_uninit(&db->info, nullptr) != 0) QXUF_LOG(QXUF_LOG_ERROR, "uninit extended data info failed");
}

// Releases the stores of the database's kind. Returns false when the add
// slot names no kind.
bool releaseStores(VKT_RateDB* db) {
  // The kind is read back from the add slot, so that slot must still hold the function set at
  // allocation.
  switch (vkt_rateDBKind(db)) {
    case VKT_RATEDB_KIND_RE: {
      auto* re = static_cast<VKT_RateDBRe*>(db);
      if (VKT_RegExp_uninit(&re->regExp) != 0) QXUF_LOG(QXUF_LOG_ERROR, "uninit RegExp failed, will free all data");
      _uninitDataInfoEx(re);
      return true;
    }
    case VKT_RATEDB_KIND_INFOEX:
      _uninitDataInfoEx(static_cast<VKT_RateDBInfoEx*>(db));
      return true;
    case VKT_RATEDB_KIND_INFO: {
      auto* info = static_cast<VKT_RateDBInfo*>(db);
      info->cascade = {};
      VKT_DataHash_uninit(&info->info, nullptr);
      return true;
    }
    case VKT_RATEDB_KIND_HASH: {
      auto* hash = static_cast<VKT_RateDBHash*>(db);
      hash->i32DataSize = 0;
      VKT_DataHash_uninit(&hash->data, nullptr);
      return true;
    }
    case VKT_RATEDB_KIND_DEF: {
      auto* def = static_cast<VKT_RateDBDef*>(db);
      def->i32DataSize = 0;
      VKT_MemPage_uninit(&def->data);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// Reads four category codes, one from the low 7 bits of each byte. Bit 31 set gives 0 at once;
// otherwise a single class 2 code decides the result, and anything else, including 0, gives 1. For
// 0x00004A01 the first code is 1 and the second is 0x4A = 74, which is class 2, so the result is
// 2.
int32_t VKT_RateDB_ratingClass(uint32_t categories) {
  if ((categories & 0x80000000u) != 0) return 0;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    const uint32_t code = (categories >> (8 * slot)) & 0x7F;
    // A 7-bit code can reach 127 while the table ends at 99, so larger codes are skipped before
    // the lookup.
    if (code < 100 && VKT_CatClassTable[code] == 2) return 2;
  }
  return 1;
}

// The shared entry check for slot functions: it logs the failure itself, so a caller only has to
// return its own error value.
bool vkt_rateDBSlotArgumentsValid(const VKT_RateDB* db, const void* key, int32_t keyLength) {
  if (db == nullptr || key == nullptr || keyLength < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return false;
  }
  return true;
}

// The record stores no kind number; comparing the add pointer with the table recovers it. Returns
// -1 when no row matches. The database must not be null.
int32_t vkt_rateDBKind(const VKT_RateDB* db) {
  for (uint32_t kind = 0; kind < VKT_RATEDB_KIND_COUNT; ++kind) {
    if (db->add == kKinds[kind].add) return int32_t(kind);
  }
  return -1;
}

// Returns a record with just the two slots set. The index and the stores are still empty and must
// be initialised before use. The kind is used as a table index unchecked, so it must be below
// VKT_RATEDB_KIND_COUNT.
VKT_RateDB* vkt_rateDBAlloc(uint32_t kind) {
  // Every kind's record is plain data: zeroed memory is an empty record.
  auto* db = static_cast<VKT_RateDB*>(std::calloc(1, kKinds[kind].size));
  if (db == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "%s", kKinds[kind].allocFailure);
    return nullptr;
  }
  db->add = kKinds[kind].add;
  db->lookup = kKinds[kind].lookup;
  return db;
}

// The stores go first, while the record and its add slot can still be read. An unknown kind is
// logged, and the index and the record are released all the same. The database must not be null.
void vkt_rateDBFree(VKT_RateDB* db) {
  if (!releaseStores(db)) QXUF_LOG(QXUF_LOG_ERROR, "invalid Rate DB data module");
  VKT_URLHash_uninit(&db->index);
  std::free(db);
}

// Computes indexCount x 100 / loadFactor within 32 bits. The load factor must not be 0.
int32_t vkt_rateDBIndexSize(int32_t indexCount, int32_t loadFactor) {
  // Multiplying first keeps precision: 1000 at a factor of 75 gives 100000 / 75 = 1333. The limit
  // holds because 21474836 x 100 = 2147483600 still fits in an int32_t.
  if (indexCount <= kMaxDirectIndexCount) return indexCount * 100 / loadFactor;
  // Larger counts divide first, which rounds the result down to a multiple of 100: 30000000 at 75
  // gives 400000 x 100 = 40000000.
  const int32_t quotient = indexCount / loadFactor;
  // The quotient can still be too large to multiply: 2000000000 at 50 gives 40000000, so the size
  // is capped at INT32_MAX.
  if (quotient > kMaxDirectIndexCount) {
    QXUF_LOG(QXUF_LOG_WARN, "index conut(%d) with load factor(%d) will over flow, adjust index count to max(%d)",
             indexCount, loadFactor, INT32_MAX);
    return INT32_MAX;
  }
  return quotient * 100;
}

// Creates the record, then its index, then its stores, and hands the database out only when all
// three exist. On every failure with a non-null `out`, the caller finds null there.
int32_t VKT_RateDB_init(VKT_RateDB** out, int32_t indexCount, const VKT_RateDBOpt* opt) {
  if (out == nullptr || indexCount < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    if (out != nullptr) *out = nullptr;
    return -1;
  }
  *out = nullptr;
  // Works on a local copy, so the caller's options stay unchanged and need not outlive the call.
  // Null options mean the default kind with every other field 0, which selects the defaults.
  const VKT_RateDBOpt options = opt != nullptr ? *opt : VKT_RateDBOpt{VKT_RATEDB_FLAG_DEF, 0, 0, 0, 0, 0, 0};
  if (!optionsValid(&options)) return -1;
  const int32_t kind = kindOfFlags(options.u32Flags);
  if (kind < 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Unkonw initial flags in RateDB options(%d)", int32_t(options.u32Flags));
    return -1;
  }
  VKT_RateDB* db = vkt_rateDBAlloc(uint32_t(kind));
  if (db == nullptr) return -1;
  // The stores do not exist yet at this point, so vkt_rateDBFree, which would release them, is not
  // used on this path.
  if (_initIdx(db, indexCount, &options) != 0) {
    std::free(db);
    return -1;
  }
  // A failed store step has already undone its own part, which leaves the index and the record to
  // release, in that order because the index lies inside the record.
  if (initStores(db, uint32_t(kind), &options) != 0) {
    VKT_URLHash_uninit(&db->index);
    std::free(db);
    return -1;
  }
  *out = db;
  return 0;
}

int32_t VKT_RateDB_uninit(VKT_RateDB** db) {
  if (db == nullptr || *db == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  vkt_rateDBFree(*db);
  return 0;
}
