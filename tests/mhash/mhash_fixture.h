// Shared helpers of the hash cache tests: a settable clock, an independent
// digest oracle, captured log lines and an engine over an owned block.
#ifndef QXUF_TESTS_MHASH_MHASH_FIXTURE_H
#define QXUF_TESTS_MHASH_MHASH_FIXTURE_H

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mhash/mhash.h"
#include "qxuflog/qxuf_log.h"
#include "support/log_capture.h"

namespace mhash_test {

inline std::atomic<int64_t> g_now{1700000000};
inline int64_t testClock() { return g_now.load(); }

// Digest words of MD5(salt, key) from OpenSSL: the oracle for slots and signatures.
struct OracleDigest {
  uint32_t signature;
  uint32_t hash;
};
inline OracleDigest oracleDigest(const std::string& key, const std::string& salt = "") {
  std::string input = salt + key;
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
  OracleDigest words;
  words.signature = digest[0] | digest[1] << 8 | digest[2] << 16 | static_cast<uint32_t>(digest[3]) << 24;
  words.hash = digest[12] | digest[13] << 8 | digest[14] << 16 | static_cast<uint32_t>(digest[15]) << 24;
  return words;
}

inline uint32_t readU32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Captures the log and installs the test clock for every test; restores both.
class MHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1700000000;
    qx_mhash_setClock(testClock);
  }
  void TearDown() override {
    if (engine.pMemory != nullptr) QX_MHAH_uninit(&engine);
    qx_mhash_setClock(nullptr);
  }

  // Returns true when a captured line has exactly `text` at `level`.
  bool logged(int32_t level, const std::string& text) const {
    for (const CapturedLine& line : logs.lines())
      if (line.level == level && line.text == text) return true;
    return false;
  }

  // Lays the engine over a fresh block of `memSize` bytes.
  void makeTable(int32_t memSize, uint32_t dataSize, uint8_t factor) {
    block.assign(static_cast<size_t>(memSize), 0xCD);
    ASSERT_EQ(QX_MHAH_init(&engine, block.data(), memSize, dataSize, factor), 0);
  }

  uint32_t slotOf(const std::string& key, const std::string& salt = "") const {
    return oracleDigest(key, salt).hash % static_cast<uint32_t>(engine.i32HashIndexSize);
  }

  // Returns `count` keys with distinct slots that differ from every slot in `taken`.
  std::vector<std::string> keysWithDistinctSlots(size_t count, const std::string& prefix,
                                                 std::vector<uint32_t> taken = {}) const {
    std::vector<std::string> keys;
    for (int n = 0; keys.size() < count; ++n) {
      std::string key = prefix + std::to_string(n);
      uint32_t slot = slotOf(key);
      bool clash = false;
      for (uint32_t other : taken) clash = clash || other == slot;
      if (clash) continue;
      taken.push_back(slot);
      keys.push_back(key);
    }
    return keys;
  }

  // Size of a data buffer: the engine's data size, at least 4 bytes.
  size_t dataBytes() const { return std::max<size_t>(4, static_cast<size_t>(engine.i32DataSize)); }

  // Inserts `key` with 4 or more data bytes derived from `value`.
  int32_t put(const std::string& key, uint32_t value, int32_t ttl, uint8_t force = 0,
              const std::string& salt = "", uint32_t* recordIndex = nullptr) {
    std::vector<uint8_t> data(dataBytes(), 0);
    std::memcpy(data.data(), &value, 4);
    return QX_MHAH_insert(&engine, key.data(), static_cast<uint32_t>(key.size()), data.data(), ttl,
                          force, recordIndex, salt.empty() ? nullptr : salt.data(),
                          static_cast<int32_t>(salt.size()));
  }

  // Looks `key` up; the first 4 data bytes go to `value`.
  int32_t get(const std::string& key, uint32_t* value = nullptr, const std::string& salt = "",
              uint32_t* ttl = nullptr, uint32_t* recordIndex = nullptr) const {
    std::vector<uint8_t> data(dataBytes(), 0);
    int32_t result = QX_MHAH_lookup(&engine, key.data(), static_cast<int32_t>(key.size()),
                                    data.data(), static_cast<uint32_t>(data.size()), recordIndex,
                                    ttl, salt.empty() ? nullptr : salt.data(),
                                    static_cast<int32_t>(salt.size()));
    if (value != nullptr) std::memcpy(value, data.data(), 4);
    return result;
  }

  const uint8_t* recordBytes(uint32_t index) const {
    return engine.pRecords + static_cast<size_t>(index) * engine.i32HashDataSize;
  }

  LogCapture logs;
  std::vector<uint8_t> block;
  QX_MHASH_ENGINE engine{};
};

}  // namespace mhash_test

#endif
