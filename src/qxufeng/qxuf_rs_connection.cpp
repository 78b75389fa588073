// The rating-service connection: the road choice, the HTTP road with its
// protocol switch and retry, and the service's own domains.
#include "qxufeng/qxuf_rs_connection.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>

#include "basalt_core/runtime/vkt_time.h"
#include "qxuf_format_keys.h"
#include "qxufeng/qxuf_options.h"
#include "qxufeng/qxuf_rs_info_header.h"
#include "qxufeng/qxuf_rs_protocol.h"
#include "qxufeng/service/qxuf_rs_request.h"
#include "qxufhttp/qxuf_http.h"
#include "qxuflog/qxuf_log.h"
#include "qxuftls/qxuf_tls_container.h"
#include "qxufutils/qxuf_rwlock.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"

namespace {

// The service's own domain, the domain of its update service and a partner
// service's domain: the engine never asks the service about them. They are a
// deployment setting of the settings file, in lower case.
const char* const kExcludedDomains[] = {QXUF_FMTKEY_URL_EXCLUDED_DOMAIN_1, QXUF_FMTKEY_URL_EXCLUDED_DOMAIN_2,
                                        QXUF_FMTKEY_URL_EXCLUDED_DOMAIN_3};

constexpr QX_UF_LOCK_STEP kTLSContainerStep =
    qx_uf_lockStep(QX_UF_LOCK_WRITE, QX_UF_ERR_LOCK, QX_UF_ERR_UNLOCK, QX_UF_LOCK_NULL_UNGUARDED);

int64_t nowSeconds() {
  VKT_Time now{};
  VKT_Time_now(&now);
  return int64_t(now.seconds);
}

// The answers after which the retry asks once more.
bool retryable(int32_t result, const QX_UF_CONTEXT_OPTIONS* options) {
  if (result == QX_UF_NET_ERR_RESOLVE) return options->u8ResolverFlag == 1;
  return result == QX_UF_NET_ERR_TIMEOUT || result == QX_UF_SOCKS_ERR_IO ||
         result == QX_UF_HTTP_STATUS_BASE - 408 ||
         (result <= QX_UF_HTTP_STATUS_BASE - 500 && result >= QX_UF_HTTP_STATUS_BASE - 505);
}

// The protocol flag and its time, which ratings on other contexts of the
// container may switch at the same moment: each is read and written whole,
// and the time is published before the flag (release, acquire), so whoever
// sees the old protocol switched on also sees when it ends.
bool tProtocolOn(QX_UF_CONTEXT_OPTIONS* options) {
  return std::atomic_ref<uint8_t>(options->bTProtocol).load(std::memory_order_acquire) != 0;
}

void setProtocol(QX_UF_CONTEXT_OPTIONS* options, bool tProtocol, int64_t retryTime) {
  std::atomic_ref<int64_t>(options->i64TProtocolRetryTime).store(retryTime, std::memory_order_relaxed);
  std::atomic_ref<uint8_t>(options->bTProtocol).store(tProtocol ? 1 : 0, std::memory_order_release);
}

// The PQRS protocol's time is over: back to T requests.
void refreshProtocol(QX_UF_CONTEXT_OPTIONS* options) {
  if (!tProtocolOn(options) &&
      std::atomic_ref<int64_t>(options->i64TProtocolRetryTime).load(std::memory_order_relaxed) <= nowSeconds()) {
    setProtocol(options, true, 0);
  }
}

int32_t compose(QX_UF_CTX2* ctx2, bool tProtocol, uint32_t method, uint32_t scheme, const char* domain,
                uint32_t domainLength, uint16_t port, const char* path, uint32_t pathLength, const char* ipText,
                const QX_UF_HOST_INFO* server, uint32_t queryKind) {
  char* out = ctx2->spare.szRequestPath;
  uint32_t length = QX_UF_CTX2_SPARE_REQUEST_SIZE;
  const int32_t result =
      tProtocol ? _composeHttpTRequest(ctx2, method, scheme, domain, domainLength, port, path, pathLength, ipText,
                                       server->szApiPrefix, out, &length, queryKind)
                : _composeHttpPQRSRequest(ctx2, domain, domainLength, port, path, pathLength, ipText,
                                          server->szApiPrefix, out, &length);
  if (result < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to compose Http request in %s protocol, ErrorCode=%d", tProtocol ? "T" : "PQRS",
             result);
  }
  return result;
}

void logTrying(const QX_UF_CONTEXT_OPTIONS* options, const QX_UF_HOST_INFO* server) {
  if (options->proxy.u32Type != QX_UF_PROXY_TYPE_NONE) {
    QXUF_LOG(QXUF_LOG_INFO, "Trying to get rating data from RS: '%s:%s' via type %d proxy: '%s:%s'",
             server->szHost, server->szPort, int(options->proxy.u32Type), options->proxy.host.szHost,
             options->proxy.host.szPort);
  } else {
    QXUF_LOG(QXUF_LOG_INFO, "Trying to get rating data from RS: '%s:%s' directly'", server->szHost,
             server->szPort);
  }
}

// The connection of this request: the context's own, else its spare one set
// up now (*spare true, closed by the caller after the request).
int32_t connectionOf(QX_UF_CTX2* ctx2, const QX_UF_CONTEXT_OPTIONS* options, QX_UF_HTTP_HANDLE** handle,
                     bool* spare) {
  *spare = false;
  if (ctx2->pHttpHandle != nullptr) {
    *handle = ctx2->pHttpHandle;
    return QX_UF_OK;
  }
  const QX_UF_TCP_KEEPALIVE keepAlive = options->tcpKeepAlive;
  const int32_t result =
      qx_uf_initHTTPHandleEx(handle, &ctx2->spare.httpHandle, &ctx2->spare.socketHandle, options->i32ConnectTimeout,
                             options->i32TransmitTimeout, options->u32SocketFamily, options->pResolver,
                             options->bKeepAlive, &keepAlive);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize the HTTP handle, err=%d", result);
    return QX_UF_HTTP_ERR_HANDLE_INIT;
  }
  *spare = true;
  return QX_UF_OK;
}

// The container's TLS container, which another rating may be publishing.
QX_UF_TLS_CONTAINER* tlsContainerOf(QX_UF_CONTEXT_OPTIONS* options) {
  return std::atomic_ref<QX_UF_TLS_CONTAINER*>(options->pTLSContainer).load(std::memory_order_acquire);
}

// An HTTPS request needs the container's TLS container, made on first use.
void ensureTLSContainer(QX_UF_CONTEXT_OPTIONS* options, uint32_t kind) {
  if ((kind & QX_UF_HTTP_KIND_HTTPS) == 0 || tlsContainerOf(options) != nullptr) return;
  QXUF_UNDER_LOCK(kTLSContainerStep, options->containerOptionLock,
                  [&] { return qx_uf_lazyInitContainer(&options->pTLSContainer); });
}

// One GET of the composed request from `server`. *oldProtocol gets the
// answer's old-server mark; the body is left in the answer buffer with its
// length in *answerLength.
int32_t fetch(QX_UF_CTX2* ctx2, QX_UF_CONTEXT_OPTIONS* options, const QX_UF_HOST_INFO* server, uint32_t flags,
              const char* extraHeader, uint32_t* answerLength, uint8_t* oldProtocol) {
  QX_UF_HTTP_HANDLE* handle = nullptr;
  bool spare = false;
  int32_t result = connectionOf(ctx2, options, &handle, &spare);
  if (result != QX_UF_OK) return result;
  const uint32_t kind = ctx2->words.u32RatingProtocol;
  ensureTLSContainer(options, kind);
  HTTP_PARAMETER_INFO params{};
  params.i32ConnectTimeout = options->i32ConnectTimeout;
  params.i32TransmitTimeout = options->i32TransmitTimeout;
  params.u32Version = options->u32ConnectionVersion;
  params.u32SocketFamily = options->u32SocketFamily;
  params.u8KeepAlive = options->bKeepAlive;
  params.u32ConnectionKind = kind;
  params.pTLSContainer = tlsContainerOf(options);
  params.tcpKeepAlive = options->tcpKeepAlive;
  *answerLength = QX_UF_CTX2_SPARE_ANSWER_READ;
  *oldProtocol = 0;
  result = qx_uf_callUrl(handle, ctx2->spare.szRequestPath, flags, server, &options->proxy, extraHeader,
                         ctx2->spare.szAnswer, answerLength, options->pResolver, options->pSmartProxy, oldProtocol,
                         options->pFailoverStatus, &params);
  if (spare) qx_uf_uninitHTTPHandleEx(&handle);
  return result;
}

// Decodes the answer of the protocol it was asked in and reads it into the
// context. Returns 1 or the decoder's code.
int32_t readAnswer(QX_UF_CTX2* ctx2, bool tProtocol, uint32_t length) {
  char* answer = ctx2->spare.szAnswer;
  QXUF_LOG(QXUF_LOG_DEBUG, "Raw result from RS (%d):\n%.*s ", int(length), int(length), answer);
  char* begin = nullptr;
  char* end = nullptr;
  const int32_t result = tProtocol ? _parseProtocolT(ctx2, answer, length, &begin, &end)
                                   : _parseProtocolPQRS(ctx2, answer, length, &begin, &end);
  if (result < 1) return result;
  // Whatever the reader set before it stopped stays in the context.
  _parseResponse(ctx2, begin, uint32_t(end - begin));
  return QX_UF_OK;
}

}  // namespace

bool _filterDomain(const char* domain, uint32_t length) {
  for (const char* entry : kExcludedDomains) {
    const uint32_t entryLength = uint32_t(std::strlen(entry));
    if (length < entryLength) continue;
    const char* tail = domain + (length - entryLength);
    bool same = true;
    for (uint32_t at = 0; at < entryLength && same; ++at) {
      same = qxuf_lowerAsciiByte(static_cast<unsigned char>(tail[at])) == static_cast<unsigned char>(entry[at]);
    }
    if (same && (length == entryLength || tail[-1] == '.')) {
      QXUF_LOG(QXUF_LOG_INFO, "Target Domain '%.*s' matches exclusive list '%s'", int(length), domain, entry);
      return true;
    }
  }
  return false;
}

int32_t _sendDNSRequest(QX_UF_CTX2* ctx2, const char* domain, uint32_t domainLength, uint16_t port,
                        const char* path, uint32_t pathLength, const NormalizedURLData* urlRecord,
                        int32_t* askServer) {
  (void)ctx2;
  (void)port;
  (void)path;
  (void)pathLength;
  (void)urlRecord;
  *askServer = 1;
  QXUF_LOG(QXUF_LOG_WARN, "DNS rating is not available, domain '%.*s' not asked over DNS", int(domainLength),
           domain);
  return QX_UF_ERR_NOT_ALLOWED;
}

int32_t _sendHttpRequest(QX_UF_CTX2* ctx2, uint32_t method, uint32_t scheme, const char* domain,
                         uint32_t domainLength, uint16_t port, const char* path, uint32_t pathLength,
                         const char* ipText, uint32_t queryKind) {
  QX_UF_CONTEXT_OPTIONS* options = ctx2->pContainer->pOptions;
  const char* refererKey = qx_uf_refererKey(ctx2->aXHeaders[QX_UF_CTX2_XHEADER_REFERER].u32Length);
  if (_filterDomain(domain, domainLength)) {
    QXUF_LOG(QXUF_LOG_INFO, "Detect a exclusive list domain. Ignore scanning this URL.");
    ctx2->result.u8Score = QX_UF_RS_EXCLUDED_SCORE;
    return QX_UF_ERR_URL_EXCLUDED_HOST;
  }
  refreshProtocol(options);
  if (options->ratingServer.szHost[0] == '\0') {
    QXUF_LOG(QXUF_LOG_INFO, "RS Info is disable. Skip in-the-cloud query.");
    return QX_UF_ERR_OPTION_VALUE;
  }
  const QX_UF_HOST_INFO* server = &options->ratingServer;
  bool retry = options->bRetry != 0;
  // The header is made anew for each attempt; it lives here, not on the heap,
  // and its plain texts (GUIDs, user agent, referer) are cleansed on return.
  struct CleansedHeader {
    QX_UF_RS_INFO_HEADER value;
    ~CleansedHeader() { OPENSSL_cleanse(&value, sizeof value); }
  } header;
  for (;;) {
    const bool tProtocol = tProtocolOn(options);
    int32_t result = compose(ctx2, tProtocol, method, scheme, domain, domainLength, port, path, pathLength, ipText,
                             server, queryKind);
    if (result < 1) return result;
    logTrying(options, server);
    qx_uf_buildInfoHeader(ctx2, refererKey, &header.value);
    std::memset(ctx2->spare.szAnswer, 0, sizeof ctx2->spare.szAnswer);
    const uint32_t flags =
        tProtocol && queryKind == QX_UF_RS_QUERY_HEART_BEAT ? uint32_t(QX_UF_HTTP_FLAG_NO_CACHE) : 0u;
    uint32_t length = 0;
    uint8_t oldProtocol = 0;
    result = fetch(ctx2, options, server, flags, qx_uf_infoHeaderLine(ctx2, &header.value), &length, &oldProtocol);
    if (result > 0) return readAnswer(ctx2, tProtocol, length);
    if (result == QX_UF_HTTP_STATUS_400 && oldProtocol != 0 && tProtocol) {
      setProtocol(options, false, nowSeconds() + QX_UF_RS_OLD_PROTOCOL_SECONDS);
      QXUF_LOG(QXUF_LOG_WARN, "Obsolete server detected! Try old protocol.");
      continue;
    }
    if (retry && retryable(result, options)) {
      QXUF_LOG(QXUF_LOG_WARN, "Fail to get data from RS, Retry in-the-cloud query through backup RS! ErrorCode=%d, ",
               result);
      retry = false;
      server = options->backupServer.szHost[0] != '\0' ? &options->backupServer : &options->ratingServer;
      continue;
    }
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to get data from RS! ErrorCode=%d", result);
    return result;
  }
}

int32_t qx_uf_lookupRemote(QX_UF_CTX2* ctx2, uint32_t method, uint32_t scheme, const char* domain,
                           uint32_t domainLength, uint16_t port, const char* path, uint32_t pathLength,
                           const char* ipText, const NormalizedURLData* urlRecord, uint32_t queryKind) {
  if (ctx2 == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hCtx is NULL, please check.");
    return QX_UF_ERR_PARAM;
  }
  const uint32_t bits = ctx2->words.u32RatingProtocol;
  if ((bits & QX_UF_RATING_PROTOCOL_DNS_HTTP) == QX_UF_RATING_PROTOCOL_DNS_HTTP) {
    int32_t askServer = 0;
    const int32_t result =
        _sendDNSRequest(ctx2, domain, domainLength, port, path, pathLength, urlRecord, &askServer);
    if (askServer <= 0) return result;
  } else if ((bits & (QX_UF_RATING_PROTOCOL_HTTP | QX_UF_RATING_PROTOCOL_HTTPS)) == 0) {
    if ((bits & QX_UF_RATING_PROTOCOL_DNS) == 0) return QX_UF_OK;
    int32_t askServer = 0;
    return _sendDNSRequest(ctx2, domain, domainLength, port, path, pathLength, urlRecord, &askServer);
  }
  return _sendHttpRequest(ctx2, method, scheme, domain, domainLength, port, path, pathLength, ipText, queryKind);
}
