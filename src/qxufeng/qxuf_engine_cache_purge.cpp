// The engine cache's purge list: the purge commands of the rating service,
// each a version for a URL or a whole directory or domain, and its reset.
#include <algorithm>
#include <cstring>

#include "basalt_core/runtime/vkt_base64.h"
#include "qxufeng/qxuf_engine_cache_internal.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_url_process.h"
#include "qxufutils/qxuf_status.h"

namespace {

// Room for the URL a purge command carries.
constexpr uint32_t kPurgeUrlSize = 2318;

const char* trueFalse(bool value) { return value ? "True" : "False"; }

// The decimal value of the digits at the start of `length` bytes of `text`,
// held at UINT32_MAX.
uint32_t decimalPrefix(const char* text, size_t length) {
  uint64_t value = 0;
  for (size_t n = 0; n < length && text[n] >= '0' && text[n] <= '9'; ++n) {
    value = std::min<uint64_t>(value * 10 + uint64_t(text[n] - '0'), UINT32_MAX);
  }
  return static_cast<uint32_t>(value);
}

// The bytes `length` characters of Base64 stand for: line feeds, which the
// decoder skips, left out, and the padding taken off; UINT32_MAX when they
// are no whole groups.
uint32_t decodedLength(const char* text, uint32_t length) {
  uint32_t characters = 0;
  uint32_t padding = 0;
  for (uint32_t n = 0; n < length; ++n) {
    if (text[n] == '\n') continue;
    ++characters;
    padding = text[n] == '=' ? padding + 1 : 0;
  }
  if (characters % 4 != 0) return UINT32_MAX;  // no whole groups: never what was decoded
  return characters / 4 * 3 - std::min<uint32_t>(padding, 2);
}

// Decodes the URL of a purge command with the engine's URL-safe Base64. The
// decoder keeps the bytes before a bad group, so a text it did not decode
// whole is refused, as is a URL with a NUL: either would purge another,
// shorter URL. Returns the length, or a negative code (logged).
int32_t decodePurgeUrl(const char* text, uint32_t length, char* url) {
  int32_t result = -1;
  uint32_t written = kPurgeUrlSize - 1;
  VKT_Base64* base64 = g_qxufEngineOptions.pBase64;
  if (base64 != nullptr && length > 0) {
    result = VKT_Base64_codec(base64, reinterpret_cast<const uint8_t*>(text), length,
                              reinterpret_cast<uint8_t*>(url), &written, 0);
    if (result == 0 && (written == 0 || written != decodedLength(text, length))) result = -1;
    // A NUL would end the key the purge list stores early: a shorter URL.
    if (result == 0 && std::memchr(url, '\0', written) != nullptr) result = -1;
  }
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to decode base64 string (%u) '%.*s', ErrCode=%d", length,
             static_cast<int>(length), text, result);
    return result;
  }
  url[written] = '\0';
  return static_cast<int32_t>(written);
}

}  // namespace

int32_t qx_uf_addPurgeRecord(QX_UF_CACHE_HANDLE* handle, const NormalizedURLData* record, int8_t level,
                             uint32_t version, uint32_t ttl) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cache handle has not been initialized.");
    return QX_UF_ERR_NO_CACHE;
  }
  if (record == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "cpNormalizedURLData can't be NULL.");
    return QX_UF_ERR_PARAM;
  }
  const uint32_t seconds = qx_uf_cacheTtl(ttl > INT32_MAX ? INT32_MAX : int64_t(ttl));
  const bool cascade = level >= 0;
  const int8_t stored = cascade ? std::min(level, QX_UF_CACHE_CASCADE_LIMIT) : QX_UF_CASCADE_NONE;
  return QXUF_UNDER_LOCK(QX_UF_CACHE_WRITE_LOCK, handle->lock, [&]() -> int32_t {
    QXUF_LOG(QXUF_LOG_INFO, "i8nMatchCas(%d) CasLimit(%d) => Cas(%s) CasLevel(%d)", level,
             QX_UF_CACHE_CASCADE_LIMIT, trueFalse(cascade), stored);
    if (handle->pPurge == nullptr) {
      QXUF_LOG(QXUF_LOG_ERROR, "Cache handle has not been initialized.");
      return QX_UF_ERR_NO_CACHE;
    }
    const int32_t inserted = handle->ops.insert(handle->pPurge, record, &version, sizeof version, stored, cascade,
                                                1, static_cast<int32_t>(seconds), nullptr, 0);
    if (inserted != 0) {
      QXUF_LOG(QXUF_LOG_FATAL,
               "Insert '%s' into purge list failed with Version(%u) CasLevel(%d), Cas(%s), ttl(%d), Overwrite(%s) "
               "Failed! err=%d",
               record->szNormalizedURL, version, stored, trueFalse(cascade), static_cast<int>(seconds),
               trueFalse(true), inserted);
      return qx_uf_cacheCode(inserted);
    }
    if (version > handle->u32PurgeVersion) {
      QXUF_LOG(QXUF_LOG_DEBUG, "Increase Cache Purge Version from %d to %d", static_cast<int>(handle->u32PurgeVersion),
               static_cast<int>(version));
      handle->u32PurgeVersion = version;
    }
    QXUF_LOG(QXUF_LOG_DEBUG,
             "Insert '%s' into purge list successfully with Version(%u) CasLevel(%d), Cas(%s), ttl(%d), "
             "Overwrite(%s) !",
             record->szNormalizedURL, version, stored, trueFalse(cascade), static_cast<int>(seconds),
             trueFalse(true));
    return QX_UF_OK;
  });
}

int32_t qx_uf_simplePurgeURL(QX_UF_CACHE_HANDLE* handle, const char* message, uint32_t length, uint32_t ttl,
                             uint32_t urlFlags) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cache handle has not been initialized.");
    return QX_UF_ERR_NO_CACHE;
  }
  if (message == nullptr || length == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "pcszPurgeMsg is NULL or ui32PurgeMsgLen is Zero.");
    return QX_UF_ERR_CACHE_KEY;
  }
  const char* end = message + length;
  const char* first = static_cast<const char*>(std::memchr(message, ',', length));
  if (first == nullptr) return QX_UF_ERR_CACHE_KEY;
  const char* second = static_cast<const char*>(std::memchr(first + 1, ',', size_t(end - first - 1)));
  if (second == nullptr) return QX_UF_ERR_CACHE_KEY;
  const uint32_t cascadeFlag = decimalPrefix(message, size_t(first - message));
  const uint32_t version = decimalPrefix(first + 1, size_t(second - first - 1));
  char url[kPurgeUrlSize];
  const int32_t urlLength = decodePurgeUrl(second + 1, uint32_t(end - second - 1), url);
  if (urlLength < 0) return QX_UF_ERR_CACHE_KEY;
  NormalizedURLData record;
  const int32_t processed = qx_uf_processURLEx_Raw(urlFlags, url, uint32_t(urlLength), &record);
  if (processed <= 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to normalize url (%u) '%.*s', err=%d", uint32_t(urlLength), urlLength, url,
             processed);
    return QX_UF_ERR_CACHE_KEY;
  }
  const int8_t level = cascadeFlag != 0 ? static_cast<int8_t>(std::min<int>(record.ui8DirLevel, INT8_MAX))
                                        : QX_UF_CASCADE_NONE;
  const int32_t added = qx_uf_addPurgeRecord(handle, &record, level, version, ttl);
  if (added != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to purge url (%u) '%.*s', err=%d", uint32_t(urlLength), urlLength, url, added);
    return QX_UF_ERR_CACHE_KEY;
  }
  return QX_UF_OK;
}

int32_t qx_uf_cleanPurgeList(QX_UF_CACHE_HANDLE* handle) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cache handle has not been initialized.");
    return QX_UF_ERR_NO_CACHE;
  }
  return QXUF_UNDER_LOCK(QX_UF_CACHE_WRITE_LOCK, handle->lock, [&]() -> int32_t {
    if (handle->pPurge != nullptr) {
      handle->ops.uninit(handle->pPurge);
      QXUF_LOG(QXUF_LOG_INFO, "Free Purge List(%p) successfully, Share(%s), SizeByte(%d).",
               static_cast<void*>(handle), qx_uf_cacheSharedText(handle), static_cast<int>(handle->u32PurgeListSize));
      std::memset(&handle->purgeState, 0, sizeof handle->purgeState);
      handle->pPurge = nullptr;
    }
    handle->u32PurgeVersion = 0;
    if (!qx_uf_makeCacheTable(handle, &handle->purgeState, handle->u32PurgeListSize, sizeof(uint32_t))) {
      QXUF_LOG(QXUF_LOG_FATAL, "Can not initialize the purge list of cache!");
      return QX_UF_ERR_NO_CACHE;
    }
    handle->pPurge = &handle->purgeState;
    QXUF_LOG(QXUF_LOG_INFO, "Create Purge List(%p) successfully, Share(%s), SizeByte(%d).",
             static_cast<void*>(handle), qx_uf_cacheSharedText(handle), static_cast<int>(handle->u32PurgeListSize));
    return QX_UF_OK;
  });
}
