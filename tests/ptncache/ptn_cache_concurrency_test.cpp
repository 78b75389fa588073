// Lookups on eight threads while another thread loads full patterns, deltas
// and cache files into the same handle and swaps them in: with keep-old 1 a
// key the deltas do not touch is always found with its rating; with keep-old
// 0 it is found or, while no database is installed, missing (-411). The
// sanitizer builds check that no lookup reads a database being freed.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ptn_cache_fixture.h"
#include "support/thread_wait.h"

namespace {

using ptncache_test::addPatch;
using ptncache_test::PtnCacheTest;
using ptncache_test::pyPath;
using ptncache_test::runTool;
using ptncache_test::wide;

// With 40 keys the scores run from 10 to 49 without repeating, so a rating that belongs to another
// key is noticed.
constexpr int kStableKeys = 40;
constexpr int kLookupThreads = 8;
constexpr int kRounds = 12;

// Score of stable key i: the same in every pattern the loader installs.
int stableScore(int i) { return 10 + i % 80; }

// The parameter is the keep-old value handed to the full pattern and cache loads. Stable keys
// exist only in the full pattern; the deltas touch t1, t2 and t3 alone.
class PtnCacheThreads : public PtnCacheTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    std::string database = "db = t.UrlDB(256, kind='re')\n";
    for (int i = 0; i < kStableKeys; ++i) {
      // Keys are stored with port 80, while the lookups below leave the port out: "s7.test/x"
      // finds "s7.test:80/x" with score 17.
      database += "db.put(b's" + std::to_string(i) + ".test:80/x', t.rating(score=" + std::to_string(stableScore(i)) +
                  "))\n";
    }
    writeFull("UrlFull.ptn", 45, database);
    writeDelta("UrlD2.ptn", "[" + addPatch("t1", 91) + ", " + addPatch("t2", 92) + "]");
    // This builds on UrlD2.ptn and must be loaded after it: it deletes t1, adds t3 and raises t2
    // from 92 to 94.
    writeDelta("UrlD4.ptn", "[t.data_lines([]), t.data_lines([t.path_record(b'D', b't1:80/x')]), " + addPatch("t3", 93) +
                                ", t.data_lines([t.path_record(b'U', b't2:80/x', score=94)])]");
    std::filesystem::create_directory(path("cache"));
  }
};

TEST_P(PtnCacheThreads, LookupsWhileAnotherThreadLoadsAndSwaps) {
  const uint8_t keepOld = uint8_t(GetParam());
  PtnCacheHandle* handle = handle_.handle;
  // A database has to be in place before the first lookup, or keep-old 1 would count missing keys
  // too.
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  // The lookup threads only count; the verdicts are given on the main thread after the join.
  std::atomic<long> wrong{0}, missing{0}, found{0}, duringLoads{0};
  std::atomic<int> loading{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kLookupThreads; ++t) {
    threads.emplace_back([&, t] {
      bool counted = false;
      // Each thread starts at its own key and wraps around: thread 3 asks for s3 up to s39, then
      // s0.
      for (int n = t; !done.load(); ++n) {
        const int i = n % kStableKeys;
        const std::string url = "s" + std::to_string(i) + ".test/x";
        QX_UF_RATING_DATA_EX rating = {};
        QX_UF_CASCADE_TTL cascade = {};
        char match[64];
        const int32_t result = qx_uf_lookupPtn(handle, url.data(), uint32_t(url.size()), &rating, &cascade, 0, match,
                                               sizeof match);
        if (result == 1) {
          found.fetch_add(1);
          if (rating.u8Score != stableScore(i) || cascade.u32TTL != 3600) wrong.fetch_add(1);
        } else if (result == -411) {
          // Counted apart from wrong results, because whether it is allowed depends on keep-old.
          missing.fetch_add(1);
        } else {
          wrong.fetch_add(1);
        }
        uint8_t flag = 0;
        uint32_t size = 1;
        if (qx_uf_getPtnConfig(handle, 1, &flag, &size) != 1 || flag != 1) wrong.fetch_add(1);
        // Sampled after the lookup, so it counts passes that reached this point while a load was
        // marked as running.
        if (loading.load() != 0) duringLoads.fetch_add(1);
        if (!counted) {
          counted = true;
          started.fetch_add(1);
        }
      }
    });
  }
  // Loading begins only once every thread has finished a whole pass.
  ASSERT_TRUE(qxuf_test::eventually([&] { return started.load() == kLookupThreads; }));
  const std::u16string cacheFolder = wide(path("cache"));
  const std::u16string cacheFile = wide(path("cache/UrlPtnCache.bin"));
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    loading.store(1);
    failures += loadFull("UrlFull.ptn", keepOld) != 1;
    failures += loadDelta("UrlD2.ptn") != 1;
    failures += loadDelta("UrlD4.ptn") != 1;
    // The dump writes the file that the next line loads, so the cache carries the state after both
    // deltas and the version check applies to that state.
    failures += qx_uf_dumpPtnCache(handle, cacheFolder.c_str()) != 1;
    failures += qx_uf_loadPtnCache(handle, cacheFile.c_str(), keepOld) != 1;
    loading.store(0);
    QX_UF_PTN_VERINFO version;
    failures += qx_uf_getDBVersion(handle, &version) != 1 || version.ui32Number != 304500004u;
  }
  // These scores are read before the extra full loads below, which would drop what the deltas did.
  EXPECT_EQ(scoreOf("t2/x"), 94) << "the deltas were applied";
  EXPECT_EQ(scoreOf("t1/x"), -411);
  // Lookups ran while loads did; then stop them.
  ASSERT_TRUE(qxuf_test::eventually([&] {
    // If no pass has overlapped a load so far, another full load gives the threads a further
    // chance, until one does or the wait gives up.
    if (duringLoads.load() > 0) return true;
    loading.store(1);
    failures += loadFull("UrlFull.ptn", keepOld) != 1;
    loading.store(0);
    return false;
  }));
  done.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(found.load(), 0);
  // With keep-old 0 the number of missing keys depends on timing and may be zero, so it is not
  // checked.
  if (keepOld != 0) {
    EXPECT_EQ(missing.load(), 0) << "with keep-old 1 a database is always installed";
  }
}

INSTANTIATE_TEST_SUITE_P(Loads, PtnCacheThreads, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Gives the test names KeepOld1 and KeepOld0.
                           return "KeepOld" + std::to_string(info.param);
                         });

}  // namespace
