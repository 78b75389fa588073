// The digest object: creation by kind, slot dispatch, final with hex text.
#include "basalt_core/runtime/vkt_digest.h"

#include <cstdlib>
#include <cstring>

#include "basalt_core/runtime/vkt_hmac.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Largest piece handed to an update slot, whose length is 32-bit signed-safe.
constexpr uint64_t kMaxUpdatePiece = 0x7FFFFFFF;

// Heap blocks are freed and NULL is accepted, as free allows it; blocks from a pool stay with the
// pool.
void freeFromPool(VKT_Pool* pool, void* block) {
  if (pool == nullptr) std::free(block);
}

// Where the kind's result lives and how long it is; false for an unknown
// kind or an HMAC object without inner digest.
bool digestBuffer(const VKT_Digest* digest, uint8_t** buffer, uint32_t* length) {
  // The kind is compared without the upper-case flag, which creation has moved to upperHex.
  switch (digest->kind) {
    case VKT_DIGEST_MD5:
      *buffer = static_cast<VKT_DigestMD5*>(digest->algo)->digest;
      *length = MD5_DIGEST_SIZE;
      return true;
    case VKT_DIGEST_SHA1:
      *buffer = static_cast<VKT_DigestSHA1*>(digest->algo)->digest;
      *length = SHA1_DIGEST_SIZE;
      return true;
    case VKT_DIGEST_HMAC_MD5:
    case VKT_DIGEST_HMAC_SHA1: {
      // An HMAC has no buffer of its own here: pointer and length come from its state, so they
      // must be set before a final can succeed.
      const VKT_HMAC* hmac = static_cast<const VKT_HMAC*>(digest->algo);
      if (hmac == nullptr || hmac->digest == nullptr) return false;
      *buffer = hmac->digest;
      *length = hmac->digestLength;
      return true;
    }
    default:
      return false;
  }
}

// Writes two digits per byte, high nibble first: 0xA7 becomes "a7", or "A7" with upperHex. The
// buffer is allocated once, which works because an object's kind, and with it the digest length,
// stays fixed after creation.
int32_t writeHexText(VKT_Digest* digest, const uint8_t* bytes, uint32_t length) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  if (digest->hexText == nullptr) {
    // Sized for the kind's digest (33 or 41 bytes) and reused by later finals.
    digest->hexText = static_cast<char*>(VKT_Pool_alloc(digest->pool, 2 * size_t(length) + 1));
    if (digest->hexText == nullptr) return -2;
  }
  const char* digits = digest->upperHex ? kUpper : kLower;
  for (uint32_t i = 0; i < length; ++i) {
    digest->hexText[2 * i] = digits[bytes[i] >> 4];
    digest->hexText[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  digest->hexText[2 * size_t(length)] = '\0';
  return 0;
}

}  // namespace

// The MD5 and SHA-1 functions below adapt the plain hash routines to the slot signatures. They
// take the algo block, not the VKT_Digest, ignore the key and report 0.
int32_t VKT_MD5_init(void* algo, const void* /*key*/) {
  md5_init(&static_cast<VKT_DigestMD5*>(algo)->ctx);
  return 0;
}

int32_t VKT_MD5_update(void* algo, const void* bytes, uint32_t length) {
  md5_update(&static_cast<VKT_DigestMD5*>(algo)->ctx, bytes, length);
  return 0;
}

int32_t VKT_MD5_final(void* algo, uint8_t* digestOut) {
  md5_final(&static_cast<VKT_DigestMD5*>(algo)->ctx, digestOut);
  return 0;
}

int32_t VKT_SHA1_init(void* algo, const void* /*key*/) {
  sha1_init(&static_cast<VKT_DigestSHA1*>(algo)->ctx);
  return 0;
}

int32_t VKT_SHA1_update(void* algo, const void* bytes, uint32_t length) {
  sha1_update(&static_cast<VKT_DigestSHA1*>(algo)->ctx, bytes, length);
  return 0;
}

int32_t VKT_SHA1_final(void* algo, uint8_t* digestOut) {
  sha1_final(&static_cast<VKT_DigestSHA1*>(algo)->ctx, digestOut);
  return 0;
}

// Builds the object in steps: clear it, choose the slots and allocate the algorithm state by kind,
// then run the init slot with the key. `*out` is set after all of these succeed, so a failure
// leaves it NULL.
int32_t VKT_Digest_create(VKT_Pool* pool, uint32_t kind, const void* key, uint64_t keySize,
                          VKT_Digest** out) {
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  *out = nullptr;
  VKT_Digest* digest = static_cast<VKT_Digest*>(VKT_Pool_alloc(pool, sizeof(VKT_Digest)));
  if (digest == nullptr) return -2;
  std::memset(digest, 0, sizeof *digest);
  digest->pool = pool;
  digest->upperHex = (kind & VKT_DIGEST_UPPER_HEX) ? 1 : 0;
  // The upper-case flag is split off so that the switch and later kind tests see the bare
  // algorithm.
  digest->kind = kind & ~VKT_DIGEST_UPPER_HEX;

  int32_t result = 0;
  switch (digest->kind) {
    case VKT_DIGEST_MD5:
      digest->algo = VKT_Pool_alloc(pool, sizeof(VKT_DigestMD5));
      digest->init = VKT_MD5_init;
      digest->update = VKT_MD5_update;
      digest->final = VKT_MD5_final;
      break;
    case VKT_DIGEST_SHA1:
      digest->algo = VKT_Pool_alloc(pool, sizeof(VKT_DigestSHA1));
      digest->init = VKT_SHA1_init;
      digest->update = VKT_SHA1_update;
      digest->final = VKT_SHA1_final;
      break;
    case VKT_DIGEST_HMAC_MD5:
    case VKT_DIGEST_HMAC_SHA1: {
      // keySize is the size of the VKT_DigestKey structure that `key` points to, not the length of
      // the secret. The plain kinds look at neither argument.
      if (keySize != sizeof(VKT_DigestKey)) {
        QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
        result = -1;
        break;
      }
      VKT_HMAC* hmac = static_cast<VKT_HMAC*>(VKT_Pool_alloc(pool, sizeof(VKT_HMAC)));
      if (hmac != nullptr) {
        std::memset(hmac, 0, sizeof *hmac);
        uint32_t base = (digest->kind == VKT_DIGEST_HMAC_MD5) ? VKT_DIGEST_MD5 : VKT_DIGEST_SHA1;
        // The inner digest gets the same letter case as the outer object.
        hmac->innerKind = base | (kind & VKT_DIGEST_UPPER_HEX);
        hmac->pool = pool;
      }
      digest->algo = hmac;
      digest->init = (digest->kind == VKT_DIGEST_HMAC_MD5) ? VKT_HMAC_initMD5 : VKT_HMAC_initSHA1;
      digest->update = VKT_HMAC_update;
      digest->final = VKT_HMAC_final;
      // Only the HMAC kinds set a cleanup; for the others destroy has nothing to release beyond
      // the algo block itself.
      digest->cleanup = VKT_Digest_release;
      break;
    }
    default:
      result = -3;
      break;
  }
  // One test covers the allocations of all kinds. It is skipped when an error is already set,
  // since a refused key size or kind also leaves algo NULL and must keep its own code.
  if (result == 0 && digest->algo == nullptr) result = -2;
  if (result == 0) result = digest->init(digest->algo, key);
  if (result != 0) {
    freeFromPool(pool, digest->algo);
    freeFromPool(pool, digest);
    return result;
  }
  *out = digest;
  return 0;
}

// Feeds a 64-bit length through slots that take 32 bits. 0x100000000 bytes go in as 0x7FFFFFFF,
// 0x7FFFFFFF and 2. A zero length makes no slot call, but NULL bytes are refused even then.
int32_t VKT_Digest_update(VKT_Digest* digest, const void* bytes, uint64_t length) {
  if (digest == nullptr || bytes == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  while (length != 0) {
    uint64_t piece = length < kMaxUpdatePiece ? length : kMaxUpdatePiece;
    digest->update(digest->algo, in, uint32_t(piece));  // the slots' status says nothing here
    in += piece;
    length -= piece;
  }
  return 0;
}

int32_t VKT_Digest_final(VKT_Digest* digest, const uint8_t** digestOut, uint32_t* lengthOut,
                         const char** hexOut) {
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  // The order matters: digestBuffer reads the object, so the NULL test must come first. Asking for
  // the length alone is an error.
  if (digest == nullptr || (digestOut == nullptr && hexOut == nullptr) ||
      !digestBuffer(digest, &buffer, &length)) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  // The slot writes straight into the buffer inside the algorithm state. The pointers handed out
  // below therefore belong to the object: a later final overwrites what they show, and destroy
  // ends their use.
  int32_t result = digest->final(digest->algo, buffer);
  if (result < 0) return result;

  if (digestOut != nullptr) *digestOut = buffer;
  if (lengthOut != nullptr) *lengthOut = length;
  if (hexOut != nullptr) {
    int32_t hexResult = writeHexText(digest, buffer, length);
    // When the text buffer cannot be allocated, the digest and its length have already been
    // delivered and just *hexOut stays unset.
    if (hexResult != 0) return hexResult;
    *hexOut = digest->hexText;
  }
  return result;
}

int32_t VKT_Digest_reset(VKT_Digest* digest) {
  if (digest == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  // The hex buffer is kept for the next final, so text from an earlier one stays readable until
  // then.
  digest->init(digest->algo, nullptr);  // MD5/SHA-1 cannot fail; a keyed HMAC only restarts
  return 0;
}

int32_t VKT_Digest_destroy(VKT_Digest** digest) {
  if (digest == nullptr || *digest == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  VKT_Digest* object = *digest;
  int32_t result = 0;
  // Cleanup must run while the algo block still exists. Its status is returned at the end but does
  // not stop the frees below.
  if (object->cleanup != nullptr) result = object->cleanup(object->algo);
  VKT_Pool* pool = object->pool;
  freeFromPool(pool, object->algo);
  freeFromPool(pool, object->hexText);
  // The object goes last, because its fields supply the pointers freed before it.
  freeFromPool(pool, object);
  *digest = nullptr;
  return result;
}
