// Strict UTF-8 and UTF-16 conversion for the core runtime.
#include "basalt_core/runtime/vkt_text.h"

#include <cstdlib>
#include <cstring>

#include "basalt_core/runtime/vkt_status.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Collects converted units: writes while they fit, counts always.
template <typename Unit>
struct Sink {
  // A null `out` turns the sink into a counter: `put` still adds to `count`, and `finish` reports
  // success without writing a terminator.
  Unit* out;
  uint64_t capacity;  // units
  uint64_t count = 0;
  bool fits = true;

  // Adds `n` units, written only as a whole.
  void put(const Unit* units, uint64_t n) {
    // Once one character fails to fit, `fits` stays false, so a later, shorter character cannot
    // land behind a gap. Testing `count` against `capacity` first keeps the subtraction from
    // wrapping.
    if (out != nullptr && fits) {
      if (count <= capacity && n <= capacity - count) {
        for (uint64_t i = 0; i < n; ++i) out[count + i] = units[i];
      } else {
        fits = false;
      }
    }
    count += n;
  }

  // Writes the terminator; true when the whole result fits (or only counting).
  bool finish() {
    if (out == nullptr) return true;
    // The terminator needs a unit of its own: three units in a capacity of three fail here, and
    // the output is left without a terminator.
    if (!fits || count >= capacity) return false;
    out[count] = 0;
    return true;
  }
};

// Decodes one UTF-8 character at `*p` (before `end`), advancing `*p`. Returns
// false for anything but the shortest form of a scalar value.
bool decodeUtf8(const uint8_t** p, const uint8_t* end, uint32_t* codePoint) {
  uint8_t lead = *(*p)++;
  if (lead < 0x80) {
    *codePoint = lead;
    return true;
  }
  uint32_t need, value, minimum;
  if (lead < 0xC2) return false;  // continuation byte, or an overlong two-byte lead
  if (lead < 0xE0) {
    need = 1, value = lead & 0x1F, minimum = 0x80;
  } else if (lead < 0xF0) {
    need = 2, value = lead & 0x0F, minimum = 0x800;
  } else if (lead < 0xF5) {
    need = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  // The end is tested before each read, so a sequence cut off by the end of the input is refused
  // without reading past it. E2 82 AC builds up as 0x2, 0x82, 0x20AC.
  for (; need > 0; --need) {
    if (*p == end || (**p & 0xC0) != 0x80) return false;
    value = (value << 6) | (*(*p)++ & 0x3F);
  }
  // The minimum catches overlong three- and four-byte forms, which the lead byte alone does not
  // reveal: E0 80 80 decodes to 0, below 0x800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *codePoint = value;
  return true;
}

// Decodes one UTF-16 character at `*p`, advancing `*p`; false for an unpaired surrogate.
bool decodeUtf16(const char16_t** p, const char16_t* end, uint32_t* codePoint) {
  uint32_t unit = *(*p)++;
  if (unit < 0xD800 || unit > 0xDFFF) {
    *codePoint = unit;
    return true;
  }
  // A low surrogate cannot come first, and a high one needs a unit after it.
  if (unit > 0xDBFF || *p == end) return false;
  uint32_t low = **p;
  if (low < 0xDC00 || low > 0xDFFF) return false;
  ++*p;
  *codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  return true;
}

// `units` must have room for two. Surrogate values are not checked here; decodeUtf8 has already
// refused them.
uint32_t encodeUtf16(uint32_t codePoint, char16_t* units) {
  if (codePoint < 0x10000) {
    units[0] = static_cast<char16_t>(codePoint);
    return 1;
  }
  // The 20 bits left after the subtraction are split into two halves: 0x1F600 becomes 0xF600,
  // giving 0xD83D and 0xDE00.
  codePoint -= 0x10000;
  units[0] = static_cast<char16_t>(0xD800 + (codePoint >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
  return 2;
}

uint32_t encodeUtf8(uint32_t codePoint, char* bytes) {
  if (codePoint < 0x80) {
    bytes[0] = static_cast<char>(codePoint);
    return 1;
  }
  uint32_t length = codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
  static constexpr uint8_t kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  // Filling from the last byte leaves just the lead's bits in `codePoint`: 0x20AC stores AC, then
  // 82, and the remaining 2 joins 0xE0 as E2.
  for (uint32_t i = length - 1; i > 0; --i) {
    bytes[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
    codePoint >>= 6;
  }
  bytes[0] = static_cast<char>(kLead[length] | codePoint);
  return length;
}

// Counts the output of `convert` for `text`, allocates count + 1 units from
// `pool` and converts into them.
template <typename In, typename Out, typename Convert>
int32_t convertAllocated(VKT_Pool* pool, const In* text, uint64_t length, Out** out, Convert convert) {
  // The first pass only counts and also validates, so malformed text is refused before anything is
  // allocated.
  uint64_t count = 0;
  if (!convert(text, length, nullptr, 0, &count)) return VKT_STATUS_EOF;
  // Keeps `(count + 1) * sizeof(Out)` from overflowing.
  if (count >= SIZE_MAX / sizeof(Out) - 1) return VKT_STATUS_NO_MEMORY;
  uint64_t bytes = (count + 1) * sizeof(Out);
  auto* result = static_cast<Out*>(VKT_Pool_alloc(pool, bytes));
  if (result == nullptr) return VKT_STATUS_NO_MEMORY;
  if (!convert(text, length, result, bytes, nullptr)) {
    // Only a heap block is freed here; a block taken from a pool stays with that pool.
    if (pool == nullptr) std::free(result);
    return VKT_STATUS_EOF;
  }
  *out = result;
  return VKT_STATUS_OK;
}

}  // namespace

bool VKT_UTF8ToUTF16(const char* in, uint64_t inBytes, char16_t* out, uint64_t outBytes,
                     uint64_t* unitsOut) {
  // Rounds down to whole units: 5 bytes hold two.
  Sink<char16_t> sink{out, outBytes / sizeof(char16_t)};
  // A null input is accepted only with a length of 0 and converts to an empty text.
  bool valid = in != nullptr || inBytes == 0;
  if (valid) {
    const auto* p = reinterpret_cast<const uint8_t*>(in);
    const uint8_t* end = p + inBytes;
    while (p != end) {
      uint32_t codePoint;
      if (!decodeUtf8(&p, end, &codePoint)) {
        valid = false;
        break;
      }
      char16_t units[2];
      sink.put(units, encodeUtf16(codePoint, units));
    }
  }
  if (unitsOut != nullptr) *unitsOut = sink.count;
  // Invalid input skips `finish`, so units already written stay in `out` without a terminator.
  return valid && sink.finish();
}

bool VKT_UTF16ToUTF8(const char16_t* in, uint64_t inUnits, char* out, uint64_t outBytes,
                     uint64_t* bytesOut) {
  Sink<char> sink{out, outBytes};
  bool valid = in != nullptr || inUnits == 0;
  if (valid) {
    const char16_t* p = in;
    const char16_t* end = in + inUnits;
    while (p != end) {
      uint32_t codePoint;
      if (!decodeUtf16(&p, end, &codePoint)) {
        valid = false;
        break;
      }
      // Four bytes hold the longest form encodeUtf8 produces.
      char bytes[4];
      sink.put(bytes, encodeUtf8(codePoint, bytes));
    }
  }
  if (bytesOut != nullptr) *bytesOut = sink.count;
  return valid && sink.finish();
}

uint64_t VKT_wideLength(const char16_t* text) {
  uint64_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

int32_t VKT_utf8ToWide(VKT_Pool* pool, const char* text, char16_t** out) {
  // Cleared before the checks, so a null `text` also leaves the caller with a null result.
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || text == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  return convertAllocated(pool, text, std::strlen(text), out, VKT_UTF8ToUTF16);
}

int32_t VKT_ansiToWide(VKT_Pool* pool, const char* text, char16_t** out) {
  // The system code page is UTF-8.
  return VKT_utf8ToWide(pool, text, out);
}

int32_t VKT_wideToUtf8(VKT_Pool* pool, const char16_t* text, char** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || text == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  return convertAllocated(pool, text, VKT_wideLength(text), out, VKT_UTF16ToUTF8);
}
