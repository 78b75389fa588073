// Lookups on many threads under a shared read lock, beside inserts and
// purges under the write lock, as the URL cache's callers run them.
#include <barrier>
#include <thread>

#include "mhash/mhash_fixture.h"
#include "qxufutils/qxuf_rwlock.h"

namespace mhash_test {
namespace {

// The number decides the hit totals below: 8 * 25 = 200 stays under the one-byte limit of 255, and
// 8 * 50 = 400 exceeds it.
constexpr int kLookupThreads = 8;

class Concurrency : public MHashTest {
 protected:
  void SetUp() override {
    MHashTest::SetUp();
    lock = qx_uf_createRWLock(false);
    ASSERT_NE(lock, nullptr);
  }
  void TearDown() override {
    qx_uf_freeRWLock(lock);
    MHashTest::TearDown();
  }

  // Holds the shared lock for the whole lookup, including the copy of the data. The lock checks
  // use EXPECT because the fatal ASSERT macros need a function that returns void.
  int32_t lockedGet(const std::string& key, uint32_t* value) {
    EXPECT_TRUE(qx_uf_lockReadLock(lock));
    int32_t result = get(key, value);
    EXPECT_TRUE(qx_uf_unlockReadLock(lock));
    return result;
  }

  QX_UF_RWLOCK* lock = nullptr;
};

// A hit raises a byte of the record while other readers hold the same shared lock, so the
// increments must not overwrite each other.
TEST_F(Concurrency, ConcurrentHitsAreAllCountedUpTo255) {
  makeTable(102400, 28, 0);
  uint32_t index = 0;
  ASSERT_EQ(put("hot.example:80/", 7, 600, 0, "", &index), 0);
  // Inserted without force, so a result of 0 also proves that the two keys do not share a slot; a
  // shared one would give -3.
  ASSERT_EQ(put("hotter.example:80/", 8, 600), 0);
  std::barrier start(kLookupThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kLookupThreads; ++t) {
    threads.emplace_back([&] {
      // Releases all the threads together, so that their hits overlap.
      start.arrive_and_wait();
      for (int n = 0; n < 25; ++n) {
        uint32_t value = 0;
        EXPECT_EQ(lockedGet("hot.example:80/", &value), 0);
        EXPECT_EQ(lockedGet("hotter.example:80/", &value), 0);
        EXPECT_EQ(lockedGet("hotter.example:80/", &value), 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(recordBytes(index)[4], kLookupThreads * 25);  // 200: no increment lost
  uint32_t hotter = 0;
  // This lookup is there to learn the record index. It is itself a hit, which the full counter
  // absorbs.
  ASSERT_EQ(get("hotter.example:80/", nullptr, "", nullptr, &hotter), 0);
  EXPECT_EQ(recordBytes(hotter)[4], 255);  // 400 hits stop at 255, never wrap
}

TEST_F(Concurrency, LookupsBesideInsertsAndPurgesSeeWholeRecords) {
  makeTable(102400, 28, 0);  // 1204 records: the inserter purges many times
  // About five times the 1204 records, so the table fills up and inserting has to free space.
  constexpr int kKeys = 6000;
  auto keyOf = [](int n) { return "k" + std::to_string(n) + ".example:80/"; };
  std::atomic<bool> done{false};
  // One more than the readers, because the inserting main thread waits at the barrier too.
  std::barrier start(kLookupThreads + 1);
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < kLookupThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // At least two rounds run even if the inserter has already finished.
      for (int round = 0; !done.load() || round < 2; ++round) {
        // The start offsets 0 to 7 are smaller than the step of 97, so each thread probes its own
        // keys, 62 per round.
        for (int n = t; n < kKeys; n += 97) {
          uint32_t value = 0xFFFFFFFF;
          int32_t result = lockedGet(keyOf(n), &value);
          ASSERT_TRUE(result == 0 || result == -2 || result == -3) << result;
          if (result == 0) {
            ASSERT_EQ(value, static_cast<uint32_t>(n));  // never a torn or foreign record
            hits.fetch_add(1);
          }
        }
      }
    });
  }
  start.arrive_and_wait();
  for (int n = 0; n < kKeys; ++n) {
    ASSERT_TRUE(qx_uf_lockWriteLock(lock));
    // TTLs run from 100 to 149 and odd keys use force; an even key may be refused with -3 when its
    // slot holds a valid record.
    int32_t result = put(keyOf(n), static_cast<uint32_t>(n), 100 + n % 50, static_cast<uint8_t>(n % 2));
    if (n % 1000 == 999) g_now += 120;  // age the table so purges find expired records
    ASSERT_TRUE(qx_uf_unlockWriteLock(lock));
    ASSERT_TRUE(result == 0 || result == -3) << result;
  }
  done = true;
  for (std::thread& thread : threads) thread.join();
  // Guards against an empty pass: without a hit the value comparison would not have run.
  EXPECT_GT(hits.load(), 0);
  EXPECT_TRUE(logged(QXUF_LOG_INFO, "Try to purge(108) record from cache data table"));
}

}  // namespace
}  // namespace mhash_test
