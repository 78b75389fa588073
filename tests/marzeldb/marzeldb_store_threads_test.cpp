// The Marzel store written by two threads at once while a third reads it and
// LevelDB's own thread flushes and compacts: every record reads back whole.
// Under ThreadSanitizer this is where LevelDB's own locking must stay visible
// (tests/tsan.supp): two writers hand their batches to each other under
// LevelDB's mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>

#include "marzeldb/marzeldb.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kRecordsPerWriter = 5000;

std::string keyOf(uint32_t writer, uint32_t n) {
  std::string key(MARZELDB_KEY_SIZE, 'k');
  std::memcpy(key.data(), &n, sizeof n);
  key[4] = static_cast<char>('a' + writer);
  return key;
}

std::string valueOf(uint32_t writer, uint32_t n) {
  return "{\"s\": " + std::to_string(n % 100) + ", \"w\": " + std::to_string(writer) + "}" + std::string(80, ' ');
}

TEST(MarzelStoreThreads, TwoWritersAndAReaderShareOneStore) {
  TempDir dir;
  const std::string path = dir.pathOf("store");
  // LevelDB's smallest write buffer: its memtable is flushed and its tables
  // compacted many times over while the threads run.
  const MarzelDBOptions options{path.c_str(), 64 << 10, 0, 0};
  MarzelDB* db = nullptr;
  ASSERT_EQ(MarzelDB_init(&db, &options), MARZELDB_OK);
  std::atomic<int> writing{2};
  auto write = [&](uint32_t writer) {
    bool written = true;
    for (uint32_t n = 0; n < kRecordsPerWriter && written; ++n) {
      const std::string key = keyOf(writer, n), value = valueOf(writer, n);
      written = MarzelDB_add(db, key.data(), key.size(), value.data(), value.size()) == MARZELDB_OK;
    }
    writing.fetch_sub(1);
    return written;
  };
  auto read = [&] {
    uint64_t wrong = 0;
    for (uint32_t round = 0; writing.load() != 0; ++round) {
      const uint32_t writer = round % 2, n = (round * 7) % kRecordsPerWriter;
      const std::string key = keyOf(writer, n);
      char* value = nullptr;
      uint64_t length = 0;
      const int32_t result = MarzelDB_get(db, key.data(), &value, &length);
      if (result == MARZELDB_OK && std::string(value, length) != valueOf(writer, n)) ++wrong;
      if (result != MARZELDB_OK && result != MARZELDB_NOT_FOUND) ++wrong;
      MarzelDB_freeValue(value);
    }
    return wrong;
  };
  auto first = std::async(std::launch::async, write, 0u);
  auto second = std::async(std::launch::async, write, 1u);
  auto reader = std::async(std::launch::async, read);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(reader.get(), 0u);
  for (uint32_t writer = 0; writer < 2; ++writer) {
    for (uint32_t n = 0; n < kRecordsPerWriter; ++n) {
      const std::string key = keyOf(writer, n);
      char* value = nullptr;
      uint64_t length = 0;
      ASSERT_EQ(MarzelDB_get(db, key.data(), &value, &length), MARZELDB_OK) << writer << " " << n;
      EXPECT_EQ(std::string(value, length), valueOf(writer, n));
      MarzelDB_freeValue(value);
    }
  }
  EXPECT_EQ(MarzelDB_uninit(&db), MARZELDB_OK);
}

}  // namespace
