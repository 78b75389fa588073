// ctx2_header_fixture.h - what the rating context header tests of this
// folder share: OpenSSL's reading of an encrypted extra header's value.
#ifndef QXUF_TESTS_QXUFENG_CTX2_HEADER_FIXTURE_H
#define QXUF_TESTS_QXUFENG_CTX2_HEADER_FIXTURE_H

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qxuf_format_keys.h"

namespace qxuf_test {

// What OpenSSL reads out of an encrypted header's value: URL-safe Base64
// decoded, then AES-128-CBC without padding under the settings' header key
// and the first 16 bytes of the SHA-1 of the column key. "<bad>" when the
// text is no whole Base64 of whole blocks or does not decipher.
inline std::string decipherHeaderValue(const std::string& encoded, const std::string& columnKey) {
  std::string text = encoded;
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=";
  if (text.empty() || text.size() % 4 != 0 || text.find_first_not_of(alphabet) != std::string::npos) return "<bad>";
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  std::vector<uint8_t> bytes(text.size());
  int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
  if (length < 0) return "<bad>";
  length -= int(std::count(text.end() - 2, text.end(), '='));
  if (length % 16 != 0) return "<bad>";
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const uint8_t*>(columnKey.data()), columnKey.size(), digest);
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> plain(length + 16);
  int written = 0;
  int last = 0;
  const bool ok =
      EVP_DecryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, QXUF_FMTKEY_URL_CONTEXT_HEADER_AES_KEY, digest) == 1 &&
      EVP_CIPHER_CTX_set_padding(cipher, 0) == 1 &&
      EVP_DecryptUpdate(cipher, plain.data(), &written, bytes.data(), length) == 1 &&
      EVP_DecryptFinal_ex(cipher, plain.data() + written, &last) == 1;
  EVP_CIPHER_CTX_free(cipher);
  if (!ok) return "<bad>";
  return std::string(reinterpret_cast<const char*>(plain.data()), written + last);
}

}  // namespace qxuf_test

#endif
