// The one-call GET of the URL engine: options applied to the handle,
// keep-alive reuse, the body copied into the caller's buffer, and one retry
// when a reused connection turns out to be dead.
#include <cstring>

#include "qxufhttp/qxuf_http_internal.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_deadline.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Codes of a connection that failed under the request (time-out, socket
// error, closed by the peer): on a reused connection it was stale.
bool isStale(int32_t result) {
  return result == QX_UF_NET_ERR_TIMEOUT || result == QX_UF_NET_ERR_IO || result == QX_UF_NET_ERR_CLOSED;
}

// Answers whose body the caller gets: 200 and the service's 400 and 410.
bool deliversBody(int32_t result) {
  return result == QX_UF_OK || result == QX_UF_HTTP_STATUS_400 || result == QX_UF_HTTP_STATUS_410;
}

int32_t checkArguments(const QX_UF_HTTP_HANDLE* handle, const char* url, const QX_UF_HOST_INFO* hostInfo,
                       const char* result, const uint32_t* resultSize, const HTTP_PARAMETER_INFO* params) {
  const char* problem = nullptr;
  if (url == nullptr) {
    problem = "URL can't be NULL!";
  } else if (hostInfo == nullptr) {
    problem = "Host info. can't be NULL!";
  } else if (result != nullptr && resultSize == nullptr) {
    problem = "Must specify the size of the buffer when the buffer is given!";
  } else if (params == nullptr) {
    problem = "Error! Get a null HTTP_PARAMETER_INFO!";
  } else if (qx_uf_isHttpsKind(params->u32ConnectionKind) && params->pTLSContainer == nullptr) {
    problem = "TLSContainer can't be NULL when using HTTPS";
  } else if (handle == nullptr) {
    problem = "HttpHandle can't be NULL!";
  }
  if (problem == nullptr) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "%s", problem);
  return QX_UF_ERR_PARAM;
}

// Closes a kept connection that may not serve this call. Returns true when
// the connection is open and reused.
bool reuseOrClose(QX_UF_HTTP_HANDLE* handle, const HTTP_PARAMETER_INFO* params) {
  if (!qx_uf_isAlive(handle->hSocketHandle)) return false;
  if (handle->u32OptionVersion != params->u32Version) {
    QXUF_LOG(QXUF_LOG_DEBUG,
             "Close the keep-alive connection because RS or Proxy has been changed, VerHandle(%p) = %u, VerOption = %u",
             static_cast<void*>(handle), handle->u32OptionVersion, params->u32Version);
  } else if (params->u8KeepAlive == 0) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Keep-Alive flag has been turned off");
  } else {
    return qx_uf_reuseHTTPConnection(handle);
  }
  qx_uf_closeConnection(handle->hSocketHandle);
  return false;
}

int32_t prepareTls(QX_UF_HTTP_HANDLE* handle, const HTTP_PARAMETER_INFO* params) {
  if (!qx_uf_isHttpsKind(params->u32ConnectionKind)) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Try to remove TLS context because it is not a HTTPS connect");
    qx_uf_removeSocketTLSContext(handle->hSocketHandle);
    return QX_UF_OK;
  }
  const int32_t result = qx_uf_createSocketTLSContext(handle->hSocketHandle, params->pTLSContainer);
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to create TLS context.");
  return result;
}

void clearResponse(QX_UF_HTTP_HANDLE* handle) {
  handle->i32Status = 0;
  handle->u8BodyComplete = 0;
  handle->u8Chunked = 0;
  handle->i32Remaining = 0;
  handle->u32Buffered = 0;
  handle->u8CloseAfter = 0;
  handle->u8OldProtocol = 0;
  handle->recvBuffer[0] = '\0';
  handle->szPeerAddress[0] = '\0';
}

// Appends the body to `result` (`capacity` bytes; a body must stay below
// it). Returns `answer` with *resultSize set to the body's length, -11 when
// it does not fit, or the read's failure code (*resultSize unchanged).
int32_t readBody(QX_UF_HTTP_HANDLE* handle, int32_t answer, char* result, uint32_t* resultSize) {
  const uint32_t capacity = result != nullptr ? *resultSize : 0;
  uint32_t total = 0;
  for (;;) {
    const int32_t piece = qx_uf_recvHTTPData(handle, handle->bodyBuffer);
    if (piece == 0) break;
    if (piece < 0) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to receive http data, err=%d", piece);
      return piece;
    }
    if (uint64_t(total) + uint32_t(piece) >= capacity) {
      QXUF_LOG(QXUF_LOG_ERROR, "Result buffer size %u is not sufficient for response data size %d", capacity,
               static_cast<int32_t>(total + uint32_t(piece)));
      return QX_UF_ERR_TOO_SMALL;
    }
    std::memcpy(result + total, handle->bodyBuffer, uint32_t(piece));
    total += uint32_t(piece);
  }
  if (resultSize != nullptr) *resultSize = total;
  return answer;
}

}  // namespace

int32_t qx_uf_callUrl(QX_UF_HTTP_HANDLE* handle, const char* url, uint32_t flags,
                      const QX_UF_HOST_INFO* hostInfo, const QX_UF_PROXY_INFO* proxyInfo,
                      const char* extraHeader, char* result, uint32_t* resultSize,
                      QX_UF_RES_HANDLE* hResolver, QX_UF_SMART_PROXY* smartProxy,
                      uint8_t* oldProtocol, QX_UF_DUAL_STACK_FAILOVER_STATUS* status,
                      const HTTP_PARAMETER_INFO* params) {
  int32_t answer = checkArguments(handle, url, hostInfo, result, resultSize, params);
  if (answer != QX_UF_OK) return answer;
  answer = qx_uf_updateHTTPAttr(handle, params, hResolver);
  if (answer != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to update HTTP attribute (%d, %d, %d, %s) err=%d", params->i32ConnectTimeout,
             params->i32TransmitTimeout, static_cast<int32_t>(params->u32SocketFamily),
             params->u8KeepAlive != 0 ? "ON" : "OFF", answer);
    return QX_UF_ERR_PARAM;
  }
  // Only a connection that this call reuses may turn out to be stale; a
  // failure on one it opened itself is returned as it is.
  const bool reused = reuseOrClose(handle, params);
  answer = prepareTls(handle, params);
  if (answer != QX_UF_OK) return answer;
  // The call has its time-out once, for the request, the answer and the body
  // of every attempt together: the retry on a new connection gets what the
  // stale one left, and none once the deadline has passed.
  const QxufCallDeadline deadline(handle->hSocketHandle);
  for (bool retried = false;; retried = true) {
    clearResponse(handle);
    answer = qx_uf_sendHttpRequestEx(handle, smartProxy, url, flags, hostInfo, proxyInfo, extraHeader,
                                     params->u32ConnectionKind, status);
    qxuf_strlcpy(handle->szPeerAddress, handle->hSocketHandle->szPeerAddress, sizeof handle->szPeerAddress);
    if (!isStale(answer)) {
      if (answer != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to send the HTTP request! Err: %d", answer);
      if (deliversBody(answer)) answer = readBody(handle, answer, result, resultSize);
    }
    if (oldProtocol != nullptr) *oldProtocol = handle->u8OldProtocol;
    if ((answer > 0 || deliversBody(answer)) && params->u8KeepAlive != 0 && handle->u8CloseAfter == 0) break;
    qx_uf_closeConnection(handle->hSocketHandle);
    if (!isStale(answer) || !reused || retried) break;
    if (qxuf_deadlineWaitMs(handle->hSocketHandle->i64DeadlineMs) == 0) break;
    QXUF_LOG(QXUF_LOG_DEBUG, "Retry keep-alive query for err =%d", answer);
  }
  if (handle->u32OptionVersion != params->u32Version && qx_uf_isAlive(handle->hSocketHandle)) {
    QXUF_LOG(QXUF_LOG_DEBUG, "VerHandle(%p) changed from %u to %u", static_cast<void*>(handle),
             handle->u32OptionVersion, params->u32Version);
    handle->u32OptionVersion = params->u32Version;
  }
  return answer;
}
