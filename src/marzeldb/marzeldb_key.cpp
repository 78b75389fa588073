// Record keys of the Marzel stores: SHA-1 over the text, its tail and its length byte.
#include "marzeldb/marzeldb_key.h"

#include <climits>
#include <cstring>

#include "qxuflog/qxuf_log.h"

namespace {

// Bytes of the text's end that are hashed a second time.
constexpr uint64_t kTailBytes = 4;

// A length for "%.*s" (texts longer than INT_MAX are shown cut).
int printLength(uint64_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

// Feeds the text, its tail and its length byte. Returns 0 or the digest's code.
int32_t feedKeyText(VKT_Digest* hasher, const char* text, uint64_t length) {
  uint64_t tail = length < kTailBytes ? length : kTailBytes;
  uint8_t lengthByte = static_cast<uint8_t>(length & 0xFF);
  int32_t result = VKT_Digest_update(hasher, text, length);
  if (result) return result;
  result = VKT_Digest_update(hasher, text + length - tail, tail);
  if (result) return result;
  return VKT_Digest_update(hasher, &lengthByte, 1);
}

}  // namespace

int32_t MarzelDB_init_hasher(VKT_Digest** hasher) {
  if (hasher == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid parameters");
    return -1;
  }
  int32_t result = VKT_Digest_create(nullptr, VKT_DIGEST_SHA1, nullptr, 0, hasher);
  if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to init hasher, the error code is (%d)", result);
    return -1;
  }
  return 0;
}

int32_t MarzelDB_uninit_hasher(VKT_Digest** hasher) {
  if (hasher == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid parameters");
    return -1;
  }
  if (*hasher == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Uninit a non-inited hasher");
    return -1;
  }
  int32_t result = VKT_Digest_destroy(hasher);
  if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to uninit hasher, the error code is (%d)", result);
    return -1;
  }
  return 0;
}

int32_t MarzelDB_get_url_hash(VKT_Digest* hasher, const char* text, uint64_t length,
                              uint8_t key[MARZELDB_KEY_SIZE]) {
  if (hasher == nullptr || text == nullptr || key == nullptr || length == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid parameters");
    return -1;
  }
  if (VKT_Digest_reset(hasher) != 0 || feedKeyText(hasher, text, length) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to create hash for url \"%.*s\"", printLength(length), text);
    return -1;
  }
  const uint8_t* digest = nullptr;
  uint32_t digestLength = 0;
  if (VKT_Digest_final(hasher, &digest, &digestLength, nullptr) != 0 ||
      digestLength < MARZELDB_KEY_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to get hash value for url \"%.*s\"", printLength(length), text);
    return -1;
  }
  std::memcpy(key, digest, MARZELDB_KEY_SIZE);
  return 0;
}
