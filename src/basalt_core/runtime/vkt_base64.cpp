// Base64 codec with the alphabet and decode table in a context.
#include "basalt_core/runtime/vkt_base64.h"

#include <cstdlib>
#include <cstring>

#include "basalt_core/runtime/vkt_base64_blocks.h"
#include "qxuflog/qxuf_log.h"

namespace {

const char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kPad = '=';
constexpr uint8_t kLineFeed = 0x0A;

uint32_t encode(const VKT_Base64* context, const uint8_t* input, uint32_t inputLength,
                uint8_t* output, uint32_t room) {
  const char* alphabet = context->alphabet;
  // Whole groups while a whole group's characters fit: no test per byte.
  const VKT_Base64Run run = VKT_Base64_encodeWhole(alphabet, input, inputLength, output, room);
  uint32_t i = run.consumed, written = run.written;
  // The last partial group, or the group that the room cuts short.
  for (; i < inputLength && written < room; i += 3) {
    uint32_t take = inputLength - i < 3 ? inputLength - i : 3;
    uint32_t group = uint32_t(input[i]) << 16;
    if (take > 1) group |= uint32_t(input[i + 1]) << 8;
    if (take > 2) group |= input[i + 2];
    uint8_t characters[4] = {
        uint8_t(alphabet[(group >> 18) & 0x3F]),
        uint8_t(alphabet[(group >> 12) & 0x3F]),
        take > 1 ? uint8_t(alphabet[(group >> 6) & 0x3F]) : kPad,
        take > 2 ? uint8_t(alphabet[group & 0x3F]) : kPad,
    };
    // Writing stops as soon as the room is used up, even inside a group.
    for (int k = 0; k < 4 && written < room; ++k) output[written++] = characters[k];
  }
  if (written < room) output[written] = '\0';  // not counted
  return written;
}

// Decodes one group of four characters into up to 3 bytes (as far as `room`
// allows). Returns false when the group is not valid; the bytes its leading
// valid characters give are still written.
bool decodeGroup(const VKT_Base64* context, const uint8_t group[4], uint8_t* output,
                 uint32_t room, uint32_t* written) {
  uint32_t values[4] = {0, 0, 0, 0};
  int valid = 0;  // leading characters that are in the table
  while (valid < 4 && context->decodeTable[group[valid]] != VKT_BASE64_INVALID) {
    values[valid] = context->decodeTable[group[valid]];
    ++valid;
  }
  bool ok = valid == 4 || (valid == 3 && group[3] == kPad) ||
            (valid == 2 && group[2] == kPad && group[3] == kPad);
  uint32_t bits = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
  for (int k = 0; k < valid - 1 && *written < room; ++k) {
    output[(*written)++] = uint8_t(bits >> (16 - 8 * k));
  }
  return ok;
}

uint32_t decode(const VKT_Base64* context, const uint8_t* input, uint32_t inputLength,
                uint8_t* output, uint32_t room) {
  const uint8_t* table = context->decodeTable;
  // A line feed is skipped even when the alphabet holds one: then every
  // group takes the careful way below.
  const bool plainGroups = table[kLineFeed] >= 64;
  uint32_t written = 0;
  uint32_t i = 0;
  while (i < inputLength) {
    if (plainGroups) {
      const VKT_Base64Run run = VKT_Base64_decodePlain(table, input + i, inputLength - i, output + written,
                                                       room - written);
      i += run.consumed;
      written += run.written;
      if (i == inputLength) break;
    }
    // One group the careful way: line feeds skipped (a group may be broken
    // by them), pads, a bad character, a room that ends inside the group.
    uint8_t group[4];
    uint32_t collected = 0;
    for (; i < inputLength && collected < 4; ++i)
      if (input[i] != kLineFeed) group[collected++] = input[i];
    if (collected < 4) break;  // a last group of fewer than 4 characters is dropped
    if (!decodeGroup(context, group, output, room, &written)) break;
  }
  return written;
}

}  // namespace

int32_t VKT_Base64_init(VKT_Base64* context, const char* alphabetTail) {
  if (context == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  std::memset(context, 0, sizeof *context);
  std::memcpy(context->alphabet, kStandardAlphabet, sizeof context->alphabet);
  if (alphabetTail != nullptr) {
    context->alphabet[62] = alphabetTail[0];
    context->alphabet[63] = alphabetTail[1];
  }
  std::memset(context->decodeTable, VKT_BASE64_INVALID, sizeof context->decodeTable);
  for (int value = 0; value < 64; ++value) {
    context->decodeTable[uint8_t(context->alphabet[value])] = uint8_t(value);
  }
  context->codec = VKT_Base64_codec;
  context->calcLength = VKT_Base64_calcLength;
  context->ready = 1;
  return 0;
}

int32_t VKT_Base64_create(VKT_Pool* /*pool*/, const char* alphabetTail, VKT_Base64** out) {
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  *out = nullptr;
  VKT_Base64* context = static_cast<VKT_Base64*>(VKT_Pool_alloc(nullptr, sizeof(VKT_Base64)));
  if (context == nullptr) return -2;
  VKT_Base64_init(context, alphabetTail);
  *out = context;
  return 0;
}

int32_t VKT_Base64_destroy(VKT_Base64** context) {
  if (context == nullptr || *context == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  if ((*context)->pool == nullptr) std::free(*context);
  *context = nullptr;
  return 0;
}

int32_t VKT_Base64_codec(VKT_Base64* context, const uint8_t* input, uint32_t inputLength,
                         uint8_t* output, uint32_t* lengthInOut, int encodeFlag) {
  if (context == nullptr || output == nullptr || lengthInOut == nullptr ||
      (input == nullptr && inputLength != 0)) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  uint32_t room = *lengthInOut;
  if (encodeFlag) {
    *lengthInOut = encode(context, input, inputLength, output, room);
    return 0;
  }
  if (inputLength % 4 != 0) return -4;  // before anything is written
  *lengthInOut = decode(context, input, inputLength, output, room);
  return 0;
}

uint64_t VKT_Base64_calcLength(uint64_t length, int encodeFlag) {
  return encodeFlag ? (length + 2) / 3 * 4 : (length + 3) / 4 * 3;
}

int32_t VKT_Base64_code(VKT_Base64* context, const uint8_t* input, uint32_t inputLength,
                        uint8_t* output, uint32_t outputCapacity, uint32_t* lengthOut,
                        int encodeFlag) {
  // Two forms: a size query (no output, no room, a length pointer) or a run.
  bool sizeQuery = output == nullptr && outputCapacity == 0 && lengthOut != nullptr;
  bool run = output != nullptr && outputCapacity != 0;
  uint64_t needed = 0;
  if (sizeQuery && context != nullptr) needed = context->calcLength(inputLength, encodeFlag);
  if (context == nullptr || input == nullptr || inputLength == 0 || (!sizeQuery && !run) ||
      needed > UINT32_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  if (sizeQuery) {
    *lengthOut = uint32_t(needed);
    return 0;
  }
  uint32_t length = outputCapacity;
  int32_t result = context->codec(context, input, inputLength, output, &length, encodeFlag);
  if (lengthOut != nullptr) *lengthOut = (result == 0) ? length : 0;
  return result;
}
