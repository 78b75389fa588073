// Match list across threads: appends beside lookups, and each operation's
// failed wait for the lock that another thread holds.
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qxufutils/list_lock_faults.h"
#include "qxufutils/match_list_text.h"
#include "qxufutils/qxuf_match_list.h"

namespace {

using match_list_test::bytes;

// Writers append distinct entries while readers look up entries that are
// always present; every entry is there at the end.
TEST(MatchListThreads, ConcurrentAppendsAndLookups) {
  // The checks rely on a list made with true matching without regard to case: "stable" goes in and
  // is looked up as "STABLE".
  QX_UF_MATCH_LIST* list = nullptr;
  ASSERT_EQ(qx_uf_initMatchList(&list, true), 1);
  ASSERT_EQ(qx_uf_appendMatchList(list, bytes("stable"), 6), 1);
  constexpr int kWriters = 3;
  constexpr int kReaders = 3;
  constexpr int kPerWriter = 500;
  // The count must equal the number of threads started below, 3 + 3 = 6. With a larger count they
  // would wait here for good and the joins would never return.
  std::barrier start(kWriters + kReaders);
  std::vector<std::thread> threads;
  // Each reader counts in its own slot, so the counters need no lock; the main thread reads them
  // only after the joins.
  std::vector<int> misses(kReaders, 0);
  for (int w = 0; w < kWriters; ++w) {
    // The writer's number is captured by value because the loop variable changes and ends before
    // the thread does. What is captured by reference outlives the joins.
    threads.emplace_back([&, w] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerWriter; ++i) {
        // The writer's number in the text keeps entries distinct between threads: writer 1 adds
        // "w1e0" to "w1e499", which no other writer adds.
        std::string entry = "w" + std::to_string(w) + "e" + std::to_string(i);
        EXPECT_EQ(qx_uf_appendMatchList(list, bytes(entry.c_str()), static_cast<uint32_t>(entry.size())), 1);
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerWriter; ++i) {
        uint8_t found = 0;
        EXPECT_EQ(qx_uf_inMatchList(list, bytes("STABLE"), 6, &found), 1);
        if (found != 1) ++misses[r];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int r = 0; r < kReaders; ++r) EXPECT_EQ(misses[r], 0);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kPerWriter; ++i) {
      // Upper-case spelling of what the writers added, so "w2e7" is looked up as "W2E7".
      std::string entry = "W" + std::to_string(w) + "E" + std::to_string(i);
      uint8_t found = 0;
      ASSERT_EQ(qx_uf_inMatchList(list, bytes(entry.c_str()), static_cast<uint32_t>(entry.size()), &found), 1);
      EXPECT_EQ(found, 1) << entry;
    }
  }
  ASSERT_EQ(qx_uf_uninitMatchList(&list), 1);
}

// Each operation reports a failed wait of the list's lock as -13 and does
// nothing.
TEST(MatchListLock, FailedWaitBehindAnotherThreadIsReported) {
  QX_UF_MATCH_LIST* list = nullptr;
  ASSERT_EQ(qx_uf_initMatchList(&list, true), 1);
  auto add = [&](const char* entry) {
    EXPECT_EQ(qx_uf_appendMatchList(list, bytes(entry), static_cast<uint32_t>(std::strlen(entry))), 1);
  };
  // This lambda returns a value, so it checks with EXPECT; gtest's ASSERT macros return without
  // one and would not compile here.
  auto has = [&](const char* entry) {
    uint8_t found = 0;
    EXPECT_EQ(qx_uf_inMatchList(list, bytes(entry), static_cast<uint32_t>(std::strlen(entry)), &found), 1);
    return found == 1;
  };
  // The one entry present from the start: its survival shows that a failed clean or build removed
  // nothing.
  add("jpg");

  // The flag after the lock is true for the calls that change the list and false for membership
  // and export, which only read it.
  expectListLockWaitFault("append", list->lock, true, nullptr,
                          [&] { return qx_uf_appendMatchList(list, bytes("gif"), 3); },
                          [&] { EXPECT_FALSE(has("gif")); });
  expectListLockWaitFault("clean", list->lock, true, nullptr, [&] { return qx_uf_cleanMatchList(list); },
                          [&] { EXPECT_TRUE(has("jpg")); });
  expectListLockWaitFault("build", list->lock, true, nullptr,
                          [&] { return qx_uf_buildSimpleMatchList(list, "png", 3, "TEST"); },
                          [&] {
                            EXPECT_FALSE(has("png")) << "a build whose cleaning failed adds nothing";
                            EXPECT_TRUE(has("jpg"));
                          });
  // 7 is neither of the answers 0 and 1, so finding it afterwards proves that the failed call left
  // the output alone.
  uint8_t found = 7;
  expectListLockWaitFault("membership", list->lock, false, [&] { found = 7; },
                          [&] { return qx_uf_inMatchList(list, bytes("JPG"), 3, &found); },
                          [&] { EXPECT_EQ(found, 7); });
  char out[16];
  uint32_t size = 0;
  // The size goes in as the buffer's capacity, 16, and must still be 16 after the failed call.
  expectListLockWaitFault("export", list->lock, false, [&] { size = sizeof(out); },
                          [&] { return qx_uf_getSimpleMatchList(list, out, &size); },
                          [&] { EXPECT_EQ(size, sizeof(out)); });
  ASSERT_EQ(qx_uf_uninitMatchList(&list), 1);
}

}  // namespace
