// Lookup of the rating database on several threads: eight threads look up
// one database at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ratedb_fixture.h"
#include "ratedb_lookup_table.h"

namespace {

using ratedb_test::dumpDB;
using ratedb_test::infoDB;
using ratedb_test::RateDBHolder;
using namespace ratedb_lookup_test;  // the table and its flags

// Lookups only read the database: eight threads running the table at once
// all see the answers of one thread alone.
TEST(RateDBLookupConcurrency, EightReadersSeeTheSameAnswers) {
  RateDBHolder holder;
  holder.db = infoDB(VKT_RATEDB_FLAG_RE);
  fill(holder.db);
  std::vector<Outcome> expected;
  for (const Row& row : table()) expected.push_back(lookup(holder.db, row.key, row.flags | A));
  const std::string dump = dumpDB(holder.db);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();  // start together
      for (int round = 0; round < 50; ++round) {
        size_t i = 0;
        for (const Row& row : table()) {
          VKT_RateDBResult result;
          const int32_t ret = VKT_RateDB_lookup(&holder.db, row.flags | A, row.key, int32_t(std::strlen(row.key)), &result);
          const bool same = ret == expected[i].ret &&
                            (ret != 0 || (static_cast<const VKT_Rating*>(result.info)->score == expected[i].score &&
                                          result.asnCount == expected[i].asn.size() &&
                                          result.furtherKeyLen == expected[i].further.size()));
          if (!same) mismatches.fetch_add(1);
          ++i;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(dumpDB(holder.db), dump);  // nothing was written
}

}  // namespace
