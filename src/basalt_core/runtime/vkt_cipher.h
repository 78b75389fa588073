// vkt_cipher.h - the library's block-cipher interface: AES in CBC mode with a
// 16-byte IV, or DES in ECB mode with a pad byte for a short last block.
//
// The block functions are OpenSSL's low-level AES and DES routines (standard
// bit order; the DES of crypto/des.h is a different routine). Callers may fill
// a VKT_Cipher themselves with VKT_Cipher_setKey, so the field order is part of
// the interface.
//
// Results: 0 success, -1 bad argument, -2 no memory or output too small, -3
// unsupported type.
//
// Thread safety: no lock. A DES cipher, or an AES cipher with resetIvPerCall
// 1, is only read by crypt and may be shared between threads once keyed; an
// AES cipher with resetIvPerCall 0 carries its chain from call to call and
// belongs to one thread at a time.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_CIPHER_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_CIPHER_H

#include <openssl/aes.h>
#include <openssl/des.h>

#include <cstdint>

#include "basalt_core/runtime/vkt_pool.h"

enum : uint32_t {
  VKT_CIPHER_AES128_CBC = 10,  // 16 key bytes
  VKT_CIPHER_AES192_CBC = 11,  // 24 key bytes
  VKT_CIPHER_AES256_CBC = 12,  // 32 key bytes
  VKT_CIPHER_DES_ECB = 20,     // 8 key bytes
};

constexpr uint32_t VKT_CIPHER_IV_SIZE = 16;
constexpr uint32_t VKT_CIPHER_AES_BLOCK = 16;
constexpr uint32_t VKT_CIPHER_DES_BLOCK = 8;
constexpr uint32_t VKT_CIPHER_DES_KEY_ARGUMENT = 9;  // 8 key bytes, then the pad byte

// The encryption schedule: AES, or for DES the DES schedule.
union VKT_CipherKey {
  AES_KEY aes;
  DES_key_schedule des;
};

struct VKT_Cipher {
  VKT_Pool* pool;             // NULL: heap
  uint32_t type;              // VKT_CIPHER_*, 0 after VKT_Cipher_reset
  uint8_t padByte;            // DES: fills a short last block
  VKT_CipherKey encryptKey;
  AES_KEY decryptKey;         // AES only
  uint8_t iv[VKT_CIPHER_IV_SIZE];
  uint8_t runningIv[VKT_CIPHER_IV_SIZE];  // the chain carried between calls
  uint8_t resetIvPerCall;     // 1: every call starts from iv
};

// Key argument: AES: key bytes, 16 IV bytes, optionally one resetIvPerCall
// byte (taken only when keyLength is key + 17, else the flag is 1); DES: 8 key
// bytes (parity ignored) and the pad byte. `keyLength` must cover that.

// Allocates a cipher from `pool`, clears it and keys it into `*out`. Returns
// 0, -1 (NULL out, short key argument), -2 (no memory), -3 (unknown type).
int32_t VKT_Cipher_create(VKT_Pool* pool, uint32_t type, const uint8_t* key, uint32_t keyLength,
                          VKT_Cipher** out);

// Sets type, key schedules, IV (AES) or pad byte (DES); the chain restarts at
// the IV. Returns 0, -1 (NULL cipher or key, key argument too short for the
// type), -3 (unknown type).
int32_t VKT_Cipher_setKey(VKT_Cipher* cipher, uint32_t type, const uint8_t* key,
                          uint32_t keyLength);

// Enciphers (`encrypt` non-zero) or deciphers `inputLength` bytes into
// `output`, which may be `input`. The written length is the input rounded up
// to the block (DES pads with padByte, AES enciphering with zero bytes).
// Returns 0 (nothing done for empty input), -1 (NULL argument; AES input to
// decipher that is not a multiple of 16), -2 (capacity below the rounded
// length), -3 (other type).
int32_t VKT_Cipher_crypt(VKT_Cipher* cipher, const uint8_t* input, uint32_t inputLength,
                         uint8_t* output, uint32_t outputCapacity, uint32_t* outputLengthOut,
                         uint8_t encrypt);

// DES-ECB half of crypt without the capacity check: `output` must hold the
// length rounded up to 8. Returns the written length.
uint32_t VKT_Cipher_cryptDesEcb(VKT_Cipher* cipher, const uint8_t* input, uint32_t inputLength,
                                uint8_t* output, uint8_t encrypt);

// AES-CBC half of crypt without the capacity check: `output` must hold the
// length rounded up to 16; deciphering requires whole blocks. Returns the
// written length.
uint32_t VKT_Cipher_cryptAesCbc(VKT_Cipher* cipher, const uint8_t* input, uint32_t inputLength,
                                uint8_t* output, uint8_t encrypt);

// `*sizeOut` = `length` rounded up to the block. Returns 0, -1 (NULL argument
// or other type).
int32_t VKT_Cipher_outputSize(const VKT_Cipher* cipher, uint64_t length, uint64_t* sizeOut);

// AES: restarts the chain at iv; DES: nothing. Returns 0, -1 (NULL), -3.
int32_t VKT_Cipher_resetIV(VKT_Cipher* cipher);

// Sets type 0 so that later crypt calls return -3. Returns 0, also for NULL
// (nothing to reset).
int32_t VKT_Cipher_reset(VKT_Cipher* cipher);

// Sets type 0, frees the cipher when its pool is NULL and clears `*cipher`.
// Returns 0, -1 for a NULL pointer or object.
int32_t VKT_Cipher_destroy(VKT_Cipher** cipher);

#endif
