// Applying a Marzel pattern file to a store: sections and records.
#include "marzelutils/qxuf_marzel_ptn_apply.h"

#include "marzeldb/marzeldb_rate_data.h"
#include "qxuflog/qxuf_log.h"

namespace {

constexpr uint32_t kActionPut = 1;
constexpr uint32_t kActionDelete = 2;

// Leaves the reason of a failed put or delete in the context. Returns -1.
int32_t recordFailure(MarzelRecordCtx* ctx, int32_t storeResult) {
  // The reader only learns from the -1 that it should stop. The code that explains why travels in
  // i32Status, which applySection picks up once the reader has returned.
  if (storeResult == MARZELDB_NO_STORE) {
    ctx->i32Status = QX_UF_ERR_MARZEL_NOT_OPEN;
    QXUF_LOG(QXUF_LOG_ERROR, "DB is not open, please check");
  } else if (storeResult == MARZELDB_IO) {
    ctx->i32Status = QX_UF_ERR_IO;
    QXUF_LOG(QXUF_LOG_FATAL, "IO error occured when add/del record.");
  } else {
    ctx->i32Status = QX_UF_ERR_MARZEL_KEY_NOT_WRITTEN;
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to add/del record");
  }
  return -1;
}

// Counts an applied record and asks the host's resource control every
// interval records. Returns 0, or -1 when the callback says stop.
int32_t askResourceControl(MarzelRecordCtx* ctx) {
  const QX_UF_CPU_RES_CTRL_OPT* control = ctx->pCpuResCtrlOpt;
  // Without a callback, or with an interval of 0, the import runs through without asking and the
  // counter stays untouched.
  if (control == nullptr || control->ResCtrlCallback == nullptr || control->CpuResCtrlInterval == 0) return 0;
  // With an interval of 3 the counter goes 1, 2, 3 and the host is asked after the third applied
  // record, then after the sixth. Records passed over by qx_uf_applyMarzelRecord do not get here
  // and are not counted.
  if (++ctx->ui32Counter < control->CpuResCtrlInterval) return 0;
  ctx->ui32Counter = 0;
  // A nonzero answer means go on. On 0 the import stops, but the record just applied stays in the
  // store.
  if (control->ResCtrlCallback(control->ResCtrlCallbackParam) != 0) return 0;
  ctx->i32Status = QX_UF_ERR_MARZEL_STOPPED;
  QXUF_LOG(QXUF_LOG_WARN, "CPU resource control callback returns false. Stop pattern import.");
  return -1;
}

// Whether the section `info` applies to a store of version `current`: a full
// section to an empty store, a patch to the version before its own.
bool sectionApplies(const MarzelSectionInfo& info, uint32_t current) {
  if (info.ui32Type == MARZEL_PTN_SECTION_FULL) return current == 0;
  // The sum is taken in 64 bits so that a store at 4294967295 does not wrap to 0 and accept a
  // patch of version 0. A store at 41 takes only patch 42.
  return info.ui32Type == MARZEL_PTN_SECTION_PATCH && uint64_t{current} + 1 == info.ui32Version;
}

// Feeds the current section's records to the record step. Returns 1 or the
// code that stopped it.
int32_t applySection(MarzelPtnInfo* info, MarzelRecordCtx* ctx) {
  int32_t result = marzel_readAllRecords(&info->pFile, _readRecCallback, ctx);
  if (result == MARZEL_PTN_STOPPED) {
    QXUF_LOG(QXUF_LOG_ERROR, "Callback function terminated when read records. (err:%d)", ctx->i32Status);
    // A stop that left no reason must not pass on QX_UF_OK, or applySections would write the
    // section's version as if all its records were in.
    return ctx->i32Status == QX_UF_OK ? QX_UF_ERR_MARZEL_PTN_SECTIONS : ctx->i32Status;
  }
  if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to read records");
    return QX_UF_ERR_MARZEL_PTN_SECTIONS;
  }
  return QX_UF_OK;
}

// Walks the data sections from the header's first one, applying those that
// fit and writing the version after each. Returns 1 or a failure.
int32_t applySections(MarzelDBHandle* hDB, MarzelPtnInfo* info, uint32_t count,
                      const QX_UF_CPU_RES_CTRL_OPT* control) {
  // One context serves all sections, so the resource counter runs on across section borders
  // instead of starting again at each.
  MarzelRecordCtx ctx = {hDB->pDB.load(), 0, 0, 0, control, QX_UF_OK};
  uint32_t current = hDB->ui32Version.load();
  for (uint32_t index = info->header.ui32FirstSection; index < count; ++index) {
    MarzelSectionInfo section = {};
    if (marzel_seekSection(&info->pFile, index, &section) != MARZEL_PTN_OK) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to seek section");
      return QX_UF_ERR_MARZEL_PTN_SECTIONS;
    }
    QXUF_LOG(QXUF_LOG_DEBUG, "Processing section #%d (type:%s, sec_ver:%d) (curr_db_ver:%d)", int(index),
             section.ui32Type == MARZEL_PTN_SECTION_FULL ? "full" : "delta", int(section.ui32Version), int(current));
    if (!sectionApplies(section, current)) {
      QXUF_LOG(QXUF_LOG_WARN, "Skip section #%u, section type:%u, ver:%u, current DB ver:%u", index,
               section.ui32Type, section.ui32Version, current);
      // A section that does not fit is no failure. With a full section 3 and patches 4 to 8, a
      // store at 5 skips the full section and patches 4 and 5, then applies 6, 7 and 8, while an
      // empty store applies them all.
      continue;
    }
    // The record step reads an action from the values only when this is not 0.
    ctx.ui32FromVer = current;
    ctx.ui32ToVer = section.ui32Version;
    int32_t result = applySection(info, &ctx);
    if (result != QX_UF_OK) return result;
    current = section.ui32Version;
    // The version is written only after the whole section went in. A stop midway leaves the
    // version of the last complete section, so a later run selects the interrupted one again.
    result = _updateVersionToMarzelDB(hDB, current);
    if (result != QX_UF_OK) return result;
  }
  return QX_UF_OK;
}

}  // namespace

int32_t qx_uf_applyMarzelRecord(MarzelRecordCtx* ctx, const uint8_t* key, uint64_t keyLength, const char* value,
                                uint64_t valueLength) {
  if (ctx == nullptr) return qx_uf_marzelNullParameter("pvParam", __func__);
  uint32_t action = kActionPut;
  // From version 0 the value is not parsed at all and every record is a put.
  if (ctx->ui32FromVer != 0 && MarzelDB_GetActionFromJson(value, valueLength, &action) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "cannot parse JSON to rating data");
    // Returning 0 passes over this one record and lets the reader continue; i32Status stays as it
    // was.
    return 0;
  }
  const char* keyBytes = reinterpret_cast<const char*>(key);
  int32_t result;
  if (action == kActionPut) {
    result = MarzelDB_add(ctx->pDB, keyBytes, keyLength, value, valueLength);
  } else if (action == kActionDelete) {
    result = MarzelDB_del(ctx->pDB, keyBytes, keyLength);
  } else {
    QXUF_LOG(QXUF_LOG_ERROR, "Unknown action id: %d", int(action));
    return 0;
  }
  if (result != MARZELDB_OK) return recordFailure(ctx, result);
  return askResourceControl(ctx);
}

int32_t _readRecCallback(void* pvParam, MarzelRecord* pRecord) {
  auto* ctx = static_cast<MarzelRecordCtx*>(pvParam);
  if (ctx == nullptr) return qx_uf_marzelNullParameter("pvParam", __func__);
  if (pRecord == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "The parameter 'pRecord' should not be NULL, please check");
    return 0;
  }
  return qx_uf_applyMarzelRecord(ctx, pRecord->key, pRecord->ui64KeyLength,
                                 reinterpret_cast<const char*>(pRecord->value), pRecord->ui64ValueLength);
}

int32_t _updateMarzelDB(MarzelDBHandle* hDB, MarzelPtnInfo* hPtnInfo, const QX_UF_CPU_RES_CTRL_OPT* pCpuResCtrlOpt,
                        bool bSyncLastWrite) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  if (hPtnInfo == nullptr) return qx_uf_marzelNullParameter("hPtnInfo", __func__);
  if (hPtnInfo->pFile == nullptr) return qx_uf_marzelNullParameter("hPtnInfo->hPtn", __func__);
  if (!qx_uf_isMarzelDBOpen(hDB)) {
    QXUF_LOG(QXUF_LOG_FATAL, "The parameter 'qx_uf_isMarzelDBOpen(hDB)' should not be false, please check");
    return QX_UF_ERR_MARZEL_NOT_OPEN;
  }
  uint32_t count = 0;
  if (marzel_getSectionCount(&hPtnInfo->pFile, &count) != MARZEL_PTN_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to get section count");
    return QX_UF_ERR_MARZEL_PTN_SECTIONS;
  }
  const MarzelPtnHeader& header = hPtnInfo->header;
  QXUF_LOG(QXUF_LOG_DEBUG, "Marzel pattern loaded (from:%d, to:%d, sec_count:%d)", int(header.ui32FromVersion),
           int(header.ui32ToVersion), int(count));
  int32_t result = applySections(hDB, hPtnInfo, count, pCpuResCtrlOpt);
  if (result != QX_UF_OK) return result;
  // The settings change only after the sections went through, so a failed import keeps the old
  // ones. They go into the handle first because the call that writes them is given nothing but the
  // handle.
  hDB->bLookupWithIPWhenKnown.store(hPtnInfo->bLookupWithIPWhenKnown);
  hDB->bLookupWithIPWhenUnknown.store(hPtnInfo->bLookupWithIPWhenUnknown);
  result = _updateConfigToMarzelDB(hDB);
  if (result != QX_UF_OK) return result;
  // This has to stay the last write, as bSyncLastWrite is handed to no other.
  result = _updateTypeToMarzelDB(hDB, hDB->i32Type.load(), bSyncLastWrite);
  if (result != QX_UF_OK) return result;
  const uint32_t current = hDB->ui32Version.load();
  // Skipped sections show up here. A store at 3 given patches 6 to 8 applies none, stays at 3 and
  // fails against a to-version of 8. What was written before this check is not undone.
  if (current != header.ui32ToVersion) {
    QXUF_LOG(QXUF_LOG_ERROR, "Version not match. Fail to update Marzel DB. expected:%u current:%u",
             header.ui32ToVersion, current);
    return QX_UF_ERR_MARZEL_VERSION_GAP;
  }
  return QX_UF_OK;
}
