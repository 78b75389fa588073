// The growable buffer of the authorization writer and its Base64 coding
// (standard alphabet, '=' padding). Whole groups go through the core
// runtime's block coder; the last group is done here.
#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <new>

#include "basalt_core/runtime/vkt_base64_blocks.h"
#include "qxufhttp/qxuf_proxy.h"
#include "qxuflog/qxuf_log.h"

namespace {

constexpr char kAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotInAlphabet;
  for (uint8_t value = 0; value < 64; ++value) table[static_cast<uint8_t>(kAlphabet[value])] = value;
  return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = makeDecodeTable();

// Cleanses and frees a block of the buffer: it may hold credentials or an
// NTLM message in Base64.
void releaseBlock(uint8_t* data, uint32_t capacity) {
  if (data == nullptr) return;
  OPENSSL_cleanse(data, capacity);
  delete[] data;
}

}  // namespace

void _initAuthBuffer(QX_UF_AUTH_BUFFER* buffer) {
  buffer->data = nullptr;
  buffer->capacity = 0;
}

void _freeAuthBuffer(QX_UF_AUTH_BUFFER* buffer) {
  releaseBlock(buffer->data, buffer->capacity);
  _initAuthBuffer(buffer);
}

uint8_t* _getAuthBufferData(const QX_UF_AUTH_BUFFER* buffer) { return buffer->data; }

bool _reserveAuthBuffer(QX_UF_AUTH_BUFFER* buffer, uint32_t size) {
  if (buffer->capacity >= size) return true;
  auto* grown = new (std::nothrow) uint8_t[size];
  if (grown == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate %u bytes for authentication data", size);
    return false;
  }
  if (buffer->data != nullptr) std::memcpy(grown, buffer->data, buffer->capacity);
  releaseBlock(buffer->data, buffer->capacity);
  buffer->data = grown;
  buffer->capacity = size;
  return true;
}

int32_t qx_uf_base64Encode(const uint8_t* bytes, uint32_t length, QX_UF_AUTH_BUFFER* buffer) {
  if ((bytes == nullptr && length > 0) || buffer == nullptr) return QX_UF_ERR_PARAM;
  const uint64_t need = (uint64_t(length) + 2) / 3 * 4 + 1;
  if (need > UINT32_MAX || !_reserveAuthBuffer(buffer, static_cast<uint32_t>(need))) {
    return QX_UF_ERR_NO_MEMORY;
  }
  uint8_t* out = buffer->data;
  const VKT_Base64Run run = VKT_Base64_encodeWhole(kAlphabet, bytes, length, out, buffer->capacity);
  uint32_t at = run.written;
  const uint32_t left = length - run.consumed;
  if (left > 0) {
    const uint8_t* tail = bytes + run.consumed;
    const uint32_t group = uint32_t(tail[0]) << 16 | (left > 1 ? uint32_t(tail[1]) << 8 : 0);
    out[at++] = static_cast<uint8_t>(kAlphabet[group >> 18]);
    out[at++] = static_cast<uint8_t>(kAlphabet[(group >> 12) & 63]);
    out[at++] = left > 1 ? static_cast<uint8_t>(kAlphabet[(group >> 6) & 63]) : '=';
    out[at++] = '=';
  }
  out[at] = '\0';
  return QX_UF_OK;
}

int32_t qx_uf_base64Decode(const char* text, QX_UF_AUTH_BUFFER* buffer, uint32_t* length) {
  if (text == nullptr || buffer == nullptr) return QX_UF_ERR_PARAM;
  while (*text == ' ' || *text == '\t') ++text;
  const auto* code = reinterpret_cast<const uint8_t*>(text);
  uint32_t count = 0;
  while (count < UINT32_MAX - 8 && kDecodeTable[code[count]] != kNotInAlphabet) ++count;
  const uint32_t whole = count / 4 * 4;
  const uint32_t need = whole / 4 * 3 + 3;  // a last group of two or three characters adds at most 2
  if (!_reserveAuthBuffer(buffer, need)) return QX_UF_ERR_NO_MEMORY;
  uint8_t* out = buffer->data;
  const VKT_Base64Run run = VKT_Base64_decodePlain(kDecodeTable.data(), code, whole, out, buffer->capacity);
  uint32_t written = run.written;
  for (uint32_t at = run.consumed; at < count;) {
    // Groups the block coder left, and the last short group. One character
    // alone holds only 6 bits, no whole byte.
    const uint32_t n = count - at < 4 ? count - at : 4;
    uint32_t group = 0;
    for (uint32_t k = 0; k < 4; ++k) group = group << 6 | (k < n ? kDecodeTable[code[at + k]] : 0);
    for (uint32_t k = 0; k + 1 < n; ++k) out[written++] = static_cast<uint8_t>(group >> (16 - 8 * k));
    at += n;
  }
  out[written] = '\0';
  if (length != nullptr) *length = written;
  return QX_UF_OK;
}
