// The request header: its writer, the check of the texts that go into the
// request line and "Host:", and its redacted copy for the debug log.
#include <cstdarg>
#include <cstring>

#include "qxufhttp/qxuf_http_internal.h"
#include "qxufhttp/qxuf_proxy.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Appends formatted text to a bounded output, keeping room for the NUL.
class HeaderWriter {
 public:
  HeaderWriter(char* output, uint32_t capacity) : output_(output), capacity_(capacity) {
    output_[0] = '\0';
  }

  // Returns 1, -1 (formatting failed) or -11 (no room); after a failure
  // every later append keeps that result.
  __attribute__((format(printf, 2, 3))) int32_t append(const char* format, ...) {
    if (result_ != QX_UF_OK) return result_;
    const uint32_t room = capacity_ - length_;
    va_list arguments;
    va_start(arguments, format);
    const int32_t written = qxuf_vsnprintf(output_ + length_, room, format, arguments);
    va_end(arguments);
    if (written < 0) {
      result_ = QX_UF_ERR_PARAM;
    } else if (static_cast<uint32_t>(written) >= room) {
      result_ = QX_UF_ERR_TOO_SMALL;
    } else {
      length_ += static_cast<uint32_t>(written);
      return result_;
    }
    output_[length_] = '\0';  // drop the cut piece
    return result_;
  }

  uint32_t length() const { return length_; }
  int32_t result() const { return result_; }

  // Lets `write` fill the rest of the output (it gets the free bytes and
  // their count and returns 0 or its failure). Returns 1, or -21 when
  // `write` failed (the line is dropped); after a failure nothing runs.
  template <typename Write>
  int32_t appendLine(Write write) {
    if (result_ != QX_UF_OK) return result_;
    const int32_t failure = write(output_ + length_, capacity_ - length_);
    if (failure != 0) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to add authorization information into the header!, err=%d", failure);
      output_[length_] = '\0';
      result_ = QX_UF_ERR_COMPOSE;
      return result_;
    }
    length_ += static_cast<uint32_t>(strnlen(output_ + length_, capacity_ - length_));
    return result_;
  }

 private:
  char* output_;
  uint32_t capacity_;
  uint32_t length_ = 0;
  int32_t result_ = QX_UF_OK;
};

// The token characters of a header name (RFC 9110 section 5.6.2).
bool isTokenByte(unsigned char c) {
  return qxuf_isClass(c, QXUF_CC_ALNUM) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// A byte of a header value: visible ASCII, space, tab, or any byte above
// ASCII (RFC 9110 section 5.5); never NUL, CR, LF or another control byte.
bool isValueByte(unsigned char c) { return c == '\t' || !qxuf_isClass(c, QXUF_CC_CONTROL); }

bool endsWithCrLf(const char* text, size_t length) {
  return length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n';
}

// Returns the request-target of the request line: host:port for CONNECT,
// the whole URL for a plain request through an HTTP proxy (both written
// into `room` of `size` bytes), else `url` itself; null when it does not fit.
const char* requestTarget(const QX_UF_HTTP_STATUS* status, const char* url, const QX_UF_HOST_INFO* hostInfo,
                          char* room, size_t size) {
  int32_t written = 0;
  if (status->u32TunnelStage == QX_UF_TUNNEL_CONNECT) {
    written = qxuf_snprintf(room, size, "%s:%s", hostInfo->szHttpHost, hostInfo->szPort);
  } else if (status->u8ProxyConnected != 0 && status->u32TunnelStage == QX_UF_TUNNEL_PLAIN) {
    written = qxuf_snprintf(room, size, "http://%s:%s%s", hostInfo->szHttpHost, hostInfo->szPort, url);
  } else {
    return url;
  }
  return written >= 0 && static_cast<size_t>(written) < size ? room : nullptr;
}

void writeConnectionLine(HeaderWriter* writer, QX_UF_HTTP_STATUS* status) {
  if (status->u8KeepAlive == 0 && status->u32AuthType == QX_UF_AUTH_NTLM) {
    // NTLM authenticates the connection, so its rounds need it kept open.
    QXUF_LOG(QXUF_LOG_DEBUG, "NTLM requires Keep-Alive Connection to Authenticate: Send Keep-Alive Header");
    status->u8KeepAlive = 1;
  }
  // Lines for the proxy itself: a plain request through it, or the CONNECT.
  const bool toProxy = status->u8ProxyConnected != 0 && status->u32TunnelStage != QX_UF_TUNNEL_UP;
  const char* name = toProxy ? "Proxy-Connection" : "Connection";
  writer->append("%s: %s\r\n", name, status->u8KeepAlive != 0 ? "Keep-Alive" : "Close");
}

// Writes the "Proxy-Authorization:" line answering the proxy's challenge.
// Only a request that goes to the configured HTTP proxy itself (a plain
// request through it, or the CONNECT) carries one: a server reached
// directly or at the far end of a tunnel never sees the proxy's credentials.
// A Digest answer names the request-target `target` as the request line
// carries it (RFC 7616 section 3.4).
void writeAuthorizationLine(HeaderWriter* writer, const QX_UF_HTTP_STATUS* status, const char* method,
                            const char* target, const QX_UF_PROXY_INFO* proxyInfo) {
  if (!qx_uf_requestCarriesAuthorization(status, proxyInfo)) return;
  writer->appendLine([&](char* free, uint32_t room) {
    return qx_uf_makeAuthHeader(free, room, status->szAuthData, proxyInfo->szUser, proxyInfo->szPassword, method,
                                target, "Proxy-Authorization:", status->u32AuthType);
  });
}

// Returns true when the line opening at `line` (`length` bytes up to its
// end) names a header whose value the debug log leaves out.
bool isSecretLine(const char* line, size_t length) {
  return qx_uf_httpHasPrefix(line, length, "Proxy-Authorization:") ||
         qx_uf_httpHasPrefix(line, length, "Authorization:") ||
         qx_uf_httpHasPrefix(line, length, "X-Auth");
}

}  // namespace

bool qx_uf_httpHasPrefix(const char* text, size_t length, const char* prefix) {
  for (size_t at = 0; prefix[at] != '\0'; ++at) {
    if (at >= length) return false;
    if (qxuf_lowerAsciiByte(static_cast<unsigned char>(text[at])) !=
        qxuf_lowerAsciiByte(static_cast<unsigned char>(prefix[at]))) {
      return false;
    }
  }
  return true;
}

bool qx_uf_checkRequestText(const char* text, size_t size, const char* what) {
  const size_t length = text != nullptr ? strnlen(text, size) : size;
  if (length >= size) {
    QXUF_LOG(QXUF_LOG_ERROR, "Refuse the %s of the request: it is missing or not terminated", what);
    return false;
  }
  for (size_t at = 0; at < length; ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (qxuf_isClass(c, QXUF_CC_CONTROL)) {
      // CR or LF would let the text start request lines of its own.
      QXUF_LOG(QXUF_LOG_ERROR, "Refuse the %s of the request: control byte 0x%02X at offset %u",
               what, c, static_cast<uint32_t>(at));
      return false;
    }
  }
  return true;
}

bool qx_uf_checkExtraHeader(const char* text) {
  if (text == nullptr) return true;
  const char* problem = nullptr;
  size_t at = 0;
  // One line per turn: a token name, ':', then value bytes up to CR LF or
  // the end of the text (the writer adds the last line's CR LF).
  while (text[at] != '\0') {
    const size_t name = at;
    while (isTokenByte(static_cast<unsigned char>(text[at]))) ++at;
    if (at == name) {
      problem = text[at] == '\r' || text[at] == '\n' ? "an empty line" : "a line without a header name";
      break;
    }
    if (text[at] != ':') {
      problem = "a header name without its colon";
      break;
    }
    for (++at; isValueByte(static_cast<unsigned char>(text[at])); ++at) {
    }
    if (text[at] == '\0') break;
    if (text[at] != '\r' || text[at + 1] != '\n') {
      problem = text[at] == '\r' || text[at] == '\n' ? "a CR or LF outside a line end" : "a control byte";
      break;
    }
    at += 2;
  }
  if (problem == nullptr) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "Refuse the extra header of the request: %s at offset %u", problem,
           static_cast<uint32_t>(at));
  return false;
}

bool qx_uf_requestGoesToProxy(const QX_UF_HTTP_STATUS* status, const QX_UF_PROXY_INFO* proxyInfo) {
  return status->u8ProxyConnected != 0 && status->u32TunnelStage != QX_UF_TUNNEL_UP && proxyInfo != nullptr &&
         proxyInfo->u32Type == QX_UF_PROXY_HTTP;
}

bool qx_uf_requestCarriesAuthorization(const QX_UF_HTTP_STATUS* status, const QX_UF_PROXY_INFO* proxyInfo) {
  return status->u32AuthType != QX_UF_AUTH_NONE && status->u32ProxyAuth == 1 &&
         qx_uf_requestGoesToProxy(status, proxyInfo);
}

int32_t _prepareHttpHeader(QX_UF_HTTP_STATUS* status, const char* url, uint32_t flags,
                           const QX_UF_HOST_INFO* hostInfo, const QX_UF_PROXY_INFO* proxyInfo,
                           const char* extraHeader, char* output, uint32_t capacity, uint32_t* length) {
  if (status == nullptr || url == nullptr || hostInfo == nullptr || output == nullptr ||
      capacity == 0 || length == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid parameters to compose the HTTP header, please check");
    return QX_UF_ERR_PARAM;
  }
  *length = 0;
  output[0] = '\0';
  if (!qx_uf_checkExtraHeader(extraHeader)) return QX_UF_ERR_PARAM;
  HeaderWriter writer(output, capacity);
  const bool connect = status->u32TunnelStage == QX_UF_TUNNEL_CONNECT;
  const char* method = connect ? "CONNECT" : "GET";
  // A target longer than the whole header could hold cannot go out anyway.
  char targetText[QX_UF_HTTP_BUFFER_SIZE];
  const char* target = requestTarget(status, url, hostInfo, targetText, sizeof targetText);
  if (target == nullptr) return QX_UF_ERR_TOO_SMALL;
  writer.append("%s %s HTTP/1.1\r\n", method, target);
  writer.append("%s%sHost: %s:%s\r\n", "User-Agent: QXUFE\r\n", connect ? "" : "Accept: */*\r\n",
                hostInfo->szHttpHost, hostInfo->szPort);
  writeConnectionLine(&writer, status);
  if ((flags & QX_UF_HTTP_FLAG_NO_CACHE) != 0) writer.append("Cache-Control: no-cache\r\n");
  writeAuthorizationLine(&writer, status, method, target, proxyInfo);
  if (extraHeader != nullptr && extraHeader[0] != '\0') {
    const size_t extraLength = std::strlen(extraHeader);
    writer.append("%s%s", extraHeader, endsWithCrLf(extraHeader, extraLength) ? "" : "\r\n");
  }
  writer.append("\r\n");
  if (writer.result() != QX_UF_OK) return writer.result();
  *length = writer.length();
  return QX_UF_OK;
}

uint32_t qx_uf_redactRequestHeader(const char* header, uint32_t length, char* output,
                                   uint32_t capacity) {
  if (capacity == 0) return 0;
  uint32_t written = 0;
  uint32_t at = 0;
  while (at < length && written + 1 < capacity) {
    const void* newline = std::memchr(header + at, '\n', length - at);
    const uint32_t lineEnd = newline != nullptr
                                 ? static_cast<uint32_t>(static_cast<const char*>(newline) - header) + 1
                                 : length;
    uint32_t keep = lineEnd - at;  // bytes of the line copied before its ending
    uint32_t ending = 0;           // CR LF (or LF) kept after a left-out value
    if (isSecretLine(header + at, lineEnd - at)) {
      const void* colon = std::memchr(header + at, ':', lineEnd - at);
      keep = colon != nullptr ? static_cast<uint32_t>(static_cast<const char*>(colon) - (header + at)) + 1
                              : 0;
      ending = newline != nullptr ? ((lineEnd - at >= 2 && header[lineEnd - 2] == '\r') ? 2 : 1) : 0;
    }
    const uint32_t pieces[2][2] = {{at, keep}, {lineEnd - ending, ending}};
    for (const auto& piece : pieces) {
      const uint32_t n = piece[1] < capacity - 1 - written ? piece[1] : capacity - 1 - written;
      std::memcpy(output + written, header + piece[0], n);
      written += n;
    }
    at = lineEnd;
  }
  output[written] = '\0';
  return written;
}
