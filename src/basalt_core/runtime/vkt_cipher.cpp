// Cipher module over OpenSSL's low-level AES and DES block functions.
//
// OpenSSL 3 marks these functions deprecated in favour of EVP, but EVP's
// single DES lives in the legacy provider and the callers depend on the raw
// schedules in VKT_Cipher; the deprecation warnings are silenced for this
// file alone.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "basalt_core/runtime/vkt_cipher.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace {

// Decides whether the AES fields of the cipher are in use; for DES and for type 0 it is false, so
// callers test DES separately and treat what is left as unsupported.
bool isAes(uint32_t type) {
  return type == VKT_CIPHER_AES128_CBC || type == VKT_CIPHER_AES192_CBC ||
         type == VKT_CIPHER_AES256_CBC;
}

// Any type other than the two smaller AES ones yields 32, so callers must have checked the type
// with isAes first.
uint32_t aesKeyBytes(uint32_t type) {
  return type == VKT_CIPHER_AES128_CBC ? 16 : type == VKT_CIPHER_AES192_CBC ? 24 : 32;
}

// Works in 64 bits so that a 32-bit length cannot wrap: 13 with block 8 gives 20 / 8 * 8 = 16, and
// 0xFFFFFFFF gives 0x100000000. A length already on a block boundary stays as it is.
uint64_t roundUp(uint64_t length, uint64_t block) { return (length + block - 1) / block * block; }

// Splits the key argument into key, IV and optional flag. For AES-128 that is bytes 0 to 15, bytes
// 16 to 31 and byte 32, so 32 bytes are the least accepted and 33 bring the flag. The length test
// comes before the first write, so a refused key leaves the cipher as it was.
int32_t setAesKey(VKT_Cipher* cipher, uint32_t type, const uint8_t* key, uint32_t keyLength) {
  uint32_t keyBytes = aesKeyBytes(type);
  if (keyLength < keyBytes + VKT_CIPHER_IV_SIZE) return -1;  // key and IV must be there
  cipher->resetIvPerCall = 1;
  AES_set_encrypt_key(key, int(keyBytes * 8), &cipher->encryptKey.aes);
  // CBC deciphering runs the block function backwards and needs its own schedule, so both are
  // prepared here and either direction can follow without keying again.
  AES_set_decrypt_key(key, int(keyBytes * 8), &cipher->decryptKey);
  std::memcpy(cipher->iv, key + keyBytes, VKT_CIPHER_IV_SIZE);
  // The test is for the exact length: with a longer argument the extra bytes are ignored and the
  // flag keeps the 1 set above.
  if (keyLength == keyBytes + VKT_CIPHER_IV_SIZE + 1) {
    cipher->resetIvPerCall = key[keyBytes + VKT_CIPHER_IV_SIZE];
  }
  cipher->type = type;
  // Keying again drops a chain left by earlier calls; the next call starts from the new IV.
  std::memcpy(cipher->runningIv, cipher->iv, VKT_CIPHER_IV_SIZE);
  return 0;
}

// One DES schedule serves both directions, so decryptKey is not touched. The schedule shares the
// union with the AES encryption schedule, and setting the type to DES tells later calls which
// member is valid.
int32_t setDesKey(VKT_Cipher* cipher, const uint8_t* key, uint32_t keyLength) {
  if (keyLength < VKT_CIPHER_DES_KEY_ARGUMENT) return -1;  // 8 key bytes and the pad byte
  DES_cblock block;
  std::memcpy(block, key, sizeof block);
  DES_set_key_unchecked(&block, &cipher->encryptKey.des);
  cipher->padByte = key[8];
  cipher->type = VKT_CIPHER_DES_ECB;
  return 0;
}

// Going through local blocks gives OpenSSL its own block type and lets in and out be the same
// memory.
void desBlock(VKT_Cipher* cipher, const uint8_t* in, uint8_t* out, uint8_t encrypt) {
  DES_cblock inBlock, outBlock;
  std::memcpy(inBlock, in, sizeof inBlock);
  DES_ecb_encrypt(&inBlock, &outBlock, &cipher->encryptKey.des, encrypt ? DES_ENCRYPT : DES_DECRYPT);
  std::memcpy(out, outBlock, sizeof outBlock);
}

}  // namespace

int32_t VKT_Cipher_setKey(VKT_Cipher* cipher, uint32_t type, const uint8_t* key,
                          uint32_t keyLength) {
  if (cipher == nullptr) return -1;
  // The type is judged before the key, so an unknown type returns -3 even when the key is NULL.
  if (!isAes(type) && type != VKT_CIPHER_DES_ECB) return -3;
  if (key == nullptr) return -1;
  return isAes(type) ? setAesKey(cipher, type, key, keyLength) : setDesKey(cipher, key, keyLength);
}

int32_t VKT_Cipher_create(VKT_Pool* pool, uint32_t type, const uint8_t* key, uint32_t keyLength,
                          VKT_Cipher** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  VKT_Cipher* cipher = static_cast<VKT_Cipher*>(VKT_Pool_alloc(pool, sizeof(VKT_Cipher)));
  if (cipher == nullptr) return -2;
  std::memset(cipher, 0, sizeof *cipher);
  cipher->pool = pool;
  int32_t result = VKT_Cipher_setKey(cipher, type, key, keyLength);
  if (result) {
    // A failed setKey has stored no key material, so the block can be given back without clearing.
    // A block from a pool is left to that pool.
    if (pool == nullptr) std::free(cipher);
    return result;
  }
  *out = cipher;
  return 0;
}

// Each block is handled independently, with no chain. 13 input bytes make one whole block and a
// rest of 5, which is completed with 3 pad bytes, and 16 is returned. Input on a block boundary
// gets no extra block, and nothing in the output records the original length.
uint32_t VKT_Cipher_cryptDesEcb(VKT_Cipher* cipher, const uint8_t* input, uint32_t inputLength,
                                uint8_t* output, uint8_t encrypt) {
  uint32_t whole = inputLength / VKT_CIPHER_DES_BLOCK * VKT_CIPHER_DES_BLOCK;
  for (uint32_t offset = 0; offset < whole; offset += VKT_CIPHER_DES_BLOCK) {
    desBlock(cipher, input + offset, output + offset, encrypt);
  }
  uint32_t rest = inputLength - whole;
  if (rest == 0) return whole;
  uint8_t last[VKT_CIPHER_DES_BLOCK];
  // The whole block is filled first and the rest is copied over its start, which leaves the pad
  // byte just behind the data. This happens in both directions.
  std::memset(last, cipher->padByte, sizeof last);
  std::memcpy(last, input + whole, rest);
  desBlock(cipher, last, output + whole, encrypt);
  return whole + VKT_CIPHER_DES_BLOCK;
}

uint32_t VKT_Cipher_cryptAesCbc(VKT_Cipher* cipher, const uint8_t* input, uint32_t inputLength,
                                uint8_t* output, uint8_t encrypt) {
  // A per-call chain starts from a copy of iv and leaves runningIv alone.
  uint8_t callIv[VKT_CIPHER_IV_SIZE];
  // AES_cbc_encrypt updates the IV buffer it is given, so the buffer chosen here decides whether
  // the next call continues this chain or starts anew.
  uint8_t* chain = cipher->runningIv;
  if (cipher->resetIvPerCall) {
    std::memcpy(callIv, cipher->iv, sizeof callIv);
    chain = callIv;
  }
  const AES_KEY* key = encrypt ? &cipher->encryptKey.aes : &cipher->decryptKey;
  int direction = encrypt ? AES_ENCRYPT : AES_DECRYPT;

  uint32_t whole = inputLength / VKT_CIPHER_AES_BLOCK * VKT_CIPHER_AES_BLOCK;
  if (whole != 0) AES_cbc_encrypt(input, output, whole, key, chain, direction);
  uint32_t rest = inputLength - whole;
  if (rest == 0 || !encrypt) return whole;  // deciphering takes whole blocks only
  uint8_t last[VKT_CIPHER_AES_BLOCK] = {0};
  std::memcpy(last, input + whole, rest);
  // The chain already holds the last cipher block written above, so the padded tail continues the
  // same CBC sequence. 20 input bytes give 16 and then 4 data bytes with 12 zeros, 32 in all.
  AES_cbc_encrypt(last, output + whole, VKT_CIPHER_AES_BLOCK, key, chain, direction);
  return whole + VKT_CIPHER_AES_BLOCK;
}

int32_t VKT_Cipher_crypt(VKT_Cipher* cipher, const uint8_t* input, uint32_t inputLength,
                         uint8_t* output, uint32_t outputCapacity, uint32_t* outputLengthOut,
                         uint8_t encrypt) {
  if (cipher == nullptr) return -1;
  // Empty input succeeds before the buffers are looked at, and *outputLengthOut keeps its old
  // value.
  if (inputLength == 0) return 0;
  if (input == nullptr || output == nullptr) return -1;
  uint32_t written = 0;
  if (cipher->type == VKT_CIPHER_DES_ECB) {
    // The 64-bit comparison also refuses lengths whose rounded size exceeds 32 bits, since no
    // capacity can reach it; the written count therefore fits its type.
    if (outputCapacity < roundUp(inputLength, VKT_CIPHER_DES_BLOCK)) return -2;
    written = VKT_Cipher_cryptDesEcb(cipher, input, inputLength, output, encrypt);
  } else if (isAes(cipher->type)) {
    // Enciphered data is whole blocks; a partial one would be read past its end.
    if (!encrypt && inputLength % VKT_CIPHER_AES_BLOCK != 0) return -1;
    if (outputCapacity < roundUp(inputLength, VKT_CIPHER_AES_BLOCK)) return -2;
    written = VKT_Cipher_cryptAesCbc(cipher, input, inputLength, output, encrypt);
  } else {
    return -3;
  }
  if (outputLengthOut != nullptr) *outputLengthOut = written;
  return 0;
}

int32_t VKT_Cipher_outputSize(const VKT_Cipher* cipher, uint64_t length, uint64_t* sizeOut) {
  if (cipher == nullptr || sizeOut == nullptr) return -1;
  if (cipher->type == VKT_CIPHER_DES_ECB) {
    *sizeOut = roundUp(length, VKT_CIPHER_DES_BLOCK);
  } else if (isAes(cipher->type)) {
    *sizeOut = roundUp(length, VKT_CIPHER_AES_BLOCK);
  } else {
    // An unusable type is -1 here, while crypt and resetIV report it as -3.
    return -1;
  }
  return 0;
}

int32_t VKT_Cipher_resetIV(VKT_Cipher* cipher) {
  if (cipher == nullptr) return -1;
  if (cipher->type == VKT_CIPHER_DES_ECB) return 0;
  if (!isAes(cipher->type)) return -3;
  // This matters for ciphers with resetIvPerCall 0; the others copy iv at the start of each call
  // and do not read runningIv.
  std::memcpy(cipher->runningIv, cipher->iv, VKT_CIPHER_IV_SIZE);
  return 0;
}

int32_t VKT_Cipher_reset(VKT_Cipher* cipher) {
  // Clearing the type is enough to make crypt refuse data, because it selects the algorithm by
  // type. VKT_Cipher_setKey makes the object usable again.
  if (cipher != nullptr) cipher->type = 0;  // nothing to reset is no failure
  return 0;
}

int32_t VKT_Cipher_destroy(VKT_Cipher** cipher) {
  if (cipher == nullptr || *cipher == nullptr) return -1;
  // The key schedules and IVs are secrets: nothing of them stays in memory
  // given back (type 0 among the cleared fields).
  VKT_Pool* pool = (*cipher)->pool;
  // OPENSSL_cleanse is used because a plain memset just before free may be optimised away. It
  // wipes the pool field too, which is why the pool was read beforehand.
  OPENSSL_cleanse(*cipher, sizeof **cipher);
  if (pool == nullptr) std::free(*cipher);
  *cipher = nullptr;
  return 0;
}
