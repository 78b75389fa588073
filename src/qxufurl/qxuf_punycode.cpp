// UTF-8 decoding and RFC 3492 punycode encoding of one host label.
#include "qxufurl/qxuf_punycode.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"

namespace {

// RFC 3492 parameters.
constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 128;
constexpr uint32_t kMaxInt = 0xFFFFFFFFu;

constexpr char kPrefix[] = "xn--";
constexpr uint32_t kPrefixLength = 4;

// Returns the number of bytes of the sequence that `lead` opens, 0 for a bad lead.
uint32_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  // Continuation bytes (0x80 to 0xBF) and 0xF8 and above end here: none of them can open a
  // sequence.
  return 0;
}

// RFC 3492 section 6.1.
uint32_t adaptBias(uint32_t delta, uint32_t points, bool first) {
  // The first delta also carries the jump from 128 up to the script's range, so it is damped far
  // more than later ones. `points` counts the code points handled so far, including the current
  // one, and must not be 0.
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  // The loop leaves `delta` at 455 or less, so this product cannot overflow.
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Appends bytes to the caller's output, failing once the capacity is reached.
struct PunyWriter {
  char* output;
  uint32_t capacity;
  uint32_t used = 0;

  bool put(char c) {
    if (used >= capacity) {
      QXUF_LOG(QXUF_LOG_ERROR, "output buffer is too small, output size = %d",
               static_cast<int>(capacity));
      return false;
    }
    output[used++] = c;
    return true;
  }
};

// Writes one base-36 digit; 0-25 are 'a'-'z' and 26-35 '0'-'9'.
int32_t putDigit(PunyWriter* writer, uint32_t digit) {
  // putDelta stays within 0 to 35: its inner digits are at most t + (35 - t), and its last is
  // below t, which is at most 26.
  if (digit > 35) {
    QXUF_LOG(QXUF_LOG_ERROR, "encode map table return failure");
    return QXUF_PUNY_ERR_ENCODING;
  }
  char c = digit < 26 ? static_cast<char>('a' + digit) : static_cast<char>('0' + digit - 26);
  return writer->put(c) ? QXUF_PUNY_OK : QXUF_PUNY_ERR_SPACE;
}

// Writes the variable-length integer of `delta` under `bias` (RFC 3492 section 6.3).
int32_t putDelta(PunyWriter* writer, uint32_t delta, uint32_t bias) {
  uint32_t q = delta;
  for (uint32_t k = kBase;; k += kBase) {
    // The first test also keeps `k - bias` from wrapping below zero.
    uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
    // A digit below its threshold marks the end of the number, so no separator is needed between
    // deltas. With delta 745 and bias 72 the digits are 10, 21 and 0, written "kva".
    if (q < t) break;
    int32_t result = putDigit(writer, t + (q - t) % (kBase - t));
    if (result != QXUF_PUNY_OK) return result;
    q = (q - t) / (kBase - t);
  }
  return putDigit(writer, q);
}

// Writes the deltas of the non-basic code points (RFC 3492 section 6.3).
int32_t putDeltas(PunyWriter* writer, const uint32_t* codePoints, uint32_t count,
                  uint32_t basicCount) {
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  for (uint32_t handled = basicCount; handled < count;) {
    uint32_t next = kMaxInt;
    // Picks the smallest code point not yet encoded; insertions go by value first, then by
    // position.
    for (uint32_t j = 0; j < count; ++j)
      if (codePoints[j] >= n && codePoints[j] < next) next = codePoints[j];
    // Tested by division, before the multiplication below could wrap.
    if (next - n > (kMaxInt - delta) / (handled + 1)) return QXUF_PUNY_ERR_ENCODING;
    delta += (next - n) * (handled + 1);
    n = next;
    for (uint32_t j = 0; j < count; ++j) {
      // Each smaller code point is already in place and is one more position to skip; a wrap to 0
      // is an overflow.
      if (codePoints[j] < n && ++delta == 0) return QXUF_PUNY_ERR_ENCODING;
      if (codePoints[j] != n) continue;
      int32_t result = putDelta(writer, delta, bias);
      if (result != QXUF_PUNY_OK) return result;
      bias = adaptBias(delta, handled + 1, handled == basicCount);
      delta = 0;
      ++handled;
    }
    // Moves the state past the last position of this round, to match the increment of `n`.
    ++delta;
    ++n;
  }
  return QXUF_PUNY_OK;
}

}  // namespace

int32_t UTF8toUnicodePoint(const char* input, uint32_t length, uint32_t* codePoints,
                           uint32_t* count) {
  if (input == nullptr || codePoints == nullptr || count == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "calling utf-8 to unicode point conversion with invalid parameter");
    return QXUF_PUNY_ERR_ARGUMENT;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(input);
  // `count` is the capacity on entry and the number decoded on success; a failure leaves it
  // unchanged.
  uint32_t capacity = *count;
  uint32_t decoded = 0;
  for (uint32_t i = 0; i < length;) {
    uint32_t size = sequenceLength(bytes[i]);
    // Refuses a truncated sequence before the loop below would read past the input.
    if (size == 0 || size > length - i) {
      QXUF_LOG(QXUF_LOG_ERROR, "incorrect unicode string %.*s", static_cast<int>(length), input);
      return QXUF_PUNY_ERR_ARGUMENT;
    }
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. 0xC3 0xBC
    // gives 3, then 3 * 64 + 0x3C = 0xFC.
    uint32_t point = size == 1 ? bytes[i] : bytes[i] & (0x7Fu >> size);
    for (uint32_t k = 1; k < size; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) {
        QXUF_LOG(QXUF_LOG_ERROR, "incorrect unicode string %.*s", static_cast<int>(length), input);
        return QXUF_PUNY_ERR_ARGUMENT;
      }
      point = (point << 6) | (bytes[i + k] & 0x3Fu);
    }
    if (decoded == capacity) {
      QXUF_LOG(QXUF_LOG_ERROR, "unicode point buffer is too small");
      return QXUF_PUNY_ERR_SPACE;
    }
    codePoints[decoded++] = point;
    i += size;
  }
  *count = decoded;
  return QXUF_PUNY_OK;
}

int32_t qx_uf_encodePunyCode(const uint32_t* codePoints, int32_t count, char* output,
                             uint32_t* length) {
  if (codePoints == nullptr || output == nullptr || length == nullptr || count < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "calling qx_uf_encodePunyCode with invalid parameter");
    return QXUF_PUNY_ERR_ARGUMENT;
  }
  // The capacity must be read before `*length` is cleared; later failures then report length 0,
  // though `output` may hold partial text.
  uint32_t capacity = *length;
  uint32_t total = static_cast<uint32_t>(count);
  *length = 0;
  if (total == 0) return QXUF_PUNY_OK;
  // Every code point costs at least one output byte, so this can fail early.
  if (capacity < total) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "output buffer space is smaller than input buffer, input length = %d, output size = %d",
             count, static_cast<int>(capacity));
    return QXUF_PUNY_ERR_SPACE;
  }
  uint32_t basicCount = 0;
  for (uint32_t j = 0; j < total; ++j)
    if (codePoints[j] < 0x80) ++basicCount;
  PunyWriter writer{output, capacity};
  // An all-ASCII label is copied unchanged, without prefix or deltas.
  if (basicCount < total) {
    if (capacity <= kPrefixLength) {
      QXUF_LOG(QXUF_LOG_ERROR, "output buffer is smaller than puny prefix keyword");
      return QXUF_PUNY_ERR_SPACE;
    }
    std::memcpy(output, kPrefix, kPrefixLength);
    writer.used = kPrefixLength;
  }
  for (uint32_t j = 0; j < total; ++j)
    if (codePoints[j] < 0x80 && !writer.put(static_cast<char>(codePoints[j])))
      return QXUF_PUNY_ERR_SPACE;
  if (basicCount < total) {
    if (basicCount > 0 && !writer.put('-')) return QXUF_PUNY_ERR_SPACE;
    int32_t result = putDeltas(&writer, codePoints, total, basicCount);
    if (result != QXUF_PUNY_OK) return result;
  }
  if (writer.used == 0 || writer.used > capacity) {
    QXUF_LOG(QXUF_LOG_ERROR, "function doesn't complete encoding");
    return QXUF_PUNY_ERR_ENCODING;
  }
  // The limit counts the prefix too, and applies to all-ASCII labels as well. No NUL is appended,
  // so callers must use `*length`.
  if (writer.used >= QXUF_PUNY_LABEL_LIMIT) {
    QXUF_LOG(QXUF_LOG_ERROR, "encoded string is over size");
    return QXUF_PUNY_ERR_ENCODING;
  }
  *length = writer.used;
  return QXUF_PUNY_OK;
}
