// rs_oracle.h - the rating service's side of the request and answer forms,
// written with OpenSSL alone (the legacy DES API for PQRS, EVP AES-128-CBC
// and EVP Base64 for T), so that the tests of the engine's writers and
// decoders never check the library against itself; and the library's cipher,
// Base64 and random modules those tests hand to the code under test.
//
// The includer defines OPENSSL_SUPPRESS_DEPRECATED before any OpenSSL
// header: single DES is only in the deprecated API.
#ifndef QXUF_TESTS_QXUFENG_RS_ORACLE_H
#define QXUF_TESTS_QXUFENG_RS_ORACLE_H

#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "basalt_core/runtime/vkt_base64.h"
#include "basalt_core/runtime/vkt_cipher.h"
#include "basalt_core/runtime/vkt_random.h"
#include "qxuf_format_keys.h"

namespace rs_oracle {

// DES-ECB over whole 8-byte blocks of `data`.
inline std::string desEcb(const uint8_t key[8], const std::string& data, bool encrypt) {
  DES_cblock block;
  std::memcpy(block, key, sizeof block);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&block, &schedule);
  std::string in = data;  // OpenSSL's input block type is not const
  std::string out(data.size(), '\0');
  for (size_t at = 0; at + 8 <= data.size(); at += 8) {
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(&in[at]), reinterpret_cast<DES_cblock*>(&out[at]),
                    &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
  }
  return out;
}

// AES-128-CBC over whole 16-byte blocks of `data`, without padding.
inline std::string aesCbc(const uint8_t key[16], const uint8_t iv[16], const std::string& data, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(data.size() + 16, '\0');
  int written = 0;
  int last = 0;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &written,
                       reinterpret_cast<const unsigned char*>(data.data()), int(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]) + written, &last) != 1) {
    ADD_FAILURE() << "OpenSSL refused AES-128-CBC over " << data.size() << " bytes";
    return "";
  }
  out.resize(size_t(written + last));
  return out;
}

// The T protocol's key and IV, from the format-key settings.
inline std::string tDecipher(const std::string& data) {
  return aesCbc(QXUF_FMTKEY_URL_T_PROTOCOL_AES_KEY, QXUF_FMTKEY_URL_T_PROTOCOL_AES_IV, data, false);
}
inline std::string tEncipher(std::string plain) {
  plain.resize((plain.size() + 15) / 16 * 16, '\0');
  return aesCbc(QXUF_FMTKEY_URL_T_PROTOCOL_AES_KEY, QXUF_FMTKEY_URL_T_PROTOCOL_AES_IV, plain, true);
}

// Standard Base64 with '-' and '_' for '+' and '/', '=' padding.
inline std::string base64Url(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}
inline std::string fromBase64Url(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  std::string out(3 * (text.size() / 4) + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return "<bad base64>";
  size_t length = size_t(n);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --length;  // EVP counts the padding
  out.resize(length);
  return out;
}

inline std::string hexUpper(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}
inline std::string fromHex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += char(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// A PQRS answer body: "<2n>/<hex>" of `text` padded with spaces.
inline std::string pqrsAnswer(const uint8_t key[8], std::string text) {
  text.resize((text.size() + 7) / 8 * 8, ' ');
  const std::string hex = hexUpper(desEcb(key, text, true));
  return std::to_string(hex.size()) + "/" + hex;
}

// A T answer body: "<count>/<base64url>" of `text` zero-padded and enciphered.
inline std::string tAnswer(const std::string& text) {
  const std::string encoded = base64Url(tEncipher(text));
  return std::to_string(encoded.size()) + "/" + encoded;
}

// The library's modules the writers and decoders are given: the KVELP
// cipher under the default key, an engine cipher under kEngineKey (any key
// other than the KVELP key shows which of the two enciphered), the T cipher,
// the URL-safe Base64 and a random source.
const uint8_t kEngineKey[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

struct Modules {
  Modules() {
    uint8_t des[9];
    std::memcpy(des, QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY, 8);
    des[8] = ' ';
    EXPECT_EQ(VKT_Cipher_create(nullptr, VKT_CIPHER_DES_ECB, des, sizeof des, &kvelp), 0);
    std::memcpy(des, kEngineKey, 8);
    EXPECT_EQ(VKT_Cipher_create(nullptr, VKT_CIPHER_DES_ECB, des, sizeof des, &engine), 0);
    uint8_t aes[32];
    std::memcpy(aes, QXUF_FMTKEY_URL_T_PROTOCOL_AES_KEY, 16);
    std::memcpy(aes + 16, QXUF_FMTKEY_URL_T_PROTOCOL_AES_IV, 16);
    EXPECT_EQ(VKT_Cipher_create(nullptr, VKT_CIPHER_AES128_CBC, aes, sizeof aes, &t), 0);
    EXPECT_EQ(VKT_Base64_create(nullptr, "-_", &base64), 0);
    EXPECT_EQ(VKT_Random_create(nullptr, &random), 0);
  }
  ~Modules() {
    VKT_Cipher_destroy(&kvelp);
    VKT_Cipher_destroy(&engine);
    VKT_Cipher_destroy(&t);
    VKT_Base64_destroy(&base64);
    VKT_Random_destroy(&random);
  }
  Modules(const Modules&) = delete;
  Modules& operator=(const Modules&) = delete;

  VKT_Cipher* kvelp = nullptr;
  VKT_Cipher* engine = nullptr;
  VKT_Cipher* t = nullptr;
  VKT_Base64* base64 = nullptr;
  VKT_Random* random = nullptr;
};

}  // namespace rs_oracle

#endif
