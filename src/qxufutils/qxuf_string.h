// qxuf_string.h - bounded text helpers and the library's own character classes.
//
// The library formats and copies text only through these helpers, which always
// terminate their output, and classifies bytes through its own table instead of
// the runtime's locale-dependent functions, so that URLs, hosts and option
// strings are treated alike whatever locale the host process runs in.
//
// Thread safety: all functions are reentrant; the class table is constant.
#ifndef QXUF_QXUFUTILS_QXUF_STRING_H
#define QXUF_QXUFUTILS_QXUF_STRING_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Class bits of qxuf_charClass. Bytes 128 to 255 have no class.
enum : uint8_t {
  QXUF_CC_UPPER = 0x01,   // 'A'-'Z'
  QXUF_CC_LOWER = 0x02,   // 'a'-'z'
  QXUF_CC_DIGIT = 0x04,   // '0'-'9'
  QXUF_CC_CONTROL = 0x08, // 0-31 and 127
  QXUF_CC_PUNCT = 0x10,   // printable 33-126 that is not a letter or digit
  QXUF_CC_SPACE = 0x20,   // 9-13 and 32
  QXUF_CC_HEX = 0x40,     // 'A'-'F', 'a'-'f' (with UPPER or LOWER)
  QXUF_CC_BLANK = 0x80,   // 32 only
  QXUF_CC_ALNUM = QXUF_CC_UPPER | QXUF_CC_LOWER | QXUF_CC_DIGIT,
  QXUF_CC_XDIGIT = QXUF_CC_HEX | QXUF_CC_DIGIT,
};

extern const uint8_t qxuf_charClass[256];

// Returns true when byte `c` has any of the class bits in `mask`.
inline bool qxuf_isClass(unsigned char c, uint8_t mask) { return (qxuf_charClass[c] & mask) != 0; }

// Formats into `buffer` of `size` bytes, cutting the text so that it and its
// terminator fit, and always terminating when `size` > 0; with `size` 0 nothing
// is written and `buffer` may be null (a call that only measures). Returns the
// length of the complete text (also when cut), or -1 when formatting fails or
// `buffer` is null with `size` > 0.
int32_t qxuf_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

// qxuf_vsnprintf over a variable argument list; a result >= `size` means cut.
int32_t qxuf_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Copies at most `size` - 1 bytes of `source` and terminates `destination`
// (nothing is written when `size` is 0). Returns strlen(source); a result
// >= `size` means the copy was cut.
size_t qxuf_strlcpy(char* destination, const char* source, size_t size);

// Narrows the inclusive range [*begin, *end] past leading and trailing bytes
// that are 0 or white space. Returns 0 with both pointers updated; -1 (pointers
// unchanged) for null arguments, *begin after *end, or an all-trimmed range.
// A one-byte range returns 0 at once without being examined.
int32_t qxuf_trimSpaces(const uint8_t** begin, const uint8_t** end);

// Returns `c` lower-cased when it is 'A'-'Z', else `c` unchanged. Constant
// expression, so byte tables can be built from it at compile time.
constexpr unsigned char qxuf_lowerAsciiByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Returns the value 0-15 of hexadecimal digit `c` (either case), or -1 when `c`
// is not a hexadecimal digit.
constexpr int qxuf_hexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns the low byte lower-cased when it is 'A'-'Z', else `c` unchanged.
int qxuf_toLowerAscii(int c);

// Returns the low byte upper-cased when it is 'a'-'z', else `c` unchanged.
int qxuf_toUpperAscii(int c);

// Upper-cases the ASCII letters among the first `length` bytes of `text` in
// place (other bytes, 0 included, stay). Returns `text`; null for a null text.
char* qxuf_toUpperAsciiText(char* text, size_t length);

#endif
