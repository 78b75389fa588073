// The rating database's dump and load, with the checks that its stores fit
// its kind, and the stream callbacks over a descriptor.
#include <cstdlib>

#include "basalt_core/datainfo/datainfo.h"
#include "basalt_core/datainfoex/datainfoex.h"
#include "basalt_core/mempage/byte_order.h"
#include "basalt_core/ratedb/ratedb_internal.h"
#include "platform/plat_fs.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Covers the three 4-byte cascade settings at offsets 0, 4 and 8. dumpInfoPart and loadInfoPart
// both size their buffers with it, so changing it changes the stream format.
constexpr uint32_t kCascadeBytes = 12;

// Stores the value in little-endian order first, so the stream does not depend on the byte order
// of the host.
bool writeWord(VKT_StreamFunc write, void* context, uint32_t value) {
  uint8_t bytes[4];
  vkt_storeLe32(bytes, value);
  return vkt_streamWrite(write, context, bytes, sizeof bytes);
}

// Leaves `*value` untouched when the read fails, so callers must test the result before using it.
bool readWord(VKT_StreamFunc read, void* context, uint32_t* value) {
  uint8_t bytes[4];
  if (!vkt_streamRead(read, context, bytes, sizeof bytes)) return false;
  *value = vkt_loadLe32(bytes);
  return true;
}

// Runs a module's dump and adds its size to `*bytes`.
template <typename Store>
int32_t dumpModule(int32_t (*dump)(const Store*, uint64_t*, VKT_StreamFunc, void*), const Store* store,
                   VKT_StreamFunc write, void* context, uint64_t* bytes) {
  // The module reports its size into a local, so a module that fails adds nothing to the running
  // total.
  uint64_t size = 0;
  if (dump(store, &size, write, context) != 0) return -1;
  *bytes += size;
  return 0;
}

// Runs a module's load and adds its size to `*bytes`.
template <typename Store>
int32_t loadModule(int32_t (*load)(Store*, uint64_t*, VKT_StreamFunc, void*), Store* store, VKT_StreamFunc read,
                   void* context, uint64_t* bytes) {
  uint64_t size = 0;
  if (load(store, &size, read, context) != 0) return -1;
  *bytes += size;
  return 0;
}

// The cast keeps the bit pattern of the signed size, and 0 is written like any other value.
// loadDataSize refuses values that come back negative.
int32_t dumpDataSize(int32_t dataSize, VKT_StreamFunc write, void* context, uint64_t* bytes) {
  if (!writeWord(write, context, uint32_t(dataSize))) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump data size value");
    return -1;
  }
  *bytes += 4;
  return 0;
}

// Writes the settings as one 12-byte block, then the info records. It is also the tail of the
// infoEx and re dumps, so a change here alters three kinds and must be mirrored in loadInfoPart.
int32_t dumpInfoPart(const VKT_RateDBInfo* db, VKT_StreamFunc write, void* context, uint64_t* bytes) {
  uint8_t settings[kCascadeBytes];
  vkt_storeLe32(settings, uint32_t(db->cascade.class1Depth));
  vkt_storeLe32(settings + 4, uint32_t(db->cascade.class2Depth));
  vkt_storeLe32(settings + 8, uint32_t(db->cascade.labelCount));
  if (!vkt_streamWrite(write, context, settings, sizeof settings)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump all cascade level settings");
    return -1;
  }
  *bytes += sizeof settings;
  return dumpModule(VKT_DataHash_dump, &db->info, write, context, bytes);
}

// Writes the derived type's stores before those of its base: infoEx, asn, then the cascade
// settings and info. loadInfoExPart reads in this same order, and nothing written here marks where
// one store ends and the next begins.
int32_t dumpInfoExPart(const VKT_RateDBInfoEx* db, VKT_StreamFunc write, void* context, uint64_t* bytes) {
  if (dumpModule(VKT_DataHash_dump, &db->infoEx, write, context, bytes) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump data infoEx list");
    return -1;
  }
  if (dumpModule(VKT_DataHash_dump, &db->asn, write, context, bytes) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump Domain ASN data module");
    return -1;
  }
  return dumpInfoPart(db, write, context, bytes);
}

// Each case downcasts without a runtime check, so `kind` must be the one the record was allocated
// as. The caller takes it from vkt_rateDBKind for that reason.
int32_t dumpKindPart(const VKT_RateDB* db, int32_t kind, VKT_StreamFunc write, void* context, uint64_t* bytes) {
  switch (kind) {
    case VKT_RATEDB_KIND_DEF: {
      const auto* def = static_cast<const VKT_RateDBDef*>(db);
      if (dumpDataSize(def->i32DataSize, write, context, bytes) != 0) return -1;
      return dumpModule(VKT_MemPage_dump, &def->data, write, context, bytes);
    }
    case VKT_RATEDB_KIND_HASH: {
      const auto* hash = static_cast<const VKT_RateDBHash*>(db);
      if (dumpDataSize(hash->i32DataSize, write, context, bytes) != 0) return -1;
      return dumpModule(VKT_DataHash_dump, &hash->data, write, context, bytes);
    }
    case VKT_RATEDB_KIND_INFO:
      return dumpInfoPart(static_cast<const VKT_RateDBInfo*>(db), write, context, bytes);
    case VKT_RATEDB_KIND_INFOEX:
      return dumpInfoExPart(static_cast<const VKT_RateDBInfoEx*>(db), write, context, bytes);
    case VKT_RATEDB_KIND_RE: {
      const auto* re = static_cast<const VKT_RateDBRe*>(db);
      // The expressions go first and the whole infoEx part follows, so a re dump holds regExp,
      // infoEx, asn, cascade settings and info in that order.
      if (dumpModule(VKT_RegExp_dump, &re->regExp, write, context, bytes) != 0) {
        QXUF_LOG(QXUF_LOG_ERROR, "failed to dump RegExp module");
        return -1;
      }
      return dumpInfoExPart(re, write, context, bytes);
    }
    default:
      QXUF_LOG(QXUF_LOG_FATAL, "invalid RateDB to dump, this case shoulddn't happen!!");
      return -1;
  }
}

// A loaded data hash must hold the records its kind reads: `recordSize`
// bytes each (0 = variable size).
bool recordSizeIs(const VKT_DataHash* hash, int32_t recordSize, const char* what) {
  if (hash->recordSize == recordSize) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "invalid record size(%d) of %s, must be (%d)", hash->recordSize, what, recordSize);
  return false;
}

int32_t loadDataSize(int32_t* dataSize, VKT_StreamFunc read, void* context, uint64_t* bytes) {
  uint32_t value = 0;
  // A word with the top bit set is refused because it would become a negative size: 0xFFFFFFFF
  // reads as -1. Zero passes, since it selects variable-size records.
  if (!readWord(read, context, &value) || int32_t(value) < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load data size value");
    return -1;
  }
  *dataSize = int32_t(value);
  *bytes += 4;
  return 0;
}

// Def records are one object of the data size, or 4-byte objects for
// variable-size records.
int32_t loadDef(VKT_RateDBDef* db, VKT_StreamFunc read, void* context, uint64_t* bytes) {
  // The data size must be read before the pages, both because it comes first in the stream and
  // because the check below compares the pages against it.
  if (loadDataSize(&db->i32DataSize, read, context, bytes) != 0) return -1;
  if (loadModule(VKT_MemPage_load, &db->data, read, context, bytes) != 0) return -1;
  // A data size of 16 requires 16-byte objects, while 0 requires VKT_RATEDB_VAR_OBJ_SIZE. Lookup
  // relies on this: it reports the data size as the length of a fixed record, and for a variable
  // one it reads a 4-byte length from the first object.
  const int32_t objSize = db->i32DataSize != 0 ? db->i32DataSize : VKT_RATEDB_VAR_OBJ_SIZE;
  if (db->data.objSize != objSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid object size(%d) of data pages for data size(%d)", db->data.objSize,
             db->i32DataSize);
    return -1;
  }
  return 0;
}

int32_t loadHash(VKT_RateDBHash* db, VKT_StreamFunc read, void* context, uint64_t* bytes) {
  if (loadDataSize(&db->i32DataSize, read, context, bytes) != 0) return -1;
  if (loadModule(VKT_DataHash_load, &db->data, read, context, bytes) != 0) return -1;
  // A data size of 0 matches only a hash with record size 0, so both sides agree on variable-size
  // records. Lookup asks the hash for a length only in that case and otherwise reports the data
  // size itself.
  return recordSizeIs(&db->data, db->i32DataSize, "data hash") ? 0 : -1;
}

int32_t loadInfoPart(VKT_RateDBInfo* db, VKT_StreamFunc read, void* context, uint64_t* bytes) {
  uint8_t settings[kCascadeBytes];
  bool valid = vkt_streamRead(read, context, settings, sizeof settings);
  if (valid) {
    // The settings are stored before they are checked. That has no lasting effect, because a
    // failure here makes VKT_RateDB_initFromPtn free the whole database.
    db->cascade.class1Depth = int32_t(vkt_loadLe32(settings));
    db->cascade.class2Depth = int32_t(vkt_loadLe32(settings + 4));
    db->cascade.labelCount = int32_t(vkt_loadLe32(settings + 8));
    // Zero is valid and turns a cascade off: lookup skips the directory walk when both depths are
    // 0, and the parent domains when the label count is below 1.
    valid = db->cascade.class1Depth >= 0 && db->cascade.class2Depth >= 0 && db->cascade.labelCount >= 0;
  }
  if (!valid) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load all cascade level settings");
    return -1;
  }
  *bytes += sizeof settings;
  if (loadModule(VKT_DataHash_load, &db->info, read, context, bytes) != 0) return -1;
  return recordSizeIs(&db->info, sizeof(VKT_RateInfo), "data info") ? 0 : -1;
}

int32_t loadInfoExPart(VKT_RateDBInfoEx* db, VKT_StreamFunc read, void* context, uint64_t* bytes) {
  // The record size is looked at only once the load has succeeded. A wrong size logs twice, first
  // the sizes and then the store that failed.
  if (loadModule(VKT_DataHash_load, &db->infoEx, read, context, bytes) != 0 ||
      !recordSizeIs(&db->infoEx, sizeof(VKT_RateInfoEx), "data infoEx")) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load data infoEx list");
    return -1;
  }
  // ASN lists vary in length, so the record size must be 0. Lookup derives the number of entries
  // from the byte length, for example 6 bytes give 3 entries.
  if (loadModule(VKT_DataHash_load, &db->asn, read, context, bytes) != 0 ||
      !recordSizeIs(&db->asn, 0, "Domain ASN data")) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load Domain ASN data module");
    return -1;
  }
  return loadInfoPart(db, read, context, bytes);
}

// Loads the kind part; on failure the stores are left for vkt_rateDBFree.
int32_t loadKindPart(VKT_RateDB* db, uint32_t kind, VKT_StreamFunc read, void* context, uint64_t* bytes) {
  switch (kind) {
    case VKT_RATEDB_KIND_DEF:
      return loadDef(static_cast<VKT_RateDBDef*>(db), read, context, bytes);
    case VKT_RATEDB_KIND_HASH:
      return loadHash(static_cast<VKT_RateDBHash*>(db), read, context, bytes);
    case VKT_RATEDB_KIND_INFO:
      return loadInfoPart(static_cast<VKT_RateDBInfo*>(db), read, context, bytes);
    case VKT_RATEDB_KIND_INFOEX:
      return loadInfoExPart(static_cast<VKT_RateDBInfoEx*>(db), read, context, bytes);
    // Only VKT_RATEDB_KIND_RE arrives here, since the caller refuses kinds of
    // VKT_RATEDB_KIND_COUNT and above. A new kind needs its own case, or its record would be cast
    // to VKT_RateDBRe.
    default: {
      auto* re = static_cast<VKT_RateDBRe*>(db);
      if (loadModule(VKT_RegExp_load, &re->regExp, read, context, bytes) != 0) {
        QXUF_LOG(QXUF_LOG_ERROR, "failed to load RegExp module");
        return -1;
      }
      return loadInfoExPart(re, read, context, bytes);
    }
  }
}

// One write or read call on the descriptor `context` points to.
int32_t fdStep(void* context, void* buffer, uint64_t length, uint64_t* count, bool write) {
  // `context` must point to an int that holds the descriptor, not be the descriptor itself cast to
  // a pointer.
  if (context == nullptr) return -1;
  const int fd = *static_cast<int*>(context);
  const int64_t moved = write ? plat_fsWrite(fd, buffer, size_t(length)) : plat_fsRead(fd, buffer, size_t(length));
  if (moved < 0) return -1;
  // A call that moves fewer bytes than asked still returns 0, so the caller learns the real amount
  // only from `*count`.
  if (count != nullptr) *count = uint64_t(moved);
  return 0;
}

}  // namespace

// Writes the kind word, the URL hash index and then the kind's own part. `*size` is set only on
// success, and a failure midway leaves the bytes already written in the stream.
int32_t VKT_RateDB_dumpPtn(VKT_RateDB* const* db, uint64_t* size, VKT_StreamFunc write, void* context) {
  if (db == nullptr || *db == nullptr || write == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  // The kind is derived from the add slot. A slot that is none of the five gives -1, which must be
  // caught before it is written as an unsigned word.
  const int32_t kind = vkt_rateDBKind(*db);
  if (kind < 0 || !writeWord(write, context, uint32_t(kind))) {
    QXUF_LOG(QXUF_LOG_ERROR, "dump add function number failed");
    return -1;
  }
  // Starts at 4 to count the kind word just written; the load starts the same way, so both totals
  // cover the whole stream.
  uint64_t bytes = 4;
  if (dumpModule(VKT_URLHash_dump, &(*db)->index, write, context, &bytes) != 0) return -1;
  if (dumpKindPart(*db, kind, write, context, &bytes) != 0) return -1;
  if (size != nullptr) *size = bytes;
  return 0;
}

// Reads what VKT_RateDB_dumpPtn writes, in the same order. The caller owns the database in `*out`
// on success; on failure `*out` is null whenever `out` was given, and `*size` is left alone.
int32_t VKT_RateDB_initFromPtn(VKT_RateDB** out, uint64_t* size, VKT_StreamFunc read, void* context) {
  if (out == nullptr || read == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    if (out != nullptr) *out = nullptr;
    return -1;
  }
  *out = nullptr;
  uint32_t kind = 0;
  // The kind comes from the stream and picks both the allocation and the later casts, so 5 or more
  // is refused before either happens.
  if (!readWord(read, context, &kind) || kind >= VKT_RATEDB_KIND_COUNT) {
    QXUF_LOG(QXUF_LOG_ERROR, "load add function number failed");
    return -1;
  }
  VKT_RateDB* db = vkt_rateDBAlloc(kind);
  if (db == nullptr) return -1;
  uint64_t bytes = 4;
  // The index loads first and the kind part only if that worked. The record was allocated zeroed,
  // so vkt_rateDBFree can release it at whichever point the load stopped.
  if (loadModule(VKT_URLHash_load, &db->index, read, context, &bytes) != 0 ||
      loadKindPart(db, kind, read, context, &bytes) != 0) {
    vkt_rateDBFree(db);
    return -1;
  }
  *out = db;
  if (size != nullptr) *size = bytes;
  return 0;
}

// Serves as the `write` argument of VKT_RateDB_dumpPtn, with a pointer to the descriptor as its
// context.
int32_t VKT_RateDB_fdWrite(void* context, void* buffer, uint64_t length, uint64_t* count) {
  return fdStep(context, buffer, length, count, true);
}

// The counterpart for VKT_RateDB_initFromPtn, taking the same kind of context.
int32_t VKT_RateDB_fdRead(void* context, void* buffer, uint64_t length, uint64_t* count) {
  return fdStep(context, buffer, length, count, false);
}
