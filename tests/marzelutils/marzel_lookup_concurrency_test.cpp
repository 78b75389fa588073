// Lookups of the URL engine on one store from many threads give the answers
// of a lone thread, and a close waits for the lookups under the read lock;
// a lookup that waited for a close meets a closed store.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "marzelutils/qxuf_marzel_lookup.h"
#include "marzelutils/qxuf_newdomain_lookup.h"
#include "support/marzel_store_fixture.h"
#include "support/test_util.h"
#include "support/thread_wait.h"

namespace {

using qxuf_test::eventually;
using qxuf_test::kWaitBound;
using qxuf_test::MarzelStoreFixture;
using qxuf_test::writerGateTaken;

struct Answer {
  int32_t result;
  uint32_t resultCode;
  uint8_t score;
  int8_t level;
  std::string detail;
  bool operator==(const Answer&) const = default;
};

Answer ask(MarzelDBHandle* handle, const std::string& url) {
  QX_UF_RATING_DATA_EX rating{};
  QX_UF_CASCADE_TTL cascade{0, 0};
  char detail[64] = "";
  Answer answer;
  answer.result = qx_uf_lookupMarzel(handle, url.data(), static_cast<int32_t>(url.size()), &rating, &cascade, 0,
                                     detail, sizeof detail);
  answer.resultCode = rating.u32ResultCode;
  answer.score = rating.u8Score;
  answer.level = cascade.i8CascadeLevel;
  answer.detail = detail;
  return answer;
}

TEST(MarzelLookupConcurrency, ThreadsSeeTheAnswersOfOneThread) {
  MarzelStoreFixture store;
  MarzelStoreFixture::Records records;
  std::vector<std::string> urls;
  for (int n = 0; n < 64; ++n) {
    const std::string domain = "d" + std::to_string(n) + ".zz", host = "h" + std::to_string(n) + "." + domain;
    // Hits at different kinds, and misses for every fourth host.
    if (n % 4 == 1) records[host + ":80/a/b/f.html"] = "{\"f\":0,\"s\":" + std::to_string(n) + "}";
    if (n % 4 == 2) records[host + ":80/a/"] = "{\"f\":1,\"s\":" + std::to_string(n) + "}";
    if (n % 4 == 3) records[domain + ":0/"] = "{\"f\":3,\"s\":90}";
    urls.push_back(host + "/a/b/f.html?k=" + std::to_string(n));
  }
  store.fill(records);
  std::vector<Answer> expected;
  for (const auto& url : urls) expected.push_back(ask(store.handle(), url));
  size_t hits = 0;
  for (const auto& answer : expected) hits += answer.result == QX_UF_OK;
  ASSERT_GT(hits, 16u);
  ASSERT_LT(hits, urls.size());

  constexpr int kThreads = 8, kRounds = 20;
  std::vector<std::future<size_t>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [&, t] {
      size_t mismatches = 0;
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < urls.size(); ++i) {
          const size_t at = (i + static_cast<size_t>(t) * 7) % urls.size();
          mismatches += !(ask(store.handle(), urls[at]) == expected[at]);
          const std::string& url = urls[at];
          mismatches += _unknownHostLookupNewDomain(store.handle(), url.data(), static_cast<int32_t>(url.size()), 0) !=
                        QX_UF_ERR_NOT_FOUND;  // no rules in this store
        }
      }
      return mismatches;
    }));
  }
  for (auto& worker : workers) EXPECT_EQ(worker.get(), 0u);
}

// Closes the store while this thread holds the read lock, as a lookup in
// progress does, and starts `late` once the close waits: `late` sees the
// store open (it then normalizes its URL, logging `normalizeLine`), waits
// behind the writer for the read lock and meets the closed store. Returns
// its result.
int32_t lookupDuringClose(MarzelDBHandle* handle, const std::function<int32_t()>& late,
                          const std::string& normalizeLine) {
  EXPECT_TRUE(qx_uf_lockReadLock(handle->lock));
  std::atomic<bool> closed{false};
  auto closer = std::async(std::launch::async, [&] {
    int32_t result = qx_uf_closeMarzelDB(handle);
    closed = true;
    return result;
  });
  EXPECT_TRUE(eventually([&] { return writerGateTaken(handle->lock); }));
  qxuf_test::LogCapture log;
  auto lookup = std::async(std::launch::async, late);
  EXPECT_TRUE(eventually([&] { return log.has(normalizeLine); }));
  EXPECT_FALSE(closed.load());
  EXPECT_TRUE(qx_uf_isMarzelDBOpen(handle));
  EXPECT_TRUE(qx_uf_unlockReadLock(handle->lock));
  EXPECT_EQ(closer.wait_for(kWaitBound), std::future_status::ready);
  EXPECT_EQ(closer.get(), QX_UF_OK);
  EXPECT_EQ(lookup.wait_for(kWaitBound), std::future_status::ready);
  EXPECT_FALSE(log.contains("Failed to lookup, errCode"));
  return lookup.get();
}

TEST(MarzelLookupConcurrency, CloseWaitsForReadersAndLaterLookupsSeeItClosed) {
  MarzelStoreFixture store;
  store.fill({{"w.x:80/", "{\"f\":1}"}});
  MarzelDBHandle* handle = store.handle();
  ASSERT_EQ(ask(handle, "w.x").result, QX_UF_OK);
  // No match, as for any closed store, not a lookup failure.
  EXPECT_EQ(lookupDuringClose(handle, [&] { return ask(handle, "w.x").result; }, "Try to normalize URL: (3) 'w.x'"),
            QX_UF_ERR_NOT_FOUND);
  EXPECT_EQ(ask(handle, "w.x").result, QX_UF_ERR_NOT_FOUND);
}

TEST(MarzelLookupConcurrency, NewDomainLookupsDuringCloseSeeItClosed) {
  MarzelStoreFixture store;
  store.fill({{"zz", "{\"f\":50}"}});
  MarzelDBHandle* handle = store.handle();
  ASSERT_EQ(_unknownHostLookupNewDomain(handle, "a.n.zz", 6, 0), QX_UF_OK);
  EXPECT_EQ(lookupDuringClose(
                handle, [&] { return _unknownHostLookupNewDomain(handle, "a.n.zz", 6, 0); },
                "Try to normalize URL: (6) 'a.n.zz'"),
            QX_UF_ERR_NOT_FOUND);
  store.open();
  QX_UF_RATING_DATA_EX rating{};
  rating.u32ResultCode = 0x101;
  rating.u8Score = 81;
  ASSERT_EQ(_knownHostLookupNewDomain(handle, "zz:80/", 6, "a.n.zz", 6, &rating, 0), QX_UF_OK);
  EXPECT_EQ(lookupDuringClose(
                handle, [&] { return _knownHostLookupNewDomain(handle, "zz:80/", 6, "a.n.zz", 6, &rating, 0); },
                "Try to normalize URL: (6) 'a.n.zz'"),
            QX_UF_ERR_NOT_FOUND);
}

}  // namespace
