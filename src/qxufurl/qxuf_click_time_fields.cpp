// The fields of a click-time query: the service domain test, the parameter
// syntax of the query ('&'-separated, names matched at a parameter's start and
// exactly), the checks of umid, rct and auth, and the decoding of url.
#include <climits>
#include <cstring>

#include "qxuf_format_keys.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_click_time.h"
#include "qxufutils/qxuf_hex.h"
#include "qxufutils/qxuf_string.h"

namespace {

// The service domain suffixes, each beginning with '.'.
constexpr const char* kServiceDomains[] = {QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_1,
                                           QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_2};

// One parameter value inside a query.
struct ParamValue {
  const char* text;
  uint32_t length;
};

// Returns true when the `length` bytes at `a` and `b` are equal without regard
// to ASCII case.
bool equalsNoCase(const char* a, const char* b, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (qxuf_toLowerAscii(static_cast<unsigned char>(a[i])) !=
        qxuf_toLowerAscii(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Finds the first parameter at or after byte `from` of `query` (`from` must be
// the start of a parameter) whose text begins with `name` ("url=", ...).
// Returns true with its value up to the next '&' or the end.
bool findParam(const char* query, uint32_t length, uint32_t from, const char* name,
               ParamValue* value) {
  const uint32_t nameLength = static_cast<uint32_t>(std::strlen(name));
  uint32_t start = from;
  while (start <= length) {
    const void* amp = std::memchr(query + start, '&', length - start);
    uint32_t end = amp != nullptr ? static_cast<uint32_t>(static_cast<const char*>(amp) - query)
                                  : length;
    if (end - start >= nameLength && std::memcmp(query + start, name, nameLength) == 0) {
      value->text = query + start + nameLength;
      value->length = end - start - nameLength;
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Returns true when another parameter named `name` follows the one whose value
// is `value` (the search starts at the parameter behind that value).
bool hasRepeat(const char* query, uint32_t length, const ParamValue& value, const char* name) {
  uint32_t next = static_cast<uint32_t>(value.text - query) + value.length + 1;
  ParamValue ignored;
  return next <= length && findParam(query, length, next, name, &ignored);
}

// Returns true when `value` reads completely as a decimal i64 (an optional
// sign, then digits) without overflow.
bool isDecimalI64(const ParamValue& value) {
  uint32_t i = 0;
  bool negative = false;
  if (value.length > 0 && (value.text[0] == '-' || value.text[0] == '+')) {
    negative = value.text[0] == '-';
    i = 1;
  }
  if (i == value.length) return false;
  // Accumulate the magnitude in unsigned; the negative range is one larger.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t magnitude = 0;
  for (; i < value.length; ++i) {
    unsigned char c = static_cast<unsigned char>(value.text[i]);
    if (!qxuf_isClass(c, QXUF_CC_DIGIT)) return false;
    uint64_t digit = c - '0';
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  return true;
}

// Returns true when `length` bytes at `text` are all ASCII letters or digits.
bool isAlnumRun(const char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (!qxuf_isClass(static_cast<unsigned char>(text[i]), QXUF_CC_ALNUM)) return false;
  }
  return true;
}

// The umid field: present, 36 bytes, no NUL, once.
bool checkUmid(const char* query, uint32_t length) {
  ParamValue umid;
  if (!findParam(query, length, 0, "umid=", &umid)) {
    QXUF_LOG(QXUF_LOG_INFO, "Can't find umid key in this URL.");
    return false;
  }
  if (umid.length != QXUF_CLICK_UMID_LENGTH) {
    QXUF_LOG(QXUF_LOG_INFO, "The length of umid is invalid.");
    return false;
  }
  if (std::memchr(umid.text, '\0', umid.length) != nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "There is a invalid character null terminator in UMID.");
    return false;
  }
  if (hasRepeat(query, length, umid, "umid=")) {
    QXUF_LOG(QXUF_LOG_INFO, "There is a duplicate umid key in this URL.");
    return false;
  }
  return true;
}

// The rct field: optional; when present a decimal i64, once.
bool checkRct(const char* query, uint32_t length) {
  ParamValue rct;
  if (!findParam(query, length, 0, "rct=", &rct)) {
    QXUF_LOG(QXUF_LOG_INFO, "Doesn't contain find rct field.");
    return true;
  }
  if (!isDecimalI64(rct)) {
    QXUF_LOG(QXUF_LOG_ERROR, "The content of rct is invalid.");
    return false;
  }
  if (hasRepeat(query, length, rct, "rct=")) {
    QXUF_LOG(QXUF_LOG_INFO, "There is a duplicate rct key in this URL.");
    return false;
  }
  return true;
}

// The auth field: 40 letters or digits, '-', 40 letters or digits, once.
bool checkAuth(const char* query, uint32_t length) {
  ParamValue auth;
  if (!findParam(query, length, 0, "auth=", &auth)) {
    QXUF_LOG(QXUF_LOG_INFO, "Can't find auth key in this URL.");
    return false;
  }
  if (auth.length != QXUF_CLICK_AUTH_LENGTH) {
    QXUF_LOG(QXUF_LOG_INFO, "The length of auth is invalid.");
    return false;
  }
  if (!isAlnumRun(auth.text, QXUF_CLICK_KEY_LENGTH) || auth.text[QXUF_CLICK_KEY_LENGTH] != '-' ||
      !isAlnumRun(auth.text + QXUF_CLICK_KEY_LENGTH + 1, QXUF_CLICK_KEY_LENGTH)) {
    QXUF_LOG(QXUF_LOG_INFO, "The content of auth is invalid.");
    return false;
  }
  if (hasRepeat(query, length, auth, "auth=")) {
    QXUF_LOG(QXUF_LOG_INFO, "There is a duplicate auth key in this URL.");
    return false;
  }
  return true;
}

// Returns true when the `length` bytes at `host` are a plain host name:
// ASCII letters, digits, '-' and '.' only. Any other byte ('#', '%', '@', ...)
// means that a browser may go elsewhere than the suffix says.
bool isPlainHostName(const char* host, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(host[i]);
    if (!qxuf_isClass(c, QXUF_CC_ALNUM) && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

bool _isServiceDomain(const char* host, uint32_t length) {
  if (host == nullptr || !isPlainHostName(host, length)) return false;
  for (const char* suffix : kServiceDomains) {
    uint32_t suffixLength = static_cast<uint32_t>(std::strlen(suffix));
    if (length > suffixLength &&
        equalsNoCase(host + length - suffixLength, suffix, suffixLength)) {
      return true;
    }
  }
  return false;
}

bool _packedUrlPathCheck(const char* query, uint32_t length) {
  if (query == nullptr || length == 0) {
    QXUF_LOG(QXUF_LOG_INFO, "Can't find umid key in this URL.");
    return false;
  }
  return checkUmid(query, length) && checkRct(query, length) && checkAuth(query, length);
}

uint32_t _findPackedUrlDoDecode(const char* query, uint32_t length, char* result,
                                uint32_t* resultSize) {
  if (resultSize == nullptr) return QXUF_CLICK_INVALID_ARGUMENT;
  ParamValue url;
  if (query == nullptr || length == 0 || !findParam(query, length, 0, "url=", &url)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't find url key in this URL.");
    return QXUF_CLICK_MALFORMED;
  }
  if (url.length == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The url value is empty, it's invalid.");
    return QXUF_CLICK_MALFORMED;
  }
  if (hasRepeat(query, length, url, "url=")) {
    QXUF_LOG(QXUF_LOG_ERROR, "There is a duplicate url key in this URL.");
    return QXUF_CLICK_MALFORMED;
  }

  // One pass that writes while the result has room and counts throughout, so
  // the caller learns the size needed without anything written past capacity.
  const uint32_t capacity = result != nullptr ? *resultSize : 0;
  uint32_t produced = 0;
  for (uint32_t i = 0; i < url.length; ++i) {
    unsigned char byte = static_cast<unsigned char>(url.text[i]);
    if (byte == '%' && url.length - i > 2 &&
        qxuf_isClass(static_cast<unsigned char>(url.text[i + 1]), QXUF_CC_XDIGIT) &&
        qxuf_isClass(static_cast<unsigned char>(url.text[i + 2]), QXUF_CC_XDIGIT)) {
      byte = static_cast<unsigned char>((_hexDigitValue(url.text[i + 1]) << 4) |
                                        _hexDigitValue(url.text[i + 2]));
      i += 2;
    }
    if (produced < capacity) result[produced] = static_cast<char>(byte);
    ++produced;
  }
  *resultSize = produced;
  return produced > capacity ? QXUF_CLICK_BUFFER_TOO_SMALL : QXUF_CLICK_OK;
}
