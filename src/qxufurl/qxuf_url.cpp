// The URL normalizer: scheme, host, port, path and query of raw URLs, of the
// KVELP form and of relative references.
#include "qxufurl/qxuf_url.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_host.h"
#include "qxufurl/qxuf_path.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_record.h"
#include "qxufurl/qxuf_url_redact.h"
#include "qxufutils/qxuf_string.h"

namespace {

constexpr uint64_t kTextRoom = QXUF_URL_TEXT_ROOM;  // text bytes with the NUL
constexpr uint64_t kDefaultSchemeScan = 255;
constexpr uint32_t kMaxPort = 65535;

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool startsWithNoCase(const char* text, uint64_t length, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (qxuf_lowerAsciiByte(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i]))
      return false;
  return true;
}

// Reads one scheme byte at *pos, decoding an escape. Returns it lower-cased,
// or -1 at the end, at a NUL or at an escape that is cut short or not hex.
int schemeByte(const char* url, uint64_t end, uint64_t* pos) {
  if (*pos >= end) return -1;
  unsigned char c = static_cast<unsigned char>(url[*pos]);
  if (c == '%') {
    if (end - *pos < 3) return -1;
    int high = qxuf_hexDigitValue(static_cast<unsigned char>(url[*pos + 1]));
    int low = qxuf_hexDigitValue(static_cast<unsigned char>(url[*pos + 2]));
    if (high < 0 || low < 0) return -1;
    c = static_cast<unsigned char>(high * 16 + low);
    *pos += 3;
  } else {
    *pos += 1;
  }
  return c == 0 ? -1 : qxuf_lowerAsciiByte(c);
}

// Returns the bytes of the separator ('/', '\', ':' or their escapes) at pos, or 0.
uint64_t separatorAt(const char* url, uint64_t end, uint64_t pos) {
  char c = url[pos];
  if (c == '/' || c == '\\' || c == ':') return 1;
  if (c != '%' || end - pos < 3) return 0;
  if (startsWithNoCase(url + pos, 3, "%2f") || startsWithNoCase(url + pos, 3, "%5c") ||
      startsWithNoCase(url + pos, 3, "%3a"))
    return 3;
  return 0;
}

// Whether `c` may follow the host or port of a raw URL ('#', '%', '/', '?' or
// '\'): a plain comparison, no library call for every URL.
bool isRootByte(char c) { return c == '/' || c == '?' || c == '#' || c == '%' || c == '\\'; }

// Length of `text` up to its first NUL, and up to its first '#' when `cutAtHash`.
uint64_t queryLength(const char* text, uint64_t length, bool cutAtHash) {
  if (length == 0) return 0;
  const void* nul = std::memchr(text, '\0', length);
  uint64_t n = nul ? static_cast<uint64_t>(static_cast<const char*>(nul) - text) : length;
  const void* hash = cutAtHash ? std::memchr(text, '#', n) : nullptr;
  return hash ? static_cast<uint64_t>(static_cast<const char*>(hash) - text) : n;
}

// Writes `value` in decimal at `out` (room for 5 digits). Returns its length.
uint64_t writeDecimal(char* out, uint32_t value) {
  char digits[10];
  uint64_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint64_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// Builds the normalized text of one URL in `text` and reports its parts.
class UrlText {
 public:
  UrlText(char* text, QXUF_URL_PARTS* parts) : r_(parts), text_(text) {}

  char* text() const { return text_; }
  uint64_t used() const { return used_; }
  uint64_t room() const { return kTextRoom - used_; }

  void setHost(uint64_t length) {
    r_->host = text_;
    r_->hostLength = length;
    text_[length] = ':';
    used_ = length + 1;
    r_->port = text_ + used_;
  }
  // Appends the port in decimal. Returns false when it does not fit.
  bool putPort(uint32_t port) {
    if (room() < 6 + 1) return false;
    uint64_t n = writeDecimal(text_ + used_, port);
    r_->portLength = n;
    used_ += n;
    r_->path = text_ + used_;
    return true;
  }
  bool putPortText(const char* port, uint64_t length) {
    if (room() < length + 1) return false;
    std::memcpy(text_ + used_, port, length);
    r_->portLength = length;
    used_ += length;
    r_->path = text_ + used_;
    return true;
  }
  // Takes the `length` port bytes already in place behind the ':'.
  void keepPort(uint64_t length) {
    r_->portLength = length;
    used_ += length;
    r_->path = text_ + used_;
  }
  void setPath(uint64_t length) {
    r_->path = text_ + used_;
    r_->pathLength = length;
    used_ += length;
    r_->query = text_ + used_;
  }
  // Appends "/" as the path and an empty query.
  void putRootPath() {
    text_[used_] = '/';
    setPath(1);
  }
  // Appends the query and terminates. Returns false when it does not fit with its NUL.
  bool putQuery(const char* query, uint64_t length) {
    if (length + 1 > room()) return false;
    std::memcpy(text_ + used_, query, length);
    r_->query = text_ + used_;
    r_->queryLength = length;
    used_ += length;
    return true;
  }
  void dropQuery() { r_->query = nullptr; }
  void finish() {
    text_[used_] = '\0';
    r_->length = used_;
  }

 private:
  QXUF_URL_PARTS* r_;
  char* text_;
  uint64_t used_ = 0;
};

// Hands the parts of a text built in `result`'s own text to `result`.
void publishParts(const QXUF_URL_PARTS& parts, NormalizedUrlParts* result) {
  result->ui64NormalizedURLLen = parts.length;
  result->pszHost = parts.host;
  result->ui64HostLen = parts.hostLength;
  result->pszPort = parts.port;
  result->ui64PortLen = parts.portLength;
  result->pszPath = parts.path;
  result->ui64PathLen = parts.pathLength;
  result->pszQuery = parts.query;
  result->ui64QueryLen = parts.queryLength;
}

// Logs a port or root fault of a raw URL with its user information hidden.
void logRawFault(int32_t level, const char* message, const char* url, uint64_t length,
                 uint64_t position) {
  char buffer[QXUF_LOG_URL_SIZE];
  QXUF_LOG_URL shown = qxuf_logSafeUrl(url, length, buffer, sizeof buffer);
  QXUF_LOG(level, message, shown.length, shown.text, static_cast<size_t>(position));
}

// The explicit port of a raw URL at *pos (behind ':' or "%3a"). Sets *port
// and *pos; *atEnd when the digits end the input. Returns 0 or a code.
int32_t readRawPort(const char* url, uint64_t length, uint32_t options, uint64_t* pos,
                    uint32_t* port, bool* atEnd) {
  uint64_t p = *pos;
  if (p == length || !isDigit(static_cast<unsigned char>(url[p]))) {
    logRawFault(QXUF_LOG_WARN,
                "Normalize port part of RAW '%.*s' (position: %zu) failed! The port field is empty!",
                url, length, p);
    return p == length ? QXUF_URL_ERR_MALFORMED : QXUF_URL_ERR_INVALID;
  }
  uint32_t value = 0;
  for (; p < length && isDigit(static_cast<unsigned char>(url[p])); ++p) {
    value = value * 10 + static_cast<uint32_t>(url[p] - '0');
    if (value > kMaxPort) {
      logRawFault(QXUF_LOG_WARN, "Normalize port part of RAW '%.*s' (position: %zu) failed! It's out of range!",
                  url, length, p);
      return QXUF_URL_ERR_MALFORMED;
    }
  }
  const uint32_t lowest = (options & QXUF_URL_OPT_ALLOW_ZERO_PORT) ? 0 : 1;
  *atEnd = p == length;
  if (!*atEnd) {
    const char c = url[p];
    if (options & QXUF_URL_OPT_STRICT_PORT_END) {
      if (c != '/' && c != '%') {
        QXUF_LOG(QXUF_LOG_ERROR, "'/' or '%%' is expected, not '%c'", c);
        return QXUF_URL_ERR_MALFORMED;
      }
    } else if (!isRootByte(c)) {
      QXUF_LOG(QXUF_LOG_ERROR, "'?', '/', '\\' or '%%' is expected, not '%c'", c);
      return QXUF_URL_ERR_MALFORMED;
    }
  }
  if (value < lowest) {
    logRawFault(QXUF_LOG_WARN, "Normalize port part of RAW '%.*s' (position: %zu) failed! It's out of range!",
                url, length, p);
    return QXUF_URL_ERR_MALFORMED;
  }
  *pos = p;
  *port = value;
  return QXUF_URL_OK;
}

// Checks the byte where the path of a raw URL begins.
int32_t checkRawRoot(const char* url, uint64_t length, uint32_t options, uint64_t pos) {
  const char c = url[pos];
  if (options & QXUF_URL_OPT_STRICT_PORT_END) {
    if (c == '/' || c == '%') return QXUF_URL_OK;
    logRawFault(QXUF_LOG_WARN,
                "Cannot find the '/' or '%%' of the root at path part in specified RAW '%.*s' (position: %zu)",
                url, length, pos);
    return QXUF_URL_ERR_MALFORMED;
  }
  if (isRootByte(c)) return QXUF_URL_OK;
  logRawFault(QXUF_LOG_WARN,
              "Cannot find the '', '/', '%%', '#' or '?' of the root at path part in specified RAW "
              "'%.*s' (position: %zu)",
              url, length, pos);
  return QXUF_URL_ERR_MALFORMED;
}

// Port 0 takes no path but "/". Returns 0 or -13 (logged).
int32_t checkZeroPortPath(bool zeroPort, uint64_t pathLength) {
  if (!zeroPort || pathLength <= 1) return QXUF_URL_OK;
  QXUF_LOG(QXUF_LOG_WARN, "The path of zero port request should be '/'");
  return QXUF_URL_ERR_ZERO_PORT_PATH;
}

// Copies the query `query` (`length` bytes, cut at a NUL and, unless fragments
// are kept, at '#') behind a path of `pathLength` bytes and finishes the text.
// Normalizes the path that starts at `path` into the text behind the port and
// records its length. `form` names the URL form in the failure line ("RAW url",
// "KVELP"). Returns 0 with the input bytes consumed, or the path's code.
int32_t putPath(UrlText* text, const char* path, uint64_t length, uint32_t options, const char* form,
                uint64_t* consumed, uint64_t* pathLength) {
  int32_t code = normalizePath(path, length, text->text() + text->used(), text->room(),
                               options | QXUF_URL_OPT_KEEP_ENCODED_HASH, qxuf_pathMask(options),
                               consumed, pathLength);
  if (code < 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Normalize path part of %s failed! ErrCode: %d", form, code);
    return code;
  }
  text->setPath(*pathLength);
  return QXUF_URL_OK;
}

int32_t putQueryAndFinish(UrlText* text, const char* query, uint64_t length, bool cutAtHash,
                          uint64_t pathLength, bool limitPathAndQuery) {
  const uint64_t n = queryLength(query, length, cutAtHash);
  if (limitPathAndQuery && pathLength + n > QXUF_URL_MAX_PATH) {
    QXUF_LOG(QXUF_LOG_INFO, "Path length %d with query string length %d is larger than maximum allow length %d",
             static_cast<int>(pathLength), static_cast<int>(n), static_cast<int>(QXUF_URL_MAX_PATH));
    return QXUF_URL_ERR_TOO_LONG;
  }
  if (!text->putQuery(query, n)) {
    QXUF_LOG(QXUF_LOG_INFO, "Buffer size is too small %d to copy query string %d",
             static_cast<int>(text->room()), static_cast<int>(n));
    return QXUF_URL_ERR_TOO_LONG;
  }
  text->finish();
  return QXUF_URL_OK;
}

// Parses the KVELP port text (base 0: decimal, 0x hex, leading-0 octal).
// Returns false unless it is all digits of its base and in [lowest, 65535].
bool parseKvelpPort(const char* text, uint64_t length, uint32_t lowest, uint32_t* port) {
  uint64_t i = 0;
  uint32_t base = 10;
  if (length >= 1 && text[0] == '0') {
    base = 8;
    if (length >= 3 && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      i = 2;
    }
  }
  if (i == length) return false;
  uint32_t value = 0;
  for (; i < length; ++i) {
    int digit = qxuf_hexDigitValue(static_cast<unsigned char>(text[i]));
    if (digit < 0 || static_cast<uint32_t>(digit) >= base) return false;
    value = value * base + static_cast<uint32_t>(digit);
    if (value > kMaxPort) return false;
  }
  if (value < lowest) return false;
  *port = value;
  return true;
}

}  // namespace

uint32_t parseUrlScheme(const char* url, uint64_t length, uint32_t options, uint64_t* consumed) {
  (void)options;
  if (consumed != nullptr) *consumed = 0;
  if (url == nullptr) return 80;
  const uint64_t end = length != 0 ? length : strnlen(url, kDefaultSchemeScan);
  // The common plain forms first; escaped and odd forms take the byte reader below.
  if (end >= 7 && (url[0] | 0x20) == 'h' && (url[1] | 0x20) == 't' && (url[2] | 0x20) == 't' &&
      (url[3] | 0x20) == 'p') {
    const bool secure = (url[4] | 0x20) == 's';
    const uint64_t colon = secure ? 5 : 4;
    if (url[colon] == ':' && url[colon + 1] == '/' && colon + 2 < end && url[colon + 2] == '/' &&
        colon + 3 < end && separatorAt(url, end, colon + 3) == 0) {
      if (consumed != nullptr) *consumed = colon + 3;
      return secure ? 443 : 80;
    }
  }
  // The first byte stands as it is (an escape there means no scheme); the
  // bytes after it may be escapes.
  if (end == 0) return 80;
  const int first = qxuf_lowerAsciiByte(static_cast<unsigned char>(url[0]));
  if (first != 'h' && first != 'f') return 80;
  uint64_t pos = 1;
  for (const char* rest = first == 'h' ? "ttp" : "tp"; *rest != '\0'; ++rest)
    if (schemeByte(url, end, &pos) != *rest) return 80;
  int c = schemeByte(url, end, &pos);
  const bool secure = c == 's';
  if (secure) c = schemeByte(url, end, &pos);
  if (c != ':') return 80;
  for (uint64_t width; pos < end && (width = separatorAt(url, end, pos)) != 0;) pos += width;
  if (consumed != nullptr) *consumed = pos;
  if (first == 'h') return secure ? 443 : 80;
  return secure ? 990 : 21;
}

int32_t qxuf_normalizeRawUrlInto(const char* url, uint64_t length, uint32_t options, char* out,
                                 QXUF_URL_PARTS* parts) {
  if (url == nullptr || out == nullptr || parts == nullptr) return QXUF_URL_ERR_ARGUMENT;
  if (length == 0) {
    QXUF_LOG(QXUF_LOG_WARN, "The input URL has zero length!");
    return QXUF_URL_ERR_MALFORMED;
  }
  uint64_t pos = 0;
  const uint32_t defaultPort = parseUrlScheme(url, length, options, &pos);
  if (pos >= length) {
    QXUF_LOG(QXUF_LOG_WARN, "The normalized host is empty string!");
    return QXUF_URL_ERR_MALFORMED;
  }
  UrlText text(out, parts);
  uint64_t hostConsumed = 0, hostLength = 0;
  int32_t code = normalizeHost(url + pos, length - pos, text.text(), kTextRoom, options,
                               qxuf_rawHostMask(options), &hostConsumed, &hostLength,
                               &parts->hostFacts);
  if (code < 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Normalize host part of RAW url failed! ErrCode: %d", code);
    return code;
  }
  text.setHost(hostLength);
  pos += hostConsumed;
  uint32_t port = defaultPort;
  bool atEnd = pos == length;
  const bool explicitPort =
      !atEnd && (url[pos] == ':' || (length - pos >= 3 && startsWithNoCase(url + pos, 3, "%3a")));
  if (explicitPort) {
    pos += url[pos] == ':' ? 1 : 3;
    code = readRawPort(url, length, options, &pos, &port, &atEnd);
    if (code) return code;
  }
  if (!text.putPort(port)) {
    logRawFault(QXUF_LOG_WARN, "Normalize port part of RAW '%.*s' (position: %zu) failed! Buffer is too small!",
                url, length, pos);
    return QXUF_URL_ERR_TOO_LONG;
  }
  if (atEnd) {
    text.putRootPath();
    text.finish();
    return QXUF_URL_OK;
  }
  code = checkRawRoot(url, length, options, pos);
  if (code) return code;
  if (options & QXUF_URL_OPT_RAW_PATH) {
    // The rest is the path as it stands (up to a NUL, which would split the key).
    const uint64_t n = queryLength(url + pos, length - pos, false);
    if (n + 1 > text.room()) {
      QXUF_LOG(QXUF_LOG_WARN, "internal Buffer for Normalized path part is not enough! ErrCode: %d",
               QXUF_URL_ERR_TOO_LONG);
      return QXUF_URL_ERR_TOO_LONG;
    }
    std::memcpy(text.text() + text.used(), url + pos, n);
    text.setPath(n);
    text.dropQuery();
    text.finish();
    return QXUF_URL_OK;
  }
  uint64_t pathConsumed = 0, pathLength = 0;
  code = putPath(&text, url + pos, length - pos, options, "RAW url", &pathConsumed, &pathLength);
  if (code < 0) return code;
  code = checkZeroPortPath(port == 0, pathLength);
  if (code) return code;
  pos += pathConsumed;
  return putQueryAndFinish(&text, url + pos, length - pos, (options & QXUF_URL_OPT_KEEP_FRAGMENT) == 0,
                           pathLength, true);
}

int32_t processRawUrl(const char* url, uint64_t length, uint32_t options, NormalizedUrlParts* result) {
  if (url == nullptr || result == nullptr) return QXUF_URL_ERR_ARGUMENT;
  QXUF_URL_PARTS parts{};
  const int32_t code = qxuf_normalizeRawUrlInto(url, length, options, result->szNormalizedURL, &parts);
  publishParts(parts, result);
  return code;
}

namespace {

// Normalizes the KVELP form `url` through `text`. Returns 0 or a code.
int32_t normalizeKvelpInto(const char* url, uint64_t length, uint32_t options, UrlText* text) {
  // Length 0 means NUL-terminated: every scan below stays within the text.
  if (length == 0) length = std::strlen(url);
  char logBuffer[QXUF_LOG_URL_SIZE];
  uint64_t hostConsumed = 0, hostLength = 0;
  int32_t code = normalizeHost(url, length, text->text(), kTextRoom, options,
                               qxuf_kvelpHostMask(options), &hostConsumed, &hostLength);
  if (code < 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Normalize host part of KVELP failed! ErrCode: %d", code);
    return code;
  }
  text->setHost(hostLength);
  // The byte behind the host is skipped; the port runs to the next '/'.
  const uint64_t portAt = hostConsumed + 1;
  const void* slash = portAt < length ? std::memchr(url + portAt, '/', length - portAt) : nullptr;
  if (slash == nullptr) {
    QXUF_LOG_URL shown = qxuf_logSafeUrl(url, length, logBuffer, sizeof logBuffer);
    QXUF_LOG(QXUF_LOG_WARN, "Cannot find the '/' of port part in specified KVELP '%.*s' (position: %zu)",
             shown.length, shown.text, static_cast<size_t>(portAt));
    return QXUF_URL_ERR_MALFORMED;
  }
  const uint64_t slashAt = static_cast<uint64_t>(static_cast<const char*>(slash) - url);
  const char* portText = url + portAt;
  const uint64_t portLength = slashAt - portAt;
  if (portLength == 1 && portText[0] == '-') {
    if (!text->putPortText("80", 2)) {
      QXUF_LOG(QXUF_LOG_INFO, "Buffer size is too small %d to copy port string %d",
               static_cast<int>(text->room()), 2);
      return QXUF_URL_ERR_TOO_LONG;
    }
  } else {
    uint32_t port = 0;
    const uint32_t lowest = (options & QXUF_URL_OPT_ALLOW_ZERO_PORT) ? 0 : 1;
    if (!parseKvelpPort(portText, portLength, lowest, &port)) {
      QXUF_LOG_URL shown = qxuf_logSafeUrl(url, length, logBuffer, sizeof logBuffer);
      QXUF_LOG(QXUF_LOG_WARN, "Normalize port part of KVELP '%.*s' (position: %zu) failed! It's out of range!",
               shown.length, shown.text, static_cast<size_t>(portAt));
      return QXUF_URL_ERR_MALFORMED;
    }
    if (!text->putPort(port)) {
      QXUF_LOG_URL shown = qxuf_logSafeUrl(url, length, logBuffer, sizeof logBuffer);
      QXUF_LOG(QXUF_LOG_WARN, "Normalize port part of KVELP '%.*s' (position: %zu) failed! Buffer is too small!",
               shown.length, shown.text, static_cast<size_t>(portAt));
      return QXUF_URL_ERR_TOO_LONG;
    }
  }
  const uint64_t pathAt = slashAt + 1;
  if (pathAt >= length || (url[pathAt] != '/' && url[pathAt] != '%')) {
    QXUF_LOG_URL shown = qxuf_logSafeUrl(url, length, logBuffer, sizeof logBuffer);
    QXUF_LOG(QXUF_LOG_WARN, "Cannot find the '/' of path part in specified KVELP '%.*s' (position: %zu)",
             shown.length, shown.text, static_cast<size_t>(pathAt));
    return QXUF_URL_ERR_MALFORMED;
  }
  uint64_t pathConsumed = 0, pathLength = 0;
  code = putPath(text, url + pathAt, length - pathAt, options, "KVELP", &pathConsumed, &pathLength);
  if (code < 0) return code;
  const uint64_t queryAt = pathAt + pathConsumed;
  return putQueryAndFinish(text, url + queryAt, length - queryAt,
                           (options & QXUF_URL_OPT_KEEP_FRAGMENT) == 0, pathLength, false);
}

}  // namespace

int32_t processKVELPUrl(const char* url, uint64_t length, uint32_t options,
                        NormalizedUrlParts* result) {
  if (url == nullptr || result == nullptr) return QXUF_URL_ERR_ARGUMENT;
  QXUF_URL_PARTS parts{};
  UrlText text(result->szNormalizedURL, &parts);
  const int32_t code = normalizeKvelpInto(url, length, options, &text);
  publishParts(parts, result);
  return code;
}

int32_t qxuf_normalizeURL(uint32_t type, const char* url, uint64_t length, uint32_t options,
                          NormalizedUrlParts* result) {
  if (url == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Request Data type cannot be null.");
    return QXUF_URL_ERR_ARGUMENT;
  }
  if (result == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Normalized Url Data cannot be null.");
    return QXUF_URL_ERR_ARGUMENT;
  }
  qxuf_clearUrlRecord(result);
  switch (type) {
    case QXUF_URL_REQUEST_RAW: return processRawUrl(url, length, options, result);
    case QXUF_URL_REQUEST_KVELP: return processKVELPUrl(url, length, options, result);
    case QXUF_URL_REQUEST_URLINFO: return QXUF_URL_ERR_ARGUMENT;
    default:
      QXUF_LOG(QXUF_LOG_FATAL, "Request Data type is unknown, please try to set other type.");
      return QXUF_URL_ERR_ARGUMENT;
  }
}

namespace {

// Joins the path of a relative reference into `joined` (QXUF_URL_MAX_PATH
// bytes): an absolute path as it stands, else the base's directory first; a
// leading escape other than "%00" is decoded. Returns 0 with *joinedLength, or
// a code.
int32_t joinRelativePath(const NormalizedUrlParts* base, const char* reference, uint64_t length,
                         char* joined, uint64_t* joinedLength) {
  unsigned char first = static_cast<unsigned char>(reference[0]);
  uint64_t restAt = 1;
  if (first == '%') {
    int high = length >= 3 ? qxuf_hexDigitValue(static_cast<unsigned char>(reference[1])) : -1;
    int low = length >= 3 ? qxuf_hexDigitValue(static_cast<unsigned char>(reference[2])) : -1;
    if (high < 0 || low < 0) {
      QXUF_LOG(QXUF_LOG_ERROR, "Relative path '%.*s' is malformat.", static_cast<int>(length < 2048 ? length : 2048),
               reference);
      return QXUF_URL_ERR_MALFORMED;
    }
    // A NUL would end the joined path at once: "%00" stays as written, like
    // inside the path.
    if (high != 0 || low != 0) {
      first = static_cast<unsigned char>(high * 16 + low);
      restAt = 3;
    }
  }
  uint64_t directory = 0;
  const char* text = base->szNormalizedURL;
  const bool pathInText = base->pszPath != nullptr && base->pszPath >= text &&
                          base->pszPath <= text + sizeof base->szNormalizedURL &&
                          base->ui64PathLen <= static_cast<uint64_t>(text + sizeof base->szNormalizedURL - base->pszPath);
  if (first != '/' && pathInText && base->ui64PathLen > 0) {
    const void* last = memrchr(base->pszPath, '/', base->ui64PathLen);
    if (last != nullptr) directory = static_cast<uint64_t>(static_cast<const char*>(last) - base->pszPath) + 1;
  }
  const uint64_t total = directory + 1 + (length - restAt);
  if (total >= QXUF_URL_MAX_PATH) {
    QXUF_LOG(QXUF_LOG_WARN, "Normalize path part of relative '%.*s' (%u/%zu) failed! Buffer is too small!",
             static_cast<int>(length < 2048 ? length : 2048), reference, static_cast<unsigned>(total),
             static_cast<size_t>(QXUF_URL_MAX_PATH));
    return QXUF_URL_ERR_TOO_LONG;
  }
  if (directory > 0) std::memcpy(joined, base->pszPath, directory);
  joined[directory] = static_cast<char>(first);
  std::memcpy(joined + directory + 1, reference + restAt, length - restAt);
  *joinedLength = total;
  return QXUF_URL_OK;
}

// Joins and normalizes the reference's path behind the base's host and port
// already in `text`, then its query; a `zeroPort` base takes no path but "/",
// as the raw form says. Returns 0 or a code.
int32_t resolvePath(const NormalizedUrlParts* base, const char* reference, uint64_t length, bool zeroPort,
                    UrlText* text) {
  char joined[QXUF_URL_MAX_PATH];
  uint64_t joinedLength = 0;
  int32_t code = joinRelativePath(base, reference, length, joined, &joinedLength);
  if (code) return code;
  uint64_t pathConsumed = 0, pathLength = 0;
  code = normalizePath(joined, joinedLength, text->text() + text->used(), text->room(), 0,
                       QXUF_RELATIVE_PATH_MASK, &pathConsumed, &pathLength);
  if (code < 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Normalize path part of RAW url failed! ErrCode: %d", code);
    return code;
  }
  code = checkZeroPortPath(zeroPort, pathLength);
  if (code) return code;
  text->setPath(pathLength);
  return putQueryAndFinish(text, joined + pathConsumed, joinedLength - pathConsumed, true, pathLength,
                           false);
}

}  // namespace

int32_t qxuf_normalizeRelativePathURL(const NormalizedUrlParts* base, const char* reference,
                                      uint64_t length, NormalizedUrlParts* result) {
  if (reference == nullptr || length == 0 || reference[0] == '\0') {
    QXUF_LOG(QXUF_LOG_FATAL, "cszFullPath cannot be null or empty string.");
    return QXUF_URL_ERR_MALFORMED;
  }
  if (base == nullptr || result == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Normalized Url Data cannot be null.");
    return QXUF_URL_ERR_INVALID;
  }
  if (startsWithNoCase(reference, length, "http://") || startsWithNoCase(reference, length, "ftp://") ||
      startsWithNoCase(reference, length, "https://") || startsWithNoCase(reference, length, "ftps://"))
    return qxuf_normalizeURL(QXUF_URL_REQUEST_RAW, reference, length, 0, result);
  if (base->szNormalizedURL[0] == '\0' && base->ui64NormalizedURLLen == 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Normalized base URL is invalid and relative path is not an absolute format.");
    return QXUF_URL_ERR_MALFORMED;
  }
  if (base == result) {
    // The result is cleared below: resolve against a copy of the base.
    NormalizedUrlParts copy;
    qxuf_copyUrlRecord(&copy, base);
    return qxuf_normalizeRelativePathURL(&copy, reference, length, result);
  }
  qxuf_clearUrlRecord(result);
  // Each length is bounded before the sum, which could otherwise wrap.
  const bool partsFit = base->ui64HostLen < kTextRoom && base->ui64PortLen < kTextRoom;
  const uint64_t prefix = partsFit ? base->ui64HostLen + 1 + base->ui64PortLen : kTextRoom;
  if (prefix >= kTextRoom || prefix > base->ui64NormalizedURLLen) {
    QXUF_LOG(QXUF_LOG_INFO, "Buffer size is too small %d to copy host and port string %d",
             static_cast<int>(kTextRoom), static_cast<int>(prefix));
    return QXUF_URL_ERR_TOO_LONG;
  }
  QXUF_URL_PARTS parts{};
  UrlText text(result->szNormalizedURL, &parts);
  std::memmove(text.text(), base->szNormalizedURL, prefix);
  text.setHost(base->ui64HostLen);
  text.keepPort(base->ui64PortLen);
  // The port text is that of a normalized base: decimal, "0" for port 0.
  const bool zeroPort = base->ui64PortLen == 1 && text.text()[base->ui64HostLen + 1] == '0';
  const int32_t code = resolvePath(base, reference, length, zeroPort, &text);
  publishParts(parts, result);
  return code;
}
