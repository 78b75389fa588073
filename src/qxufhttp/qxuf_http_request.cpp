// One request on an HTTP handle: connect when closed, open a CONNECT tunnel
// and shake hands for HTTPS, send the request header, read the response
// header, answer an HTTP proxy's 407 challenges, and make the body ready for
// qx_uf_recvHTTPData.
#include <openssl/crypto.h>

#include <cstring>

#include "qxufhttp/qxuf_http_internal.h"
#include "qxufhttp/qxuf_proxy.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

// The texts that go into the request line and "Host:" hold no control
// byte, and the extra header is whole header lines.
bool checkRequestTexts(const char* url, const QX_UF_HOST_INFO* hostInfo, const char* extraHeader) {
  return qx_uf_checkRequestText(url, SIZE_MAX, "URL") &&
         qx_uf_checkRequestText(hostInfo->szHttpHost, sizeof hostInfo->szHttpHost, "host") &&
         qx_uf_checkRequestText(hostInfo->szPort, sizeof hostInfo->szPort, "port") &&
         qx_uf_checkExtraHeader(extraHeader);
}

// Connects the closed handle. The proxy-connected flag is set afresh for
// every connection: 1 only for a connection to an HTTP proxy. Returns 1 or
// the connect's code (logged).
int32_t connectHandle(QX_UF_HTTP_HANDLE* handle, QX_UF_HTTP_STATUS* status, const QX_UF_HOST_INFO* hostInfo,
                const QX_UF_PROXY_INFO* proxyInfo, bool https,
                QX_UF_DUAL_STACK_FAILOVER_STATUS* failover) {
  handle->u8ProxyConnected = 0;
  status->u8ProxyConnected = 0;
  const uint32_t type = proxyInfo != nullptr ? proxyInfo->u32Type : QX_UF_PROXY_NONE;
  const int32_t result = qx_uf_connectRemoteHostEx(handle->hSocketHandle, hostInfo, proxyInfo, failover);
  if (result < 1) {
    if (type == QX_UF_PROXY_HTTP) {
      QXUF_LOG(QXUF_LOG_ERROR, "Can not connect to proxy %s:%s!", proxyInfo->host.szHost, proxyInfo->host.szPort);
    } else if (type == QX_UF_PROXY_SOCKS4 || type == QX_UF_PROXY_SOCKS5) {
      QXUF_LOG(QXUF_LOG_ERROR, "Can not connect to host %s:%s via proxy %s:%s!", hostInfo->szHost,
               hostInfo->szPort, proxyInfo->host.szHost, proxyInfo->host.szPort);
    } else {
      QXUF_LOG(QXUF_LOG_ERROR, "Can not connect to host %s:%s!", hostInfo->szHost, hostInfo->szPort);
    }
    return result;
  }
  if (type == QX_UF_PROXY_HTTP) {
    handle->u8ProxyConnected = 1;
    status->u8ProxyConnected = 1;
    if (https) status->u32TunnelStage = QX_UF_TUNNEL_CONNECT;
  }
  return QX_UF_OK;
}

int32_t handShake(QX_UF_HTTP_HANDLE* handle, QX_UF_HTTP_STATUS* status, const QX_UF_HOST_INFO* hostInfo) {
  const int32_t result = qx_uf_handShake(handle->hSocketHandle, hostInfo->szHost);
  if (result < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can not handShake to host %s:%s!", hostInfo->szHost, hostInfo->szPort);
    return result;
  }
  status->u32TunnelStage = QX_UF_TUNNEL_UP;
  return QX_UF_OK;
}

// Sends `length` bytes of the header buffer. Returns 1 or the send's code.
int32_t sendHeader(QX_UF_HTTP_HANDLE* handle, uint32_t length) {
  QX_UF_SOCKET_HANDLE* socket = handle->hSocketHandle;
  for (uint32_t sent = 0; sent < length;) {
    int32_t result = socket->fnSend(socket, handle->headerBuffer + sent, length - sent);
    if (result == 0 || result > static_cast<int32_t>(length - sent)) result = QX_UF_NET_ERR_IO;
    if (result < 0) {
      QXUF_LOG(result == QX_UF_NET_ERR_CLOSED ? QXUF_LOG_WARN : QXUF_LOG_ERROR,
               "Fail to send out the HTTP header with error code %d!", result);
      return result;
    }
    sent += static_cast<uint32_t>(result);
  }
  return QX_UF_OK;
}

// The texts of one request.
struct Request {
  const char* url;
  uint32_t flags;
  const QX_UF_HOST_INFO* hostInfo;
  const QX_UF_PROXY_INFO* proxyInfo;
  const char* extraHeader;
};

int32_t composeAndSend(QX_UF_HTTP_HANDLE* handle, QX_UF_HTTP_STATUS* status, const Request& request) {
  handle->headerBuffer[0] = '\0';
  handle->u8BodyComplete = 0;
  uint32_t length = 0;
  int32_t result = _prepareHttpHeader(status, request.url, request.flags, request.hostInfo, request.proxyInfo,
                                      request.extraHeader, handle->headerBuffer, QX_UF_HTTP_BUFFER_SIZE, &length);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to compose the HTTP header for URL '%s', err=%d!", request.url, result);
    return result == QX_UF_ERR_COMPOSE ? result : QX_UF_HTTP_ERR_HEADER;
  }
  if (qx_uf_logMayWantUrlLine()) {
    char shown[QX_UF_HTTP_BUFFER_SIZE];
    const uint32_t shownLength = qx_uf_redactRequestHeader(handle->headerBuffer, length, shown, sizeof shown);
    QXUF_LOG(QXUF_LOG_DEBUG, "Prepare to send the HTTP header:\n%.*s", static_cast<int>(shownLength), shown);
  }
  return sendHeader(handle, length);
}

// Writes and sends the request header. A header that carries the proxy's
// credentials (written whole or in part) is cleansed once it is out or has
// failed, before the buffer takes the response: the credentials go on the
// wire and never stay in the handle's memory.
int32_t writeAndSend(QX_UF_HTTP_HANDLE* handle, QX_UF_HTTP_STATUS* status, const Request& request) {
  const int32_t result = composeAndSend(handle, status, request);
  if (qx_uf_requestCarriesAuthorization(status, request.proxyInfo)) {
    OPENSSL_cleanse(handle->headerBuffer, sizeof handle->headerBuffer);
  }
  return result;
}

// Returns the offset behind the first CR LF CR LF of the `length` bytes of
// `text` from `from` on, or 0 when there is none.
uint32_t headerEnd(const char* text, uint32_t from, uint32_t length) {
  for (uint32_t at = from; at + 4 <= length; ++at) {
    if (text[at] == '\r' && std::memcmp(text + at, "\r\n\r\n", 4) == 0) return at + 4;
  }
  return 0;
}

// Receives the response header into the header buffer, behind the *held
// bytes it already holds: on return *held is the count of bytes received
// (NUL-terminated) and *length the header's size up to its empty line.
// `spent` bytes of interim answers came before, which count toward the
// 8191 bytes a header may take. Returns 1; -701 when the answer is not
// HTTP/1.x; -11 when the header does not end within 8191 bytes; or the
// receive's code.
int32_t receiveHeader(QX_UF_HTTP_HANDLE* handle, uint32_t spent, uint32_t* held, uint32_t* length) {
  QX_UF_SOCKET_HANDLE* socket = handle->hSocketHandle;
  char* buffer = handle->headerBuffer;
  uint32_t count = *held;
  uint32_t searchFrom = 0;
  for (;;) {
    buffer[count] = '\0';
    if (count > 7 && !qx_uf_httpHasPrefix(buffer, count, "HTTP/1.")) {
      QXUF_LOG(QXUF_LOG_ERROR, "Get an invalid header!\n%.*s", static_cast<int>(count), buffer);
      return QX_UF_HTTP_ERR_HEADER;
    }
    const uint32_t end = headerEnd(buffer, searchFrom, count);
    if (end != 0) {
      *held = count;
      *length = end;
      return QX_UF_OK;
    }
    searchFrom = count > 3 ? count - 3 : 0;
    const uint32_t room = QX_UF_HTTP_MAX_PIECE - spent - count;
    if (room == 0) {
      QXUF_LOG(QXUF_LOG_ERROR, "The response header does not end within %u bytes", QX_UF_HTTP_MAX_PIECE);
      return QX_UF_ERR_TOO_SMALL;
    }
    int32_t got = socket->fnRecv(socket, buffer + count, room);
    if (got == 0) got = QX_UF_NET_ERR_CLOSED;
    if (got > static_cast<int32_t>(room)) got = QX_UF_NET_ERR_IO;
    if (got < 0) {
      if (got != QX_UF_NET_ERR_CLOSED) {
        QXUF_LOG(QXUF_LOG_ERROR, "Fail to receive the data with error code %d!", got);
        QXUF_LOG(QXUF_LOG_ERROR, "The recv content (%d) '%.*s'", static_cast<int32_t>(count),
                 static_cast<int>(count), buffer);
      }
      return got;
    }
    count += static_cast<uint32_t>(got);
  }
}

// Returns true for an interim answer, which a final one follows: 1xx but
// 101 (Switching Protocols, which this client never asks for, is final).
bool isInterim(int32_t status) {
  const int32_t code = QX_UF_HTTP_STATUS_BASE - status;
  return code >= 100 && code < 200 && code != 101;
}

// Reads the answer's header into `status`, skipping interim answers (RFC
// 9110 section 15.2). Returns the count of bytes behind the final header,
// moved to the start of the header buffer, or a failure code (-706 for a
// refused header).
int32_t readAnswerHeader(QX_UF_HTTP_HANDLE* handle, QX_UF_HTTP_STATUS* status) {
  uint32_t held = 0;
  uint32_t spent = 0;
  for (;;) {
    uint32_t length = 0;
    int32_t result = receiveHeader(handle, spent, &held, &length);
    if (result != QX_UF_OK) return result;
    QXUF_LOG(QXUF_LOG_DEBUG, "Response header (%d):\n%.*s", static_cast<int32_t>(length),
             static_cast<int>(length), handle->headerBuffer);
    // An interim answer leaves the record as it was.
    QX_UF_HTTP_STATUS answer = *status;
    const int32_t behind = _processRespHeader(handle->headerBuffer, held, &answer);
    if (behind < 0) {
      QXUF_LOG(QXUF_LOG_ERROR, "Get an invalid response %d!", behind);
      return QX_UF_HTTP_ERR_RESPONSE;
    }
    if (!isInterim(answer.i32Status)) {
      *status = answer;
      return behind;
    }
    QXUF_LOG(QXUF_LOG_DEBUG, "Skip the interim answer %d", static_cast<int32_t>(QX_UF_HTTP_STATUS_BASE - answer.i32Status));
    spent += held - static_cast<uint32_t>(behind);
    held = static_cast<uint32_t>(behind);
  }
}

// Takes the answer of `status` into the handle, with the `behind` bytes
// after its header as the receive buffer's content. Returns 1, or -815 for
// a keep-alive answer that gives no way to find its end.
int32_t takeResponse(QX_UF_HTTP_HANDLE* handle, QX_UF_HTTP_STATUS* status, uint32_t behind) {
  handle->u8CloseAfter = status->u8KeepAlive == 0 ? 1 : 0;
  if (status->u8KeepAlive != 0 && handle->u8KeepAlive == 0) {
    if (status->i32Status == QX_UF_HTTP_STATUS_407 && status->u32AuthType == QX_UF_AUTH_NTLM) {
      QXUF_LOG(QXUF_LOG_DEBUG,
               "NTLM requires Keep-Alive Connection to Authenticate: keep connection alive until successfully finished this request.");
    } else {
      status->u8KeepAlive = 0;
    }
  }
  handle->u8ProxyConnected = status->u8ProxyConnected;
  handle->u8OldProtocol = status->u8OldProtocol;
  handle->i32Status = status->i32Status;
  handle->u8Chunked = status->u8Chunked;
  std::memcpy(handle->recvBuffer, handle->headerBuffer, behind);
  handle->recvBuffer[behind] = '\0';
  handle->u32Buffered = behind;
  if (status->u8Chunked != 0) {
    handle->i32Remaining = 0;
  } else if (status->i32ContentLength >= 0) {
    handle->i32Remaining = status->i32ContentLength;
  } else if (status->u8KeepAlive != 0 && status->u32TunnelStage != QX_UF_TUNNEL_CONNECT) {
    QXUF_LOG(QXUF_LOG_WARN, "Content-Length or Chunked encoding is required in keep-alive mode");
    return QX_UF_HTTP_ERR_NO_LENGTH;
  } else {
    handle->i32Remaining = -1;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "HTTP Status code %d!", status->i32Status);
  return QX_UF_OK;
}

// Sends the request that `status` describes and reads its answer's header.
// Returns 1 with the answer taken into the handle, or a failure code.
int32_t exchange(QX_UF_HTTP_HANDLE* handle, QX_UF_HTTP_STATUS* status, const Request& request) {
  int32_t result = writeAndSend(handle, status, request);
  if (result != QX_UF_OK) return result;
  const int32_t behind = readAnswerHeader(handle, status);
  if (behind == QX_UF_HTTP_ERR_RESPONSE) {
    // Where the answer ends is unknown: nothing more is read from the connection.
    qx_uf_closeConnection(handle->hSocketHandle);
  }
  if (behind < 0) return behind;
  return takeResponse(handle, status, static_cast<uint32_t>(behind));
}

// Gets ready to answer the proxy's 407: on the same connection when it
// stays open and the answer's body drains to a clean end, else on a new
// one (*open cleared). Returns 1, or -705 when the connection cannot be closed.
int32_t prepareNextRound(QX_UF_HTTP_HANDLE* handle, QX_UF_HTTP_STATUS* status, bool* open) {
  if (status->u8KeepAlive != 0) {
    int32_t piece = 0;
    while ((piece = qx_uf_recvHTTPData(handle, handle->headerBuffer)) > 0) {
    }
    if (piece == 0 && handle->u8CloseAfter == 0) return QX_UF_OK;
    if (piece < 0) {
      status->u32AuthType = QX_UF_AUTH_NONE;  // the next answer names its scheme afresh
      QXUF_LOG(QXUF_LOG_DEBUG, "Fail to recv the content, err=%d", piece);
    }
  }
  *open = false;
  const int32_t result = qx_uf_closeConnection(handle->hSocketHandle);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to close socket handle, err=%d", result);
    return QX_UF_HTTP_ERR_NOT_CLOSED;
  }
  return QX_UF_OK;
}

}  // namespace

bool qx_uf_reuseHTTPConnection(QX_UF_HTTP_HANDLE* handle) {
  if (!qx_uf_isAlive(handle->hSocketHandle)) return false;
  if (handle->u8CloseAfter != 0 || handle->u32Buffered != 0) {
    QXUF_LOG(QXUF_LOG_INFO, "Close the kept connection: its last answer was not read to a clean end");
  } else if (qx_uf_hasPendingInput(handle->hSocketHandle)) {
    QXUF_LOG(QXUF_LOG_INFO, "Close the kept connection: the peer sent bytes or closed it while it was idle");
  } else {
    return true;
  }
  qx_uf_closeConnection(handle->hSocketHandle);
  return false;
}

int32_t qx_uf_sendHttpRequestEx(QX_UF_HTTP_HANDLE* handle, QX_UF_SMART_PROXY* smartProxy,
                                const char* url, uint32_t flags, const QX_UF_HOST_INFO* hostInfo,
                                const QX_UF_PROXY_INFO* proxyInfo, const char* extraHeader,
                                uint32_t kind, QX_UF_DUAL_STACK_FAILOVER_STATUS* failover) {
  if (handle == nullptr || url == nullptr || hostInfo == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "The parameter 'hHttpHandle', 'cszURL' or 'pHostInfo' should not be NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  if (!checkRequestTexts(url, hostInfo, extraHeader)) return QX_UF_ERR_PARAM;
  QXUF_LOG(QXUF_LOG_DEBUG, "Sending request for URL - %s ...", url);
  // The handshake, the CONNECT, every proxy round and the answer's header
  // share one time-out (within a fetch, the fetch's).
  const QxufCallDeadline deadline(handle->hSocketHandle);
  const Request request{url, flags, hostInfo, proxyInfo, extraHeader};
  QX_UF_HTTP_STATUS status;
  status.i32Status = 0;
  status.u8Chunked = 0;
  status.u8KeepAlive = handle->u8KeepAlive;
  status.i32ContentLength = -1;
  status.u8ProxyConnected = handle->u8ProxyConnected;
  status.u8OldProtocol = 0;
  status.u32TunnelStage = QX_UF_TUNNEL_PLAIN;
  status.u32ProxyAuth = 0;
  status.u32AuthType = QX_UF_AUTH_NONE;
  status.szAuthData[0] = '\0';
  const bool https = qx_uf_isHttpsKind(kind);
  bool open = qx_uf_reuseHTTPConnection(handle);
  // The request goes to the configured HTTP proxy: over the open connection
  // when that leads to it, else over the one about to be made.
  const bool viaHttpProxy = proxyInfo != nullptr && proxyInfo->u32Type == QX_UF_PROXY_HTTP &&
                            (!open || handle->u8ProxyConnected != 0);
  int32_t result = qx_uf_loadProxyState(smartProxy, &status, viaHttpProxy, https, open);
  if (result != QX_UF_OK) return result;
  if (https) status.u32TunnelStage = open ? QX_UF_TUNNEL_UP : QX_UF_TUNNEL_HANDSHAKE;
  // A request is sent at most four times: the first and three answers to 407.
  int32_t answersLeft = 3;
  for (;;) {
    if (!open) {
      result = connectHandle(handle, &status, hostInfo, proxyInfo, https, failover);
      if (result != QX_UF_OK) return result;
      open = true;
    }
    if (status.u32TunnelStage == QX_UF_TUNNEL_HANDSHAKE) {
      result = handShake(handle, &status, hostInfo);
      if (result != QX_UF_OK) return result;
    }
    result = exchange(handle, &status, request);
    if (result != QX_UF_OK) return result;
    if (status.i32Status == QX_UF_HTTP_STATUS_407 && qx_uf_requestGoesToProxy(&status, proxyInfo)) {
      // The proxy itself asks for credentials. A 407 from anyone else (a
      // server reached directly, the far end of a tunnel) goes back to the
      // caller unanswered and is never remembered.
      --answersLeft;
      result = qx_uf_saveProxyState(smartProxy, &status);
      if (result != QX_UF_OK) return result;
      if (answersLeft < 0) return status.i32Status;
      result = prepareNextRound(handle, &status, &open);
      if (result != QX_UF_OK) return result;
      continue;
    }
    if (status.i32Status != QX_UF_HTTP_STATUS_200) return status.i32Status;
    if (status.u32TunnelStage != QX_UF_TUNNEL_CONNECT) return QX_UF_OK;
    // The proxy opened the tunnel: shake hands through it, then send the GET.
    status.u32TunnelStage = QX_UF_TUNNEL_HANDSHAKE;
  }
}
