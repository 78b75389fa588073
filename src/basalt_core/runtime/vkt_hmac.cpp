// HMAC (RFC 2104) slots of the digest object over an inner MD5 or SHA-1 object.
#include "basalt_core/runtime/vkt_hmac.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"

namespace {

constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;

// Compares whole values, so a kind that still carries VKT_DIGEST_UPPER_HEX is not accepted.
bool isDigestKind(uint32_t kind) {
  return kind == VKT_DIGEST_MD5 || kind == VKT_DIGEST_SHA1 || kind == VKT_DIGEST_HMAC_MD5 ||
         kind == VKT_DIGEST_HMAC_SHA1;
}

// Finalises the inner object and hands out its result.
int32_t innerFinal(VKT_HMAC* hmac, const uint8_t** result, uint32_t* length) {
  return VKT_Digest_final(hmac->inner, result, length, nullptr);
}

// Keys a fresh HMAC (`key` checked by the caller): creates the inner object, shortens a long key to its
// digest, builds the pads and starts the inner message with ipad.
int32_t keyFirstTime(VKT_HMAC* hmac, const VKT_DigestKey* key) {
  // The inner object comes from the same pool as the HMAC and is created without a key, being a
  // plain digest.
  int32_t result = VKT_Digest_create(hmac->pool, hmac->innerKind, nullptr, 0, &hmac->inner);
  if (result) return result;

  const uint8_t* keyBytes = key->bytes;
  uint64_t keyLength = key->length;
  uint8_t shortKey[SHA1_DIGEST_SIZE];
  // A key of exactly the block size is used as it is. A longer one is hashed with the inner object
  // itself, which saves a second digest object.
  if (keyLength > VKT_HMAC_BLOCK_SIZE) {
    const uint8_t* keyDigest = nullptr;
    uint32_t digestLength = 0;
    result = VKT_Digest_update(hmac->inner, keyBytes, keyLength);
    if (result == 0) result = innerFinal(hmac, &keyDigest, &digestLength);
    // Guards the copy into shortKey, which is sized for SHA-1, the longer of the two digests.
    if (result == 0 && digestLength > sizeof shortKey) result = -1;
    if (result) {
      VKT_Digest_destroy(&hmac->inner);
      return result;
    }
    // The copy has to come before the reset, because keyDigest points into the object being reset.
    std::memcpy(shortKey, keyDigest, digestLength);
    keyBytes = shortKey;
    keyLength = digestLength;
    VKT_Digest_reset(hmac->inner);
  }

  // Filling the pads first and then XORing the key in has the same effect as padding the key with
  // zeros to the block size. A key byte 0x0B gives 0x3D in ipad and 0x57 in opad; an empty key
  // leaves the plain pad bytes.
  std::memset(hmac->ipad, kInnerPad, sizeof hmac->ipad);
  std::memset(hmac->opad, kOuterPad, sizeof hmac->opad);
  for (uint64_t i = 0; i < keyLength; ++i) {
    hmac->ipad[i] ^= keyBytes[i];
    hmac->opad[i] ^= keyBytes[i];
  }
  result = VKT_Digest_update(hmac->inner, hmac->ipad, sizeof hmac->ipad);
  if (result) {
    VKT_Digest_destroy(&hmac->inner);
    return result;
  }
  // Set last, so a failed attempt leaves the object unkeyed and a later call must bring a key.
  // Once set, the pads are reused and the key argument is ignored.
  hmac->keyed = 1;
  return 0;
}

// The two init slots differ only in the inner algorithm.
int32_t initWith(void* object, const void* key, uint32_t innerBase) {
  if (object == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  VKT_HMAC* hmac = static_cast<VKT_HMAC*>(object);
  hmac->blockSize = VKT_HMAC_BLOCK_SIZE;
  // A keyed object keeps its inner object, so its innerKind must stay as it was created.
  if (!hmac->keyed) {
    // The inner algorithm is the slot's; the hex-case flag is kept.
    hmac->innerKind = (hmac->innerKind & VKT_DIGEST_UPPER_HEX) | innerBase;
  }
  int32_t result = VKT_HMAC_setKey(hmac, static_cast<const VKT_DigestKey*>(key));
  if (result) return result;
  // Points digest at the inner object's own buffer, where the outer hash also ends up. The pointer
  // is borrowed and holds only as long as the inner object lives.
  if (hmac->inner->kind == VKT_DIGEST_SHA1) {
    hmac->digest = static_cast<VKT_DigestSHA1*>(hmac->inner->algo)->digest;
    hmac->digestLength = SHA1_DIGEST_SIZE;
  } else {
    hmac->digest = static_cast<VKT_DigestMD5*>(hmac->inner->algo)->digest;
    hmac->digestLength = MD5_DIGEST_SIZE;
  }
  return 0;
}

}  // namespace

int32_t VKT_HMAC_setKey(VKT_HMAC* hmac, const VKT_DigestKey* key) {
  bool badKey = key == nullptr || (key->bytes == nullptr && key->length != 0);
  if (hmac == nullptr || (!hmac->keyed && badKey)) {  // a keyed object ignores the key
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  if (!hmac->keyed) return keyFirstTime(hmac, key);
  // Keyed already: a new message under the same key.
  hmac->finalised = 0;
  // Hashing ipad again restores the state that follows keying, without needing the original key.
  VKT_Digest_reset(hmac->inner);
  return VKT_Digest_update(hmac->inner, hmac->ipad, sizeof hmac->ipad);
}

int32_t VKT_HMAC_initMD5(void* hmac, const void* key) {
  return initWith(hmac, key, VKT_DIGEST_MD5);
}

int32_t VKT_HMAC_initSHA1(void* hmac, const void* key) {
  return initWith(hmac, key, VKT_DIGEST_SHA1);
}

int32_t VKT_HMAC_update(void* object, const void* bytes, uint32_t length) {
  VKT_HMAC* hmac = static_cast<VKT_HMAC*>(object);
  if (hmac == nullptr || hmac->inner == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  return VKT_Digest_update(hmac->inner, bytes, length);
}

// Computes the outer hash over opad and the inner digest, running both passes through the one
// inner object.
int32_t VKT_HMAC_final(void* object, uint8_t* out) {
  VKT_HMAC* hmac = static_cast<VKT_HMAC*>(object);
  if (hmac == nullptr || (!hmac->finalised && (hmac->inner == nullptr ||
                                                !isDigestKind(hmac->inner->kind)))) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  // The inner object now holds the outer hash. Going on would take that for the inner digest and
  // hash it once more, changing the result. `out` is not written on this path.
  if (hmac->finalised) return 0;

  const uint8_t* innerResult = nullptr;
  uint32_t length = 0;
  int32_t result = innerFinal(hmac, &innerResult, &length);
  if (result) return result;
  uint8_t innerDigest[SHA1_DIGEST_SIZE];
  if (length > sizeof innerDigest) return -1;
  // Saved on the stack because the same inner object is about to be reset for the outer pass.
  std::memcpy(innerDigest, innerResult, length);

  VKT_Digest_reset(hmac->inner);
  VKT_Digest_update(hmac->inner, hmac->opad, sizeof hmac->opad);
  VKT_Digest_update(hmac->inner, innerDigest, length);
  result = innerFinal(hmac, &innerResult, &length);
  if (result) return result;
  // `out` may be the inner object's own buffer, since initWith points digest there; the result is
  // then already in place and copying it onto itself is avoided.
  if (out != nullptr && out != innerResult) std::memcpy(out, innerResult, length);
  hmac->finalised = 1;
  return 0;
}

int32_t VKT_Digest_release(void* object) {
  VKT_HMAC* hmac = static_cast<VKT_HMAC*>(object);
  // An HMAC that was never keyed has no inner object, and having nothing to release counts as
  // success.
  if (hmac == nullptr || hmac->inner == nullptr) return 0;
  return VKT_Digest_destroy(&hmac->inner);
}
