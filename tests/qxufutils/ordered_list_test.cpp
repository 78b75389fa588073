// Ordered list: last-in first-out order, size checks, walks and recycling.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qxufutils/ordered_list_fixture.h"
#include "qxufutils/qxuf_ordered_list.h"
#include "support/log_capture.h"

namespace {

using ordered_list_test::drain;
using ordered_list_test::OrderedList;
using ordered_list_test::Walk;
using ordered_list_test::walkCallback;

TEST_F(OrderedList, PopsNewestFirstThenReportsEmpty) {
  for (uint32_t value : {1u, 2u, 3u}) append(value);
  for (uint32_t expected : {3u, 2u, 1u}) {
    uint32_t value = 0;
    ASSERT_EQ(qx_uf_popOrderedList(list_, &value, sizeof(value)), 1);
    EXPECT_EQ(value, expected);
  }
  // The empty list is reported as -22 for a normal pop and also for the null output with size 0,
  // which drops a record when there is one.
  uint32_t value = 0;
  EXPECT_EQ(qx_uf_popOrderedList(list_, &value, sizeof(value)), -22);
  EXPECT_EQ(qx_uf_popOrderedList(list_, nullptr, 0), -22);
}

// A pop must name the record's exact size. Any refusal has to come before the record is unlinked,
// or the caller would lose it by asking wrongly.
TEST_F(OrderedList, SizeMismatchLeavesTheRecordInPlace) {
  append(42);
  LogCapture log;
  uint64_t wide = 0;
  EXPECT_EQ(qx_uf_popOrderedList(list_, &wide, sizeof(wide)), -23);
  EXPECT_TRUE(log.has("Mismatch data size 4 != 8", QXUF_LOG_FATAL));
  // Size 0 with a non-null output is a mismatch as well; only a null output turns size 0 into a
  // request to drop the record.
  uint16_t narrow = 0;
  EXPECT_EQ(qx_uf_popOrderedList(list_, &narrow, 0), -23);
  uint32_t value = 0;
  ASSERT_EQ(qx_uf_popOrderedList(list_, &value, sizeof(value)), 1);
  EXPECT_EQ(value, 42u);
}

// The front is the newest record, so the drop takes 2 and the next pop returns 1.
TEST_F(OrderedList, NullOutputWithSizeZeroDropsTheFront) {
  append(1);
  append(2);
  ASSERT_EQ(qx_uf_popOrderedList(list_, nullptr, 0), 1);
  uint32_t value = 0;
  ASSERT_EQ(qx_uf_popOrderedList(list_, &value, sizeof(value)), 1);
  EXPECT_EQ(value, 1u);
}

// A value of 0 in removeValue or stopValue means no such action, since the records walked are 1, 2
// and 3.
struct WalkCase {
  const char* label;
  uint32_t removeValue;
  uint32_t stopValue;
  std::vector<uint32_t> seen;
  std::vector<uint32_t> left;
};

TEST_F(OrderedList, WalkVisitsNewestFirstAndActsOnFlags) {
  // In "remove and stop" the callback returns both flags at 2: the walk has seen 3 and 2, unlinks
  // 2 and never reaches 1, which leaves 3 and 1.
  const std::vector<WalkCase> cases = {
      {"plain walk", 0, 0, {3, 2, 1}, {3, 2, 1}},
      {"remove the middle one, still visit the third", 2, 0, {3, 2, 1}, {3, 1}},
      {"remove the newest", 3, 0, {3, 2, 1}, {2, 1}},
      {"remove the oldest", 1, 0, {3, 2, 1}, {3, 2}},
      {"stop at the middle one", 0, 2, {3, 2}, {3, 2, 1}},
      {"remove and stop", 2, 2, {3, 2}, {3, 1}},
  };
  // The list is shared by the cases. The drain at the end of a round empties it, so the next round
  // again starts with just 1, 2 and 3.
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

// A popped node goes to freeNodes, and a later append takes it from there if the node's capacity
// suffices. The test reads the list's own fields because the calls' results don't show reuse.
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
  // The reused node must carry the new record's length, 2, not its capacity of 4; otherwise the
  // 2-byte pop below would fail as a size mismatch.
  EXPECT_EQ(list_->head->length, sizeof(smaller));
  uint16_t out = 0;
  ASSERT_EQ(qx_uf_popOrderedList(list_, &out, sizeof(out)), 1);
  EXPECT_EQ(out, 5);
}

// A valid callback, so that the null list is the only reason for the refusal.
uint32_t noop(void*, const void*, uint32_t) { return 0; }

TEST_F(OrderedList, RefusesBadArguments) {
  LogCapture log;
  uint32_t value = 0;
  EXPECT_EQ(qx_uf_initOrderedList(nullptr), -1);
  EXPECT_EQ(qx_uf_uninitOrderedList(nullptr), -1);
  // A null handle counts as already freed and gives 1, while a null pointer to the handle is an
  // error.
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

TEST_F(OrderedList, UninitFreesQueuedRecords) {
  for (uint32_t value = 0; value < 100; ++value) append(value);
  // TearDown frees them; the sanitizer build reports any leak.
}

}  // namespace
