// vkt_hmac.h - HMAC (RFC 2104) over MD5 or SHA-1, as the algorithm context and
// slots of the HMAC kinds of VKT_Digest.
//
// A caller may assemble an HMAC digest object by hand: allocate a VKT_Digest
// and a VKT_HMAC with `keyed` 0, set `innerKind` (1 or 2) and `pool`, the
// object's kind (4 or 8) and the four slots below, then call `init` with a
// VKT_DigestKey. The object is keyed once; later `init` calls (reset) start a
// new message under the same key.
//
// Thread safety: an object belongs to its caller, who serialises its use.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_HMAC_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_HMAC_H

#include <cstdint>

#include "basalt_core/runtime/vkt_digest.h"

constexpr uint32_t VKT_HMAC_BLOCK_SIZE = 64;

struct VKT_HMAC {
  VKT_Digest* inner;      // inner MD5 or SHA-1 object, created when keyed
  uint32_t blockSize;     // 64
  uint8_t ipad[VKT_HMAC_BLOCK_SIZE];  // key XOR 0x36
  uint8_t opad[VKT_HMAC_BLOCK_SIZE];  // key XOR 0x5C
  uint8_t keyed;          // 1 once a key was set
  uint8_t finalised;      // 1 after a final, cleared by re-initialisation
  uint8_t* digest;        // the inner object's digest buffer: the result
  uint32_t innerKind;     // 1 or 2, with VKT_DIGEST_UPPER_HEX carried over
  uint32_t digestLength;  // 16 or 20
  VKT_Pool* pool;         // pool of the inner object
};

// `init` slots: set the key (first call) or restart the message (later calls),
// then point `digest` at the inner digest buffer. `key` is a VKT_DigestKey,
// unused once keyed. Return 0, -1 (no key, bad key), -2 (no memory).
int32_t VKT_HMAC_initMD5(void* hmac, const void* key);
int32_t VKT_HMAC_initSHA1(void* hmac, const void* key);

// Keys `hmac` (see the init slots); a key over 64 bytes is replaced by its
// digest. Returns 0 or the failing status (the inner object is then destroyed).
int32_t VKT_HMAC_setKey(VKT_HMAC* hmac, const VKT_DigestKey* key);

// `update` slot: feeds the message to the inner object. Returns its status,
// -1 when not keyed.
int32_t VKT_HMAC_update(void* hmac, const void* bytes, uint32_t length);

// `final` slot: writes the MAC to `out` (unless `out` is the inner buffer) and
// marks the object finalised; a second final writes nothing. Returns 0, -1
// without a usable inner object, or the inner object's failure.
int32_t VKT_HMAC_final(void* hmac, uint8_t* out);

// `cleanup` slot: destroys the inner object. Returns 0 (or its status).
int32_t VKT_Digest_release(void* hmac);

#endif
