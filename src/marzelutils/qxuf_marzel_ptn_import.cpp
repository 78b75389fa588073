// The Marzel pattern import with double buffering, and the connect.
#include "marzelutils/qxuf_marzel_ptn_import.h"

#include <cstring>
#include <memory>
#include <new>

#include "basalt_core/runtime/vkt_text.h"
#include "marzelutils/qxuf_marzel_ptn.h"
#include "marzelutils/qxuf_marzel_ptn_apply.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_wide_path.h"

namespace {

using PathBuffer = QX_WCHAR[QX_UF_MARZEL_PATH_CHARS];

const char* trueFalse(uint8_t value) { return value != 0 ? "true" : "false"; }

bool isEmptyText(const QX_WCHAR* text) { return text[0] == 0; }

// Where a work folder keeps its current store.
struct CurrentStore {
  PathBuffer metaPath;
  PathBuffer path;
  uint64_t index;
};

// Joins `folder` and `name` into `out`, logging `failText` (with both) on
// failure. Returns 1 or the join's code.
int32_t joinPath(QX_WCHAR* out, const QX_WCHAR* folder, const QX_WCHAR* name, const char* failText) {
  int32_t result = _concatPath(out, folder, name);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, failText, QxufLogPath(folder).text, QxufLogPath(name).text);
  }
  return result;
}

// Reads the meta file of `workFolder` and names its current store folder.
// Returns 1 or a failure (logged).
int32_t locateCurrentStore(const QX_WCHAR* workFolder, CurrentStore* current) {
  int32_t result = joinPath(current->metaPath, workFolder, QX_UF_MARZEL_META_NAME,
                            "Fail to concatenate metafile's folder and file name. '%s' + '%s'");
  if (result != QX_UF_OK) return result;
  result = _getCurrDBIndex(current->metaPath, &current->index);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to get current DB index. metafile:'%s'", QxufLogPath(current->metaPath).text);
    return result;
  }
  const QX_WCHAR* name = QX_UF_MARZEL_STORE_NAMES[current->index];
  QXUF_LOG(QXUF_LOG_DEBUG, "Get Current DB name:'%s' index:%lu", QxufLogPath(name).text,
           static_cast<unsigned long>(current->index));
  result = joinPath(current->path, workFolder, name, "Fail to concatenate current DB's folder and file name. '%s' + '%s'");
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_DEBUG, "Current DB fullpath:'%s'", QxufLogPath(current->path).text);
  return QX_UF_OK;
}

// Resolves `folder` into `out`, logging `failText` on failure.
int32_t resolveFolder(const QX_WCHAR* folder, QX_WCHAR* out, const char* failText) {
  int32_t result = _resolveFullPath(folder, out);
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, failText, QxufLogPath(folder).text);
  return result;
}

// Logs that the handle was opened on a store of a type it may not hold,
// closes it again. Returns -3704.
int32_t refuseType(MarzelDBHandle* hDB) {
  qx_uf_closeMarzelDB(hDB);
  return QX_UF_ERR_MARZEL_TYPE;
}

// One import's state: its paths, the pattern files it found and opened, the
// decision and the temporary handle of a full update.
struct Import {
  MarzelDBHandle* main;
  const QX_UF_CPU_RES_CTRL_OPT* control;
  bool force;
  PathBuffer ptnFolder;
  PathBuffer workFolder;
  CurrentStore current;
  PathBuffer metaTempPath;
  PathBuffer tempPath;
  uint64_t tempIndex;
  int32_t type;
  PathBuffer fullPath;
  PathBuffer deltaPath;
  MarzelPtnInfo full;
  MarzelPtnInfo delta;
  uint8_t updateFull, updateDelta, downloadFull;
  MarzelDBHandle* temp;
  bool tempLocked;       // the temporary handle's lock stayed held after a failed release
  bool metaTempWritten;
  bool switched;         // the main handle serves the store of the temporary folder
};

// Opens the main handle on the current store unless it is open; a forced
// import deletes a store that does not open and opens it again empty.
int32_t openMainStore(Import* im) {
  if (qx_uf_isMarzelDBOpen(im->main)) return QX_UF_OK;
  const QxufLogPath shown(im->current.path);
  int32_t result = qx_uf_openMarzelDB(im->main, im->current.path);
  if (result != QX_UF_OK && im->force) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to open current DB's. bForceImport is On; trying to destroy current DB. path:'%s'",
             shown.text);
    int32_t destroyed = qx_uf_destroyMarzelDB(im->current.path);
    if (destroyed != QX_UF_OK) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to destroy current DB's. path:'%s'", shown.text);
      return destroyed;
    }
    result = qx_uf_openMarzelDB(im->main, im->current.path);
  }
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to open current DB's. path:'%s'", shown.text);
  return result;
}

// Finds the newest file of `prefix` into `path` (zero-filled first). Returns
// its to-version, 0 when there is none.
uint32_t findLatest(const Import* im, const QX_WCHAR* prefix, const char* kind, QX_WCHAR* path) {
  std::memset(path, 0, sizeof(PathBuffer));
  MarzelLatestPtnCtx context = {path, prefix, 0, 0};
  QXUF_LOG(QXUF_LOG_INFO, "Trying to find latest %s patterns with prefix '%s' in folder '%s'", kind,
           QxufLogPath(prefix).text, QxufLogPath(im->ptnFolder).text);
  qx_uf_findLatestMarzelPtn(im->ptnFolder, &context);
  QXUF_LOG(QXUF_LOG_INFO, "Latest %s pattern is '%s'", kind, QxufLogPath(path).text);
  return context.ui32ToVer;
}

// Picks the types to search and searches them in order for the newest full
// and delta file; the first type with either is the import's type.
int32_t searchPatterns(Import* im, const int32_t* types, uint32_t count) {
  const int32_t storeType = im->main->i32Type.load();
  if (storeType != -1 && !im->force) {
    bool allowed = false;
    for (uint32_t i = 0; i < count; ++i) allowed = allowed || types[i] == storeType;
    if (!allowed) {
      QXUF_LOG(QXUF_LOG_ERROR, "The type(%d) of DB is invalid", storeType);
      return refuseType(im->main);
    }
    types = &storeType;
    count = 1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const MarzelPtnPrefix& prefix = MarzelPtnPrefixTable[types[i]];
    bool found = findLatest(im, prefix.full, "full", im->fullPath) != 0;
    found = findLatest(im, prefix.delta, "delta", im->deltaPath) != 0 || found;
    if (found) {
      im->type = types[i];
      return QX_UF_OK;
    }
    if (i + 1 == count) break;
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot find any pattern in pattern folder, try next prefix");
  }
  QXUF_LOG(QXUF_LOG_ERROR, "Cannot find any pattern in pattern folder.");
  return QX_UF_ERR_MARZEL_NO_PATTERN;
}

// Opens the files found; one that does not open counts as absent. Returns 1,
// or -3701 when neither opens.
int32_t openPatterns(Import* im) {
  if (!isEmptyText(im->fullPath)) _openPtnInfo(&im->full, im->fullPath);
  if (!isEmptyText(im->deltaPath)) _openPtnInfo(&im->delta, im->deltaPath);
  QXUF_LOG(QXUF_LOG_DEBUG, "Full pattern version: (%u ~ %u)", im->full.ui32FromVer, im->full.ui32ToVer);
  QXUF_LOG(QXUF_LOG_DEBUG, "Delta pattern version:(%u ~ %u)", im->delta.ui32FromVer, im->delta.ui32ToVer);
  QXUF_LOG(QXUF_LOG_DEBUG, "Current DB version:   (%u)", im->main->ui32Version.load());
  if (im->full.pFile == nullptr && im->delta.pFile == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to open full and delta patterns");
    return QX_UF_ERR_MARZEL_NO_PATTERN;
  }
  return QX_UF_OK;
}

int32_t decide(Import* im) {
  uint32_t version = im->main->ui32Version.load();
  if (im->force) {
    QXUF_LOG(QXUF_LOG_DEBUG, "bForceImport is ON. Do force import.");
    version = 0;
  }
  int32_t result = qx_uf_decideAction(version, im->full.ui32ToVer, im->delta.ui32FromVer, im->delta.ui32ToVer,
                                      &im->updateFull, &im->updateDelta, &im->downloadFull);
  QXUF_LOG(QXUF_LOG_DEBUG, "Actions: update full:%d, update delta:%d, download full:%d", im->updateFull,
           im->updateDelta, im->downloadFull);
  return result;
}

// Builds the full file into the store folder that is not current, named in
// "meta_t". Returns 1 or a failure.
int32_t buildFull(Import* im) {
  im->tempIndex = 1 - im->current.index;
  const QX_WCHAR* name = QX_UF_MARZEL_STORE_NAMES[im->tempIndex];
  QXUF_LOG(QXUF_LOG_DEBUG, "Double buffering: Temp DB name:'%s' index:%lu", QxufLogPath(name).text,
           static_cast<unsigned long>(im->tempIndex));
  int32_t result = joinPath(im->tempPath, im->workFolder, name, "Fail to concat temp DB path. '%s' + '%s'");
  if (result != QX_UF_OK) return result;
  // What an earlier import left there goes: the store is built from nothing.
  result = qx_uf_destroyMarzelDB(im->tempPath);
  if (result != QX_UF_OK) return result;
  const MarzelDBHandle* main = im->main;
  result = qx_uf_initMarzelDBHandle(&im->temp, static_cast<uint32_t>(main->ui64WriteBufferKB),
                                    static_cast<uint32_t>(main->ui64CacheKB), main->ui8ReadChecksum, main->kind);
  if (result != QX_UF_OK) return result;
  result = qx_uf_openMarzelDB(im->temp, im->tempPath);
  if (result != QX_UF_OK) return result;
  result = joinPath(im->metaTempPath, im->workFolder, QX_UF_MARZEL_META_TEMP_NAME,
                    "Fail to concatenate metafile's folder and file name. '%s' + '%s'");
  if (result != QX_UF_OK) return result;
  result = _setCurrDBIndex(im->metaTempPath, im->tempIndex);
  if (result != QX_UF_OK) return result;
  im->metaTempWritten = true;
  im->temp->i32Type.store(im->type);
  // The store must be on the device before "meta" names it: its last write
  // is synced, unless the delta file still follows.
  result = _updateMarzelDB(im->temp, &im->full, im->control, !im->updateDelta);
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to update full pattern. (err:%d)", result);
  return result;
}

// Patches the store just built, or else the current store in place, under
// the target's writer lock: an insert on the handle waits, so that it never
// writes back a version the patch has moved on from.
int32_t applyDelta(Import* im) {
  MarzelDBHandle* target = im->temp != nullptr ? im->temp : im->main;
  int32_t result = QXUF_UNDER_LOCK(QX_UF_MARZEL_WRITE_LOCK, target->writerLock, [&] {
    target->i32Type.store(im->type);
    return _updateMarzelDB(target, &im->delta, im->control, target == im->temp);
  });
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to update delta pattern.");
  return result;
}

// What became of a switch of the stores.
struct Switch {
  int32_t result;         // 1; -13 (nothing exchanged); -14 (exchanged, a lock not released)
  bool tempLockReleased;  // false only when the temporary handle's lock stays held
};

// Exchanges the stores, versions and types of the two handles under both
// write locks (main first) and gives the main handle the temporary one's
// lookup settings.
Switch exchangeStores(MarzelDBHandle* main, MarzelDBHandle* temp) {
  int32_t tempResult = QX_UF_OK;
  const int32_t result = QXUF_UNDER_LOCK(QX_UF_MARZEL_WRITE_LOCK, main->lock, [&] {
    tempResult = QXUF_UNDER_LOCK(QX_UF_MARZEL_WRITE_LOCK, temp->lock, [&] {
      MarzelDB* store = main->pDB.load();
      main->pDB.store(temp->pDB.load());
      temp->pDB.store(store);
      const uint32_t version = main->ui32Version.load();
      main->ui32Version.store(temp->ui32Version.load());
      temp->ui32Version.store(version);
      const int32_t type = main->i32Type.load();
      main->i32Type.store(temp->i32Type.load());
      temp->i32Type.store(type);
      main->bLookupWithIPWhenKnown.store(temp->bLookupWithIPWhenKnown.load());
      main->bLookupWithIPWhenUnknown.store(temp->bLookupWithIPWhenUnknown.load());
    });
    return tempResult;
  });
  return {result, tempResult != QX_UF_ERR_UNLOCK};
}

// Closes and frees the temporary handle and, when `folder` is given, deletes
// that store folder. A handle whose lock stayed held after a failed release
// is left as it is (logged): closing it would wait for itself forever, and
// its store stays open with it. Returns 1 or the first failure.
int32_t disposeTemp(Import* im, const QX_WCHAR* folder) {
  if (im->temp == nullptr) return QX_UF_OK;
  if (im->tempLocked) {
    QXUF_LOG(QXUF_LOG_FATAL, "The temporary marzel DB handle stays locked; its store stays open.");
    im->temp = nullptr;
    return QX_UF_ERR_UNLOCK;
  }
  int32_t result = qx_uf_isMarzelDBOpen(im->temp) ? qx_uf_closeMarzelDB(im->temp) : QX_UF_OK;
  qx_uf_uninitMarzelDBHandle(&im->temp);  // also closes a store that did not close
  if (folder != nullptr) {
    int32_t destroyed = qx_uf_destroyMarzelDB(folder);
    if (result == QX_UF_OK) result = destroyed;
  }
  return result;
}

// Puts the new store in place on disk after the switch: "meta_t" renamed
// over "meta". When that fails the stores are switched back, so that memory
// and disk agree on the old store again. Returns 1 or the rename's code.
int32_t commitMeta(Import* im, int32_t switchResult) {
  int32_t result = qx_uf_commitMarzelMeta(im->metaTempPath, im->current.metaPath);
  if (result == QX_UF_OK) {
    im->metaTempWritten = false;
    return result;
  }
  if (switchResult == QX_UF_OK && !im->tempLocked) {
    Switch back = exchangeStores(im->main, im->temp);
    im->tempLocked = !back.tempLockReleased;
    im->switched = back.result == QX_UF_ERR_LOCK;
  }
  return result;
}

// Switches the main handle to the store just built, commits the switch on
// disk and deletes the old store. Returns 1 or a failure.
int32_t switchToNewStore(Import* im) {
  Switch done = exchangeStores(im->main, im->temp);
  im->tempLocked = !done.tempLockReleased;
  if (done.result == QX_UF_ERR_LOCK) return done.result;  // nothing exchanged
  im->switched = true;
  int32_t result = commitMeta(im, done.result);
  if (result != QX_UF_OK) {
    // Switched back, the cleanup of the failed import deletes the new store.
    // Still switched, both stores stay: the main handle serves the new one,
    // "meta" names the old one, which the temporary handle held.
    if (im->switched) {
      QXUF_LOG(QXUF_LOG_FATAL, "Marzel DB '%s' is served while the meta file names '%s'",
               QxufLogPath(im->tempPath).text, QxufLogPath(im->current.path).text);
      _deleteFile(im->metaTempPath);
      im->metaTempWritten = false;
      disposeTemp(im, nullptr);
    }
    return result;
  }
  im->current.index = im->tempIndex;
  // The temporary handle holds the old store now, in the folder that was current.
  int32_t disposed = disposeTemp(im, im->current.path);
  std::memcpy(im->current.path, im->tempPath, sizeof(PathBuffer));
  return done.result != QX_UF_OK ? done.result : disposed;
}

// Runs the updates the decision asked for. Returns 1 or a failure.
int32_t runUpdates(Import* im) {
  int32_t result = QX_UF_OK;
  if (im->updateFull) result = buildFull(im);
  if (result == QX_UF_OK && im->updateDelta) result = applyDelta(im);
  if (result == QX_UF_OK && im->updateFull) result = switchToNewStore(im);
  return result;
}

void logOutcome(const Import* im) {
  const MarzelDBHandle* main = im->main;
  QXUF_LOG(QXUF_LOG_DEBUG, "Full pattern version: (%u ~ %u)", im->full.ui32FromVer, im->full.ui32ToVer);
  QXUF_LOG(QXUF_LOG_DEBUG, "Delta pattern version:(%u ~ %u)", im->delta.ui32FromVer, im->delta.ui32ToVer);
  QXUF_LOG(QXUF_LOG_DEBUG, "Updated DB version:   (%u)", main->ui32Version.load());
  QXUF_LOG(QXUF_LOG_DEBUG, "DB type:   (%d)", main->i32Type.load());
  QXUF_LOG(QXUF_LOG_DEBUG, "DB config bLookupWithIPWhenKnown:   (%s)", trueFalse(main->bLookupWithIPWhenKnown.load()));
  QXUF_LOG(QXUF_LOG_DEBUG, "DB config bLookupWithIPWhenUnknown:   (%s)",
           trueFalse(main->bLookupWithIPWhenUnknown.load()));
}

// Deletes the pattern files older than the newest of each kind, once the
// store holds both.
void purgeOldPatterns(const Import* im) {
  const uint32_t version = im->main->ui32Version.load();
  if (version < im->full.ui32ToVer || version < im->delta.ui32ToVer) return;
  const MarzelPtnPrefix& prefix = MarzelPtnPrefixTable[im->type];
  const QxufLogPath shown(im->ptnFolder);
  QXUF_LOG(QXUF_LOG_INFO, "Trying to purge old full patterns in folder '%s'", shown.text);
  qx_uf_purgeOldMarzelPtn(im->ptnFolder, prefix.full, im->full.ui32ToVer);
  QXUF_LOG(QXUF_LOG_INFO, "Trying to purge old delta patterns in folder '%s'", shown.text);
  qx_uf_purgeOldMarzelPtn(im->ptnFolder, prefix.delta, im->delta.ui32ToVer);
}

// Closes both pattern files after a successful update, logging `failText`
// with the path of one that does not close. Returns 1 or the first failure.
int32_t closePatterns(Import* im) {
  int32_t result = QX_UF_OK;
  struct Pattern {
    MarzelPtnInfo* info;
    const QX_WCHAR* path;
    const char* failText;
  } patterns[] = {{&im->full, im->fullPath, "Fail to close full pattern: %s"},
                  {&im->delta, im->deltaPath, "Fail to close delta pattern: %s"}};
  for (const Pattern& pattern : patterns) {
    if (pattern.info->pFile == nullptr) continue;
    int32_t closed = _closePtnInfo(pattern.info);
    if (closed == QX_UF_OK) continue;
    QXUF_LOG(QXUF_LOG_ERROR, pattern.failText, QxufLogPath(pattern.path).text);
    if (result == QX_UF_OK) result = closed;
  }
  return result;
}

// Deletes the store folder that is not current: a store that an earlier
// import left half built. Failures are only logged.
void destroyOtherStore(const Import* im) {
  const uint64_t other = 1 - im->current.index;
  PathBuffer path;
  if (_concatPath(path, im->workFolder, QX_UF_MARZEL_STORE_NAMES[other]) != QX_UF_OK) return;
  QXUF_LOG(QXUF_LOG_DEBUG, "trying to destroy unnecessary DB. (path: %s) (index: %u)", QxufLogPath(path).text,
           unsigned(other));
  qx_uf_destroyMarzelDB(path);
}

// The result of an import that decided on a full download.
int32_t downloadNeeded() {
  QXUF_LOG(QXUF_LOG_ERROR, "Need download full pattern.");
  return QX_UF_ERR_MARZEL_NO_PATTERN;
}

// The cleanup of a failed import after the files were opened: a full update
// not switched in leaves no trace, the main handle and its store stay as
// they are. Returns `result`, or -3701 when a full download was decided.
int32_t failImport(Import* im, int32_t result) {
  if (!im->switched) {
    if (im->metaTempWritten) _deleteFile(im->metaTempPath);
    if (im->temp != nullptr) disposeTemp(im, im->tempPath);
  }
  if (im->full.pFile == nullptr || _closePtnInfo(&im->full) != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to close full pattern.");
  }
  if (im->delta.pFile == nullptr || _closePtnInfo(&im->delta) != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to close delta pattern.");
  }
  return im->downloadFull ? downloadNeeded() : result;
}

// The import after the argument tests. Returns as qx_uf_importMarzelPatterns.
int32_t importInto(Import* im, const QX_WCHAR* ptnFolder, const QX_WCHAR* workFolder, const int32_t* types,
                   uint32_t count) {
  int32_t result = resolveFolder(ptnFolder, im->ptnFolder, "Fail to get the full path of the pattern folder. '%s'");
  if (result != QX_UF_OK) return result;
  result = resolveFolder(workFolder, im->workFolder, "Fail to get the full path of the marzel DB folder. '%s'");
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_DEBUG, "Pattern fullpath:'%s'", QxufLogPath(im->ptnFolder).text);
  QXUF_LOG(QXUF_LOG_DEBUG, "DB fullpath:     '%s'", QxufLogPath(im->workFolder).text);
  result = locateCurrentStore(im->workFolder, &im->current);
  if (result != QX_UF_OK) return result;
  result = openMainStore(im);
  if (result != QX_UF_OK) return result;
  result = searchPatterns(im, types, count);
  if (result != QX_UF_OK) return result;
  result = openPatterns(im);
  if (result == QX_UF_OK) result = decide(im);
  if (result == QX_UF_OK) result = runUpdates(im);
  if (result != QX_UF_OK) return failImport(im, result);
  logOutcome(im);
  purgeOldPatterns(im);
  result = closePatterns(im);
  if (result == QX_UF_OK) destroyOtherStore(im);
  if (im->downloadFull) return downloadNeeded();
  return result;
}

// Refuses a type list with a type outside the prefix table.
bool typesKnown(const int32_t* types, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (types[i] < 0 || static_cast<uint32_t>(types[i]) >= QX_UF_MARZEL_PTN_TYPES) {
      QXUF_LOG(QXUF_LOG_FATAL, "Invalid pattern type %d", types[i]);
      return false;
    }
  }
  return true;
}

}  // namespace

int32_t qx_uf_importMarzelPatterns(MarzelDBHandle* hDB, const QX_WCHAR* cszPtnFolder, const QX_WCHAR* cszWorkFolder,
                                   uint8_t bForceImport, const QX_UF_CPU_RES_CTRL_OPT* pCpuResCtrlOpt,
                                   const int32_t* patternTypes, uint32_t ui32PatternTypeNum) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  if (cszPtnFolder == nullptr) return qx_uf_marzelNullParameter("cszPtnFolder", __func__);
  if (cszWorkFolder == nullptr) return qx_uf_marzelNullParameter("cszWorkFolder", __func__);
  if (pCpuResCtrlOpt == nullptr) return qx_uf_marzelNullParameter("pCpuResCtrlOpt", __func__);
  if (patternTypes == nullptr) return qx_uf_marzelNullParameter("patternTypes", __func__);
  if (ui32PatternTypeNum == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "The parameter 'ui32PatternTypeNum' should not be 0, please check");
    return QX_UF_ERR_PARAM;
  }
  if (!typesKnown(patternTypes, ui32PatternTypeNum)) return QX_UF_ERR_PARAM;
  if (isEmptyText(cszPtnFolder)) {
    QXUF_LOG(QXUF_LOG_ERROR, "The pattern folder (cszPtnFolder) should not be empty string.");
    return QX_UF_ERR_PATH_RESOLVE;
  }
  if (isEmptyText(cszWorkFolder)) {
    QXUF_LOG(QXUF_LOG_ERROR, "The working folder (cszWorkFolder) should not be empty string.");
    return QX_UF_ERR_PATH_RESOLVE;
  }
  // About 80 KB of paths: kept off the host thread's stack.
  std::unique_ptr<Import> im(new (std::nothrow) Import{});
  if (im == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for internal data structure.");
    return QX_UF_ERR_NO_MEMORY;
  }
  im->main = hDB;
  im->control = pCpuResCtrlOpt;
  im->force = bForceImport != 0;
  im->type = -1;
  return importInto(im.get(), cszPtnFolder, cszWorkFolder, patternTypes, ui32PatternTypeNum);
}

int32_t qx_uf_connectToMarzelDB(MarzelDBHandle* hDB, const QX_WCHAR* cszWorkFolder) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  if (cszWorkFolder == nullptr) return qx_uf_marzelNullParameter("cszWorkFolder", __func__);
  if (isEmptyText(cszWorkFolder)) {
    QXUF_LOG(QXUF_LOG_ERROR, "The worker folder (cszWorkFolder) should not be empty string.");
    return QX_UF_ERR_PATH_RESOLVE;
  }
  struct Paths {
    PathBuffer resolved;
    CurrentStore current;
  };
  std::unique_ptr<Paths> paths(new (std::nothrow) Paths);
  if (paths == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for internal data structure.");
    return QX_UF_ERR_NO_MEMORY;
  }
  int32_t result = resolveFolder(cszWorkFolder, paths->resolved, "Fail to get the full path of the marzel DB folder. '%s'");
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_DEBUG, "DB fullpath:     '%s'", QxufLogPath(paths->resolved).text);
  CurrentStore* current = &paths->current;
  result = locateCurrentStore(cszWorkFolder, current);
  if (result != QX_UF_OK) return result;
  if (!qx_uf_isMarzelDBOpen(hDB)) {
    result = qx_uf_openMarzelDB(hDB, current->path);
    if (result != QX_UF_OK) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to open current DB's. path:'%s'", QxufLogPath(current->path).text);
      return result;
    }
  }
  const int32_t type = hDB->i32Type.load();
  const int32_t own = qx_uf_marzelOwnType(hDB);
  if (type != -1 && type != own) {
    QXUF_LOG(QXUF_LOG_ERROR, "The type(%d) of DB and type(%d) of pattern mismatch", type, own);
    return refuseType(hDB);
  }
  return QX_UF_OK;
}
