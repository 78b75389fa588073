// Host normalization: IPv6 literals, the registered-name byte loop, IPv4
// rewriting, private-address and single-label checks, punycode labels.
#include "qxufurl/qxuf_host.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_ip.h"
#include "qxufurl/qxuf_lower_case.h"
#include "qxufurl/qxuf_punycode.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_redact.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Bytes an input of length 0 is read to at most (it also ends at a NUL).
constexpr uint64_t kDefaultInputLength = 255;
// An escaped full stop: '%' and 8 more bytes.
constexpr uint64_t kEscapedStopLength = 9;
// Input bytes of one punycode label that are looked at: 63 code points of at
// most 4 bytes and one more, so that a longer label always fails to decode
// instead of being cut, and crafted input cannot make the scan long.
constexpr uint64_t kLabelScanLimit = QXUF_HOST_MAX_LABEL * 4 + 1;
// UTF-8 bytes of one punycode label: 63 code points of at most 4 bytes.
constexpr uint32_t kRawLabelSize = QXUF_HOST_MAX_LABEL * 4;
// Scratch for the canonical IPv6 text.
constexpr size_t kIPv6ScratchSize = 1024;

bool isLetter(unsigned char c) { return qxuf_isClass(c, QXUF_CC_UPPER | QXUF_CC_LOWER); }

// ASCII lower-casing inline: the byte loop runs it for every host byte.
bool isDigit(unsigned char c) { return qxuf_isClass(c, QXUF_CC_DIGIT); }

// Letters, digits and '-' (unless the mask makes it a delimiter) are the
// bytes of a label that need nothing but lower-casing. The table holds the
// lower-cased form of each such byte and 0 for any other byte, so that the
// label run tests and lower-cases a byte with one load.
struct LabelRunTable {
  char lower[256];
  constexpr explicit LabelRunTable(bool withDash) : lower() {
    for (int c = '0'; c <= '9'; ++c) lower[c] = static_cast<char>(c);
    for (int c = 'a'; c <= 'z'; ++c) lower[c] = lower[c - 'a' + 'A'] = static_cast<char>(c);
    if (withDash) lower[static_cast<unsigned char>('-')] = '-';
  }
};
constexpr LabelRunTable kLabelRun(true);
constexpr LabelRunTable kLabelRunWithoutDash(false);

// Returns the plain label bytes of `mask`, lower-cased (see LabelRunTable).
const char* plainLabelBytes(uint32_t mask) {
  return qxuf_isUrlDelimiter('-', mask) ? kLabelRunWithoutDash.lower : kLabelRun.lower;
}

// Letters, digits, '-', '.' and '_' pass the user-information rules untouched.
bool isPlainHostByte(unsigned char c) {
  return isLetter(c) || isDigit(c) || c == '-' || c == '.' || c == '_';
}

bool isSubDelimiter(unsigned char c) {
  return c == '$' || c == '&' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':';
}

// Returns whether `a` starts with `b` (`n` bytes), ASCII case ignored.
bool startsWithNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (qxuf_lowerAsciiByte(static_cast<unsigned char>(a[i])) != qxuf_lowerAsciiByte(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Returns whether `p` (a '%') opens the escape of the ideographic, halfwidth
// ideographic or fullwidth full stop.
bool isEscapedFullStop(const char* p, const char* end) {
  if (static_cast<uint64_t>(end - p) < kEscapedStopLength) return false;
  return startsWithNoCase(p + 1, "E3%80%82", 8) || startsWithNoCase(p + 1, "EF%BD%A1", 8) ||
         startsWithNoCase(p + 1, "EF%BC%8E", 8);
}

// Returns whether the digits at `p` are a port (1 to 5 digits, value in range)
// followed by '/', by "%2f" with a byte behind it, or by the end of the input.
bool isEscapedPort(const char* p, const char* end, uint32_t options) {
  uint32_t value = 0, digits = 0;
  for (; p < end && isDigit(static_cast<unsigned char>(*p)); ++p) {
    if (++digits > 5) return false;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
  }
  uint32_t lowest = (options & QXUF_URL_OPT_ALLOW_ZERO_PORT) ? 0 : 1;
  if (digits == 0 || value < lowest || value > 65535) return false;
  return p == end || *p == '/' || (end - p >= 4 && startsWithNoCase(p, "%2f", 3));
}

// What a '%' whose class is in the host mask means to the byte loop.
enum class HostPercent { kEndsHost, kDot, kPlain };

// Returns the meaning of the '%' at `p` (a delimiter of the mask): it ends the
// host unless QXUF_URL_OPT_ESCAPED_HOST_DELIMS is set and two bytes follow;
// then "%2f", "%5c" and "%3a" with a port end the host, "%2e" is a '.', and
// any other escape leaves the '%' a plain host byte.
HostPercent escapedHostDelimiter(const char* p, const char* end, uint32_t options) {
  if ((options & QXUF_URL_OPT_ESCAPED_HOST_DELIMS) == 0 || end - p <= 2)
    return HostPercent::kEndsHost;
  if (startsWithNoCase(p + 1, "2f", 2) || startsWithNoCase(p + 1, "5c", 2))
    return HostPercent::kEndsHost;
  if (startsWithNoCase(p + 1, "3a", 2) && isEscapedPort(p + 3, end, options))
    return HostPercent::kEndsHost;
  if (startsWithNoCase(p + 1, "2e", 2)) return HostPercent::kDot;
  return HostPercent::kPlain;
}

const char* const kTlds3[] = {"biz", "cat", "com", "cym", "edu", "gov", "geo",
                              "int", "mil", "net", "org", "pro", "tel"};
const char* const kTlds4[] = {"aero", "asia", "coop", "info", "jobs", "mobi", "name", "post"};
const char* const kTlds6[] = {"museum", "travel"};

template <size_t N>
bool inList(const char* const (&list)[N], const char* host, size_t length) {
  for (const char* tld : list)
    if (startsWithNoCase(host, tld, length)) return true;
  return false;
}

// Returns whether the single-label `host` is one of the known top-level domains.
bool isKnownTld(const char* host, size_t length) {
  if (length == 3) return inList(kTlds3, host, length);
  if (length == 4) return inList(kTlds4, host, length);
  if (length == 6) return inList(kTlds6, host, length);
  return false;
}

// Returns where the punycode label that continues at `p` ends: where the byte
// loop would end the label or the host (a delimiter of `mask` other than a '%'
// that `options` leave a plain byte, '.', "%2e" under those options, an
// escaped full stop, the end), at '@', at the scan limit from `p`, and
// (`strict`, under the user-information rules) at any ASCII byte those rules
// would examine, so that user information is never hidden inside a label.
const char* punycodeLabelEnd(const char* p, const char* end, uint32_t mask, uint32_t options,
                             bool strict) {
  const char* const limit =
      static_cast<uint64_t>(end - p) > kLabelScanLimit ? p + kLabelScanLimit : end;
  for (; p < limit; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '.' || c == '@') break;
    if (c == '%' && isEscapedFullStop(p, end)) break;
    if (qxuf_isUrlDelimiter(c, mask) &&
        (c != '%' || escapedHostDelimiter(p, end, options) != HostPercent::kPlain))
      break;
    if (strict && c < 0x80 && !isPlainHostByte(c)) break;
  }
  return p;
}

// Writes the lower case of the `count` code points at `points` into `lower`
// (room for QXUF_HOST_MAX_LABEL). Returns QXUF_PUNY_OK with *lowerCount, or
// QXUF_PUNY_ERR_SPACE when the lower case takes more code points than a label
// holds (such a label could never be encoded in 63 bytes).
int32_t lowerCaseLabel(const uint32_t* points, uint32_t count, uint32_t* lower, uint32_t* lowerCount) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t mapped[QXUF_LOWER_CASE_MAX];
    const uint32_t n = qxuf_lowerCaseCodePoint(points[i], mapped);
    if (n > QXUF_HOST_MAX_LABEL - used) return QXUF_PUNY_ERR_SPACE;
    for (uint32_t k = 0; k < n; ++k) lower[used++] = mapped[k];
  }
  *lowerCount = used;
  return QXUF_PUNY_OK;
}

// Encodes one label, `length` bytes of UTF-8 at `label`, into `output`
// (`room` bytes, at most 63 used). Its letters are lower-cased first, ASCII
// or not, so that one host gives one key whatever the case of its letters.
// Returns 0 with *written, or -1014 when decoding or encoding fails.
int32_t encodeLabel(const char* label, uint32_t length, char* output, uint64_t room,
                    uint64_t* written) {
  uint32_t points[QXUF_HOST_MAX_LABEL];
  uint32_t count = QXUF_HOST_MAX_LABEL;
  int32_t result = UTF8toUnicodePoint(label, length, points, &count);
  if (result != QXUF_PUNY_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "convert utf8 to unicode point failed! ErrCode: %d", result);
    return QXUF_URL_ERR_MALFORMED;
  }
  // An overlong form of an ASCII byte (C0 AF for '/', C0 80 for NUL) would put
  // that byte into the host past the delimiter and user-information rules:
  // every code point below 0x80 must come from an ASCII byte of the label.
  uint32_t asciiBytes = 0, asciiPoints = 0;
  for (uint32_t i = 0; i < length; ++i) asciiBytes += static_cast<unsigned char>(label[i]) < 0x80;
  for (uint32_t i = 0; i < count; ++i) asciiPoints += points[i] < 0x80;
  if (asciiPoints != asciiBytes) {
    QXUF_LOG(QXUF_LOG_ERROR, "incorrect unicode string %.*s", static_cast<int>(length), label);
    return QXUF_URL_ERR_MALFORMED;
  }
  // Folded after that check: a lower case may be ASCII (the Kelvin sign's "k").
  uint32_t lower[QXUF_HOST_MAX_LABEL];
  uint32_t lowerCount = 0;
  result = lowerCaseLabel(points, count, lower, &lowerCount);
  if (result != QXUF_PUNY_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "convert utf8 to unicode point failed! ErrCode: %d", result);
    return QXUF_URL_ERR_MALFORMED;
  }
  uint32_t size = static_cast<uint32_t>(room < QXUF_HOST_MAX_LABEL ? room : QXUF_HOST_MAX_LABEL);
  result = qx_uf_encodePunyCode(lower, static_cast<int32_t>(lowerCount), output, &size);
  if (result != QXUF_PUNY_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "encode puny code failed! ErrCode: %d", result);
    return QXUF_URL_ERR_MALFORMED;
  }
  *written = size;
  return QXUF_URL_OK;
}

// Writes the canonical "[...]" form of the IPv6 literal at `input`.
int32_t normalizeIPv6Host(const char* input, uint64_t inputLength, char* output,
                          uint64_t outputSize, uint32_t options, uint64_t* consumed,
                          uint64_t* hostLength) {
  const void* close = inputLength > 0 ? std::memchr(input, ']', inputLength) : nullptr;
  const int shown = static_cast<int>(inputLength < kDefaultInputLength ? inputLength : kDefaultInputLength);
  if (close == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "The IPv6 host '%.*s' has no closing ']'", shown, input);
    return QXUF_URL_ERR_MALFORMED;
  }
  const uint64_t closeAt = static_cast<uint64_t>(static_cast<const char*>(close) - input);
  uint8_t address[16];
  if (!qxuf_convertIPv6Addr(input + 1, closeAt - 1, address, sizeof address)) {
    QXUF_LOG(QXUF_LOG_INFO, "(%d) '%.*s' is not a valid IPv6 format", static_cast<int>(closeAt - 1),
             static_cast<int>(closeAt - 1), input + 1);
    return QXUF_URL_ERR_MALFORMED;
  }
  if ((options & QXUF_URL_OPT_ALLOW_PRIVATE_IP) == 0 && qxuf_isPrivateIPv6(address)) {
    QXUF_LOG(QXUF_LOG_WARN, "The host (%.*s) belongs to a private network.",
             static_cast<int>(closeAt + 1), input);
    return QXUF_URL_ERR_PRIVATE_HOST;
  }
  char text[kIPv6ScratchSize];
  if (qxuf_IPv6ToString(address, 0, text, sizeof text) == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Convert IPv6 to string format, shouldn't happen!");
    return QXUF_URL_ERR_ARGUMENT;
  }
  const size_t textLength = strlen(text);
  const int32_t written = static_cast<int32_t>(textLength + 2);
  if (static_cast<uint64_t>(written) >= outputSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "Buffer too small: required length=%d, buffer size=%u", written + 1,
             static_cast<unsigned>(outputSize));
    return QXUF_URL_ERR_TOO_LONG;
  }
  output[0] = '[';
  std::memcpy(output + 1, text, textLength);
  output[textLength + 1] = ']';
  output[textLength + 2] = '\0';
  *consumed = closeAt + 1;
  *hostLength = static_cast<uint64_t>(written);
  return QXUF_URL_OK;
}

// What the leading-"www." test did with a byte.
enum class WwwStep { kPass, kHeld, kTrimmed };

// The byte loop over a registered name or IPv4 text.
class HostReader {
 public:
  HostReader(const char* input, const char* end, char* output, uint64_t outputSize,
             uint32_t options, uint32_t mask)
      : input_(input), end_(end), output_(output),
        outEnd_(output + (outputSize < QXUF_HOST_MAX_LENGTH ? outputSize : QXUF_HOST_MAX_LENGTH)),
        outputSize_(outputSize), options_(options), mask_(mask), cursor_(output) {
    trimPending_ = (options & QXUF_URL_OPT_USERINFO_TRIM) != 0;
    atSeen_ = (options & QXUF_URL_OPT_USERINFO_ERROR) != 0;
    restart(input);
  }

  // Runs the loop and the checks after it; an IPv4 host is reported in
  // `facts`. Returns 0 or a negative code.
  int32_t run(uint64_t* consumed, uint64_t* hostLength, QXUF_HOST_FACTS* facts);

 private:
  int32_t readBytes();
  const char* copyPlainRun(const char* p);
  const char* quickWwwTest(const char* p);
  int32_t userInformation(unsigned char c, const char* next, bool* skip);
  int32_t wwwTest(unsigned char c, const char* next, WwwStep* step);
  // Whether the host would open at `p` with '[', which reads as the start of
  // an IPv6 literal: the "www." in front of it stays, so that the written
  // host reads the same when it is normalized again.
  bool opensLiteral(const char* p) const { return p < end_ && *p == '['; }
  int32_t flushHeld();
  int32_t put(unsigned char c, const char* next);
  int32_t labelTooLong();
  int32_t punycodeLabel();
  int32_t finish(uint64_t* hostLength, QXUF_HOST_FACTS* facts);
  int32_t rewriteIPv4(const uint8_t address[4], uint64_t* hostLength);
  void restart(const char* labelInput);
  int32_t fail(int32_t code) {
    consumed_ = static_cast<uint64_t>(at_ - input_);
    return code;
  }
  // The host input as it may be logged: at most 255 bytes, user information hidden.
  QXUF_LOG_URL shownInput(char* buffer, size_t size) const {
    return qxuf_logSafeUrl(input_, static_cast<uint64_t>(end_ - input_ < 255 ? end_ - input_ : 255),
                           buffer, size);
  }
  int32_t tooLong();
  size_t written() const { return static_cast<size_t>(cursor_ - output_); }

  const char* const input_;
  const char* const end_;
  char* const output_;
  char* const outEnd_;
  const uint64_t outputSize_;
  const uint32_t options_;
  const uint32_t mask_;
  char* cursor_;
  const char* at_ = nullptr;  // first input byte of the byte in hand
  uint64_t consumed_ = 0;
  uint32_t labelUsed_ = 0;    // bytes in the current label
  uint32_t dots_ = 0;         // '.' written since the host (re)started
  const char* labelIn_ = nullptr;  // current label's first input byte
  char* labelOut_ = nullptr;       // current label's first output byte
  bool trimPending_;
  bool atSeen_;
  bool wwwArmed_ = false;
  uint32_t wwwHeld_ = 0;      // 'w' bytes held back (also the bytes the test looked at)
};

// Refuses a host longer than the room, with the position of the byte in hand.
int32_t HostReader::tooLong() {
  char buffer[QXUF_LOG_URL_SIZE];
  QXUF_LOG_URL shown = shownInput(buffer, sizeof buffer);
  QXUF_LOG(QXUF_LOG_WARN, "The host part of RAW url '%.*s'(%zu) is larger than %zu!", shown.length,
           shown.text, static_cast<size_t>(end_ - input_), static_cast<size_t>(outEnd_ - output_));
  return fail(QXUF_URL_ERR_TOO_LONG);
}

// Starts the host (again): empty output, fresh label, "www." test re-armed.
void HostReader::restart(const char* labelInput) {
  cursor_ = output_;
  labelUsed_ = 0;
  dots_ = 0;
  labelIn_ = labelInput;
  labelOut_ = output_;
  wwwArmed_ = (options_ & QXUF_URL_OPT_KEEP_WWW) == 0;
  wwwHeld_ = 0;
}

int32_t HostReader::run(uint64_t* consumed, uint64_t* hostLength, QXUF_HOST_FACTS* facts) {
  int32_t result = readBytes();
  if (result == QXUF_URL_OK) result = finish(hostLength, facts);
  *consumed = consumed_;
  return result;
}

int32_t HostReader::readBytes() {
  const char* p = input_;
  while (p < end_) {
    if (wwwArmed_ && wwwHeld_ == 0) p = quickWwwTest(p);
    if (!wwwArmed_) {
      p = copyPlainRun(p);
      if (p == end_) break;
    }
    at_ = p;
    unsigned char c = static_cast<unsigned char>(*p);
    uint64_t width = 1;
    if (c == '%' && isEscapedFullStop(p, end_)) {
      // The escape is a '.' from here on: a mask that holds '.' ends the host at it.
      if (qxuf_isUrlDelimiter('.', mask_)) break;
      c = '.';
      width = kEscapedStopLength;
    } else if (qxuf_isUrlDelimiter(c, mask_)) {
      if (c != '%') break;
      const HostPercent role = escapedHostDelimiter(p, end_, options_);
      if (role == HostPercent::kEndsHost) break;
      if (role == HostPercent::kDot) {
        c = '.';
        width = 3;
      }
    }
    const char* next = p + width;
    if (cursor_ == outEnd_) return tooLong();
    if ((options_ & QXUF_URL_OPT_PUNYCODE) && c >= 0x80) {
      int32_t result = punycodeLabel();
      if (result) return result;
      p = at_;  // punycodeLabel leaves at_ on the byte behind the label
      continue;
    }
    p = next;
    if ((options_ & QXUF_URL_OPT_USERINFO) && !isPlainHostByte(c)) {
      bool skip = false;
      int32_t result = userInformation(c, next, &skip);
      if (result) return result;
      if (skip) continue;
    }
    WwwStep step = WwwStep::kPass;
    int32_t result = wwwTest(c, next, &step);
    if (result) return result;
    if (step != WwwStep::kPass) continue;
    result = put(c, next);
    if (result) return result;
  }
  at_ = p;
  consumed_ = static_cast<uint64_t>(p - input_);
  return QXUF_URL_OK;
}

// Copies what needs no rule but lower-casing: letters, digits and '-' within
// the label limit, and the '.' that opens the next label, as put() would.
// Requires the "www." test to be over. Returns where the run stops.
const char* HostReader::copyPlainRun(const char* p) {
  const bool dotEnds = qxuf_isUrlDelimiter('.', mask_);
  const char* const lower = plainLabelBytes(mask_);
  for (;;) {
    char* out = cursor_;
    const uint64_t labelRoom = QXUF_HOST_MAX_LABEL - labelUsed_;
    uint64_t limit = static_cast<uint64_t>(outEnd_ - out);
    if (labelRoom < limit) limit = labelRoom;
    if (static_cast<uint64_t>(end_ - p) < limit) limit = static_cast<uint64_t>(end_ - p);
    const char* stop = p + limit;
    for (; p < stop; ++p) {
      const char c = lower[static_cast<unsigned char>(*p)];
      if (c == 0) break;
      *out++ = c;
    }
    labelUsed_ += static_cast<uint32_t>(out - cursor_);
    cursor_ = out;
    if (p == end_ || *p != '.' || dotEnds || cursor_ == outEnd_) return p;
    ++dots_;
    labelUsed_ = 0;
    *cursor_++ = '.';
    labelIn_ = ++p;
    labelOut_ = cursor_;
  }
}

// The leading-"www." test in one step for its two common outcomes: a plain
// "www." is trimmed, and a first letter, digit or '-' other than 'w' ends the
// test (the byte itself is then copied as usual). Every other case, escaped
// full stops and held bytes at the output's end included, is left to wwwTest
// byte by byte. Requires no byte held. Returns where reading goes on.
const char* HostReader::quickWwwTest(const char* p) {
  const unsigned char c = static_cast<unsigned char>(*p);
  if (c != 'w' && c != 'W') {
    if (plainLabelBytes(mask_)[c] != 0) wwwArmed_ = false;
    return p;
  }
  if (end_ - p < 4 || (p[1] | 0x20) != 'w' || (p[2] | 0x20) != 'w' || p[3] != '.' ||
      qxuf_isUrlDelimiter('.', mask_) || cursor_ == outEnd_ || opensLiteral(p + 4))
    return p;
  wwwArmed_ = false;
  labelIn_ = p + 4;
  labelOut_ = cursor_;
  QXUF_LOG(QXUF_LOG_DEBUG, "Found \"www.\" at the beginning of the hostname. Trim it");
  return p + 4;
}

// The user-information rules for a byte that is not a letter, digit, '-', '.'
// or '_'. Sets *skip when the byte is consumed without being written.
int32_t HostReader::userInformation(unsigned char c, const char* next, bool* skip) {
  if (c == '@' && trimPending_) {
    trimPending_ = false;
    atSeen_ = true;
    restart(next);
    *skip = true;
    return QXUF_URL_OK;
  }
  bool allowed = false;
  if (c == '@' && !atSeen_) {
    atSeen_ = true;
    allowed = true;
  } else if (isSubDelimiter(c) && trimPending_) {
    *skip = true;
    return QXUF_URL_OK;
  } else if (isSubDelimiter(c) && !atSeen_) {
    allowed = true;
  }
  if (allowed) return QXUF_URL_OK;
  char buffer[QXUF_LOG_URL_SIZE];
  QXUF_LOG_URL shown = shownInput(buffer, sizeof buffer);
  QXUF_LOG(QXUF_LOG_ERROR, "An error encoding is found based on host at position %d of '%.*s' (%zu)!",
           static_cast<int>(at_ - input_ + 1), shown.length, shown.text,
           static_cast<size_t>(end_ - input_));
  return fail(QXUF_URL_ERR_MALFORMED);
}

// The leading-"www." test over the first four bytes of the host.
int32_t HostReader::wwwTest(unsigned char c, const char* next, WwwStep* step) {
  if (!wwwArmed_) return QXUF_URL_OK;
  if (wwwHeld_ < 3 && (c == 'w' || c == 'W')) {
    ++wwwHeld_;
    *step = WwwStep::kHeld;
    return QXUF_URL_OK;
  }
  wwwArmed_ = false;
  if (wwwHeld_ == 3 && c == '.' && !opensLiteral(next)) {
    wwwHeld_ = 0;
    labelIn_ = next;
    labelOut_ = cursor_;
    QXUF_LOG(QXUF_LOG_DEBUG, "Found \"www.\" at the beginning of the hostname. Trim it");
    *step = WwwStep::kTrimmed;
    return QXUF_URL_OK;
  }
  return flushHeld();
}

// Writes the held 'w' bytes as ordinary bytes.
int32_t HostReader::flushHeld() {
  for (; wwwHeld_ > 0; --wwwHeld_) {
    int32_t result = put('w', nullptr);
    if (result) return result;
  }
  return QXUF_URL_OK;
}

// Writes one ordinary byte: '.' opens a new label; any other byte counts
// toward the label limit and is lower-cased. `next` is the input behind it.
int32_t HostReader::put(unsigned char c, const char* next) {
  if (cursor_ == outEnd_) return tooLong();
  if (c == '.') {
    ++dots_;
    labelUsed_ = 0;
    *cursor_++ = '.';
    labelIn_ = next;
    labelOut_ = cursor_;
    return QXUF_URL_OK;
  }
  if (labelUsed_ == QXUF_HOST_MAX_LABEL) return labelTooLong();
  ++labelUsed_;
  if (c == '@') {
    labelIn_ = next;
    labelOut_ = cursor_ + 1;
  }
  *cursor_++ = static_cast<char>(qxuf_lowerAsciiByte(c));
  return QXUF_URL_OK;
}

// Refuses the label in hand for passing 63 bytes; consumed tells where.
int32_t HostReader::labelTooLong() {
  char buffer[QXUF_LOG_URL_SIZE];
  QXUF_LOG_URL shown = shownInput(buffer, sizeof buffer);
  QXUF_LOG(QXUF_LOG_WARN, "The level length of host '%.*s' (%zu) is larger than %lu!", shown.length,
           shown.text, static_cast<size_t>(end_ - input_), static_cast<unsigned long>(QXUF_HOST_MAX_LABEL));
  return fail(QXUF_URL_ERR_LABEL_LENGTH);
}

// Replaces the current label with its punycode form. The label is what it has
// written so far (held 'w' bytes included) and the input from the byte in hand
// to the label's end; reading goes on behind the label (left in at_). Under
// the user-information rules a sub-delimiter inside the label is kept or
// dropped here as those rules say, so that the label is encoded once and whole.
int32_t HostReader::punycodeLabel() {
  char label[kRawLabelSize];
  uint32_t length = 0;
  auto append = [&](const char* bytes, uint64_t n) {
    if (n > kRawLabelSize - length) return false;
    std::memcpy(label + length, bytes, n);
    length += static_cast<uint32_t>(n);
    return true;
  };
  bool fits = append(labelOut_, static_cast<uint64_t>(cursor_ - labelOut_));
  for (; wwwHeld_ > 0; --wwwHeld_) fits = fits && append("w", 1);
  wwwArmed_ = false;
  const bool strict = (options_ & QXUF_URL_OPT_USERINFO) != 0;
  const char* labelEnd = at_;
  for (const char* p = at_; fits;) {
    labelEnd = punycodeLabelEnd(p, end_, mask_, options_, strict);
    fits = append(p, static_cast<uint64_t>(labelEnd - p));
    if (!strict || labelEnd == end_) break;
    const unsigned char c = static_cast<unsigned char>(*labelEnd);
    // Other bytes end the label; a sub-delimiter that the rules refuse is
    // refused by them at its own position.
    if (!isSubDelimiter(c) || qxuf_isUrlDelimiter(c, mask_) || (atSeen_ && !trimPending_)) break;
    if (!trimPending_) fits = fits && append(labelEnd, 1);
    p = labelEnd + 1;
    labelEnd = p;
  }
  uint64_t room = static_cast<uint64_t>(outEnd_ - labelOut_);
  uint64_t written = 0;
  // More than 63 code points never fit: 4 bytes each at most.
  int32_t result = fits && room > 4 ? encodeLabel(label, length, labelOut_, room, &written)
                                    : QXUF_URL_ERR_MALFORMED;
  // The encoding gathers the label's ASCII bytes in front of the rest, where
  // they can join into an escaped full stop or delimiter ("%ef%b" U+0435
  // "d%a1" gives "xn--...%ef%bd%a1..."): such a label would read as another
  // host when the written text is normalized again, so it is refused.
  const char* const encodedEnd = labelOut_ + written;
  if (result == QXUF_URL_OK &&
      punycodeLabelEnd(labelOut_, encodedEnd, mask_, options_, false) != encodedEnd) {
    QXUF_LOG(QXUF_LOG_ERROR, "puny code label '%.*s' holds an escaped delimiter", static_cast<int>(written),
             labelOut_);
    result = QXUF_URL_ERR_MALFORMED;
  }
  if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "puny code encoding failed from label=%.*s, length=%d",
             static_cast<int>(labelEnd - labelIn_), labelIn_, static_cast<int>(labelEnd - labelIn_));
    return fail(QXUF_URL_ERR_MALFORMED);
  }
  // The encoded bytes replace what this part of the label had written; a part
  // that began behind an '@' keeps the bytes before it in the label's count,
  // and the label with this part must still fit in 63 bytes. A label at the
  // limit refuses its next byte.
  const uint32_t replaced = static_cast<uint32_t>(cursor_ - labelOut_);
  const uint32_t used = (labelUsed_ > replaced ? labelUsed_ - replaced : 0) +
                        static_cast<uint32_t>(written);
  if (used > QXUF_HOST_MAX_LABEL) return labelTooLong();
  labelUsed_ = used;
  cursor_ = labelOut_ + written;
  at_ = labelEnd;
  return QXUF_URL_OK;
}

// The checks after the last byte of the host.
int32_t HostReader::finish(uint64_t* hostLength, QXUF_HOST_FACTS* facts) {
  int32_t result = flushHeld();
  if (result) return result;
  if (written() >= 2 && cursor_[-1] == '.') --cursor_;
  if (written() == 0) {
    QXUF_LOG(QXUF_LOG_WARN, "The normalized host is empty string!");
    return QXUF_URL_ERR_MALFORMED;
  }
  const int shown = static_cast<int>(written());
  if ((options_ & QXUF_URL_OPT_ALLOW_EDGE_DOTS) == 0 && (output_[0] == '.' || cursor_[-1] == '.')) {
    QXUF_LOG(QXUF_LOG_WARN,
             "The normalized host format '%.*s' (%zu) is invalid! '.' cannot be the first or last "
             "character!",
             shown, output_, written());
    return QXUF_URL_ERR_MALFORMED;
  }
  uint8_t address[4];
  if (_convertIPv4AddrImpl(output_, written(), address, sizeof address)) {
    if ((options_ & QXUF_URL_OPT_ALLOW_PRIVATE_IP) == 0 && _isPrivateIPv4(address)) {
      QXUF_LOG(QXUF_LOG_WARN, "The host (%.*s) belongs to a private network.", shown, output_);
      return QXUF_URL_ERR_PRIVATE_HOST;
    }
    result = rewriteIPv4(address, hostLength);
    if (result == QXUF_URL_OK) {
      facts->isIPv4 = true;
      std::memcpy(facts->ipv4, address, sizeof address);
    }
    return result;
  }
  if (dots_ == 0 && (options_ & QXUF_URL_OPT_SHORT_HOST_TLD) && !isKnownTld(output_, written())) {
    QXUF_LOG(QXUF_LOG_WARN,
             "The normalized host format '%.*s' (%zu) is short hostname and not TLD format!", shown,
             output_, written());
    return QXUF_URL_ERR_SHORT_HOST;
  }
  *hostLength = written();
  return QXUF_URL_OK;
}

// Writes the IPv4 host in its canonical dotted form, terminated.
int32_t HostReader::rewriteIPv4(const uint8_t address[4], uint64_t* hostLength) {
  char text[16];
  uint64_t length = qxuf_IPv4ToString(address, 0, text, sizeof text);
  if (length == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Convert IPv4 to string format, shouldn't happen!");
    return QXUF_URL_ERR_ARGUMENT;
  }
  if (length >= outputSize_) {
    QXUF_LOG(QXUF_LOG_ERROR, "Buffer too small: required length=%d, buffer size=%u",
             static_cast<int>(length + 1), static_cast<unsigned>(outputSize_));
    return QXUF_URL_ERR_TOO_LONG;
  }
  std::memcpy(output_, text, length + 1);
  *hostLength = length;
  return QXUF_URL_OK;
}

}  // namespace

int32_t normalizeHost(const char* input, uint64_t inputLength, char* output, uint64_t outputSize,
                      uint32_t options, uint32_t delimiterMask, uint64_t* consumed,
                      uint64_t* hostLength, QXUF_HOST_FACTS* facts) {
  uint64_t ignoredConsumed = 0, ignoredLength = 0;
  QXUF_HOST_FACTS ignoredFacts;
  if (consumed == nullptr) consumed = &ignoredConsumed;
  if (hostLength == nullptr) hostLength = &ignoredLength;
  if (facts == nullptr) facts = &ignoredFacts;
  *consumed = 0;
  *hostLength = 0;
  *facts = QXUF_HOST_FACTS{};
  if (input == nullptr || output == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return QXUF_URL_ERR_ARGUMENT;
  }
  if ((options & QXUF_URL_OPT_USERINFO_TRIM) && (options & QXUF_URL_OPT_USERINFO_ERROR)) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "OptionID is invalid! QXUF_URL_OPT_USERINFO_ERROR and QXUF_URL_OPT_USERINFO_TRIM "
             "cannot be used at the same time!");
    return QXUF_URL_ERR_INVALID;
  }
  if (input[0] == '[')
    return normalizeIPv6Host(input, inputLength, output, outputSize, options, consumed, hostLength);
  // Without a length the host is NUL-terminated: nothing beyond its NUL is read.
  if (inputLength == 0) inputLength = strnlen(input, kDefaultInputLength);
  HostReader reader(input, input + inputLength, output, outputSize, options, delimiterMask);
  return reader.run(consumed, hostLength, facts);
}

int32_t encodePunyCode(const char* labelInput, uint64_t inputLength, char* output, uint64_t room,
                       uint32_t delimiterMask, uint64_t* consumed, uint64_t* written) {
  if (room <= 4) {
    QXUF_LOG(QXUF_LOG_ERROR, "normalized host buffer is not enough for puny code encoding");
    return QXUF_URL_ERR_TOO_LONG;
  }
  if (consumed == nullptr || written == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "The puiRawLabelLen and puiNorHostLen can't be NULL");
    return QXUF_URL_ERR_INVALID;
  }
  *consumed = 0;
  *written = 0;
  if (labelInput == nullptr || output == nullptr) return QXUF_URL_ERR_MALFORMED;
  if (inputLength == 0) inputLength = strnlen(labelInput, kDefaultInputLength);
  const char* labelEnd =
      punycodeLabelEnd(labelInput, labelInput + inputLength, delimiterMask, 0, false);
  int32_t result = encodeLabel(labelInput, static_cast<uint32_t>(labelEnd - labelInput), output,
                               room, written);
  if (result) return result;
  *consumed = static_cast<uint64_t>(labelEnd - labelInput);
  return QXUF_URL_OK;
}
