// Shared helpers of the URL cache tests: a settable clock, keys built as
// processed-URL records from their text, a cache with put/get helpers, and an
// independent digest oracle for slots.
#ifndef QXUF_TESTS_URLCACHE_URLCACHE_FIXTURE_H
#define QXUF_TESTS_URLCACHE_URLCACHE_FIXTURE_H

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mhash/mhash.h"
#include "qxufurl/qxuf_url_record.h"
#include "support/log_capture.h"
#include "urlcache/urlcache.h"

namespace urlcache_test {

inline std::atomic<int64_t> g_now{1700000000};
inline int64_t testClock() { return g_now.load(); }

// A processed-URL record for `text` as the normalizer lays one out: the path
// from the first '/', the query from the first '?' behind it, the file name
// behind the path's last '/'. Heap-held because its pointers point into itself.
inline std::unique_ptr<NormalizedURLData> keyOf(const std::string& text) {
  auto key = std::make_unique<NormalizedURLData>();
  std::memset(key.get(), 0, sizeof *key);
  size_t length = std::min(text.size(), sizeof key->szNormalizedURL - 1);
  std::memcpy(key->szNormalizedURL, text.data(), length);
  key->ui32NormalizedURLLen = static_cast<uint32_t>(length);
  std::string stored(key->szNormalizedURL, length);
  size_t path = stored.find('/');
  if (path == std::string::npos) return key;
  size_t query = stored.find('?', path);
  size_t pathEnd = query == std::string::npos ? length : query;
  key->pszPath = key->szNormalizedURL + path;
  key->ui32PathLen = static_cast<uint32_t>(pathEnd - path);
  size_t lastSlash = stored.rfind('/', pathEnd - 1);
  if (lastSlash + 1 < pathEnd) {
    key->pszFileName = key->szNormalizedURL + lastSlash + 1;
    key->ui32FileNameLen = static_cast<uint32_t>(pathEnd - lastSlash - 1);
  }
  if (query != std::string::npos) {
    key->pszQuery = key->szNormalizedURL + query;
    key->ui32QueryLen = static_cast<uint32_t>(length - query);
  }
  return key;
}

// Slot of `key` in a table of `indexSize` slots, from OpenSSL's MD5.
inline uint32_t oracleSlot(const std::string& key, int32_t indexSize, const std::string& salt = "") {
  std::string input = salt + key;
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
  uint32_t hash = digest[12] | digest[13] << 8 | digest[14] << 16 | static_cast<uint32_t>(digest[15]) << 24;
  return hash % static_cast<uint32_t>(indexSize);
}

inline uint32_t readU32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline int32_t readI32(const uint8_t* bytes) { return static_cast<int32_t>(readU32(bytes)); }

// The result of one lookup.
struct Hit {
  int32_t result = 0;
  uint8_t level = 0;
  uint32_t value = 0;  // first 4 data bytes
  uint32_t ttl = 0;
};

class UrlCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1700000000;
    qx_mhash_setClock(testClock);
  }
  void TearDown() override {
    QX_URLCACHE_uninit(&cache);
    qx_mhash_setClock(nullptr);
  }

  bool logged(int32_t level, const std::string& text) const {
    for (const CapturedLine& line : logs.lines())
      if (line.level == level && line.text == text) return true;
    return false;
  }

  void makeCache(int32_t memSize = 102400, uint32_t dataSize = 28, int8_t cascadeNumber = 3,
                 QX_URLCACHE_ENGINE* engine = nullptr) {
    ASSERT_EQ(QX_URLCACHE_init(engine != nullptr ? engine : &cache, memSize, dataSize, 0, cascadeNumber), 0);
  }

  // Data of the cache's size: `value` in the first 4 bytes, then a pattern.
  std::vector<uint8_t> dataOf(uint32_t value, const QX_URLCACHE_ENGINE* engine = nullptr) const {
    const QX_URLCACHE_ENGINE* e = engine != nullptr ? engine : &cache;
    std::vector<uint8_t> data(std::max<uint32_t>(4, e->u32DataSize));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(value + i * 7);
    std::memcpy(data.data(), &value, 4);
    return data;
  }

  int32_t put(const std::string& text, uint32_t value, int8_t level, uint8_t cascade, int32_t ttl = 600,
              uint8_t force = 0, const std::string& salt = "", QX_URLCACHE_ENGINE* engine = nullptr) {
    QX_URLCACHE_ENGINE* e = engine != nullptr ? engine : &cache;
    std::vector<uint8_t> data = dataOf(value, e);
    return QX_URLCACHE_insert(e, text.c_str(), data.data(), e->u32DataSize, level, cascade, force, ttl,
                              salt.empty() ? nullptr : salt.data(), static_cast<uint32_t>(salt.size()));
  }

  Hit get(const std::string& text, bool parents = false, QX_URLCACHE_CASCADE_CHECK check = nullptr,
          uint64_t parameter = 0, const std::string& salt = "", const QX_URLCACHE_ENGINE* engine = nullptr) const {
    const QX_URLCACHE_ENGINE* e = engine != nullptr ? engine : &cache;
    std::unique_ptr<NormalizedURLData> key = keyOf(text);
    std::vector<uint8_t> data(std::max<uint32_t>(4, e->u32DataSize), 0);
    Hit hit;
    hit.level = 77;
    hit.result = QX_URLCACHE_lookup(e, key.get(), data.data(), e->u32DataSize, &hit.level, parents ? 1 : 0,
                                    &hit.ttl, check, parameter, salt.empty() ? nullptr : salt.data(),
                                    static_cast<uint32_t>(salt.size()));
    if (hit.result == 0) {
      std::memcpy(&hit.value, data.data(), 4);
      EXPECT_EQ(data, dataOf(hit.value, e)) << "whole datum of " << text;
    }
    return hit;
  }

  // Record index of a stored prefix, found through mhash directly.
  uint32_t recordOf(const std::string& storedText, const QX_URLCACHE_ENGINE* engine = nullptr) const {
    const QX_URLCACHE_ENGINE* e = engine != nullptr ? engine : &cache;
    uint32_t index = QX_MHASH_NONE;
    EXPECT_EQ(QX_MHAH_lookup(&e->mhash, storedText.data(), static_cast<int32_t>(storedText.size()), nullptr, 0,
                             &index, nullptr, nullptr, 0),
              0)
        << storedText;
    return index;
  }

  LogCapture logs;
  QX_URLCACHE_ENGINE cache{};
};

}  // namespace urlcache_test

#endif
