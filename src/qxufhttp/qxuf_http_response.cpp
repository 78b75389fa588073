// The response header reader: status line, the header lines the client acts
// on, and the keep-alive verdict. The bytes come from the peer, so every
// number is range-checked and every copy is bounded.
#include <climits>
#include <cstring>

#include "qxufhttp/qxuf_http_internal.h"
#include "qxufhttp/qxuf_proxy.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Largest status the client takes: HTTP statuses have three digits.
constexpr int32_t kMaxStatus = 999;

// One header line without its line ending.
struct Line {
  const char* text;
  uint32_t length;
};

enum class Verdict { kNone, kClose, kKeepAlive };

// What the header lines tell beside the status record.
struct HeaderState {
  bool http11 = false;       // the answer is HTTP/1.1
  Verdict verdict = Verdict::kNone;
  bool ladleProxy = false;   // the peer named itself a LadleProxy
  uint32_t knownAuth = 0;    // the auth type the record held on entry
  bool authTaken = false;    // a scheme was taken from this answer
  bool answeredTaken = false;  // the challenge taken from this answer is one the client answers
};

bool isSpace(char c) { return qxuf_isClass(static_cast<unsigned char>(c), QXUF_CC_SPACE); }

// The value of `line`: after its first ':' and the white space behind it
// (empty when there is no ':').
Line valueOf(const Line& line) {
  const void* colon = std::memchr(line.text, ':', line.length);
  if (colon == nullptr) return {line.text + line.length, 0};
  uint32_t at = static_cast<uint32_t>(static_cast<const char*>(colon) - line.text) + 1;
  while (at < line.length && isSpace(line.text[at])) ++at;
  return {line.text + at, line.length - at};
}

bool hasPrefix(const Line& line, const char* prefix) {
  return qx_uf_httpHasPrefix(line.text, line.length, prefix);
}

// Reads the decimal number at the start of `value` as atoi does (white
// space was skipped, optional sign, digits). Returns false when it does
// not fit 32 bits; no digits give 0.
bool readDecimal(const Line& value, int32_t* out) {
  uint32_t at = 0;
  bool negative = false;
  if (at < value.length && (value.text[at] == '+' || value.text[at] == '-')) {
    negative = value.text[at++] == '-';
  }
  int64_t number = 0;
  for (; at < value.length && value.text[at] >= '0' && value.text[at] <= '9'; ++at) {
    number = number * 10 + (value.text[at] - '0');
    if (number > int64_t(INT32_MAX) + (negative ? 1 : 0)) return false;
  }
  *out = static_cast<int32_t>(negative ? -number : number);
  return true;
}

int32_t readStatusLine(const Line& line, QX_UF_HTTP_STATUS* status) {
  uint32_t at = 0;
  while (at < line.length && !isSpace(line.text[at])) ++at;  // the version word
  while (at < line.length && isSpace(line.text[at])) ++at;
  int32_t code = 0;
  for (; at < line.length && line.text[at] >= '0' && line.text[at] <= '9'; ++at) {
    code = code * 10 + (line.text[at] - '0');
    if (code > kMaxStatus) break;
  }
  if (code == 0 || code > kMaxStatus) {
    QXUF_LOG(QXUF_LOG_DEBUG, "HTTP status %d", QX_UF_HTTP_ERR_STATUS_LINE);
    return QX_UF_HTTP_ERR_STATUS_LINE;
  }
  status->i32Status = QX_UF_HTTP_STATUS_BASE - code;
  if (status->i32Status == QX_UF_HTTP_STATUS_407) status->u32ProxyAuth = 1;
  return QX_UF_OK;
}

// The challenge text after the scheme word of `value`, cut to what the
// record keeps (at most 511 characters).
Line challengeData(const Line& value) {
  uint32_t at = 0;
  while (at < value.length && !isSpace(value.text[at])) ++at;
  while (at < value.length && isSpace(value.text[at])) ++at;
  uint32_t n = value.length - at;
  if (n > QX_UF_HTTP_AUTH_DATA_SIZE - 1) n = QX_UF_HTTP_AUTH_DATA_SIZE - 1;
  return {value.text + at, n};
}

// Copies the challenge text after the scheme word of `value` into the record.
void copyChallengeData(const Line& value, QX_UF_HTTP_STATUS* status) {
  const Line data = challengeData(value);
  std::memcpy(status->szAuthData, data.text, data.length);
  status->szAuthData[data.length] = '\0';
}

// False only for a Digest challenge whose algorithm the client does not
// answer (neither MD5 nor MD5-sess).
bool isAnswered(const Line& value) {
  if (!hasPrefix(value, "DIGEST")) return true;
  const Line data = challengeData(value);
  return qx_uf_isDigestChallengeAnswered(data.text, data.length);
}

// A proxy may offer several challenges, one line each (RFC 7616 section
// 3.7: a Digest challenge per algorithm). One the client cannot answer is
// taken only until one it answers comes in the same answer, so that an MD5
// challenge beside a SHA-256 one wins wherever it stands.
void readChallenge(const Line& line, const char* name, HeaderState* state, QX_UF_HTTP_STATUS* status) {
  const Line value = valueOf(line);
  const bool answered = isAnswered(value);
  if (state->knownAuth != QX_UF_AUTH_NONE) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Receive extra auth-data %s [%.*s]", name, static_cast<int>(value.length),
             value.text);
    if (state->answeredTaken && !answered) return;
    copyChallengeData(value, status);
    state->answeredTaken = answered;
    return;
  }
  if (state->authTaken && (state->answeredTaken || !answered)) return;
  static const struct {
    const char* scheme;
    uint32_t type;
  } kSchemes[] = {{"NTLM", QX_UF_AUTH_NTLM}, {"BASIC", QX_UF_AUTH_BASIC}, {"DIGEST", QX_UF_AUTH_DIGEST}};
  for (const auto& entry : kSchemes) {
    if (!hasPrefix(value, entry.scheme)) continue;
    QXUF_LOG(QXUF_LOG_DEBUG, "Receive supported auth-type %s [%.*s]", entry.scheme,
             static_cast<int>(value.length), value.text);
    status->u32AuthType = entry.type;
    copyChallengeData(value, status);
    state->authTaken = true;
    state->answeredTaken = answered;
    return;
  }
}

void readConnection(const Line& line, bool proxyHeader, HeaderState* state) {
  const Line value = valueOf(line);
  if (hasPrefix(value, "Keep-Alive")) {
    state->verdict = Verdict::kKeepAlive;
  } else if (hasPrefix(value, "close") && (state->http11 || !proxyHeader)) {
    // Before HTTP/1.1 only "Connection:" may close.
    state->verdict = Verdict::kClose;
  }
}

void readServer(const Line& line, HeaderState* state, QX_UF_HTTP_STATUS* status) {
  static const char kOldServer[] = "Nolvex Corp";
  const Line value = valueOf(line);
  if (hasPrefix(value, "LadleProxy")) {
    QXUF_LOG(QXUF_LOG_INFO, "Dumb LadleProxy detected: default Keep-Alive off if no Keep-Alive header exist");
    state->ladleProxy = true;
  } else if (value.length == sizeof kOldServer - 1 && hasPrefix(value, kOldServer)) {
    QXUF_LOG(QXUF_LOG_INFO,
             "P/Q/R/S protocol compatible mode detected: switch to old protocol upon receiving 400 error code");
    status->u8OldProtocol = 1;
  } else {
    QXUF_LOG(QXUF_LOG_DEBUG, "Server: %.*s detected", static_cast<int>(value.length), value.text);
    status->u8OldProtocol = 0;
  }
}

// Acts on one header line. Returns 1, or -706 for a Content-Length out of range.
int32_t readHeaderLine(const Line& line, HeaderState* state, QX_UF_HTTP_STATUS* status) {
  if (hasPrefix(line, "WWW-Authenticate:")) {
    readChallenge(line, "WWW-Authenticate:", state, status);
  } else if (hasPrefix(line, "Proxy-Authenticate:")) {
    readChallenge(line, "Proxy-Authenticate:", state, status);
  } else if (hasPrefix(line, "Content-Length:")) {
    const Line value = valueOf(line);
    if (!readDecimal(value, &status->i32ContentLength)) {
      QXUF_LOG(QXUF_LOG_ERROR, "Content-Length '%.*s' is out of range", static_cast<int>(value.length),
               value.text);
      return QX_UF_HTTP_ERR_RESPONSE;
    }
  } else if (hasPrefix(line, "Connection:")) {
    readConnection(line, false, state);
  } else if (hasPrefix(line, "Proxy-Connection:")) {
    readConnection(line, true, state);
  } else if (hasPrefix(line, "Transfer-Encoding:")) {
    if (hasPrefix(valueOf(line), "chunked")) status->u8Chunked = 1;
  } else if (hasPrefix(line, "Server")) {
    readServer(line, state, status);
  }
  return QX_UF_OK;
}

uint8_t keepAliveOf(const HeaderState& state) {
  if (state.verdict != Verdict::kNone) return state.verdict == Verdict::kKeepAlive ? 1 : 0;
  if (state.ladleProxy) return 0;
  return state.http11 ? 1 : 0;
}

}  // namespace

int32_t _processRespHeader(char* text, uint32_t length, QX_UF_HTTP_STATUS* status) {
  if (text == nullptr || status == nullptr) return QX_UF_ERR_PARAM;
  status->i32ContentLength = -1;
  status->i32Status = 0;
  status->u8Chunked = 0;
  status->u8KeepAlive = 1;
  status->u8OldProtocol = 0;
  HeaderState state;
  state.knownAuth = status->u32AuthType;
  state.http11 = qx_uf_httpHasPrefix(text, length, "HTTP/1.1");
  int32_t behind = 0;
  bool statusLine = true;
  for (uint32_t at = 0; at < length;) {
    const void* newline = std::memchr(text + at, '\n', length - at);
    if (newline == nullptr) break;
    const uint32_t lineEnd = static_cast<uint32_t>(static_cast<const char*>(newline) - text);
    Line line{text + at, lineEnd - at};
    const uint32_t next = lineEnd + 1;
    if (!statusLine && line.length < 2) {
      behind = static_cast<int32_t>(length - next);
      std::memmove(text, text + next, length - next);
      text[length - next] = '\0';
      break;
    }
    if (line.length > 0 && line.text[line.length - 1] == '\r') --line.length;
    const int32_t result = statusLine ? readStatusLine(line, status) : readHeaderLine(line, &state, status);
    if (result != QX_UF_OK) return result;
    statusLine = false;
    at = next;
  }
  if (status->i32Status == QX_UF_HTTP_STATUS_304) {
    // A 304 answer never carries a body, whatever its header says.
    status->i32ContentLength = 0;
    status->u8Chunked = 0;
  }
  status->u8KeepAlive = keepAliveOf(state);
  return behind;
}

int32_t _checkChunkSize(const char* text, uint32_t length) {
  int64_t size = 0;
  for (uint32_t at = 0; at < length; ++at) {
    const int digit = qxuf_hexDigitValue(static_cast<unsigned char>(text[at]));
    if (digit < 0) break;
    size = size * 16 + digit;
    if (size > INT32_MAX) return -1;
  }
  if (size == 0 && (length == 0 || text[0] != '0')) return -1;
  return static_cast<int32_t>(size);
}
