// rs_protocol_fixture.h - a rating context on a real options block, engine
// cache and engine-option state, with helpers that write request paths, read
// answers and look into the cache and the exclusion list, for the tests of
// the rating context's protocol calls. The includer defines
// OPENSSL_SUPPRESS_DEPRECATED first, as rs_oracle.h asks.
#ifndef QXUF_TESTS_QXUFENG_RS_PROTOCOL_FIXTURE_H
#define QXUF_TESTS_QXUFENG_RS_PROTOCOL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "qxufeng/qxuf_context_options.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_rating_result.h"
#include "qxufeng/qxuf_rs_protocol.h"
#include "qxufeng/rs_oracle.h"
#include "qxufeng/service/qxuf_rs_request.h"
#include "qxufurl/qxuf_url_process.h"
#include "support/temp_dir.h"

namespace rs_fixture {

// A rating context is linked to a container, the container to an options block and the block to an
// engine cache, so a protocol call reads and changes the same objects that a test sets and
// inspects. The request helpers compose a path and the payload helpers decipher it again, while
// parsing feeds an answer in and the cache and exclusion helpers show what its commands did.
// Set-up must come first, because every helper works on the objects it creates.
inline const char kUrl[] = "http://p.example/dir/page.html";

// Widens one byte at a time and decodes nothing, so only ASCII text, such as a plain folder path,
// comes out right.
inline std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class RsProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_NORMAL), 1);
    const std::u16string folder = wide(dir_.path().string());
    ASSERT_EQ(qx_uf_initContextOptions(&block_, folder.c_str(), "identifier-one", "id-two"), 1);
    ASSERT_EQ(qx_uf_initCache(&cache_, 0x100000, 0, 0), 1);
    // The block only refers to the cache here. A test may null this pointer to play a container
    // without a cache, since TearDown releases the cache through cache_.
    block_->pCache = cache_;
    container_.u32Signature = 0;
    container_.pOptions = block_;
    ctx_ = std::make_unique<QX_UF_CTX2>();
    ctx_->pContainer = &container_;
    _resetRatingData(&ctx_->result);
    ctx_->words.cascadeTtl = {QX_UF_CASCADE_NONE, 300};
  }
  // Releases in the reverse order of SetUp, with the engine options last.
  void TearDown() override {
    qx_uf_uninitCache(&cache_);
    qx_uf_uninitContextOptions(&block_);
    qx_uf_uninitEngineOptions();
  }

  std::string pqrs(const char* domain, const char* path, int32_t* result) {
    char out[QX_UF_RS_REQUEST_SIZE];
    // Goes in as the buffer's capacity and comes back as the path's length, which bounds the
    // returned string.
    uint32_t length = sizeof out;
    *result = _composeHttpPQRSRequest(ctx_.get(), domain, uint32_t(std::strlen(domain)), 80, path,
                                      uint32_t(std::strlen(path)), "192.0.2.1", "/api", out, &length);
    return *result == 1 ? std::string(out, length) : "";
  }
  // Scheme 1 and method share one payload field: method 3 gives 1 * 8 + 3 = 11, written "B", and
  // method 9 gives 8 + (9 & 7) = 9.
  std::string t(uint32_t mode, uint32_t method, int32_t* result) {
    char out[QX_UF_RS_REQUEST_SIZE];
    uint32_t length = sizeof out;
    *result = _composeHttpTRequest(ctx_.get(), method, 1, "h.example", 9, 80, "/x", 2, nullptr, "/api", out,
                                   &length, mode);
    return *result == 1 ? std::string(out, length) : "";
  }
  // The payload behind "/api/<marker>/<count>/".
  static std::string pqrsPayload(const std::string& path, const std::string& marker, const uint8_t key[8]) {
    const std::string head = "/api/" + marker + "/";
    EXPECT_EQ(path.compare(0, head.size(), head), 0) << path;
    // Skips the count: in "/api/PT/96/..." the search starts behind "PT/" and stops at the slash
    // after 96. The padding spaces stay in the result.
    const std::string hex = path.substr(path.find('/', head.size()) + 1);
    return rs_oracle::desEcb(key, rs_oracle::fromHex(hex), false);
  }
  static std::string tPayload(const std::string& path) {
    EXPECT_EQ(path.compare(0, 7, "/api/T/"), 0) << path;
    std::string plain = rs_oracle::tDecipher(rs_oracle::fromBase64Url(path.substr(path.find('/', 7) + 1)));
    while (!plain.empty() && plain.back() == '\0') plain.pop_back();
    return plain;
  }
  bool parse(const std::string& text) { return _parseResponse(ctx_.get(), text.data(), uint32_t(text.size())); }

  int32_t cacheRecord(const std::string& url) {
    NormalizedURLData record;
    EXPECT_EQ(qx_uf_processURLEx_Raw(0, url.data(), uint32_t(url.size()), &record), 1);
    QX_UF_RATING_DATA_EX rating;
    _resetRatingData(&rating);
    rating.u32ResultCode = 1;
    rating.u32CategoryCount = 1;
    rating.au8Category[0] = 7;
    return qx_uf_updateCache(cache_, &record, -1, 3600, &rating);
  }
  uint32_t outcome(const std::string& url) {
    QX_UF_RATING_DATA_EX rating;
    _resetRatingData(&rating);
    uint32_t out = 99;
    // The lookup returns 1 for a hit, a miss and a purged record alike, so only the outcome tells
    // them apart.
    EXPECT_EQ(qx_uf_lookupCache(cache_, url.data(), uint32_t(url.size()), &rating, nullptr, &out, nullptr, 0), 1);
    return out;
  }
  bool excluded(const char* extension) {
    uint8_t found = 0;
    EXPECT_EQ(qx_uf_inMatchList(block_->pExclusionList, reinterpret_cast<const uint8_t*>(extension),
                                uint32_t(std::strlen(extension)), &found),
              1);
    return found == 1;
  }

  TempDir dir_;
  QX_UF_CONTEXT_OPTIONS* block_ = nullptr;
  QX_UF_CACHE_HANDLE* cache_ = nullptr;
  QX_UF_CONTAINER container_{};
  std::unique_ptr<QX_UF_CTX2> ctx_;
};

}  // namespace rs_fixture

#endif
