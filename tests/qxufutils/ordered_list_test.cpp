// Ordered list: last-in first-out order, size checks, walks and recycling.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

#include "qxufutils/list_lock_faults.h"
#include "support/log_capture.h"
#include "qxufutils/qxuf_ordered_list.h"

namespace {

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

class OrderedList : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qx_uf_initOrderedList(&list_), 1); }
  void TearDown() override {
    ASSERT_EQ(qx_uf_uninitOrderedList(&list_), 1);
    EXPECT_EQ(list_, nullptr);
  }
  void append(uint32_t value) { ASSERT_EQ(qx_uf_appendOrderedList(list_, &value, sizeof(value)), 1); }

  QX_UF_ORDERED_LIST* list_ = nullptr;
};

TEST_F(OrderedList, PopsNewestFirstThenReportsEmpty) {
  for (uint32_t value : {1u, 2u, 3u}) append(value);
  for (uint32_t expected : {3u, 2u, 1u}) {
    uint32_t value = 0;
    ASSERT_EQ(qx_uf_popOrderedList(list_, &value, sizeof(value)), 1);
    EXPECT_EQ(value, expected);
  }
  uint32_t value = 0;
  EXPECT_EQ(qx_uf_popOrderedList(list_, &value, sizeof(value)), -22);
  EXPECT_EQ(qx_uf_popOrderedList(list_, nullptr, 0), -22);
}

TEST_F(OrderedList, SizeMismatchLeavesTheRecordInPlace) {
  append(42);
  LogCapture log;
  uint64_t wide = 0;
  EXPECT_EQ(qx_uf_popOrderedList(list_, &wide, sizeof(wide)), -23);
  EXPECT_TRUE(log.has("Mismatch data size 4 != 8", QXUF_LOG_FATAL));
  uint16_t narrow = 0;
  EXPECT_EQ(qx_uf_popOrderedList(list_, &narrow, 0), -23);
  uint32_t value = 0;
  ASSERT_EQ(qx_uf_popOrderedList(list_, &value, sizeof(value)), 1);
  EXPECT_EQ(value, 42u);
}

TEST_F(OrderedList, NullOutputWithSizeZeroDropsTheFront) {
  append(1);
  append(2);
  ASSERT_EQ(qx_uf_popOrderedList(list_, nullptr, 0), 1);
  uint32_t value = 0;
  ASSERT_EQ(qx_uf_popOrderedList(list_, &value, sizeof(value)), 1);
  EXPECT_EQ(value, 1u);
}

struct Walk {
  std::vector<uint32_t> seen;
  uint32_t removeValue = 0;
  uint32_t stopValue = 0;
};

uint32_t walkCallback(void* context, const void* record, uint32_t size) {
  Walk* walk = static_cast<Walk*>(context);
  EXPECT_EQ(size, sizeof(uint32_t));
  uint32_t value;
  std::memcpy(&value, record, sizeof(value));
  walk->seen.push_back(value);
  uint32_t flags = 0;
  if (value == walk->removeValue) flags |= QX_UF_ORDERED_LIST_REMOVE;
  if (value == walk->stopValue) flags |= QX_UF_ORDERED_LIST_STOP;
  return flags;
}

std::vector<uint32_t> drain(QX_UF_ORDERED_LIST* list) {
  std::vector<uint32_t> values;
  uint32_t value = 0;
  while (qx_uf_popOrderedList(list, &value, sizeof(value)) == 1) values.push_back(value);
  return values;
}

struct WalkCase {
  const char* label;
  uint32_t removeValue;
  uint32_t stopValue;
  std::vector<uint32_t> seen;
  std::vector<uint32_t> left;
};

TEST_F(OrderedList, WalkVisitsNewestFirstAndActsOnFlags) {
  const std::vector<WalkCase> cases = {
      {"plain walk", 0, 0, {3, 2, 1}, {3, 2, 1}},
      {"remove the middle one, still visit the third", 2, 0, {3, 2, 1}, {3, 1}},
      {"remove the newest", 3, 0, {3, 2, 1}, {2, 1}},
      {"remove the oldest", 1, 0, {3, 2, 1}, {3, 2}},
      {"stop at the middle one", 0, 2, {3, 2}, {3, 2, 1}},
      {"remove and stop", 2, 2, {3, 2}, {3, 1}},
  };
  for (const WalkCase& c : cases) {
    for (uint32_t value : {1u, 2u, 3u}) append(value);
    Walk walk;
    walk.removeValue = c.removeValue;
    walk.stopValue = c.stopValue;
    ASSERT_EQ(qx_uf_lookupOrderedList(list_, walkCallback, &walk), 1) << c.label;
    EXPECT_EQ(walk.seen, c.seen) << c.label;
    EXPECT_EQ(drain(list_), c.left) << c.label;
  }
}

TEST_F(OrderedList, RecycledNodesAreReusedOnlyWhenLargeEnough) {
  append(1);
  ASSERT_EQ(qx_uf_popOrderedList(list_, nullptr, 0), 1);
  ASSERT_NE(list_->freeNodes, nullptr);
  uint64_t larger = 7;
  ASSERT_EQ(qx_uf_appendOrderedList(list_, &larger, sizeof(larger)), 1);
  EXPECT_NE(list_->freeNodes, nullptr) << "a 4-byte node cannot hold 8 bytes";
  uint16_t smaller = 5;
  ASSERT_EQ(qx_uf_appendOrderedList(list_, &smaller, sizeof(smaller)), 1);
  EXPECT_EQ(list_->freeNodes, nullptr) << "a 4-byte node holds 2 bytes";
  EXPECT_EQ(list_->head->length, sizeof(smaller));
  uint16_t out = 0;
  ASSERT_EQ(qx_uf_popOrderedList(list_, &out, sizeof(out)), 1);
  EXPECT_EQ(out, 5);
}

uint32_t noop(void*, const void*, uint32_t) { return 0; }

TEST_F(OrderedList, RefusesBadArguments) {
  LogCapture log;
  uint32_t value = 0;
  EXPECT_EQ(qx_uf_initOrderedList(nullptr), -1);
  EXPECT_EQ(qx_uf_uninitOrderedList(nullptr), -1);
  QX_UF_ORDERED_LIST* none = nullptr;
  EXPECT_EQ(qx_uf_uninitOrderedList(&none), 1);
  EXPECT_EQ(qx_uf_appendOrderedList(nullptr, &value, 4), -1);
  EXPECT_EQ(qx_uf_appendOrderedList(list_, nullptr, 4), -1);
  EXPECT_EQ(qx_uf_appendOrderedList(list_, &value, 0), -1);
  EXPECT_EQ(qx_uf_popOrderedList(nullptr, &value, 4), -1);
  EXPECT_EQ(qx_uf_popOrderedList(list_, nullptr, 4), -1);
  EXPECT_EQ(qx_uf_lookupOrderedList(nullptr, noop, nullptr), -1);
  EXPECT_EQ(qx_uf_lookupOrderedList(list_, nullptr, nullptr), -1);
  EXPECT_TRUE(log.has("pDataIn is NULL, or ui32DataInSize is 0 please check.", QXUF_LOG_FATAL));
  EXPECT_TRUE(log.has("ui32DataOutSize 4 is not zero, pDataOut can not be NULL", QXUF_LOG_FATAL));
  EXPECT_TRUE(log.has("fpCallBack is NULL, please check.", QXUF_LOG_FATAL));
  EXPECT_TRUE(log.has("hList is NULL, please check.", QXUF_LOG_FATAL));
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

TEST_F(OrderedList, UninitFreesQueuedRecords) {
  for (uint32_t value = 0; value < 100; ++value) append(value);
  // TearDown frees them; the sanitizer build reports any leak.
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
