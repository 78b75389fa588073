// Path normalization: escapes, case, '\', "." and ".." segments, slash runs.
#include "qxufurl/qxuf_path.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_record.h"
#include "qxufutils/qxuf_string.h"

namespace {

constexpr size_t kNoRun = ~size_t{0};

// Bytes that QXUF_URL_OPT_PERCENT_ENCODE leaves as they stand.
struct SafeTable {
  bool safe[256];
  constexpr SafeTable() : safe() {
    for (int c = 'a'; c <= 'z'; ++c) safe[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) safe[c] = true;
    for (int c = '0'; c <= '9'; ++c) safe[c] = true;
    for (const char* p = "$&+,-./:;=?@_\\"; *p != '\0'; ++p) safe[static_cast<unsigned char>(*p)] = true;
  }
};
constexpr SafeTable kSafe;

bool isSafePathByte(unsigned char c) { return kSafe.safe[c]; }

// ASCII lower-casing by table: the plain run does it for every path byte.
struct LowerTable {
  unsigned char lower[256];
  constexpr LowerTable() : lower() {
    for (int c = 0; c < 256; ++c) lower[c] = qxuf_lowerAsciiByte(static_cast<unsigned char>(c));
  }
};
constexpr LowerTable kLower;

// Returns the index of the last '/' in [0, end) of `text`, or kNoRun.
size_t lastSlash(const char* text, size_t end) {
  const void* found = end > 0 ? memrchr(text, '/', end) : nullptr;
  return found ? static_cast<size_t>(static_cast<const char*>(found) - text) : kNoRun;
}

class PathReader {
 public:
  PathReader(const char* input, uint64_t length, char* output, uint64_t room, uint32_t options,
             uint32_t mask)
      : in_(input), length_(length), out_(output), room_(room), options_(options), mask_(mask) {}

  // Reads the whole path. Returns 0 or a negative code.
  int32_t run(uint64_t* consumed, uint64_t* pathLength);

 private:
  bool has(uint32_t option) const { return (options_ & option) != 0; }
  int32_t readUntilEnd();
  void copyPlainRun(uint32_t special);
  template <bool kKeepCase, bool kEncode>
  void copyPlainRunAs(uint32_t special);
  int32_t readEscape(bool* done);
  int32_t putBytes(const char* bytes, size_t count);
  int32_t putEncoded(unsigned char c);
  int32_t putPlain(unsigned char b);
  void closeSegment();
  void squeezeRuns();
  int shownLength() const { return static_cast<int>(length_ < 4096 ? length_ : 4096); }

  const char* const in_;
  const uint64_t length_;
  char* const out_;
  const uint64_t room_;
  const uint32_t options_;
  const uint32_t mask_;
  uint64_t read_ = 0;       // index of the next input byte
  size_t written_ = 0;      // bytes in the output
  size_t firstRun_ = kNoRun;  // first '/' that another '/' follows
  bool cut_ = false;        // the output filled up before the path ended
  uint64_t faultAt_ = 0;    // consumed value of a refusal
};

int32_t PathReader::run(uint64_t* consumed, uint64_t* pathLength) {
  for (;;) {
    int32_t result = readUntilEnd();
    if (result) {
      *consumed = faultAt_;
      return result;
    }
    if (written_ == 0) {
      QXUF_LOG(QXUF_LOG_WARN, "The normalized path format '%.*s' (%zu) is invalid!",
               static_cast<int>(read_), in_, static_cast<size_t>(read_));
      *consumed = read_ > 0 ? read_ - 1 : 0;
      return QXUF_URL_ERR_MALFORMED;
    }
    squeezeRuns();
    if (!cut_) break;
    if (written_ >= room_) {
      QXUF_LOG(QXUF_LOG_WARN, "The path part of RAW url '%.*s'(%zu) is larger than %zu!",
               shownLength(), in_, static_cast<size_t>(length_), static_cast<size_t>(room_));
      *consumed = read_ - 1;
      return QXUF_URL_ERR_TOO_LONG;
    }
    // The squeeze made room: the byte that did not fit is read again.
    cut_ = false;
    --read_;
  }
  *consumed = read_;
  *pathLength = written_;
  return QXUF_URL_OK;
}

int32_t PathReader::readUntilEnd() {
  const bool strict = has(QXUF_URL_OPT_STRICT_PORT_END);
  // Bytes that the plain run does not copy as they stand: delimiters of the
  // mask and bytes with a rule of their own.
  const uint32_t special = mask_ | QXUF_UCC_HASH | QXUF_UCC_PERCENT | QXUF_UCC_SLASH | QXUF_UCC_BACKSLASH;
  while (read_ < length_) {
    if (written_ > 0) copyPlainRun(special);
    if (read_ == length_) break;
    unsigned char c = static_cast<unsigned char>(in_[read_]);
    // A path that begins with its query (or kept fragment) gets "/" as path;
    // the byte is then read again and ends the path.
    if (read_ == 0 && written_ == 0 && written_ < room_ && !strict &&
        (c == '?' || (c == '#' && has(QXUF_URL_OPT_KEEP_FRAGMENT)))) {
      out_[written_++] = '/';
      continue;
    }
    if (qxuf_isUrlDelimiter(c, mask_)) return QXUF_URL_OK;
    if (c == '#' && !has(QXUF_URL_OPT_HASH_IN_PATH)) {
      if (read_ + 1 >= length_ || in_[read_ + 1] != '!') return QXUF_URL_OK;
      int32_t result = putBytes("#!", 2);
      if (result) return result;
      read_ += 2;
      continue;
    }
    if (written_ == room_) {
      ++read_;
      cut_ = true;
      return QXUF_URL_OK;
    }
    int32_t result = QXUF_URL_OK;
    if (c == '%') {
      bool done = false;
      result = readEscape(&done);
      if (result) return result;
      if (done) continue;
    } else if (has(QXUF_URL_OPT_PERCENT_ENCODE) && !isSafePathByte(c)) {
      result = putEncoded(c);
      ++read_;
      if (result) return result;
      continue;
    }
    // An ordinary byte, or a '%' that stands for itself.
    result = putPlain(has(QXUF_URL_OPT_KEEP_PATH_CASE) ? c : qxuf_lowerAsciiByte(c));
    ++read_;
    if (result) return result;
  }
  return QXUF_URL_OK;
}

// Copies the run at read_ that needs no rule of its own: plain bytes
// (lower-cased unless the case is kept) and '/' or '\' that are no delimiter
// and close a segment, as putPlain would. Requires written_ > 0 (the first-byte
// rule is behind). Stops at any other byte, at the end or when the room is used.
void PathReader::copyPlainRun(uint32_t special) {
  // One loop per case and encoding setting keeps both tests out of the loop.
  const bool keepCase = has(QXUF_URL_OPT_KEEP_PATH_CASE);
  if (has(QXUF_URL_OPT_PERCENT_ENCODE)) {
    if (keepCase) copyPlainRunAs<true, true>(special);
    else copyPlainRunAs<false, true>(special);
  } else {
    if (keepCase) copyPlainRunAs<true, false>(special);
    else copyPlainRunAs<false, false>(special);
  }
}

template <bool kKeepCase, bool kEncode>
void PathReader::copyPlainRunAs(uint32_t special) {
  constexpr uint32_t kSlashes = QXUF_UCC_SLASH | QXUF_UCC_BACKSLASH;
  // Local copies: the byte stores could alias the members and force reloads.
  const char* const in = in_;
  char* const out = out_;
  size_t w = written_;
  uint64_t r = read_;
  // Every input byte writes at most one output byte (a closed "." or ".."
  // segment writes fewer), so w stays below room_ while r < stop.
  const uint64_t stop = r + (room_ - w < length_ - r ? room_ - w : length_ - r);
  for (; r < stop; ++r) {
    const unsigned char c = static_cast<unsigned char>(in[r]);
    const uint32_t byteClass = qxuf_urlCharClass[c];
    if ((byteClass & special) != 0) {
      if ((byteClass & kSlashes) == 0 || (byteClass & mask_) != 0) break;
      // Behind an ordinary byte a '/' closes no "." or ".." segment and
      // starts no run of slashes: it is written as it is.
      if (out[w - 1] != '.' && out[w - 1] != '/') {
        out[w++] = '/';
        continue;
      }
      written_ = w;
      read_ = r;  // closeSegment logs the position of the '/'
      closeSegment();
      w = written_;
      continue;
    }
    if (kEncode && !isSafePathByte(c)) break;
    out[w++] = static_cast<char>(kKeepCase ? c : kLower.lower[c]);
  }
  written_ = w;
  read_ = r;
}

// Handles the '%' at read_. Sets *done when it consumed the escape; leaves
// *done clear when the '%' is to be written as an ordinary byte.
int32_t PathReader::readEscape(bool* done) {
  const bool keepCase = has(QXUF_URL_OPT_KEEP_PATH_CASE);
  const bool encode = has(QXUF_URL_OPT_PERCENT_ENCODE);
  const uint64_t behind = length_ - read_ - 1;
  *done = true;
  if (behind < 2) {
    if (!encode) {
      *done = false;
      return QXUF_URL_OK;
    }
    ++read_;
    return putBytes("%25", 3);
  }
  const unsigned char h1 = static_cast<unsigned char>(in_[read_ + 1]);
  const unsigned char h2 = static_cast<unsigned char>(in_[read_ + 2]);
  if (h1 == '3' && qxuf_lowerAsciiByte(h2) == 'f' && !has(QXUF_URL_OPT_DECODE_QMARK)) {
    const char kept[3] = {'%', '3', static_cast<char>(keepCase ? h2 : 'f')};
    read_ += 3;
    return putBytes(kept, 3);
  }
  if (h1 == '2' && h2 == '3' && has(QXUF_URL_OPT_KEEP_ENCODED_HASH)) {
    read_ += 3;
    return putBytes("%23", 3);
  }
  if (qxuf_hexDigitValue(h1) >= 0 && qxuf_hexDigitValue(h2) >= 0) {
    const char kept[3] = {'%', static_cast<char>(h1), static_cast<char>(h2)};
    if (encode) {
      read_ += 3;
      return putBytes(kept, 3);
    }
    unsigned char decoded = static_cast<unsigned char>(qxuf_hexDigitValue(h1) * 16 + qxuf_hexDigitValue(h2));
    // A decoded NUL would end the key's text before its length does, and
    // "/a%00x" would key like "/a": it stays escaped. (As the first byte it
    // is refused below like any decoded byte other than '/'.)
    if (decoded == 0 && written_ > 0) {
      read_ += 3;
      return putBytes(kept, 3);
    }
    // A decoded '/', '.', '\', '?' or '#' is a plain path byte. It is
    // written while read_ is still at its '%', so that a refusal and a
    // parent-directory line name the escape's own position.
    int32_t result = putPlain(keepCase ? decoded : qxuf_lowerAsciiByte(decoded));
    read_ += 3;
    return result;
  }
  if ((h1 == 'u' || h1 == 'U') && behind >= 5 && qxuf_hexDigitValue(h2) >= 0 &&
      qxuf_hexDigitValue(static_cast<unsigned char>(in_[read_ + 3])) >= 0 &&
      qxuf_hexDigitValue(static_cast<unsigned char>(in_[read_ + 4])) >= 0 &&
      qxuf_hexDigitValue(static_cast<unsigned char>(in_[read_ + 5])) >= 0) {
    const char kept[6] = {'%', static_cast<char>(keepCase ? h1 : 'u'), in_[read_ + 2],
                          in_[read_ + 3], in_[read_ + 4], in_[read_ + 5]};
    read_ += 6;
    return putBytes(kept, 6);
  }
  if (!encode) {
    *done = false;
    return QXUF_URL_OK;
  }
  ++read_;
  return putBytes("%25", 3);
}

// Writes an escape or "#!" as it stands; it needs all its bytes of room.
// Such bytes do not pass the first-byte rule of putPlain, yet a path always
// begins with '/': when they open the path, a '/' is written in front of them
// (and needs its byte of room too).
int32_t PathReader::putBytes(const char* bytes, size_t count) {
  const size_t lead = written_ == 0 ? 1 : 0;
  if (written_ > room_ || room_ - written_ < count + lead) {
    QXUF_LOG(QXUF_LOG_ERROR, "Buffer too small for converting path");
    faultAt_ = read_;
    return QXUF_URL_ERR_TOO_LONG;
  }
  if (lead != 0) out_[written_++] = '/';
  std::memcpy(out_ + written_, bytes, count);
  written_ += count;
  return QXUF_URL_OK;
}

// Writes `c` as '%' and two hex digits (upper-case when the case is kept).
int32_t PathReader::putEncoded(unsigned char c) {
  const char* digits = has(QXUF_URL_OPT_KEEP_PATH_CASE) ? "0123456789ABCDEF" : "0123456789abcdef";
  const char encoded[3] = {'%', digits[c >> 4], digits[c & 0xF]};
  return putBytes(encoded, 3);
}

// Writes one plain byte: '\' becomes '/', the first byte must be '/', and a
// '/' closes the segment before it. The caller made sure one byte fits.
int32_t PathReader::putPlain(unsigned char b) {
  if (b == '\\') b = '/';
  if (written_ == 0 && b != '/') {
    QXUF_LOG(QXUF_LOG_ERROR,
             "An error encoding is found based on path at position %d of '%.*s' (%zu). The first "
             "character MUST be slash!",
             static_cast<int>(read_ + 1), shownLength(), in_, static_cast<size_t>(length_));
    faultAt_ = read_;
    return QXUF_URL_ERR_MALFORMED;
  }
  if (b == '/') {
    closeSegment();
  } else {
    out_[written_++] = static_cast<char>(b);
  }
  return QXUF_URL_OK;
}

// A '/' arrives: resolves a "." or ".." segment written since the previous '/'.
// Only the last three bytes can hold "/." or "/..", so the output is not
// searched for its last '/' unless a ".." needs the parent.
void PathReader::closeSegment() {
  const size_t w = written_;
  if (w >= 2 && out_[w - 1] == '.' && out_[w - 2] == '/') {
    written_ = w - 1;  // "/./" is "/"
    return;
  }
  if (w >= 3 && out_[w - 1] == '.' && out_[w - 2] == '.' && out_[w - 3] == '/') {
    const size_t open = w - 3;
    const size_t parent = open == 0 ? kNoRun : lastSlash(out_, open);
    if (parent == kNoRun) {
      QXUF_LOG(QXUF_LOG_INFO, "Parent directory cannot be found at position %d based on path of '%.*s'.",
               static_cast<int>(read_ + 1), shownLength(), in_);
    } else {
      written_ = parent;  // back to the '/' that opened the segment before it
    }
    out_[written_++] = '/';
    return;
  }
  if (written_ > 0 && out_[written_ - 1] == '/' && firstRun_ > written_ - 1) firstRun_ = written_ - 1;
  out_[written_++] = '/';
}

// Removes, from the first run of slashes on, every '/' that follows a '/'.
void PathReader::squeezeRuns() {
  if (firstRun_ == kNoRun) return;
  size_t to = firstRun_ < written_ ? firstRun_ : written_;
  for (size_t from = to; from < written_; ++from) {
    if (out_[from] == '/' && to > 0 && out_[to - 1] == '/') continue;
    out_[to++] = out_[from];
  }
  written_ = to;
  firstRun_ = kNoRun;
}

}  // namespace

int32_t normalizePath(const char* input, uint64_t length, char* output, uint64_t outputSize,
                      uint32_t options, uint32_t delimiterMask, uint64_t* consumed,
                      uint64_t* pathLength) {
  uint64_t ignoredConsumed = 0, ignoredLength = 0;
  if (consumed == nullptr) consumed = &ignoredConsumed;
  if (pathLength == nullptr) pathLength = &ignoredLength;
  *consumed = 0;
  *pathLength = 0;
  if (input == nullptr || output == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return QXUF_URL_ERR_ARGUMENT;
  }
  // Without a length the path is NUL-terminated: nothing beyond its NUL is read.
  if (length == 0) length = strnlen(input, QXUF_URL_MAX_PATH);
  const uint64_t room = outputSize < QXUF_URL_MAX_PATH ? outputSize : QXUF_URL_MAX_PATH;
  PathReader reader(input, length, output, room, options, delimiterMask);
  return reader.run(consumed, pathLength);
}

int32_t qxuf_normalizePath(const char* input, uint64_t length, char* output, uint64_t outputSize,
                           uint32_t options, uint64_t reserved, uint64_t* pathLength) {
  (void)outputSize;
  (void)reserved;
  if (pathLength == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "puiNorPathLen cannot be null.");
    return QXUF_URL_ERR_INVALID;
  }
  *pathLength = 0;
  if (input == nullptr || output == nullptr) return QXUF_URL_ERR_ARGUMENT;
  if (length == 0) length = std::strlen(input);
  uint64_t consumed = 0, written = 0;
  int32_t result = normalizePath(input, length, output, QXUF_PATH_BUFFER_SIZE, options,
                                 qxuf_pathMask(options), &consumed, &written);
  if (result) return result;
  // The rest behind the path, cut at its first '#' (and at a NUL).
  const char* rest = input + consumed;
  uint64_t restLength = 0;
  while (consumed + restLength < length && rest[restLength] != '#' && rest[restLength] != '\0')
    ++restLength;
  if (written + restLength + 1 > QXUF_PATH_BUFFER_SIZE) return QXUF_URL_ERR_TOO_LONG;
  std::memcpy(output + written, rest, restLength);
  written += restLength;
  output[written] = '\0';
  *pathLength = written;
  return QXUF_URL_OK;
}
