// Fuzz harness of the UTF-8 and UTF-16 converters. Input: u8 selector, u16
// output size in bytes, then the text (UTF-8, or UTF-16 units in pairs of
// bytes). Each conversion is made into an output of exactly the size, and
// with no output to count: both must agree, a success must be terminated
// within the output, and a converted text must convert back to the same
// bytes. Valid UTF-8 must match an independent strict reader (RFC 3629).
#include <cstring>
#include <memory>
#include <string>

#include "basalt_core/runtime/vkt_text.h"
#include "support/fuzz_check.h"

namespace {

// RFC 3629: whether `text` is well-formed UTF-8 (no overlong form, no
// surrogate, nothing above U+10FFFF).
bool strictUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n;
    uint32_t cp, lowest;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; lowest = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; lowest = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; lowest = 0x10000; }
    else return false;
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= text.size()) return false;
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

void fromUtf8(const std::string& text, uint64_t outBytes) {
  uint64_t counted = ~0ull;
  const bool valid = VKT_UTF8ToUTF16(text.data(), text.size(), nullptr, 0, &counted);
  FUZZ_CHECK(valid == strictUtf8(text), "validity differs from RFC 3629 for '" + qxuf_fuzz::escaped(text.data(), text.size()) + "'");
  std::unique_ptr<char[]> out = qxuf_fuzz::exactBuffer(outBytes);
  uint64_t units = ~0ull;
  const bool ok = VKT_UTF8ToUTF16(text.data(), text.size(), reinterpret_cast<char16_t*>(out.get()), outBytes, &units);
  FUZZ_CHECK(units <= counted, "more units written than counted");
  if (!ok) {
    FUZZ_CHECK(!valid || (counted + 1) * 2 > outBytes, "valid text that fits refused");
    return;
  }
  FUZZ_CHECK(valid && units == counted && (units + 1) * 2 <= outBytes, "converted text does not fit its count");
  std::u16string wide(units, u'\0');
  std::memcpy(wide.data(), out.get(), units * 2);
  uint16_t terminator;
  std::memcpy(&terminator, out.get() + units * 2, 2);
  FUZZ_CHECK(terminator == 0, "UTF-16 text not terminated");
  std::string back(text.size() + 1, '\x7F');
  uint64_t bytes = 0;
  FUZZ_CHECK(VKT_UTF16ToUTF8(wide.data(), wide.size(), back.data(), back.size(), &bytes) && bytes == text.size() &&
                 std::memcmp(back.data(), text.data(), text.size()) == 0 && back[bytes] == '\0',
             "UTF-16 form does not convert back to the same bytes");
}

void fromUtf16(const std::string& raw, uint64_t outBytes) {
  std::u16string wide(raw.size() / 2, u'\0');
  std::memcpy(wide.data(), raw.data(), wide.size() * 2);
  uint64_t counted = ~0ull;
  const bool valid = VKT_UTF16ToUTF8(wide.data(), wide.size(), nullptr, 0, &counted);
  std::unique_ptr<char[]> out = qxuf_fuzz::exactBuffer(outBytes);
  uint64_t bytes = ~0ull;
  const bool ok = VKT_UTF16ToUTF8(wide.data(), wide.size(), out.get(), outBytes, &bytes);
  FUZZ_CHECK(bytes <= counted, "more bytes written than counted");
  if (!ok) {
    FUZZ_CHECK(!valid || counted + 1 > outBytes, "valid text that fits refused");
    return;
  }
  FUZZ_CHECK(valid && bytes == counted && bytes + 1 <= outBytes && out[bytes] == '\0', "converted text does not fit its count");
  const std::string narrow(out.get(), bytes);
  FUZZ_CHECK(strictUtf8(narrow), "UTF-8 output is not well-formed");
  std::u16string back(wide.size() + 1, u'\x7F');
  uint64_t units = 0;
  FUZZ_CHECK(VKT_UTF8ToUTF16(narrow.data(), narrow.size(), back.data(), back.size() * 2, &units) &&
                 units == wide.size() && std::memcmp(back.data(), wide.data(), wide.size() * 2) == 0,
             "UTF-8 form does not convert back to the same units");
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t selector = in.u8();
  const uint64_t outBytes = in.u16() % 4000;
  const std::string text = in.rest();
  if (selector & 1) fromUtf16(text, outBytes);
  else fromUtf8(text, outBytes);
}
