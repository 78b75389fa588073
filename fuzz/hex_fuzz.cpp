// Fuzz harness of the hex conversions. Input: u16 output capacity, then the
// bytes. Arbitrary text is turned into bytes in an output of exactly the
// capacity (refused when it does not fit), also in place; each pair must
// give the value of its digits (0 for a non-digit). Bytes written as upper-
// and lower-case hex read back as themselves, and the decimal digit counts
// match the printed numbers.
#include <cstring>
#include <memory>
#include <string>

#include "qxufutils/qxuf_hex.h"
#include "support/fuzz_check.h"

namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint32_t capacity = in.u16() % 5000;
  const std::string text = in.rest();
  const auto length = static_cast<uint32_t>(text.size());

  std::unique_ptr<char[]> out = qxuf_fuzz::exactBuffer(capacity);
  uint8_t* result = qx_uf_convert2HexStrToBinary(text.data(), length, reinterpret_cast<uint8_t*>(out.get()), capacity);
  const bool fits = length % 2 == 0 && capacity >= length / 2;
  FUZZ_CHECK((result != nullptr) == fits, "refusal does not match length and capacity");
  if (result != nullptr) {
    for (uint32_t i = 0; i < length / 2; ++i)
      FUZZ_CHECK(static_cast<uint8_t>(out[i]) == digitValue(text[2 * i]) * 16 + digitValue(text[2 * i + 1]),
                 "pair " + std::to_string(i) + " gives another byte");
    // In place, over the text itself.
    std::unique_ptr<char[]> inPlace = qxuf_fuzz::exactBuffer(length);
    std::memcpy(inPlace.get(), text.data(), length);
    FUZZ_CHECK(qx_uf_convert2HexStrToBinary(inPlace.get(), length, reinterpret_cast<uint8_t*>(inPlace.get()), length) != nullptr &&
                   std::memcmp(inPlace.get(), out.get(), length / 2) == 0,
               "in-place conversion differs");
  }

  for (bool lower : {false, true}) {
    std::unique_ptr<char[]> hex = qxuf_fuzz::exactBuffer(2 * static_cast<size_t>(length) + 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    char* written = lower ? qx_uf_convertBinaryTo2HexStrLower(bytes, length, hex.get())
                          : qx_uf_convertBinaryTo2HexStr(bytes, length, hex.get());
    FUZZ_CHECK(written == hex.get() && hex[2 * length] == '\0' && std::strlen(hex.get()) == 2 * length,
               "hex text not terminated at twice the length");
    for (uint32_t i = 0; i < 2 * length; ++i)
      FUZZ_CHECK(std::strchr(lower ? "0123456789abcdef" : "0123456789ABCDEF", hex[i]) != nullptr, "digit of another case");
    std::unique_ptr<char[]> back = qxuf_fuzz::exactBuffer(length);
    FUZZ_CHECK(qx_uf_convert2HexStrToBinary(hex.get(), 2 * length, reinterpret_cast<uint8_t*>(back.get()), length) != nullptr &&
                   std::memcmp(back.get(), text.data(), length) == 0,
               "hex text does not read back as the bytes");
  }

  uint32_t number = 0;
  std::memcpy(&number, text.data(), text.size() < 4 ? text.size() : 4);
  FUZZ_CHECK(_countDigitsU32(number) == std::to_string(number).size(), "digits of " + std::to_string(number));
  const auto small = static_cast<uint16_t>(number);
  FUZZ_CHECK(_countDigitsU16(small) == std::to_string(small).size(), "digits of " + std::to_string(small));
}
