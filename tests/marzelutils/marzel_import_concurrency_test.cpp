// Lookups on eight threads while a full import builds the other store and
// switches to it: every lookup finds its record, in the old store or the new
// one, and once a thread has seen the new store it never sees the old one
// again; the old store is closed and deleted only after the lookups that
// read it (the sanitizer builds see any read of freed memory).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "marzelutils/qxuf_marzel_lookup.h"
#include "support/marzel_import_fixture.h"
#include "support/test_util.h"
#include "support/thread_wait.h"

namespace {

using qxuf_test::eventually;
using qxuf_test::marzelEntries;
using qxuf_test::marzelFullSpec;
using qxuf_test::MarzelImportFolders;

constexpr int kThreads = 8;
constexpr uint32_t kRecords = 64;
constexpr uint8_t kOldScore = 81, kNewScore = 90;

struct LookupThreads {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> lookups[kThreads] = {};

  uint64_t least() const {
    uint64_t least = UINT64_MAX;
    for (const auto& count : lookups) least = std::min<uint64_t>(least, count.load());
    return least;
  }
};

// What one thread saw: lookups that failed or went back to the old store.
struct Seen {
  uint64_t failures = 0;
  uint64_t backwards = 0;
  bool sawNew = false;
};

Seen lookUp(MarzelDBHandle* handle, LookupThreads* threads, int t) {
  Seen seen;
  for (uint32_t round = 0; !threads->stop.load(); ++round) {
    const uint32_t n = (round * 7 + static_cast<uint32_t>(t)) % kRecords;
    const std::string url = "k" + std::to_string(n) + ".zz/p?q=" + std::to_string(round);
    QX_UF_RATING_DATA_EX rating{};
    const int32_t result = qx_uf_lookupMarzel(handle, url.data(), static_cast<int32_t>(url.size()), &rating, nullptr,
                                              0, nullptr, 0);
    if (result != QX_UF_OK || (rating.u8Score != kOldScore && rating.u8Score != kNewScore)) {
      ++seen.failures;
    } else if (rating.u8Score == kNewScore) {
      seen.sawNew = true;
    } else if (seen.sawNew) {
      ++seen.backwards;
    }
    threads->lookups[t].fetch_add(1);
  }
  return seen;
}

TEST(MarzelImportConcurrency, LookupsRunThroughAFullImportAndItsSwitch) {
  MarzelImportFolders folders;
  // Records that apply below their key ("f": 1), so that the URLs' paths
  // reach them through the cascade.
  auto records = [](uint8_t score) {
    qxuf_test::MarzelEntries entries = marzelEntries("k", kRecords, score);
    for (auto& entry : entries) entry.value = "{\"f\": 1, \"s\": " + std::to_string(score) + "}";
    return entries;
  };
  folders.write({{"fup00000100.ptn", marzelFullSpec(100, records(kOldScore))}});
  ASSERT_EQ(folders.import(), QX_UF_OK);
  folders.write({{"fup00000200.ptn", marzelFullSpec(200, records(kNewScore))}});

  LookupThreads threads;
  std::vector<std::future<Seen>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, lookUp, folders.handle(), &threads, t));
  }
  ASSERT_TRUE(eventually([&] { return threads.least() > 0; }));
  // While the new store is built, each thread looks up some more.
  struct Progress {
    LookupThreads* threads;
    bool waited = false;
  } progress{&threads};
  const QX_UF_CPU_RES_CTRL_OPT control = {16,
                                          [](void* self) -> uint8_t {
                                            auto* p = static_cast<Progress*>(self);
                                            if (!p->waited) {
                                              const uint64_t mark = p->threads->least();
                                              p->waited = eventually([&] { return p->threads->least() > mark + 10; });
                                            }
                                            return 1;
                                          },
                                          &progress};
  EXPECT_EQ(folders.import({1, 0}, false, &control), QX_UF_OK);
  EXPECT_TRUE(progress.waited);
  EXPECT_EQ(folders.handle()->ui32Version.load(), 200u);
  const uint64_t afterImport = threads.least();
  EXPECT_TRUE(eventually([&] { return threads.least() > afterImport + 10; }));
  threads.stop = true;
  for (auto& worker : workers) {
    const Seen seen = worker.get();
    EXPECT_EQ(seen.failures, 0u);
    EXPECT_EQ(seen.backwards, 0u);
    EXPECT_TRUE(seen.sawNew);
  }
}

}  // namespace
