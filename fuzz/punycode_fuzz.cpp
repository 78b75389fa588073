// Fuzz harness of the punycode conversions. Input: u8 room of the label
// output, then one label of UTF-8. The UTF-8 reader must stay within its
// code-point capacity; an encoded label must be shorter than 64 bytes,
// ASCII only, carry "xn--" exactly when a code point is not ASCII, and
// decode (RFC 3492, by the decoder here) back to the same code points. The
// host-level encoder must stay within its room.
#include <cstring>
#include <vector>

#include "qxufurl/qxuf_host.h"
#include "qxufurl/qxuf_punycode.h"
#include "qxufurl/qxuf_url_options.h"
#include "support/fuzz_check.h"

namespace {

// RFC 3492 section 6.2, for labels of the encoder's size. Returns false for
// a text that is no punycode.
bool decodePunycode(const std::string& text, std::vector<uint32_t>* out) {
  constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  auto adapt = [](uint32_t delta, uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  out->clear();
  const size_t dash = text.rfind('-');
  size_t at = 0;
  if (dash != std::string::npos) {
    for (size_t i = 0; i < dash; ++i) out->push_back(static_cast<unsigned char>(text[i]));
    at = dash + 1;
  }
  uint64_t n = 128, i = 0, bias = 72;
  while (at < text.size()) {
    const uint64_t oldI = i;
    uint64_t w = 1;
    for (uint64_t k = kBase;; k += kBase) {
      if (at >= text.size()) return false;
      const char c = text[at++];
      uint32_t digit;
      if (c >= 'a' && c <= 'z') digit = static_cast<uint32_t>(c - 'a');
      else if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0' + 26);
      else return false;
      i += digit * w;
      if (i > 0x1FFFFF * 64ull) return false;
      const uint64_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (digit < t) break;
      w *= kBase - t;
    }
    const uint32_t points = static_cast<uint32_t>(out->size()) + 1;
    bias = adapt(static_cast<uint32_t>(i - oldI), points, oldI == 0);
    n += i / points;
    i %= points;
    if (n > 0x1FFFFF) return false;  // the reader takes 4-byte forms up to 21 bits
    out->insert(out->begin() + static_cast<long>(i), static_cast<uint32_t>(n));
    ++i;
  }
  return true;
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint32_t room = in.u8() % 80;
  const std::string label = in.rest();

  uint32_t points[64];
  uint32_t count = 63;
  std::memset(points, 0, sizeof points);
  points[63] = 0xDEADBEEF;
  const int32_t read = UTF8toUnicodePoint(label.data(), static_cast<uint32_t>(label.size()), points, &count);
  FUZZ_CHECK(read == QXUF_PUNY_OK || read == QXUF_PUNY_ERR_ARGUMENT || read == QXUF_PUNY_ERR_SPACE,
             "UTF-8 reader result " + std::to_string(read));
  FUZZ_CHECK(points[63] == 0xDEADBEEF, "UTF-8 reader wrote past its capacity");
  if (read == QXUF_PUNY_OK) {
    FUZZ_CHECK(count <= 63, "more code points than the capacity");
    std::unique_ptr<char[]> output = qxuf_fuzz::exactBuffer(room);
    uint32_t length = room;
    const int32_t encoded = qx_uf_encodePunyCode(points, static_cast<int32_t>(count), output.get(), &length);
    FUZZ_CHECK(encoded == QXUF_PUNY_OK || encoded == QXUF_PUNY_ERR_SPACE || encoded == QXUF_PUNY_ERR_ENCODING,
               "encoder result " + std::to_string(encoded));
    if (encoded == QXUF_PUNY_OK) {
      FUZZ_CHECK(length <= room && length < QXUF_PUNY_LABEL_LIMIT, "encoded length " + std::to_string(length));
      const std::string text(output.get(), length);
      const std::string shown = "'" + qxuf_fuzz::escaped(text.data(), text.size()) + "'";
      bool ascii = true;
      for (uint32_t i = 0; i < count; ++i) ascii = ascii && points[i] < 0x80;
      for (char c : text) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, "non-ASCII byte in " + shown);
      if (ascii) {
        FUZZ_CHECK(text.size() == count, "an ASCII label is not copied as it stands: " + shown);
        for (uint32_t i = 0; i < count; ++i)
          FUZZ_CHECK(static_cast<unsigned char>(text[i]) == points[i], "an ASCII label changed: " + shown);
      } else {
        FUZZ_CHECK(text.compare(0, 4, "xn--") == 0, "no \"xn--\" prefix: " + shown);
        std::vector<uint32_t> decoded;
        FUZZ_CHECK(decodePunycode(text.substr(4), &decoded), "RFC 3492 cannot decode " + shown);
        FUZZ_CHECK(decoded.size() == count, "decodes to another count: " + shown);
        for (uint32_t i = 0; i < count; ++i)
          FUZZ_CHECK(decoded[i] == points[i], "decodes to other code points: " + shown);
      }
    }
  }

  // The host-level encoder: one label up to a delimiter, within `room`.
  std::unique_ptr<char[]> output = qxuf_fuzz::exactBuffer(room);
  uint64_t consumed = 0, written = 0;
  const int32_t result = encodePunyCode(label.data(), label.size(), output.get(), room,
                                        qxuf_rawHostMask(0), &consumed, &written);
  FUZZ_CHECK(result == 0 || result == QXUF_URL_ERR_TOO_LONG || result == QXUF_URL_ERR_INVALID ||
                 result == QXUF_URL_ERR_MALFORMED,
             "host-level encoder result " + std::to_string(result));
  if (result == 0) {
    FUZZ_CHECK(written <= room && written < QXUF_PUNY_LABEL_LIMIT, "host-level encoder wrote " + std::to_string(written));
    FUZZ_CHECK(consumed <= label.size(), "host-level encoder consumed past the label");
  }
}
