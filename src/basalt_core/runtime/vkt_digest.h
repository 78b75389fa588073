// vkt_digest.h - the core runtime's digest object: one create, update, final
// and destroy interface over MD5, SHA-1, HMAC-MD5 and HMAC-SHA1, dispatched
// through operation slots, with an optional hexadecimal text of the result.
//
// The MD5 and SHA-1 slots run the plain algorithms of crypto/md5.h and
// crypto/sha1.h; the HMAC slots are in vkt_hmac.h. Callers may assemble an
// object by hand (see vkt_hmac.h), so the field order is part of the interface.
//
// Results: 0 success, -1 bad argument, -2 no memory, -3 unsupported kind;
// failures of a slot come back unchanged.
//
// Thread safety: an object belongs to its caller, who serialises its use; the
// functions keep no global state.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_DIGEST_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_DIGEST_H

#include <cstdint>

#include "basalt_core/runtime/vkt_pool.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"

// Digest kinds; the creation kind may add VKT_DIGEST_UPPER_HEX.
enum : uint32_t {
  VKT_DIGEST_MD5 = 1,
  VKT_DIGEST_SHA1 = 2,
  VKT_DIGEST_HMAC_MD5 = 4,
  VKT_DIGEST_HMAC_SHA1 = 8,
  VKT_DIGEST_UPPER_HEX = 0x80000000u,  // hex text in upper case
};

// The key argument of the HMAC kinds.
struct VKT_DigestKey {
  const uint8_t* bytes;
  uint64_t length;
};

// Operation slots; each returns a signed status (0 success).
typedef int32_t (*VKT_DigestInitFunc)(void* algo, const void* key);
typedef int32_t (*VKT_DigestUpdateFunc)(void* algo, const void* bytes, uint32_t length);
typedef int32_t (*VKT_DigestFinalFunc)(void* algo, uint8_t* digestOut);
typedef int32_t (*VKT_DigestCleanupFunc)(void* algo);

struct VKT_Digest {
  VKT_Pool* pool;         // NULL: heap, and the object frees its own parts
  uint32_t upperHex;      // 1 when created with VKT_DIGEST_UPPER_HEX
  uint32_t kind;          // VKT_DIGEST_MD5 ... VKT_DIGEST_HMAC_SHA1
  void* algo;             // VKT_DigestMD5, VKT_DigestSHA1 or VKT_HMAC
  VKT_DigestInitFunc init;
  VKT_DigestUpdateFunc update;
  VKT_DigestFinalFunc final;
  VKT_DigestCleanupFunc cleanup;  // NULL for MD5 and SHA-1
  char* hexText;          // hex of the last final, allocated on first use
};

// Algorithm contexts of the plain kinds: the context, then its digest buffer.
struct VKT_DigestMD5 {
  md5_ctx ctx;
  uint8_t digest[MD5_DIGEST_SIZE];
};
struct VKT_DigestSHA1 {
  sha1_ctx ctx;
  uint8_t digest[SHA1_DIGEST_SIZE];
};

// Slots of the plain kinds over a VKT_DigestMD5 / VKT_DigestSHA1; `key` is
// ignored. Each returns 0.
int32_t VKT_MD5_init(void* algo, const void* key);
int32_t VKT_MD5_update(void* algo, const void* bytes, uint32_t length);
int32_t VKT_MD5_final(void* algo, uint8_t* digestOut);
int32_t VKT_SHA1_init(void* algo, const void* key);
int32_t VKT_SHA1_update(void* algo, const void* bytes, uint32_t length);
int32_t VKT_SHA1_final(void* algo, uint8_t* digestOut);

// Creates an object of `kind` from `pool` into `*out` (set to NULL first) and
// initialises it. `key` is ignored for MD5 and SHA-1; for the HMAC kinds it is
// a VKT_DigestKey and `keySize` must be sizeof(VKT_DigestKey). Returns 0, -1
// (NULL out, bad key or key size), -2 (no memory) or -3 (unsupported kind).
int32_t VKT_Digest_create(VKT_Pool* pool, uint32_t kind, const void* key, uint64_t keySize,
                          VKT_Digest** out);

// Feeds `length` bytes (in pieces of at most 0x7FFFFFFF). Returns 0 (also for
// length 0), -1 for a NULL digest or bytes.
int32_t VKT_Digest_update(VKT_Digest* digest, const void* bytes, uint64_t length);

// Finishes the digest; `*digestOut` points at the result inside the object
// (valid until reset or destroy), `*lengthOut` gets its length, `*hexOut` its
// hex text (owned by the object). A second final hands out the same result.
// Returns 0, -1 (NULL digest, both outputs NULL, no digest buffer), -2 (no
// memory for the hex text) or the final slot's negative status.
int32_t VKT_Digest_final(VKT_Digest* digest, const uint8_t** digestOut, uint32_t* lengthOut,
                         const char** hexOut);

// Starts a new digest (HMAC: a new message under the same key). Returns 0, -1
// for NULL.
int32_t VKT_Digest_reset(VKT_Digest* digest);

// Runs the cleanup slot, frees the object's parts when its pool is NULL and
// clears `*digest`. Returns the cleanup status, -1 for a NULL pointer or object.
int32_t VKT_Digest_destroy(VKT_Digest** digest);

#endif
