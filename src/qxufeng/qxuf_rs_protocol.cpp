// The rating context's request paths, answer decoding and answer commands
// over the service/ buffer functions.
#include "qxufeng/qxuf_rs_protocol.h"

#include <atomic>

#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_options.h"
#include "qxufeng/service/qxuf_rs_answer.h"
#include "qxufeng/service/qxuf_rs_request.h"
#include "qxufeng/service/qxuf_rs_result.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufutils/qxuf_rwlock.h"
#include "qxufutils/qxuf_status.h"

namespace {

const char kExclusionListName[] = "FILE_EXCLUSION_EXT_LIST";

// heartBeat turns the result of this step into its bool, so anything but QX_UF_OK, such as a lock
// error, reaches the answer reader as false.
constexpr QX_UF_LOCK_STEP kHeartBeatStep = qx_uf_lockStep(QX_UF_LOCK_WRITE, QX_UF_ERR_LOCK, QX_UF_ERR_UNLOCK);
// The write step for changing the list and its version together, spelled out in full because it
// carries its own log texts. exclusionList and listVersion both take it, so a rebuild and a clean
// cannot interleave.
constexpr QX_UF_LOCK_STEP kExclusionStep = {QX_UF_LOCK_WRITE, QXUF_LOG_ERROR, "Fail to lock write lock",
                                            QX_UF_ERR_LOCK, "Fail to unlock write lock", QX_UF_ERR_UNLOCK};
constexpr QX_UF_LOCK_STEP kExclusionReadStep =
    qx_uf_lockStep(QX_UF_LOCK_READ, QX_UF_ERR_LOCK, QX_UF_ERR_UNLOCK);

// Null covers a missing context, a missing container and a container whose options block is null,
// so callers need one test before they use any setting.
QX_UF_CONTEXT_OPTIONS* optionsOf(const QX_UF_CTX2* ctx2) {
  if (ctx2 == nullptr || ctx2->pContainer == nullptr) return nullptr;
  return ctx2->pContainer->pOptions;
}

// Zero means "no override", so a context cannot ask for rating type 0 over a nonzero container
// type: override 0 with option 5 gives 5, override 2 gives 2.
uint32_t ratingTypeOf(const QX_UF_CTX2* ctx2, const QX_UF_CONTEXT_OPTIONS* options) {
  return ctx2->u32RatingTypeOverride != 0 ? ctx2->u32RatingTypeOverride : options->u32RatingType;
}

QX_UF_RS_TARGET targetOf(const char* domain, uint32_t domainLength, uint16_t port, const char* path,
                         uint32_t pathLength, const char* ipText) {
  return {domain, domainLength, port, path, pathLength, ipText};
}

// Both ciphers go along because the decoder chooses: a non-empty label selects the KVELP cipher,
// an empty one the engine's. It refuses a null label.
QX_UF_RS_PQRS_KEYS pqrsKeysOf(const QX_UF_CONTEXT_OPTIONS* options) {
  return {options->szKvelpLabel, options->pKvelpCipher, g_qxufEngineOptions.pCipher};
}

// Empties the exclusion list and its version; the caller holds the lock.
void cleanExclusionList(QX_UF_CONTEXT_OPTIONS* options) {
  const int32_t result = qx_uf_cleanMatchList(options->pExclusionList);
  if (result == QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_INFO, "Clean file extension exclusion list successfully");
  } else {
    QXUF_LOG(QXUF_LOG_ERROR, "Clean file extension exclusion list ret=%d", result);
  }
  // Reset even when the clean failed, so that the next list with a version above 0 passes the
  // version test in exclusionList and is built again.
  options->u32ExclusionListVersion = 0;
}

// The value is a copy taken under the read lock; a list update may overtake it before the request
// is sent. It starts at 0, which is what is returned if the locked body does not run.
uint32_t exclusionListVersion(QX_UF_CONTEXT_OPTIONS* options) {
  uint32_t version = 0;
  QXUF_UNDER_LOCK(kExclusionReadStep, options->exclusionLock, [&] { version = options->u32ExclusionListVersion; });
  return version;
}

// The cache's purge version, or the remembered service version when it
// cannot be read.
uint32_t purgeVersion(QX_UF_CONTEXT_OPTIONS* options, uint32_t mode) {
  // Preset so that the warnings below have a result to report when the container has no cache at
  // all.
  int32_t result = QX_UF_ERR_NO_CACHE;
  if (options->pCache != nullptr) {
    QX_UF_CACHE_INFO info{};
    result = qx_uf_getCacheInfo(options->pCache, &info);
    if (result == QX_UF_OK) return info.u32PurgeVersion;
  }
  if (mode == QX_UF_RS_QUERY_HEART_BEAT) {
    QXUF_LOG(QXUF_LOG_WARN, "No cache version found: use backup version %d, ret = %d",
             int(std::atomic_ref<uint32_t>(options->u32BackupCacheVersion).load(std::memory_order_relaxed)), result);
  } else {
    QXUF_LOG(QXUF_LOG_WARN, "No cache version found: default version 0, ret = %d", result);
  }
  // Both modes return the same remembered version; only the log text depends on the mode. The load
  // is atomic because listVersion may change the value from another context's thread, and relaxed
  // because no other data is read on the strength of it.
  return std::atomic_ref<uint32_t>(options->u32BackupCacheVersion).load(std::memory_order_relaxed);
}

// The answer's commands, on the options block in `opaque`.
bool heartBeat(void* opaque, int64_t period) {
  auto* options = static_cast<QX_UF_CONTEXT_OPTIONS*>(opaque);
  const int32_t result = QXUF_UNDER_LOCK(kHeartBeatStep, options->heartBeatLock, [&] {
    const int64_t old = options->i64HeartBeatPeriod;
    // Compared under the lock. The return leaves only the lambda, so the function still ends with
    // the lock step's result.
    if (period == old) {
      QXUF_LOG(QXUF_LOG_DEBUG, "Heart Beat TTL is unchanged: %lld sec", static_cast<long long>(period));
      return;
    }
    QXUF_LOG(QXUF_LOG_INFO, "Heart Beat TTL is changed from %lld to %lld sec", static_cast<long long>(old),
             static_cast<long long>(period));
    // Shifts the pending beat by the difference instead of restarting the wait. With a period of
    // 300, the next beat at 1000 and a new period of 120, the next beat becomes 820. The old
    // period is needed here, so it is replaced only afterwards.
    options->i64HeartBeatNext += period - old;
    options->i64HeartBeatPeriod = period;
    QXUF_LOG(QXUF_LOG_DEBUG, "Adjust Heart Beat TTL: %lld sec", static_cast<long long>(period));
  });
  return result == QX_UF_OK;
}

// A failed purge is only logged; as nothing is returned, the reader of the answer cannot learn of
// it.
void purgeUrl(void* opaque, const char* message, uint32_t length) {
  auto* options = static_cast<QX_UF_CONTEXT_OPTIONS*>(opaque);
  // Only the lowest bit counts: 3 sets the punycode flag, 2 does not.
  const uint32_t flags = (options->u32UrlNormalization & 1) ? uint32_t(QXUF_URL_OPT_PUNYCODE) : 0;
  const int32_t result = qx_uf_simplePurgeURL(options->pCache, message, length, QX_UF_RS_PURGE_TTL, flags);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to execute the purge command %d '%.*s'", result, int(length), message);
  }
}

void exclusionList(void* opaque, uint32_t version, const char* list, uint32_t length) {
  auto* options = static_cast<QX_UF_CONTEXT_OPTIONS*>(opaque);
  QXUF_UNDER_LOCK(kExclusionStep, options->exclusionLock, [&] {
    // Tested inside the lock, so two answers carrying the same list cannot both rebuild it. With
    // version 7 held, 7 and 5 are ignored and 8 rebuilds; version 0 never builds.
    if (version <= options->u32ExclusionListVersion) return;
    const int32_t result = qx_uf_buildSimpleMatchList(options->pExclusionList, list, length, kExclusionListName);
    if (result == QX_UF_OK) {
      // Raised only after a successful build. A failed build falls through to the clean, which
      // sets 0, so the same version is tried again when a later answer repeats it.
      options->u32ExclusionListVersion = version;
      QXUF_LOG(QXUF_LOG_INFO, "Update file extension exclusion list (%d) '%.*s' successfully", int(version),
               int(length), list);
      return;
    }
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to build extension exclusion list (%d) '%.*s' err=%d: try to clean", int(version),
             int(length), list, result);
    cleanExclusionList(options);
  });
}

void purgeAll(void* opaque) {
  auto* options = static_cast<QX_UF_CONTEXT_OPTIONS*>(opaque);
  if (options->pCache == nullptr) return;
  QXUF_LOG(QXUF_LOG_DEBUG, "Try to purge cache %p", static_cast<void*>(options->pCache));
  int32_t result = qx_uf_purgeCache(options->pCache);
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to purge cache, err=%d", result);
  // Runs even when the purge above failed; the two results are logged separately.
  result = qx_uf_cleanPurgeList(options->pCache);
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to clean purge list in cache, err=%d", result);
}

void listVersion(void* opaque, uint32_t version) {
  auto* options = static_cast<QX_UF_CONTEXT_OPTIONS*>(opaque);
  // Ratings on other contexts of the container read and raise it at once.
  std::atomic_ref<uint32_t> backup(options->u32BackupCacheVersion);
  if (version > 0) {
    uint32_t seen = backup.load(std::memory_order_relaxed);
    // Keeps the highest version. When the exchange fails, `seen` is reloaded: raising 5 to 8 stops
    // if another thread has meanwhile stored 9, and retries if it stored 6.
    while (version > seen && !backup.compare_exchange_weak(seen, version, std::memory_order_relaxed)) {
    }
    return;
  }
  QXUF_UNDER_LOCK(kExclusionStep, options->exclusionLock, [&] {
    if (options->u32ExclusionListVersion != 0) cleanExclusionList(options);
  });
  // The one place where the remembered version goes down; afterwards any version above 0 raises it
  // again. It is atomic, so it needs no exclusion lock.
  backup.store(0, std::memory_order_relaxed);
}

}  // namespace

int32_t _composeHttpPQRSRequest(QX_UF_CTX2* ctx2, const char* domain, uint32_t domainLength, uint16_t port,
                                const char* path, uint32_t pathLength, const char* ipText, const char* apiPrefix,
                                char* out, uint32_t* outLength) {
  const QX_UF_CONTEXT_OPTIONS* options = optionsOf(ctx2);
  if (options == nullptr) return QX_UF_ERR_PARAM;
  const QX_UF_RS_PQRS_SETTINGS settings = {options->szIdentifier1, options->szIdentifier2,
                                           ratingTypeOf(ctx2, options), options->szKvelpLabel,
                                           options->pKvelpCipher, g_qxufEngineOptions.pCipher};
  const QX_UF_RS_TARGET target = targetOf(domain, domainLength, port, path, pathLength, ipText);
  return qx_uf_writePQRSRequest(&settings, &target, apiPrefix, out, outLength);
}

int32_t _composeHttpTRequest(QX_UF_CTX2* ctx2, uint32_t method, uint32_t scheme, const char* domain,
                             uint32_t domainLength, uint16_t port, const char* path, uint32_t pathLength,
                             const char* ipText, const char* apiPrefix, char* out, uint32_t* outLength,
                             uint32_t queryMode) {
  QX_UF_CONTEXT_OPTIONS* options = optionsOf(ctx2);
  if (options == nullptr) return QX_UF_ERR_PARAM;
  // Filled by position, so the order must follow the struct's declaration. The versions stay 0
  // unless the mode is one of the two below.
  QX_UF_RS_T_SETTINGS settings = {options->szIdentifier2, ratingTypeOf(ctx2, options), method, scheme, queryMode,
                                  0, 0, g_qxufEngineOptions.pRandom, options->pTCipher,
                                  g_qxufEngineOptions.pBase64};
  if (queryMode == QX_UF_RS_QUERY_AFTER_PURGE || queryMode == QX_UF_RS_QUERY_HEART_BEAT) {
    settings.u32ListVersion = exclusionListVersion(options);
    settings.u32PurgeVersion = purgeVersion(options, queryMode);
  }
  const QX_UF_RS_TARGET target = targetOf(domain, domainLength, port, path, pathLength, ipText);
  return qx_uf_writeTRequest(&settings, &target, apiPrefix, out, outLength);
}

// The text is overwritten and the results point into it. For "32/" and 32 hex digits, 16 bytes are
// deciphered and the range runs from answer + 3 to answer + 19.
int32_t _parseProtocolPQRS(QX_UF_CTX2* ctx2, char* answer, uint64_t length, char** begin, char** end) {
  const QX_UF_CONTEXT_OPTIONS* options = optionsOf(ctx2);
  if (options == nullptr) return QX_UF_ERR_PARAM;
  const QX_UF_RS_PQRS_KEYS keys = pqrsKeysOf(options);
  return qx_uf_decodePQRSAnswer(&keys, answer, length, begin, end);
}

// Unlike PQRS, the text is moved to the start of `answer`, and trailing NULs are left out of the
// range. For "24/" and 24 Base64 characters ending in "==", 16 bytes are deciphered.
int32_t _parseProtocolT(QX_UF_CTX2* ctx2, char* answer, uint64_t length, char** begin, char** end) {
  const QX_UF_CONTEXT_OPTIONS* options = optionsOf(ctx2);
  if (options == nullptr) return QX_UF_ERR_PARAM;
  return qx_uf_decodeTAnswer(options->pTCipher, g_qxufEngineOptions.pBase64, answer, length, begin, end);
}

bool _parseResponse(QX_UF_CTX2* ctx2, const char* text, uint32_t length) {
  if (ctx2 == nullptr) return false;
  QX_UF_CONTEXT_OPTIONS* options = optionsOf(ctx2);
  // `options` comes back to each handler as `opaque`. Without options the table is not passed on,
  // so no handler runs on a null block, while the result and cascade TTL are still read.
  const QX_UF_RS_COMMANDS commands = {options, heartBeat, purgeUrl, exclusionList, purgeAll, listVersion};
  return qx_uf_readRatingAnswer(text, length, &ctx2->result, &ctx2->words.cascadeTtl,
                                options == nullptr ? nullptr : &commands);
}
