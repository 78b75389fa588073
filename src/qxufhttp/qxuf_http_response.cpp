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

// What a Content-Length line can be besides a length.
enum class LengthFault { kNone, kNotDecimal, kOutOfRange, kDisagrees };

// What the header lines tell beside the status record.
struct HeaderState {
  bool http11 = false;       // the answer is HTTP/1.1
  Verdict verdict = Verdict::kNone;
  bool ladleProxy = false;   // the peer named itself a LadleProxy
  uint32_t knownAuth = 0;    // the auth type the record held on entry
  bool authTaken = false;    // a scheme was taken from this answer
  bool answeredTaken = false;  // the challenge taken from this answer is one the client answers
  // Framing (RFC 9112 section 6.3), decided once the whole header is read,
  // since its lines may come in any order.
  bool lengthGiven = false;  // a Content-Length line came
  int32_t length = -1;       // its value, when valid
  LengthFault lengthFault = LengthFault::kNone;  // the first fault of a Content-Length line
  Line faultyLength{nullptr, 0};                 // the value that had it
  bool transferEncoding = false;  // a Transfer-Encoding line came
  bool chunkedLast = false;       // chunked is the last coding of those lines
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

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// `value` without the blanks (space, tab) around it.
Line trimmed(Line value) {
  while (value.length > 0 && isBlank(value.text[0])) {
    ++value.text;
    --value.length;
  }
  while (value.length > 0 && isBlank(value.text[value.length - 1])) --value.length;
  return value;
}

// Returns the element of the comma-separated list `value` that starts at
// *at, without the blanks around it, and moves *at behind its comma.
Line nextElement(const Line& value, uint32_t* at) {
  const void* comma = std::memchr(value.text + *at, ',', value.length - *at);
  const uint32_t end = comma != nullptr ? static_cast<uint32_t>(static_cast<const char*>(comma) - value.text)
                                        : value.length;
  const Line element = trimmed(Line{value.text + *at, end - *at});
  *at = end + 1;
  return element;
}

// Reads one length of a Content-Length value: decimal digits alone (no
// sign, no other byte). Returns the fault, kNone with *out set.
LengthFault readDecimal(const Line& digits, int32_t* out) {
  if (digits.length == 0) return LengthFault::kNotDecimal;
  int64_t number = 0;
  for (uint32_t at = 0; at < digits.length; ++at) {
    if (digits.text[at] < '0' || digits.text[at] > '9') return LengthFault::kNotDecimal;
    number = number * 10 + (digits.text[at] - '0');
    if (number > INT32_MAX) return LengthFault::kOutOfRange;
  }
  *out = static_cast<int32_t>(number);
  return LengthFault::kNone;
}

// Takes one Content-Length line's value: a length, or a list of lengths
// that must all be the same (RFC 9110 section 8.6), equal to those of
// earlier lines. The first fault is kept with its value, for the log line
// once the framing is decided.
void readLength(const Line& value, HeaderState* state) {
  LengthFault fault = LengthFault::kNone;
  // An empty value, and an empty element of a list, are no length.
  for (uint32_t at = 0; at <= value.length && fault == LengthFault::kNone;) {
    int32_t length = 0;
    fault = readDecimal(nextElement(value, &at), &length);
    if (fault == LengthFault::kNone && state->lengthGiven && length != state->length) {
      fault = LengthFault::kDisagrees;
    }
    state->lengthGiven = true;
    if (fault == LengthFault::kNone) state->length = length;
  }
  if (fault != LengthFault::kNone && state->lengthFault == LengthFault::kNone) {
    state->lengthFault = fault;
    state->faultyLength = value;
  }
}

// Takes one Transfer-Encoding line's value, a list of codings: the last
// coding named so far decides whether the body is chunked.
void readTransferEncoding(const Line& value, HeaderState* state) {
  static const char kChunked[] = "chunked";
  state->transferEncoding = true;
  for (uint32_t at = 0; at < value.length;) {
    const Line coding = nextElement(value, &at);
    if (coding.length > 0) {
      state->chunkedLast = coding.length == sizeof kChunked - 1 && hasPrefix(coding, kChunked);
    }
  }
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

// Acts on one header line. Returns 1.
int32_t readHeaderLine(const Line& line, HeaderState* state, QX_UF_HTTP_STATUS* status) {
  if (hasPrefix(line, "WWW-Authenticate:")) {
    readChallenge(line, "WWW-Authenticate:", state, status);
  } else if (hasPrefix(line, "Proxy-Authenticate:")) {
    readChallenge(line, "Proxy-Authenticate:", state, status);
  } else if (hasPrefix(line, "Content-Length:")) {
    readLength(trimmed(valueOf(line)), state);
  } else if (hasPrefix(line, "Connection:")) {
    readConnection(line, false, state);
  } else if (hasPrefix(line, "Proxy-Connection:")) {
    readConnection(line, true, state);
  } else if (hasPrefix(line, "Transfer-Encoding:")) {
    readTransferEncoding(valueOf(line), state);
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

// Returns true for the statuses whose answer never carries a body (RFC
// 9112 section 6.3: 1xx, 204, 304), whatever its header says.
bool withoutBody(int32_t status) {
  const int32_t code = QX_UF_HTTP_STATUS_BASE - status;
  return (code >= 100 && code < 200) || code == 204 || code == 304;
}

// Sets the framing of the record from the whole header (RFC 9112 section
// 6.3). Transfer-Encoding decides whenever it is present: chunked when that
// is its last coding, else the body runs until the peer closes; a
// Content-Length beside it is ignored, and the connection closes after the
// answer, since a proxy in between may have framed it by the length. Without
// Transfer-Encoding a Content-Length must be valid. Returns 1, or -706
// (logged) for a faulty Content-Length.
int32_t decideFraming(const HeaderState& state, QX_UF_HTTP_STATUS* status) {
  status->u8KeepAlive = keepAliveOf(state);
  if (state.transferEncoding) {
    status->u8Chunked = state.chunkedLast ? 1 : 0;
    if (!state.chunkedLast) status->u8KeepAlive = 0;
    if (state.lengthGiven) {
      QXUF_LOG(QXUF_LOG_WARN,
               "Transfer-Encoding decides the framing: Content-Length ignored, the connection closes after the answer");
      status->u8KeepAlive = 0;
    }
  } else if (state.lengthFault != LengthFault::kNone) {
    const Line& value = state.faultyLength;
    if (state.lengthFault == LengthFault::kOutOfRange) {
      QXUF_LOG(QXUF_LOG_ERROR, "Content-Length '%.*s' is out of range", static_cast<int>(value.length),
               value.text);
    } else if (state.lengthFault == LengthFault::kDisagrees) {
      QXUF_LOG(QXUF_LOG_ERROR, "Content-Length '%.*s' disagrees with an earlier value",
               static_cast<int>(value.length), value.text);
    } else {
      QXUF_LOG(QXUF_LOG_ERROR, "Content-Length '%.*s' is not a decimal length", static_cast<int>(value.length),
               value.text);
    }
    return QX_UF_HTTP_ERR_RESPONSE;
  } else if (state.lengthGiven) {
    status->i32ContentLength = state.length;
  }
  if (withoutBody(status->i32Status)) {
    status->i32ContentLength = 0;
    status->u8Chunked = 0;
  }
  return QX_UF_OK;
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
  uint32_t headerEnd = 0;  // behind the empty line; 0 while none was found
  bool statusLine = true;
  for (uint32_t at = 0; at < length;) {
    const void* newline = std::memchr(text + at, '\n', length - at);
    if (newline == nullptr) break;
    const uint32_t lineEnd = static_cast<uint32_t>(static_cast<const char*>(newline) - text);
    Line line{text + at, lineEnd - at};
    const uint32_t next = lineEnd + 1;
    if (!statusLine && line.length < 2) {
      headerEnd = next;
      break;
    }
    // Peers and proxies disagree on what a NUL in a line means.
    if (std::memchr(line.text, '\0', line.length) != nullptr) {
      QXUF_LOG(QXUF_LOG_ERROR, "A line of the answer's header holds a NUL byte");
      return QX_UF_HTTP_ERR_RESPONSE;
    }
    if (line.length > 0 && line.text[line.length - 1] == '\r') --line.length;
    const int32_t result = statusLine ? readStatusLine(line, status) : readHeaderLine(line, &state, status);
    if (result != QX_UF_OK) return result;
    statusLine = false;
    at = next;
  }
  // The lines are still in place for the log lines of a refusal.
  const int32_t result = decideFraming(state, status);
  if (result != QX_UF_OK) return result;
  if (headerEnd == 0) return 0;
  const uint32_t behind = length - headerEnd;
  std::memmove(text, text + headerEnd, behind);
  text[behind] = '\0';
  return static_cast<int32_t>(behind);
}

int32_t _checkChunkSize(const char* text, uint32_t length) {
  int64_t size = 0;
  uint32_t at = 0;
  for (; at < length; ++at) {
    const int digit = qxuf_hexDigitValue(static_cast<unsigned char>(text[at]));
    if (digit < 0) break;
    size = size * 16 + digit;
    if (size > INT32_MAX) return -1;
  }
  if (at == 0) return -1;
  // Behind the digits only white space and an extension (";...") may
  // stand, so that "0x5" is not read as the last chunk.
  while (at < length && isBlank(text[at])) ++at;
  if (at < length && text[at] != ';') return -1;
  return static_cast<int32_t>(size);
}
