// The pattern exports: the import of a pattern folder into the engine's
// local pattern database, and the build of a cache file on a handle of its
// own. Each tests the engine state and its arguments and makes one call
// inward.
#include <cstdlib>

#include "ptncache/qxuf_ptn_cache.h"
#include "ptncache/qxuf_ptn_dir.h"
#include "qxuf.h"
#include "qxufeng/qxuf_api_text.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufeng/qxuf_ptn_import.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"

namespace {

// The two folders of a pattern call as wide text, freed at scope end.
struct WideFolders {
  char16_t* pattern = nullptr;
  char16_t* cache = nullptr;
  WideFolders() = default;
  WideFolders(const WideFolders&) = delete;
  WideFolders& operator=(const WideFolders&) = delete;
  ~WideFolders() {
    std::free(pattern);
    std::free(cache);
  }

  // Converts both folders. Returns 1; -3; -11.
  int32_t convert(const char* patternDir, const char* cacheDir) {
    const int32_t result = qx_uf_apiWideText(patternDir, &pattern);
    if (result != QX_UF_OK) return result;
    return qx_uf_apiWideText(cacheDir, &cache);
  }
};

// The state and argument tests the two calls share. Returns 1 when `call`
// may run.
int32_t checkPatternCall(const char* call, const char* patternDir, const char* cacheDir) {
  const int32_t result = qx_uf_checkEngineState(call, true, true);
  if (result != QX_UF_OK) return result;
  if (patternDir == nullptr || cacheDir == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "cszPatternDir or cszPtnCacheDir is NULL! Please check.");
    return QX_UF_ERR_PARAM;
  }
  return QX_UF_OK;
}

}  // namespace

QXUF_API int32_t QX_UF_importPatterns(const char* patternDir, const char* cacheDir, void* reserved1, void* reserved2,
                                      uint8_t removeOldFiles) {
  (void)reserved1;
  (void)reserved2;
  int32_t result = checkPatternCall("QX_UF_importPatterns", patternDir, cacheDir);
  if (result != QX_UF_OK) return result;
  WideFolders folders;
  result = folders.convert(patternDir, cacheDir);
  if (result != QX_UF_OK) return result;
  QX_UF_CONTEXT_OPTIONS* options = g_qxufDefaultContainer->pOptions;
  result = qx_uf_importPatterns(options->pPtnHandle, folders.pattern, folders.cache, options->bOnlineSwitch, 0);
  if (result == QX_UF_OK && removeOldFiles != 0) qx_uf_purgePatternDir(options->pPtnHandle, folders.pattern);
  // The kept version shows what is loaded now, whatever the import did.
  QX_UF_PTN_VERINFO loaded;
  if (qx_uf_getDBVersion(options->pPtnHandle, &loaded) > 0) options->localPatternVersion = loaded;
  const QX_UF_PTN_VERINFO& version = options->localPatternVersion;
  QXUF_LOG(QXUF_LOG_INFO, "### The pattern version is now changed to %d.%03d.%05d (%u) (%s). ###",
           static_cast<int>(version.ui32Engine), static_cast<int>(version.ui32Minor),
           static_cast<int>(version.ui32Patch), static_cast<unsigned>(version.ui32Number), version.szVersion);
  return QX_UF_OK;
}

QXUF_API int32_t QX_UF_buildPatternCache(const char* patternDir, const char* cacheDir) {
  int32_t result = checkPatternCall("QX_UF_buildPatternCache", patternDir, cacheDir);
  if (result != QX_UF_OK) return result;
  PtnCacheHandle* handle = nullptr;
  result = qx_uf_initPtnHandle(&handle);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize pattern handle, err=%d", result);
    return result;
  }
  WideFolders folders;
  result = folders.convert(patternDir, cacheDir);
  if (result == QX_UF_OK) {
    result = qx_uf_importPatterns(handle, folders.pattern, folders.cache, 0, 1);
    if (result == QX_UF_OK) {
      QXUF_LOG(QXUF_LOG_INFO, "Build pattern cache into %s successfully", cacheDir);
    } else {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to build pattern cache, err = %d", result);
    }
  }
  qx_uf_uninitPtnHandle(&handle);
  return result;
}
