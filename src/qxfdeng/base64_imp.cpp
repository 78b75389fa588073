// The file engines' Base64 variant: "+" and "." for values 62 and 63, "-" as pad.
#include "qxfdeng/base64_imp.h"

#include <array>
#include <cstdlib>

#include "basalt_core/runtime/vkt_base64_blocks.h"
#include "basalt_core/runtime/vkt_pool.h"
#include "qxuflog/qxuf_log.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+.";
constexpr char kPad = '-';

// Value of each alphabet character; 0 for the pad and for every other
// character, so 'A' and '-' are told apart from invalid characters by name.
// "=" is not part of this alphabet and is refused like any other stranger.
constexpr std::array<uint8_t, 128> makeDecodeTable() {
  std::array<uint8_t, 128> table{};
  for (int value = 0; value < 64; ++value) table[uint8_t(kAlphabet[value])] = uint8_t(value);
  return table;
}
constexpr auto kDecode = makeDecodeTable();

bool isValid(unsigned char c) { return c < 128 && (kDecode[c] > 0 || c == 'A' || c == kPad); }

// The same for the shared group decoder: each alphabet character's value,
// kPadValue for the pad and kInvalidValue for every other byte, so that a
// group of four alphabet characters is told apart by one test.
constexpr uint8_t kPadValue = 0x40;
constexpr uint8_t kInvalidValue = 0x80;
constexpr std::array<uint8_t, 256> makeGroupTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalidValue;
  for (int value = 0; value < 64; ++value) table[uint8_t(kAlphabet[value])] = uint8_t(value);
  table[uint8_t(kPad)] = kPadValue;
  return table;
}
constexpr auto kGroupTable = makeGroupTable();

// Decodes the group at `group`, which holds a pad or a stranger, into
// `output`. Returns its byte count, or 0 (logged) at its first invalid character.
uint32_t decodeSpecialGroup(const char* group, uint8_t* output) {
  for (uint32_t k = 0; k < 4; ++k) {
    unsigned char c = static_cast<unsigned char>(group[k]);
    if (!isValid(c)) {
      QXUF_LOG(QXUF_LOG_WARN, "Invalid Base64 char: %c", c);
      return 0;
    }
  }
  return b64_decodeQuad(group, output);
}

// The 4 characters of up to 3 bytes; missing bytes become pads.
void encodeGroup(const uint8_t* input, uint32_t count, char* output) {
  uint32_t group = uint32_t(input[0]) << 16;
  if (count > 1) group |= uint32_t(input[1]) << 8;
  if (count > 2) group |= input[2];
  output[0] = kAlphabet[(group >> 18) & 0x3F];
  output[1] = kAlphabet[(group >> 12) & 0x3F];
  output[2] = count > 1 ? kAlphabet[(group >> 6) & 0x3F] : kPad;
  output[3] = count > 2 ? kAlphabet[group & 0x3F] : kPad;
  output[4] = '\0';
}

}  // namespace

uint32_t b64_encodedSize(uint32_t n) {
  // Computed in 64 bits; sizes past 32 bits saturate, which no buffer meets.
  uint64_t size = uint64_t(n) / 3 * 4 + (n % 3 != 0 ? 4 : 0) + 1;
  return size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
}

uint32_t b64_decodedSize(const char* text, uint32_t length) {
  uint32_t size = length / 4 * 3;
  if (text == nullptr || length == 0 || text[length - 1] != kPad) return size + 1;
  if (length >= 2 && text[length - 2] == kPad && size != 0) --size;
  return size;
}

void b64_encodeTail(const uint8_t* input, uint32_t count, char* output) {
  encodeGroup(input, count, output);
}

void b64_encodeBuffer(const uint8_t* input, uint32_t length, char* output) {
  if (length == 0) return;
  // Whole groups without a terminator after each; the last one ends the text.
  const VKT_Base64Run run = VKT_Base64_encodeWhole(kAlphabet, input, length, reinterpret_cast<uint8_t*>(output),
                                                   b64_encodedSize(length));
  if (run.consumed < length) {
    b64_encodeTail(input + run.consumed, length - run.consumed, output + run.written);
  } else {
    output[run.written] = '\0';
  }
}

uint32_t b64_decodeQuad(const char group[4], uint8_t* output) {
  uint32_t v[4];
  for (int k = 0; k < 4; ++k) v[k] = kDecode[uint8_t(group[k]) & 0x7F];
  output[0] = uint8_t((v[0] << 2) | (v[1] >> 4));
  if (group[3] == kPad && group[2] == kPad) return 1;
  output[1] = uint8_t((v[1] << 4) | (v[2] >> 2));
  if (group[3] == kPad) return 2;
  output[2] = uint8_t((v[2] << 6) | v[3]);
  return 3;
}

bool DecodeBuffer(const char* text, uint32_t length, uint8_t* output, uint32_t* lengthOut) {
  if (text == nullptr || output == nullptr || lengthOut == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return false;
  }
  if (length % 4 != 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Invalid Base64 string length %d, length should be mutiple of 4.",
             int(length));
    return false;
  }
  const uint8_t* characters = reinterpret_cast<const uint8_t*>(text);
  uint32_t count = 0;
  for (uint32_t i = 0; i < length; i += 4) {
    // The plain groups in one run (at most 3 bytes per 4 characters), then
    // the group with a pad or a stranger.
    const VKT_Base64Run run = VKT_Base64_decodePlain(kGroupTable.data(), characters + i, length - i,
                                                     output + count, (length - i) / 4 * 3);
    i += run.consumed;
    count += run.written;
    if (i == length) break;
    const uint32_t bytes = decodeSpecialGroup(text + i, output + count);
    if (bytes == 0) return false;
    count += bytes;
  }
  output[count] = 0;
  *lengthOut = count;
  return true;
}

uint32_t b64_allocOutput(uint32_t length, char** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  uint32_t encoded = b64_encodedSize(length);
  if (encoded > UINT32_MAX - 16) return 0;
  *out = static_cast<char*>(VKT_Pool_alloc(nullptr, encoded + 16));
  return *out != nullptr ? encoded + 16 : 0;
}

int32_t qx_uf_encodeBase64(const uint8_t* input, uint32_t length, char* output) {
  if (input == nullptr || output == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pInBuff, pOutBuff is NULL, please check.");
    return QX_UF_ERR_PARAM;
  }
  if (length == 0) {
    output[0] = '\0';
    return QX_UF_OK;
  }
  uint32_t required = b64_encodedSize(length);
  if (required > QXUF_BASE64_ENCODE_LIMIT) {
    QXUF_LOG(QXUF_LOG_ERROR, "Output buffer size %d is too small, required size is %d",
             int(QXUF_BASE64_ENCODE_LIMIT), int(required));
    return QX_UF_ERR_TOO_SMALL;
  }
  b64_encodeBuffer(input, length, output);
  return QX_UF_OK;
}

int32_t qx_uf_decodeBase64(const char* text, uint32_t length, uint8_t* output,
                           uint32_t* lengthInOut) {
  if (text == nullptr || output == nullptr || lengthInOut == nullptr || *lengthInOut == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "pInBuff, pOutBuff or pui32OutBuffSize is invalid, please check.");
    return QX_UF_ERR_PARAM;
  }
  output[0] = 0;
  if (length == 0) {
    *lengthInOut = 0;
    return QX_UF_OK;
  }
  uint32_t needed = b64_decodedSize(text, length);
  if (needed > *lengthInOut) {
    QXUF_LOG(QXUF_LOG_ERROR, "Output buffer size %d is too small, required size is %d",
             int(*lengthInOut), int(needed));
    return QX_UF_ERR_TOO_SMALL;
  }
  uint32_t count = 0;
  if (!DecodeBuffer(text, length, output, &count)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to decode base64 string: %.*s", int(length), text);
    return QX_UF_ERR_PARAM;
  }
  if (count != needed - 1) {
    QXUF_LOG(QXUF_LOG_WARN, "Mismatching size %d != %d, there's possibly illegal base64 char",
             int(count), int(needed - 1));
  }
  *lengthInOut = count;
  return QX_UF_OK;
}
