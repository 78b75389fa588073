// ctx2_fixture.h - what the rating context tests of this folder share: the
// engine started for the context interface with one container, contexts on
// it, and OpenSSL's reading of an encrypted header's value.
#ifndef QXUF_TESTS_QXUFENG_CTX2_FIXTURE_H
#define QXUF_TESTS_QXUFENG_CTX2_FIXTURE_H

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qxuf.h"
#include "qxuf_format_keys.h"
#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_ctx2_header.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufeng/qxuf_engine_options.h"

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

// The engine under QX_UF_INIT_CONTEXT with one container; contexts made by
// newContext are freed before the container.
class Ctx2Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_UF_INIT_EX init{};
    init.u32InitType = QX_UF_INIT_CONTEXT;
    ASSERT_EQ(QX_UF_initEngEx("id-one", "id-two", &init), 1);
    static const QX_WCHAR kFolder[] = u".";
    const QX_UF_CONTAINER_INFO info{kFolder, "host-id", "host-key"};
    ASSERT_EQ(QX_UF_initContainer(&container_, &info), 1);
  }
  void TearDown() override {
    for (QX_UF_CTX2* context : contexts_) freeContext(context);
    contexts_.clear();
    if (container_ != nullptr) QX_UF_uninitContainer(&container_);
    if (g_qxufEngineOptions.u8EngineState != QX_UF_ENGINE_STOPPED) QX_UF_uninitEngEx();
  }

  // A context on the fixture's container with nothing set: the fields the
  // header and option calls use, as a context is made.
  QX_UF_CTX2* newContext() {
    auto* context = static_cast<QX_UF_CTX2*>(std::calloc(1, sizeof(QX_UF_CTX2)));
    if (context == nullptr) return nullptr;
    context->u32Signature = QX_UF_CTX2_SIGNATURE;
    context->pContainer = container_;
    contexts_.push_back(context);
    return context;
  }

  static void freeContext(QX_UF_CTX2* context) {
    qx_uf_freeCtx2Headers(context);
    std::free(context);
  }

  QX_UF_CONTAINER* container_ = nullptr;
  std::vector<QX_UF_CTX2*> contexts_;
};

}  // namespace qxuf_test

#endif
