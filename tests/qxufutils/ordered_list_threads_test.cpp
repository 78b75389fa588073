// Ordered list across threads: each operation's failed wait for the lock that
// another thread holds, and appends and pops on several threads that lose
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "qxufutils/list_lock_faults.h"
#include "qxufutils/ordered_list_fixture.h"
#include "qxufutils/qxuf_ordered_list.h"

namespace {

using ordered_list_test::drain;
using ordered_list_test::OrderedList;
using ordered_list_test::Walk;
using ordered_list_test::walkCallback;

struct Record {
  uint32_t thread;
  uint32_t sequence;
  char text[24];
};

Record make(uint32_t thread, uint32_t sequence) {
  Record record = {thread, sequence, {}};
  std::snprintf(record.text, sizeof(record.text), "t%u-s%u", thread, sequence);
  return record;
}

// Each operation reports a failed wait of the list's lock as -13 and does
// nothing.
TEST_F(OrderedList, FailedWaitBehindAnotherThreadIsReported) {
  uint32_t value = 5;
  expectListLockWaitFault("append", list_->lock, true, nullptr,
                          [&] { return qx_uf_appendOrderedList(list_, &value, sizeof(value)); },
                          [&] { EXPECT_EQ(drain(list_), std::vector<uint32_t>()); });
  uint32_t out = 0;
  expectListLockWaitFault("pop", list_->lock, true,
                          [&] {
                            append(7);
                            out = 0;
                          },
                          [&] { return qx_uf_popOrderedList(list_, &out, sizeof(out)); },
                          [&] {
                            EXPECT_EQ(out, 0u);
                            EXPECT_EQ(drain(list_), std::vector<uint32_t>(1, 7));
                          });
  Walk walk;
  walk.removeValue = 9;
  expectListLockWaitFault("lookup", list_->lock, true,
                          [&] {
                            append(9);
                            walk.seen.clear();
                          },
                          [&] { return qx_uf_lookupOrderedList(list_, walkCallback, &walk); },
                          [&] {
                            EXPECT_TRUE(walk.seen.empty());
                            EXPECT_EQ(drain(list_), std::vector<uint32_t>(1, 9));
                          });
}

// Each thread pushes a record and then pops one, many times over: since every
// thread has pushed more than it popped, no pop can find the list empty, and
// every record pushed comes out exactly once and whole.
TEST(OrderedListThreads, ConcurrentAppendAndPopLoseNothing) {
  QX_UF_ORDERED_LIST* list = nullptr;
  ASSERT_EQ(qx_uf_initOrderedList(&list), 1);
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kRounds = 2000;
  std::barrier start(kThreads);
  std::vector<std::vector<Record>> popped(kThreads);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (uint32_t i = 0; i < kRounds; ++i) {
        Record record = make(t, i);
        EXPECT_EQ(qx_uf_appendOrderedList(list, &record, sizeof(record)), 1);
        Record out = {};
        EXPECT_EQ(qx_uf_popOrderedList(list, &out, sizeof(out)), 1);
        popped[t].push_back(out);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::pair<uint32_t, uint32_t>> all;
  for (const std::vector<Record>& records : popped) {
    for (const Record& record : records) {
      Record expected = make(record.thread, record.sequence);
      EXPECT_STREQ(record.text, expected.text) << "a record came out torn";
      all.emplace_back(record.thread, record.sequence);
    }
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), kThreads * kRounds);
  for (uint32_t t = 0; t < kThreads; ++t) {
    for (uint32_t i = 0; i < kRounds; ++i) {
      EXPECT_EQ(all[t * kRounds + i], std::make_pair(t, i));
    }
  }
  EXPECT_EQ(qx_uf_popOrderedList(list, nullptr, 0), -22);
  ASSERT_EQ(qx_uf_uninitOrderedList(&list), 1);
}

}  // namespace
