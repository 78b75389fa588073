// Lookups on eight threads under the caller's read lock beside saves (also
// under the read lock) and inserts that purge (under the write lock), as the
// engine cache layer runs them; then the saved file is loaded and checked.
#include <barrier>
#include <thread>

#include "qxufutils/qxuf_rwlock.h"
#include "support/temp_dir.h"
#include "urlcache/urlcache_fixture.h"

namespace urlcache_test {
namespace {

constexpr int kLookupThreads = 8;
constexpr int kKeys = 6000;

std::string keyText(int n) { return "k" + std::to_string(n) + ".example:80/d" + std::to_string(n % 7) + "/p"; }

class Concurrency : public UrlCacheTest {
 protected:
  void SetUp() override {
    UrlCacheTest::SetUp();
    lock = qx_uf_createRWLock(false);
    ASSERT_NE(lock, nullptr);
  }
  void TearDown() override {
    qx_uf_freeRWLock(lock);
    QX_URLCACHE_uninit(&loaded);
    UrlCacheTest::TearDown();
  }

  std::u16string fileName() const { return dir.path().u16string() + u"/UrlCache.bin"; }

  QX_UF_RWLOCK* lock = nullptr;
  TempDir dir;
  QX_URLCACHE_ENGINE loaded{};
};

TEST_F(Concurrency, LookupsBesideSavesAndPurgingInserts) {
  makeCache();  // 1190 records: the inserter purges many times
  const uint8_t header[4] = {0x00, 0x90, 0x01, 0x00};
  std::atomic<bool> done{false};
  std::atomic<int> hits{0};
  std::atomic<int> saves{0};
  std::barrier start(kLookupThreads + 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kLookupThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; !done.load() || round < 2; ++round) {
        for (int n = t; n < kKeys; n += 89) {
          ASSERT_TRUE(qx_uf_lockReadLock(lock));
          Hit hit = get(keyText(n), (n & 1) != 0);
          ASSERT_TRUE(qx_uf_unlockReadLock(lock));
          ASSERT_TRUE(hit.result == 0 || hit.result == -2) << hit.result;
          if (hit.result == 0) {
            ASSERT_EQ(hit.value, static_cast<uint32_t>(n)) << "never a torn or foreign record";
            hits.fetch_add(1);
          }
        }
      }
    });
  }
  threads.emplace_back([&] {  // saver
    start.arrive_and_wait();
    // The last save starts once the inserter is done, so the snapshot below
    // holds the cache's final records, not whatever a purge just left.
    for (int round = 0;; ++round) {
      const bool last = done.load() && round >= 2;
      ASSERT_TRUE(qx_uf_lockReadLock(lock));
      int32_t result = QX_URLCACHE_save(&cache, fileName().c_str(), header, sizeof header);
      ASSERT_TRUE(qx_uf_unlockReadLock(lock));
      ASSERT_EQ(result, 0);
      saves.fetch_add(1);
      if (last) break;
    }
  });
  threads.emplace_back([&] {  // inserter
    start.arrive_and_wait();
    for (int n = 0; n < kKeys; ++n) {
      ASSERT_TRUE(qx_uf_lockWriteLock(lock));
      int32_t result = put(keyText(n), static_cast<uint32_t>(n), static_cast<int8_t>(n % 3 == 0 ? -1 : 1), 1);
      ASSERT_TRUE(qx_uf_unlockWriteLock(lock));
      ASSERT_TRUE(result == 0 || result == -6) << result;
    }
    done.store(true);
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(hits.load(), 0);
  EXPECT_GE(saves.load(), 3);

  // A snapshot taken beside the lookups loads whole: every record in it
  // answers with its own key's datum.
  makeCache(102400, 28, 3, &loaded);
  uint8_t readHeader[4] = {};
  ASSERT_EQ(QX_URLCACHE_load(&loaded, fileName().c_str(), readHeader, sizeof readHeader), 0);
  EXPECT_EQ(std::memcmp(readHeader, header, 4), 0);
  int found = 0;
  for (int n = 0; n < kKeys; ++n) {
    Hit hit = get(keyText(n), false, nullptr, 0, "", &loaded);
    if (hit.result == 0) {
      EXPECT_EQ(hit.value, static_cast<uint32_t>(n));
      ++found;
    }
  }
  EXPECT_GT(found, 500);
  // Once the writers are done, a save then load answers exactly like the cache.
  ASSERT_EQ(QX_URLCACHE_save(&cache, fileName().c_str(), header, sizeof header), 0);
  QX_URLCACHE_uninit(&loaded);
  makeCache(102400, 28, 3, &loaded);
  ASSERT_EQ(QX_URLCACHE_load(&loaded, fileName().c_str(), readHeader, sizeof readHeader), 0);
  for (int n = 0; n < kKeys; ++n) {
    Hit saved = get(keyText(n), true, nullptr, 0, "", &loaded);
    Hit live = get(keyText(n), true);
    ASSERT_EQ(saved.result, live.result) << keyText(n);
    EXPECT_EQ(saved.value, live.value);
    EXPECT_EQ(saved.level, live.level);
  }
}

}  // namespace
}  // namespace urlcache_test
