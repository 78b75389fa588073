// Bounded formatting and copying, trimming and ASCII case mapping.
#include "qxufutils/qxuf_string.h"

#include <cstdio>
#include <cstring>

namespace {

// Collects bits from independent tests, so one byte can hold several: 'A' gets UPPER and HEX
// (0x41), tab gets CONTROL and SPACE (0x28), 32 gets SPACE and BLANK (0xA0).
constexpr uint8_t classOf(int c) {
  uint8_t bits = 0;
  if (c >= 'A' && c <= 'Z') bits |= QXUF_CC_UPPER;
  if (c >= 'a' && c <= 'z') bits |= QXUF_CC_LOWER;
  if (c >= '0' && c <= '9') bits |= QXUF_CC_DIGIT;
  if (c < 32 || c == 127) bits |= QXUF_CC_CONTROL;
  // Must follow the letter and digit tests, because it reads the bits they set.
  if (c >= 33 && c <= 126 && (bits & QXUF_CC_ALNUM) == 0) bits |= QXUF_CC_PUNCT;
  if ((c >= 9 && c <= 13) || c == 32) bits |= QXUF_CC_SPACE;
  if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= QXUF_CC_HEX;
  if (c == 32) bits |= QXUF_CC_BLANK;
  return bits;
}

struct ClassTable {
  uint8_t bits[256];
  constexpr ClassTable() : bits() {
    // Stops at 128; the upper half keeps the zeros from bits().
    for (int c = 0; c < 128; ++c) bits[c] = classOf(c);
  }
};

constexpr ClassTable kClassTable;

bool isTrimmable(uint8_t c) { return c == 0 || qxuf_isClass(c, QXUF_CC_SPACE); }

}  // namespace

// The 16 rows of 8 fill entries 0 to 127; the language zero-fills the rest, which leaves those
// bytes without a class.
const uint8_t qxuf_charClass[256] = {
#define QXUF_ROW(n)                                                                       \
  kClassTable.bits[n], kClassTable.bits[n + 1], kClassTable.bits[n + 2], kClassTable.bits[n + 3], \
      kClassTable.bits[n + 4], kClassTable.bits[n + 5], kClassTable.bits[n + 6],          \
      kClassTable.bits[n + 7]
    QXUF_ROW(0),   QXUF_ROW(8),   QXUF_ROW(16),  QXUF_ROW(24),  QXUF_ROW(32),  QXUF_ROW(40),
    QXUF_ROW(48),  QXUF_ROW(56),  QXUF_ROW(64),  QXUF_ROW(72),  QXUF_ROW(80),  QXUF_ROW(88),
    QXUF_ROW(96),  QXUF_ROW(104), QXUF_ROW(112), QXUF_ROW(120),
#undef QXUF_ROW
};

// Consumes `arguments`: a caller that measures first and then formats needs a va_copy for the
// second call.
int32_t qxuf_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments) {
  if (format == nullptr || (buffer == nullptr && size > 0)) return -1;
  int needed = std::vsnprintf(size > 0 ? buffer : nullptr, size, format, arguments);
  if (needed < 0) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  return needed;
}

int32_t qxuf_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int32_t result = qxuf_vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return result;
}

size_t qxuf_strlcpy(char* destination, const char* source, size_t size) {
  size_t length = std::strlen(source);
  if (size > 0) {
    // `size - 1` would wrap around for size 0, hence the guard above. With length 10 and size 4, 3
    // bytes are copied and 10 is returned.
    size_t copied = length < size - 1 ? length : size - 1;
    std::memcpy(destination, source, copied);
    destination[copied] = '\0';
  }
  return length;
}

// Works on local copies, so a -1 return leaves the caller's range as it was.
int32_t qxuf_trimSpaces(const uint8_t** begin, const uint8_t** end) {
  if (begin == nullptr || end == nullptr || *begin == nullptr || *end == nullptr) return -1;
  const uint8_t* first = *begin;
  const uint8_t* last = *end;
  if (first > last) return -1;
  if (first == last) return 0;
  while (first <= last && isTrimmable(*first)) ++first;
  while (first < last && isTrimmable(*last)) --last;
  // Only an all-trimmable range gets here with `first` one past `last`; the second loop stops at
  // `first`.
  if (first > last) return -1;
  *begin = first;
  *end = last;
  return 0;
}

int qxuf_toLowerAscii(int c) {
  unsigned char low = static_cast<unsigned char>(c);
  // The class test sees only the low byte: 0x141 gives 0x61, while -1 (low byte 255, no class)
  // comes back as -1.
  return qxuf_isClass(low, QXUF_CC_UPPER) ? static_cast<unsigned char>(low + 32) : c;
}

int qxuf_toUpperAscii(int c) {
  unsigned char low = static_cast<unsigned char>(c);
  return qxuf_isClass(low, QXUF_CC_LOWER) ? static_cast<unsigned char>(low - 32) : c;
}

char* qxuf_toUpperAsciiText(char* text, size_t length) {
  if (text == nullptr) return nullptr;
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(qxuf_toUpperAscii(text[i]));
  return text;
}
