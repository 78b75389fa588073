// The engine cache's exports: purge, load, flush and the host's inserts on
// the default container's main cache. Each tests the engine state and makes
// one call inward.
#include <cstdlib>
#include <cstring>

#include "qxuf.h"
#include "qxufeng/qxuf_api_text.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "qxufutils/qxuf_status.h"

namespace {

// The flags of a host insert's URL: the main table's fixed ones only.
constexpr uint32_t kFixedUrlFlags = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE | QXUF_URL_OPT_SHORT_HOST_TLD;
constexpr uint32_t kSecondsPerMinute = 60;

// Reads through the default container and its options without a null test, so each export calls it
// only after qx_uf_checkEngineState has returned QX_UF_OK.
QX_UF_CACHE_HANDLE* mainCache() { return g_qxufDefaultContainer->pOptions->pCache; }

// A load or flush of the main cache with the UTF-8 `path`.
int32_t cacheFileCall(const char* call, const char* path, int8_t merge, bool load) {
  // The path is tested before the engine state, so a null or empty path gives QX_UF_ERR_PARAM
  // whether or not the engine is started.
  if (path == nullptr || path[0] == '\0') {
    QXUF_LOG(QXUF_LOG_FATAL, "NULL parameter(s) might be passed!! cszCacheFile=%x",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(path)));
    return QX_UF_ERR_PARAM;
  }
  int32_t result = qx_uf_checkEngineState(call, true, true);
  if (result != QX_UF_OK) return result;
  // A nonzero merge only adds this warning; the load or flush below runs the same way for every
  // value.
  if (merge != 0) QXUF_LOG(QXUF_LOG_WARN, "Merge option will not take effect in this version.");
  // qx_uf_apiWideText hands back an allocated copy that this function owns and must release with
  // free().
  char16_t* wide = nullptr;
  result = qx_uf_apiWideText(path, &wide);
  if (result != QX_UF_OK) return result;
  result = load ? qx_uf_loadCacheFromFile(mainCache(), wide) : qx_uf_flushCacheToFile(mainCache(), wide);
  // Released before the result is tested, so a failed load or flush gives the text back as well.
  std::free(wide);
  if (result == QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_INFO, load ? "Load the cache from file '%s' successfully!" : "flush the cache to file '%s' successfully!",
             path);
  }
  return result;
}

// Refuses a host rating without any result or with categories or a score it
// cannot hold. Returns 1 or -1 (logged).
int32_t checkHostRating(const QX_UF_RATING_DATA_EX& rating) {
  // A rating needs a first category or a credibility level. Count 0 with level 1 passes, count 0
  // with level 0 is refused. Count 2 with an empty first slot and level 1 passes here, but the
  // loop below then refuses it at n = 0.
  const bool noCategory = rating.u32CategoryCount == 0 || rating.au8Category[0] == QX_UF_CATEGORY_NONE;
  if (noCategory && rating.u32CredibilityLevel == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "RatingDataEx has No result! Please check.");
    return QX_UF_ERR_PARAM;
  }
  // A count above QX_UF_MAX_CATEGORIES is not refused; it is cut down so that the loop never reads
  // past that many slots.
  const uint32_t count = rating.u32CategoryCount < QX_UF_MAX_CATEGORIES ? rating.u32CategoryCount : QX_UF_MAX_CATEGORIES;
  for (uint32_t n = 0; n < count; ++n) {
    if (rating.au8Category[n] == QX_UF_CATEGORY_NONE) {
      // The position is logged counting from 1, so an empty slot 0 is reported as category 1.
      QXUF_LOG(QXUF_LOG_FATAL, "The category '%d' in RatingDataEx is invalid '%d'! Please check.",
               static_cast<int>(n + 1), -1);
      return QX_UF_ERR_PARAM;
    }
  }
  // Scores 0 to 100 pass; 101 is the first one refused.
  if (rating.u8Score > 100) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid KPX Score (%u)!", rating.u8Score);
    return QX_UF_ERR_PARAM;
  }
  return QX_UF_OK;
}

}  // namespace

QXUF_API int32_t QX_UF_purgeCache(void) {
  const int32_t result = qx_uf_checkEngineState("QX_UF_purgeCache", true, true);
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_DEBUG, "Try to purge cache %p", static_cast<void*>(mainCache()));
  return qx_uf_purgeCache(mainCache());
}

QXUF_API int32_t QX_UF_loadCacheFromFile(const char* path, int8_t merge) {
  return cacheFileCall("QX_UF_loadCacheFromFile", path, merge, true);
}

QXUF_API int32_t QX_UF_flushCacheToFile(const char* path, int8_t merge) {
  return cacheFileCall("QX_UF_flushCacheToFile", path, merge, false);
}

QXUF_API int32_t QX_UF_insertCacheRecord(const char* domain, uint32_t domainLength, uint16_t port, const char* path,
                                         uint32_t pathLength, const char* ip, uint32_t cacheLife,
                                         const QX_UF_RATING_DATA_EX* rating) {
  // The state is tested twice around the start family test. The call with false comes first, so an
  // engine started without the extended options gets QX_UF_ERR_START_FAMILY before the test with
  // true can return its own code.
  int32_t result = qx_uf_checkEngineState("QX_UF_insertCacheRecord", true, false);
  if (result != QX_UF_OK) return result;
  if (!g_qxufEngineOptions.bExtendedStart) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "QX_UF_insertCacheRecord() cannot be executed by QX_UF_initEng()!. Please use QX_UF_initEngEx() instead!");
    return QX_UF_ERR_START_FAMILY;
  }
  result = qx_uf_checkEngineState("QX_UF_insertCacheRecord", true, true);
  if (result != QX_UF_OK) return result;
  if (rating == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "RatingData is NULL! Please check.");
    return QX_UF_ERR_PARAM;
  }
  // Tested before the lifetime, the categories and the URL, so a pharming result is never
  // normalized or cached, and the host gets a code of its own for it.
  if ((rating->u32ResultCode & QX_UF_RESULT_PHARMING) != 0) {
    QXUF_LOG(QXUF_LOG_INFO, "Detect a pharming URL. Ignore caching this URL.");
    return QX_UF_ERR_PHARMING;
  }
  // Multiplied in 64 bits, because a large 32-bit minute count would wrap before the range test
  // below could replace it.
  int64_t ttl = int64_t(cacheLife) * kSecondsPerMinute;
  // INT32_MAX / 60 is 35791394, so that many minutes give 2147483640 seconds, which still fits the
  // int32_t passed to the cache. 0 and 35791395 both fall back to the default, and the insert goes
  // on.
  if (cacheLife < 1 || cacheLife > INT32_MAX / kSecondsPerMinute) {
    QXUF_LOG(QXUF_LOG_INFO, "Cache life %d minutes is invalid, use default TTL %d seconds instead",
             static_cast<int>(cacheLife), static_cast<int>(QX_UF_CACHE_DEFAULT_TTL));
    ttl = QX_UF_CACHE_DEFAULT_TTL;
  }
  result = checkHostRating(*rating);
  if (result != QX_UF_OK) return result;
  NormalizedURLData record;
  // The normalized record is what the cache receives as the key, so port and path count only as
  // far as the normalizer puts them into it.
  result = qx_uf_processURLEx(kFixedUrlFlags, domain, domainLength, port, path, pathLength, &record);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to process and normalize the URL! ErrorCode=%d", result);
    return result;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "The normalized URL (length is %d) is '%s'", static_cast<int>(record.ui32NormalizedURLLen),
           record.szNormalizedURL);
  // The address is used in this line only and does not reach the cache; a null one is printed as
  // "(null)".
  QXUF_LOG(QXUF_LOG_INFO, "Insert URL: key='%.*s' (%d), port=%d, ip=%s, ttl=%d",
           static_cast<int>(record.ui32NormalizedURLLen), record.szNormalizedURL,
           static_cast<int>(record.ui32NormalizedURLLen), port, ip != nullptr ? ip : "(null)", static_cast<int>(ttl));
  return qx_uf_insertCacheRecord(mainCache(), &record, static_cast<int32_t>(ttl), rating);
}

QXUF_API int32_t QX_UF_removeCacheRecord(void) { return 0; }
