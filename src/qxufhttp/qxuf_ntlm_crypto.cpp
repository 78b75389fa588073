// DES and MD4 for NTLM from OpenSSL's low-level functions. OpenSSL 3 keeps
// both only in its legacy provider for EVP, which the library must not load
// into its host's default context; the low-level calls need no provider.
// They are deprecated, so they are confined to this file.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/md4.h>

#include <cstring>

#include "qxufhttp/qxuf_ntlm.h"

void qx_uf_ntlmDesBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]) {
  DES_cblock keyBlock;
  std::memcpy(keyBlock, key, sizeof keyBlock);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&keyBlock, &schedule);
  DES_cblock input;
  std::memcpy(input, in, sizeof input);
  DES_cblock output;
  DES_ecb_encrypt(&input, &output, &schedule, DES_ENCRYPT);
  std::memcpy(out, output, sizeof output);
  OPENSSL_cleanse(&schedule, sizeof schedule);
  OPENSSL_cleanse(keyBlock, sizeof keyBlock);
}

void qx_uf_ntlmMd4(const uint8_t* data, size_t length, uint8_t out[QX_UF_NTLM_HASH_SIZE]) {
  MD4(data, length, out);
}
