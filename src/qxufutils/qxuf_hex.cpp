// Bytes to hex text and back.
#include "qxufutils/qxuf_hex.h"

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

// One writer for both digit cases, so the two text forms cannot drift apart.
char* writeHex(const uint8_t* data, uint32_t length, char* out, const char* digits) {
  if (out == nullptr || (data == nullptr && length > 0)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid parameters: data=%p, length=%u, out=%p", data, length, out);
    return nullptr;
  }
  for (uint32_t i = 0; i < length; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0F];
  }
  out[2 * static_cast<uint64_t>(length)] = '\0';
  return out;
}

}  // namespace

char* qx_uf_convertBinaryTo2HexStr(const uint8_t* data, uint32_t length, char* out) {
  return writeHex(data, length, out, "0123456789ABCDEF");
}

char* qx_uf_convertBinaryTo2HexStrLower(const uint8_t* data, uint32_t length, char* out) {
  return writeHex(data, length, out, "0123456789abcdef");
}

uint8_t _hexDigitValue(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  if (qxuf_isClass(byte, QXUF_CC_DIGIT)) return static_cast<uint8_t>(byte - '0');
  // Non-digits count as 0 so that a stray character cannot spill into the
  // other nibble of its byte.
  if (!qxuf_isClass(byte, QXUF_CC_HEX)) return 0;
  return static_cast<uint8_t>(qxuf_toLowerAscii(byte) - 'a' + 10);
}

uint8_t* qx_uf_convert2HexStrToBinary(const char* hex, uint32_t length, uint8_t* out,
                                      uint32_t outCapacity) {
  if (length % 2 != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid size (%d) of a 2Hex-String!", static_cast<int32_t>(length));
    return nullptr;
  }
  if (out == nullptr || (hex == nullptr && length > 0)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid parameters: hex=%p, out=%p", hex, out);
    return nullptr;
  }
  if (outCapacity < length / 2) {
    QXUF_LOG(QXUF_LOG_ERROR, "Output buffer too small (%u) for a 2Hex-String of %u characters",
             outCapacity, length);
    return nullptr;
  }
  // Byte i is written only after characters 2i and 2i+1 are read, and i <= 2i,
  // so converting in place never overwrites a character still to be read.
  for (uint32_t i = 0; i < length / 2; ++i) {
    uint8_t high = _hexDigitValue(hex[2 * i]);
    uint8_t low = _hexDigitValue(hex[2 * i + 1]);
    out[i] = static_cast<uint8_t>((high << 4) | low);
  }
  return out;
}

uint32_t _countDigitsU32(uint32_t number) {
  uint32_t digits = 1;
  while (number >= 10) {
    number /= 10;
    ++digits;
  }
  return digits;
}

uint32_t _countDigitsU16(uint16_t number) { return _countDigitsU32(number); }
