// The engine cache under threads: lookups on several threads beside a
// thread that updates, purges and resizes; every answer is one that some
// moment of the cache gave (a hit carries its own key's rating).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_rating_result.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"

namespace {

// Runs one writer against four reader threads on a single cache handle, using 64 keys whose rating
// holds the key's own number as its category. Readers count wrong answers instead of asserting,
// and the main thread checks the totals after joining them. The writer stores, purges and empties
// in a fixed rhythm, so a key can be a hit, purged or missing when a reader asks.
constexpr int kKeys = 64;
constexpr uint32_t kFixedFlags = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE | QXUF_URL_OPT_SHORT_HOST_TLD;

std::string url(int n) { return "http://k" + std::to_string(n) + ".example/p.html"; }

TEST(EngineCacheThreads, LookupsBesideUpdatesPurgesAndResizes) {
  ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_NORMAL), 1);
  QX_UF_CACHE_HANDLE* cache = nullptr;
  ASSERT_EQ(qx_uf_initCache(&cache, 0x100000, 0, 0), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> hits{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while threads are
    // starting; the shared counters are captured by reference.
    readers.emplace_back([&, t] {
      for (int round = 0; !stop.load(); ++round) {
        const int n = (round + t * 7) % kKeys;
        const std::string key = url(n);
        QX_UF_RATING_DATA_EX result;
        _resetRatingData(&result);
        QX_UF_CASCADE_TTL words{QX_UF_CASCADE_NONE, 0};
        uint32_t outcome = 99;
        const int32_t status =
            qx_uf_lookupCache(cache, key.data(), uint32_t(key.size()), &result, &words, &outcome, nullptr, 0);
        // A miss and a purged record are valid at any moment; an error status or an outcome beyond
        // the hit is not.
        if (status != 1 || outcome > QX_UF_CACHE_OUTCOME_HIT) ++wrong;
        if (outcome == QX_UF_CACHE_OUTCOME_HIT) {
          ++hits;
          // Catches a record mixed from two keys, or one read half written.
          if (result.au8Category[0] != n || result.u32CategoryCount != 1) ++wrong;
        }
      }
    });
  }
  // The writer makes enough rounds that readers meet every state.
  for (int round = 0; round < 300; ++round) {
    for (int n = 0; n < kKeys; ++n) {
      NormalizedURLData record;
      const std::string key = url(n);
      ASSERT_EQ(qx_uf_processURLEx_Raw(kFixedFlags, key.data(), uint32_t(key.size()), &record), 1);
      QX_UF_RATING_DATA_EX result;
      _resetRatingData(&result);
      result.u32CategoryCount = 1;
      result.au8Category[0] = uint8_t(n);
      ASSERT_EQ(qx_uf_updateCache(cache, &record, -1, 600, &result), 1);
      // Keys 0, 16, 32 and 48 are purged right after their store, under the round's number, so
      // they stay purged until a later update.
      if (n % 16 == 0) {
        ASSERT_EQ(qx_uf_addPurgeRecord(cache, &record, -1, uint32_t(round), 600), 1);
      }
    }
    if (round % 50 == 49) {
      ASSERT_EQ(qx_uf_purgeCache(cache), 1);
    }
    if (round % 100 == 99) {
      ASSERT_EQ(qx_uf_cleanPurgeList(cache), 1);
    }
  }
  // The readers loop until this is set, so it must come before the joins.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(hits.load(), 0);
  qx_uf_uninitCache(&cache);
  qx_uf_uninitEngineOptions();
}

}  // namespace
