// The rating road. The sources are not joined to it yet: it checks its
// arguments, logs the request and answers that nothing rated the URL.
#include "qxufeng/qxuf_pipeline.h"

#include "qxufeng/qxuf_ctx2.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_url_redact.h"
#include "qxufutils/qxuf_status.h"

namespace {

// The port a request names: 0 means 80.
constexpr uint16_t kDefaultPort = 80;

}  // namespace

int32_t QX_UF_rateURLImpl(QX_UF_CTX2* context, uint32_t method, uint32_t scheme, const char* domain,
                          uint32_t domainLength, uint16_t port, const char* path, uint32_t pathLength,
                          const char* ip, uint32_t stepMask, QX_UF_STEP_CALLBACK callback, void* callbackParam,
                          uint32_t cacheSource) {
  (void)method;
  (void)scheme;
  (void)stepMask;
  (void)callback;
  (void)callbackParam;
  (void)cacheSource;
  if (context == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "RatingData is NULL! Please check.");
    return QX_UF_ERR_PARAM;
  }
  if (path == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "cszPath is NULL! Please check.");
    return QX_UF_ERR_PARAM;
  }
  const uint16_t shownPort = port == 0 ? kDefaultPort : port;
  const QxufShownUrl shownPath(path, pathLength);
  QXUF_LOG(QXUF_LOG_INFO, "Rating URL: domain=%.*s (%d), port=%d, path=%.*s (%d), ip=%s",
           domain == nullptr ? 0 : static_cast<int>(domainLength), domain == nullptr ? "" : domain,
           static_cast<int>(domainLength), static_cast<int>(shownPort), shownPath.length(), shownPath.text(),
           static_cast<int>(pathLength), ip == nullptr ? "" : ip);
  return QX_UF_ERR_EMPTY;
}
