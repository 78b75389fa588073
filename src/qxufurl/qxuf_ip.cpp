// IPv4 and IPv6 parsing, canonical text and private-range tests.
#include "qxufurl/qxuf_ip.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

struct Range4 {
  uint8_t value[4];
  uint8_t mask[4];
};

constexpr Range4 kPrivateIPv4[] = {
    {{10, 0, 0, 0}, {255, 0, 0, 0}},      {{127, 0, 0, 0}, {255, 0, 0, 0}},
    {{172, 16, 0, 0}, {255, 240, 0, 0}},  {{192, 168, 0, 0}, {255, 255, 0, 0}},
    {{169, 254, 0, 0}, {255, 255, 0, 0}},
};

struct Range6 {
  uint8_t value[16];
  uint8_t mask[16];
};

constexpr Range6 kMappedPrefix = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff},
                                  {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                   0xff, 0xff}};

constexpr Range6 kPrivateIPv6[] = {
    {{0xfe, 0x80}, {0xff, 0xc0}},  // fe80::/10 link-local
    {{0xfc, 0x00}, {0xfe, 0x00}},  // fc00::/7 unique local
    {{0}, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
           0xff, 0xfe}},           // ::/127 unspecified and loopback
    {{0xff, 0x00}, {0xff, 0x00}},  // ff00::/8 multicast
    {{0xfe, 0xc0}, {0xff, 0xc0}},  // fec0::/10 site-local
};

// Largest value of the last IPv4 part by the number of parts before it.
constexpr uint32_t kLastPartLimit[4] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};

bool isDigitByte(char c) { return qxuf_isClass(static_cast<unsigned char>(c), QXUF_CC_DIGIT); }

// Reads one unsigned number in base 0 (0x hex, leading-0 octal, else decimal)
// from `text` (`length` bytes) at `*pos`, which holds a digit. Leading zeros
// add nothing to the value, so however many there are they decide nothing;
// only the value does. Returns false when it exceeds 0xFFFFFFFE.
bool readPart(const char* text, size_t length, size_t* pos, uint32_t* value) {
  size_t i = *pos;
  uint32_t base = 10;
  if (text[i] == '0') {
    base = 8;
    if (length - i > 2 && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        qxuf_hexDigitValue(static_cast<unsigned char>(text[i + 2])) >= 0) {
      base = 16;
      i += 2;
    }
  }
  uint64_t result = 0;
  for (; i < length; ++i) {
    int digit = qxuf_hexDigitValue(static_cast<unsigned char>(text[i]));
    if (digit < 0 || static_cast<uint32_t>(digit) >= base) break;
    result = result * base + static_cast<uint32_t>(digit);
    if (result > 0xFFFFFFFEu) return false;
  }
  *pos = i;
  *value = static_cast<uint32_t>(result);
  return true;
}

// Parses the `length` bytes of `text` into `address`. Returns whether they are
// IPv4 (any other byte, a NUL among them, makes them no address).
bool parseIPv4(const char* text, size_t length, uint8_t address[4]) {
  size_t pos = 0;
  for (int part = 0;; ++part) {
    if (pos == length || !isDigitByte(text[pos])) return false;
    uint32_t value = 0;
    if (!readPart(text, length, &pos, &value)) return false;
    // A '.' that is the text's last byte ends it like its end.
    bool last = pos == length || (text[pos] == '.' && pos + 1 == length);
    if (last) {
      if (value > kLastPartLimit[part]) return false;
      for (int byte = 3; byte >= part; --byte) {
        address[byte] = static_cast<uint8_t>(value);
        value >>= 8;
      }
      return true;
    }
    if (text[pos] != '.' || part == 3 || value > 255) return false;
    address[part] = static_cast<uint8_t>(value);
    ++pos;
  }
}

// Appends `value` in decimal at `text`; returns the bytes written.
size_t appendDecimal(char* text, uint32_t value) {
  char digits[10];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  return n;
}

// Appends `value` (below 0x10000) in lower-case hex without leading zeros.
size_t appendHex(char* text, uint32_t value) {
  static const char kHex[] = "0123456789abcdef";
  size_t n = 0;
  for (int shift = 12; shift >= 0; shift -= 4) {
    uint32_t nibble = (value >> shift) & 0xF;
    if (nibble != 0 || n > 0 || shift == 0) text[n++] = kHex[nibble];
  }
  return n;
}

// Appends the dotted form of 4 address bytes; returns the bytes written (at most 15).
size_t appendDotted(char* text, const uint8_t address[4]) {
  size_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text[n++] = '.';
    n += appendDecimal(text + n, address[i]);
  }
  return n;
}

bool isMapped(const uint8_t address[16]) {
  return _matchInMask32(address, 12, kMappedPrefix.value, kMappedPrefix.mask);
}

// Copies `text` into `output` when it fits with its NUL. Returns its length or 0.
uint64_t copyIfFits(const char* text, uint64_t length, char* output, uint64_t outputSize) {
  if (output == nullptr) return 0;
  if (length + 1 > outputSize) {
    if (outputSize > 0) output[0] = '\0';
    return 0;
  }
  std::memcpy(output, text, length + 1);
  return length;
}

}  // namespace

bool _convertIPv4AddrImpl(const char* text, uint64_t length, uint8_t* output,
                          uint64_t outputSize) {
  if (text == nullptr || length == 0) return false;
  // Every address begins with a digit: other texts are no address at once.
  if (!isDigitByte(text[0])) return false;
  if (output != nullptr && outputSize < 4) {
    QXUF_LOG(QXUF_LOG_ERROR, "Output buffer size too small: %d < %d", static_cast<int>(outputSize),
             4);
    return false;
  }
  uint8_t address[4];
  if (!parseIPv4(text, static_cast<size_t>(length), address)) return false;
  if (output != nullptr) std::memcpy(output, address, 4);
  return true;
}

uint64_t qxuf_IPv4ToString(const uint8_t address[4], uint64_t reserved, char* output,
                           uint64_t outputSize) {
  (void)reserved;
  char text[16];
  size_t length = appendDotted(text, address);
  text[length] = '\0';
  return copyIfFits(text, length, output, outputSize);
}

bool qxuf_convertIPv6Addr(const char* text, uint64_t length, uint8_t* output,
                          uint64_t outputSize) {
  if (text == nullptr || length == 0) return false;
  if (output != nullptr && outputSize < 16) {
    QXUF_LOG(QXUF_LOG_ERROR, "Output buffer size too small: %d < %d", static_cast<int>(outputSize),
             16);
    return false;
  }
  uint8_t bytes[16] = {0};
  int filled = 0;
  int gap = -1;  // byte index where "::" stands, -1 without one
  uint64_t i = 0;
  if (text[0] == ':') {
    if (length < 2 || text[1] != ':') return false;
    gap = 0;
    i = 2;
  }
  while (i < length) {
    uint64_t start = i;
    uint32_t group = 0;
    int digits = 0;
    for (int digit; i < length && (digit = qxuf_hexDigitValue(static_cast<unsigned char>(text[i]))) >= 0; ++i) {
      if (++digits > 4) return false;
      group = group * 16 + static_cast<uint32_t>(digit);
    }
    if (i < length && text[i] == '.') {
      // The group opens a dotted IPv4 tail that runs to the end of the text.
      if (filled > 12 || !_convertIPv4AddrImpl(text + start, length - start, bytes + filled, 4))
        return false;
      filled += 4;
      break;
    }
    if (digits == 0 || filled > 14) return false;
    bytes[filled++] = static_cast<uint8_t>(group >> 8);
    bytes[filled++] = static_cast<uint8_t>(group);
    if (i == length) break;
    if (text[i] != ':' || ++i == length) return false;  // a lone ':' at the end is invalid
    if (text[i] == ':') {
      if (gap >= 0) return false;
      gap = filled;
      ++i;
    }
  }
  if (gap < 0) {
    if (filled != 16) return false;
  } else {
    if (filled == 16) return false;  // "::" must stand for at least one group
    int tail = filled - gap;
    std::memmove(bytes + 16 - tail, bytes + gap, static_cast<size_t>(tail));
    std::memset(bytes + gap, 0, static_cast<size_t>(16 - tail - gap));
  }
  if (output != nullptr) std::memcpy(output, bytes, 16);
  return true;
}

uint64_t qxuf_IPv6ToString(const uint8_t address[16], uint64_t reserved, char* output,
                           uint64_t outputSize) {
  (void)reserved;
  uint32_t groups[8];
  for (int g = 0; g < 8; ++g) groups[g] = (uint32_t{address[2 * g]} << 8) | address[2 * g + 1];
  int bestStart = -1, bestLength = 0;
  for (int g = 0; g < 8;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    int start = g;
    while (g < 8 && groups[g] == 0) ++g;
    if (g - start > bestLength) {
      bestStart = start;
      bestLength = g - start;
    }
  }
  char text[QXUF_IPV6_TEXT_SIZE];
  size_t used = 0;
  for (int g = 0; g < 8; ++g) {
    if (g == bestStart) {
      text[used++] = ':';
      g += bestLength - 1;
      if (g == 7) text[used++] = ':';
      continue;
    }
    if (g > 0) text[used++] = ':';
    if (g == 6 && bestStart == 0 && (bestLength == 6 || (bestLength == 5 && groups[5] == 0xffff))) {
      used += appendDotted(text + used, address + 12);
      break;
    }
    used += appendHex(text + used, groups[g]);
  }
  text[used] = '\0';
  return copyIfFits(text, used, output, outputSize);
}

bool _matchInMask32(const void* address, uint32_t size, const void* value, const void* mask) {
  if (size % 4 != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid size %u for this function, must be mutiple of sizeof uint32_t",
             size);
    return false;
  }
  const unsigned char* a = static_cast<const unsigned char*>(address);
  const unsigned char* v = static_cast<const unsigned char*>(value);
  const unsigned char* m = static_cast<const unsigned char*>(mask);
  for (uint32_t offset = 0; offset < size; offset += 4) {
    uint32_t wa, wv, wm;
    std::memcpy(&wa, a + offset, 4);
    std::memcpy(&wv, v + offset, 4);
    std::memcpy(&wm, m + offset, 4);
    if ((wa & wm) != wv) return false;
  }
  return true;
}

bool _isPrivateIPv4(const uint8_t address[4]) {
  for (const Range4& range : kPrivateIPv4)
    if (_matchInMask32(address, 4, range.value, range.mask)) return true;
  return false;
}

bool qxuf_isPrivateIPv6(const uint8_t address[16]) {
  if (isMapped(address)) return _isPrivateIPv4(address + 12);
  for (const Range6& range : kPrivateIPv6)
    if (_matchInMask32(address, 16, range.value, range.mask)) return true;
  return false;
}

bool qxuf_isPrivateIPHost(const char* text, uint64_t length) {
  if (text == nullptr || length == 0 || text[0] == '\0') return false;
  uint8_t address[16];
  if (_convertIPv4AddrImpl(text, length, address, 4)) return _isPrivateIPv4(address);
  // Bracketed IPv6 text, as it stands in a URL, is tested like the plain form.
  if (length >= 2 && text[0] == '[' && text[length - 1] == ']') {
    ++text;
    length -= 2;
  }
  if (!qxuf_convertIPv6Addr(text, length, address, sizeof address)) return false;
  return qxuf_isPrivateIPv6(address);
}

uint64_t qxuf_canonicalizeIPAddr(const char* text, uint64_t length, char* output,
                                 uint64_t outputSize) {
  if (text == nullptr || length == 0 || output == nullptr || outputSize == 0) return 0;
  output[0] = '\0';
  uint8_t address[16];
  if (_convertIPv4AddrImpl(text, length, address, 4))
    return qxuf_IPv4ToString(address, 0, output, outputSize);
  if (qxuf_convertIPv6Addr(text, length, address, sizeof address))
    return qxuf_IPv6ToString(address, 0, output, outputSize);
  return 0;
}

uint64_t qxuf_IPtoIPHost(const char* text, uint64_t length, char* output) {
  if (output == nullptr) return 0;
  // Every refusal leaves an empty output, the early ones too.
  output[0] = '\0';
  if (text == nullptr || length == 0 || text[0] == '\0') return 0;
  const int shown = length > QXUF_IP_HOST_SIZE ? static_cast<int>(QXUF_IP_HOST_SIZE)
                                               : static_cast<int>(length);
  const char* format = _convertIPv4AddrImpl(text, length, nullptr, 0) ? "%.*s:%d/" : "[%.*s]:%d/";
  int32_t written = qxuf_snprintf(output, QXUF_IP_HOST_SIZE, format, shown, text, 80);
  if (written <= 0 || length > QXUF_IP_HOST_SIZE ||
      static_cast<uint64_t>(written) >= QXUF_IP_HOST_SIZE) {
    QXUF_LOG(QXUF_LOG_INFO, "Can't convert %.*s to IP host", shown, text);
    output[0] = '\0';
    return 0;
  }
  return static_cast<uint64_t>(written);
}
