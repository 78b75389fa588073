// The pattern folder import: the version scan, the cache, full and delta
// roads, and the dump of a new cache file.
#include "qxufeng/qxuf_ptn_import.h"

#include <cerrno>
#include <cstring>

#include "basalt_core/runtime/vkt_text.h"
#include "platform/plat_lexpath.h"
#include "ptncache/qxuf_ptn_dir.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_wide_path.h"

namespace {

// Writes the full path of `path` into `out` (QX_UF_IMPORT_PATH_UNITS units).
// Returns true; false with `*error` set.
bool fullPath(const QX_WCHAR* path, QX_WCHAR* out, int* error) {
  QxufNarrowPath narrow(path);
  char full[PLAT_PATH_MAX_BYTES + 1];
  *error = narrow.error;
  if (!narrow.valid() || !plat_lexicalFullPath(narrow.text, full, sizeof full, error)) return false;
  // At most one unit per byte: a result of up to 4095 bytes always fits. The
  // current folder that a relative path is joined to may hold bytes that are
  // no UTF-8; such a path is refused, never left unterminated.
  if (!VKT_UTF8ToUTF16(full, std::strlen(full), out, QX_UF_IMPORT_PATH_UNITS * sizeof(QX_WCHAR), nullptr)) {
    *error = EILSEQ;
    return false;
  }
  return true;
}

// What one round of the import knows of the handle and the two folders.
struct ImportState {
  PtnCacheHandle* handle;
  const QX_WCHAR* patternDir;
  const QX_WCHAR* cacheDir;
  uint32_t searchMode;
  QX_UF_PTN_VERINFO db;
  PtnCacheDirInfo cache;
  PtnDirInfo dir;  // kept between rounds: modes 1 and 2 read the failed file's version from it

  uint32_t dbNo() const { return db.ui32Number; }
  uint32_t cacheNo() const { return cache.stCacheVer.ui32Number; }
  uint32_t fullNo() const { return dir.stFullVer.ui32Number; }
  uint32_t deltaNo() const { return dir.stDeltaVer.ui32Number; }

  // Reads the loaded version; a failed read counts as no database.
  void readDB() { qx_uf_getDBVersion(handle, &db); }

  // Reads all four versions; a folder that cannot be read offers nothing.
  void readAll() {
    std::memset(&cache, 0, sizeof cache);
    if (qx_uf_getCacheDirInfo(cacheDir, &cache) != QX_UF_OK) std::memset(&cache, 0, sizeof cache);
    readDB();
    if (qx_uf_getPtnDirInfo(patternDir, &dir, searchMode) != QX_UF_OK) std::memset(&dir, 0, sizeof dir);
    QXUF_LOG(QXUF_LOG_INFO, "Version: DB(%s), PtnCache(%s), FullPtn(%s), DeltaPtn(%s)", db.szVersion,
             cache.stCacheVer.szVersion, dir.stFullVer.szVersion, dir.stDeltaVer.szVersion);
  }

  // Whether the cache file holds the version the folder brings the database to.
  bool cacheIsTarget() const {
    if (deltaNo() > dbNo() && deltaNo() == cacheNo()) return true;
    return deltaNo() == 0 && fullNo() > dbNo() && fullNo() == cacheNo();
  }
};

// Outcome of one road.
enum class Road { kDone, kNext, kRescan };

// The cache road (not in build-only mode): kDone when the cache file loaded.
Road cacheRoad(ImportState& s, uint8_t keepOld) {
  QXUF_LOG(QXUF_LOG_INFO, "Try to import PTN_CACHE(%s) from '%s'", s.cache.stCacheVer.szVersion,
           QxufLogPath(s.cache.szCachePath).text);
  const int32_t result = qx_uf_loadPtnCache(s.handle, s.cache.szCachePath, keepOld);
  if (result >= QX_UF_OK) return Road::kDone;
  s.readDB();
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to import PTN_CACHE(%s) from '%s', now DB(%s), err=%d", s.cache.stCacheVer.szVersion,
           QxufLogPath(s.cache.szCachePath).text, s.db.szVersion, result);
  return Road::kNext;
}

// The full road: kRescan (in mode 1) when the full pattern failed.
Road fullRoad(ImportState& s, uint8_t keepOld) {
  if (s.fullNo() <= s.dbNo()) return Road::kNext;
  QXUF_LOG(QXUF_LOG_INFO, "Try to import Full(%s) from '%s'", s.dir.stFullVer.szVersion,
           QxufLogPath(s.dir.szFullPtnPath).text);
  const int32_t result = qx_uf_loadFullPtn(s.handle, s.dir.szFullPtnPath, keepOld);
  if (result >= QX_UF_OK) return Road::kNext;
  s.readDB();
  QXUF_LOG(QXUF_LOG_INFO, "Fail to import Full(%s) from '%s', now DB(%s) , err=%d", s.dir.stFullVer.szVersion,
           QxufLogPath(s.dir.szFullPtnPath).text, s.db.szVersion, result);
  s.searchMode = QX_UF_PTN_SEARCH_FULL_FAILED;
  return Road::kRescan;
}

// The delta road, against the database version `dbNo` of the round's scan:
// kDone when there is none to take or it loaded, kRescan (in mode 2) when it
// failed.
Road deltaRoad(ImportState& s, uint32_t dbNo) {
  if (s.deltaNo() <= s.fullNo() || s.deltaNo() <= dbNo) return Road::kDone;
  QXUF_LOG(QXUF_LOG_INFO, "Try to import Delta(%s) '%s'", s.dir.stDeltaVer.szVersion,
           QxufLogPath(s.dir.szDeltaPtnPath).text);
  const int32_t result = qx_uf_loadDeltaPtn(s.handle, s.dir.szDeltaPtnPath);
  if (result >= QX_UF_OK) return Road::kDone;
  s.readDB();
  QXUF_LOG(QXUF_LOG_INFO, "Fail to import Delta(%s), DB(%s) '%s', err=%d", s.dir.stDeltaVer.szVersion, s.db.szVersion,
           QxufLogPath(s.dir.szDeltaPtnPath).text, result);
  s.searchMode = QX_UF_PTN_SEARCH_DELTA_FAILED;
  return Road::kRescan;
}

// Writes the loaded database as the cache file unless the file holds its
// version already. Returns 1 or the dump's failure.
int32_t updateCache(ImportState& s) {
  s.readDB();
  if (s.dbNo() == s.cacheNo()) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_DEBUG, "Try to update PTN_CACHE(%s) to PTN_CACHE(%s) in '%s'", s.cache.stCacheVer.szVersion,
           s.db.szVersion, QxufLogPath(s.cacheDir).text);
  const int32_t result = qx_uf_dumpPtnCache(s.handle, s.cacheDir);
  if (result == QX_UF_OK) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to dump PTN_CACHE(%s) into '%s', err=%d", s.db.szVersion, QxufLogPath(s.cacheDir).text,
           result);
  return result;
}

}  // namespace

int32_t qx_uf_importPatterns(PtnCacheHandle* hPtn, const QX_WCHAR* patternDir, const QX_WCHAR* cacheDir,
                             uint8_t keepOld, uint8_t buildOnly) {
  if (hPtn == nullptr || patternDir == nullptr || cacheDir == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "NULL parameter(s) might be passed!! hPtn=%p", static_cast<void*>(hPtn));
    return QX_UF_ERR_PARAM;
  }
  QX_WCHAR fullPattern[QX_UF_IMPORT_PATH_UNITS], fullCache[QX_UF_IMPORT_PATH_UNITS];
  int error = 0;
  if (!fullPath(patternDir, fullPattern, &error)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Resolve path '%s' failed! SysErrCode: %d", QxufLogPath(patternDir).text, error);
    return QX_UF_ERR_PATH_RESOLVE;
  }
  const QX_WCHAR* cacheFolder = fullCache;
  if (!fullPath(cacheDir, fullCache, &error)) {
    QXUF_LOG(QXUF_LOG_WARN, "Resolve path '%s' failed! SysErrCode: %d", QxufLogPath(cacheDir).text, error);
    cacheFolder = cacheDir;
  }
  QXUF_LOG(QXUF_LOG_INFO, "Try to import pattern from folder '%s', pattern cache folder is '%s'",
           QxufLogPath(fullPattern).text, QxufLogPath(cacheFolder).text);
  ImportState s;
  std::memset(&s, 0, sizeof s);
  s.handle = hPtn;
  s.patternDir = fullPattern;
  s.cacheDir = cacheFolder;
  s.searchMode = QX_UF_PTN_SEARCH_NEWEST;
  for (;;) {
    s.readAll();
    const uint32_t scannedDB = s.dbNo();
    if (s.cacheIsTarget()) {
      if (buildOnly) {
        QXUF_LOG(QXUF_LOG_INFO, "PTN_CACHE(%s) '%s' already exist, skip dump.", s.cache.stCacheVer.szVersion,
                 QxufLogPath(s.cache.szCachePath).text);
        return QX_UF_OK;
      }
      if (cacheRoad(s, keepOld) == Road::kDone) return QX_UF_OK;
    } else if (s.deltaNo() == 0 && s.fullNo() <= s.dbNo()) {
      break;
    }
    if (fullRoad(s, keepOld) == Road::kRescan) continue;
    if (deltaRoad(s, scannedDB) == Road::kDone) break;
  }
  const int32_t result = updateCache(s);
  return buildOnly ? result : QX_UF_OK;
}
