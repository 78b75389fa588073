// Background queue: limit, order, remaining count, record conversion and
// argument checks. The tests with other threads are in queue_threads_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qxufqueue/queue_fixture.h"
#include "qxufqueue/qxuf_queue.h"
#include "support/log_capture.h"
#include "support/sync_fault.h"

namespace {

using queue_test::makeRecord;
using queue_test::Queue;

// Covers the queue from outside, through push, pop and limit changes in the fixture, and the
// conversion between the fixed-size record and the item with its strings. A record is turned into
// an item for storage and back into a record on its way out, so each text must fit its field again
// with a terminator. The results tell the refusals apart: -1 for bad arguments, -3 for a full
// queue, -4 for an empty one and -7 when the lock cannot be made.
TEST_F(Queue, SoftLimitRefusesThenPopsInPushOrder) {
  create(2);
  EXPECT_EQ(push(1), 1);
  EXPECT_EQ(push(2), 1);
  LogCapture log;
  EXPECT_EQ(push(3), -3);
  EXPECT_TRUE(log.has("Fail to push item to a queue (Already reach soft limit)", QXUF_LOG_INFO));
  uint32_t scheme = 0;
  // Starts at a value the queue cannot give here, so a pop that forgot to set it would show.
  uint32_t remaining = 99;
  ASSERT_EQ(pop(&scheme, &remaining), 1);
  EXPECT_EQ(scheme, 1u);
  // The count is taken after the removal: of two queued records, one is left.
  EXPECT_EQ(remaining, 1u);
  ASSERT_EQ(pop(&scheme, &remaining), 1);
  EXPECT_EQ(scheme, 2u);
  EXPECT_EQ(remaining, 0u);
}

TEST_F(Queue, EmptyPopSetsRemainingToZero) {
  create(5);
  LogCapture log;
  uint32_t scheme = 0;
  uint32_t remaining = 99;
  EXPECT_EQ(pop(&scheme, &remaining), -4);
  // Remaining is set on this failure too, so a caller may read it without looking at the result
  // first.
  EXPECT_EQ(remaining, 0u);
  EXPECT_TRUE(log.has("Fail to pop item from an empty queue", QXUF_LOG_INFO));
}

TEST_F(Queue, LoweringTheLimitKeepsQueuedItems) {
  create(10);
  for (uint32_t i = 1; i <= 3; ++i) ASSERT_EQ(push(i), 1);
  // The limit is checked on pushes only. Three records stay queued above the new limit of 1, and
  // none is dropped.
  ASSERT_EQ(qx_uf_setMaxQueueSize(queue_, 1), 1);
  uint32_t scheme = 0;
  uint32_t remaining = 0;
  // With 3 queued a push is refused and the pop leaves 2; with 2 queued it is refused again and
  // the pop leaves 1.
  for (uint32_t expectedLeft : {2u, 1u}) {
    EXPECT_EQ(push(100), -3);
    ASSERT_EQ(pop(&scheme, &remaining), 1);
    EXPECT_EQ(remaining, expectedLeft);
  }
  EXPECT_EQ(push(100), -3) << "one item is still queued and the limit is 1";
  ASSERT_EQ(pop(&scheme, &remaining), 1);
  // Record 3 comes out last, so none of the refused pushes of 100 left anything in the queue.
  EXPECT_EQ(scheme, 3u);
  EXPECT_EQ(remaining, 0u);
  EXPECT_EQ(push(4), 1);
  // Record 4 fills the limit of 1; raising it to 3 makes room at once for the next push.
  ASSERT_EQ(qx_uf_setMaxQueueSize(queue_, 3), 1);
  EXPECT_EQ(push(5), 1);
}

TEST_F(Queue, EveryFieldRoundTrips) {
  create(1);
  QX_UF_QUEUE_RECORD in;
  std::memset(&in, 0x5A, sizeof(in));  // garbage after each terminator must not matter
  // Most texts below are one byte shorter than their field, the longest that still leaves room for
  // the terminator: 36 of 37 here, 2318 of 2319 for the referer.
  std::snprintf(in.szJvqGuid, sizeof(in.szJvqGuid), "%s", std::string(36, 'g').c_str());
  std::snprintf(in.szJvqPGuid, sizeof(in.szJvqPGuid), "%s", std::string(36, 'p').c_str());
  std::snprintf(in.szUserAgent, sizeof(in.szUserAgent), "%s", std::string(260, 'u').c_str());
  std::snprintf(in.szReferer, sizeof(in.szReferer), "%s", std::string(2318, 'r').c_str());
  std::snprintf(in.szImageSha1, sizeof(in.szImageSha1), "%s", std::string(40, 'a').c_str());
  std::snprintf(in.szPrivateIp, sizeof(in.szPrivateIp), "%s", "10.0.0.1");
  std::snprintf(in.szExtraHeader, sizeof(in.szExtraHeader), "%s", std::string(4095, 'x').c_str());
  // Writes just a terminator over the filler, so the field must come back empty and not as the
  // filler bytes.
  std::snprintf(in.szHost, sizeof(in.szHost), "%s", "");
  std::snprintf(in.szIpAddress, sizeof(in.szIpAddress), "%s", "2001:db8::1");
  in.u16Port = 65535;
  in.u32Scheme = 0xDEADBEEF;
  ASSERT_EQ(qx_uf_pushQueue(queue_, &in), 1);
  QX_UF_QUEUE_RECORD out;
  std::memset(&out, 0, sizeof(out));
  uint32_t remaining = 9;
  ASSERT_EQ(qx_uf_popQueue(queue_, &out, &remaining), 1);
  EXPECT_EQ(remaining, 0u);
  EXPECT_STREQ(out.szJvqGuid, in.szJvqGuid);
  EXPECT_STREQ(out.szJvqPGuid, in.szJvqPGuid);
  EXPECT_STREQ(out.szUserAgent, in.szUserAgent);
  // The length is checked by itself as well, so a cut in both records could not pass as equality.
  EXPECT_EQ(std::strlen(out.szReferer), 2318u);
  EXPECT_STREQ(out.szReferer, in.szReferer);
  EXPECT_STREQ(out.szImageSha1, in.szImageSha1);
  EXPECT_STREQ(out.szPrivateIp, "10.0.0.1");
  EXPECT_STREQ(out.szExtraHeader, in.szExtraHeader);
  EXPECT_STREQ(out.szHost, "");
  EXPECT_STREQ(out.szIpAddress, "2001:db8::1");
  EXPECT_EQ(out.u16Port, 65535);
  EXPECT_EQ(out.u32Scheme, 0xDEADBEEFu);
}

TEST(QueueRecord, LayoutIs7224Bytes) {
  struct Field {
    size_t offset;
    size_t size;
  };
  // Offsets follow from the field capacities 37, 37, 261, 2319, 41, 129, 4096, 257, 41.
  const Field expected[] = {{0, 37},    {37, 37},    {74, 261},  {335, 2319}, {2654, 41},
                            {2695, 129}, {2824, 4096}, {6920, 257}, {7177, 41}};
  // What the compiler really laid out, in the same order as the expected table, as the loop
  // compares them by index.
  const Field actual[] = {
      {offsetof(QX_UF_QUEUE_RECORD, szJvqGuid), sizeof(QX_UF_QUEUE_RECORD::szJvqGuid)},
      {offsetof(QX_UF_QUEUE_RECORD, szJvqPGuid), sizeof(QX_UF_QUEUE_RECORD::szJvqPGuid)},
      {offsetof(QX_UF_QUEUE_RECORD, szUserAgent), sizeof(QX_UF_QUEUE_RECORD::szUserAgent)},
      {offsetof(QX_UF_QUEUE_RECORD, szReferer), sizeof(QX_UF_QUEUE_RECORD::szReferer)},
      {offsetof(QX_UF_QUEUE_RECORD, szImageSha1), sizeof(QX_UF_QUEUE_RECORD::szImageSha1)},
      {offsetof(QX_UF_QUEUE_RECORD, szPrivateIp), sizeof(QX_UF_QUEUE_RECORD::szPrivateIp)},
      {offsetof(QX_UF_QUEUE_RECORD, szExtraHeader), sizeof(QX_UF_QUEUE_RECORD::szExtraHeader)},
      {offsetof(QX_UF_QUEUE_RECORD, szHost), sizeof(QX_UF_QUEUE_RECORD::szHost)},
      {offsetof(QX_UF_QUEUE_RECORD, szIpAddress), sizeof(QX_UF_QUEUE_RECORD::szIpAddress)},
  };
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(actual[i].offset, expected[i].offset) << "field " << i + 1;
    EXPECT_EQ(actual[i].size, expected[i].size) << "field " << i + 1;
  }
  // The text fields end at 7177 + 41 = 7218, which is even, so the port follows without a gap. It
  // ends at 7220, a multiple of 4, so the scheme needs no padding either, and 7220 + 4 gives the
  // total of 7224.
  EXPECT_EQ(offsetof(QX_UF_QUEUE_RECORD, u16Port), 7218u);
  EXPECT_EQ(offsetof(QX_UF_QUEUE_RECORD, u32Scheme), 7220u);
  EXPECT_EQ(sizeof(QX_UF_QUEUE_RECORD), 7224u);
}

TEST(QueueItem, UnterminatedFieldsStopAtTheirOwnEnd) {
  QX_UF_QUEUE_RECORD record;
  std::memset(&record, 'A', sizeof(record));  // no text field is terminated
  record.u16Port = 8080;
  record.u32Scheme = 2;
  QX_UF_QUEUE_ITEM item;
  ASSERT_EQ(qx_uf_queueItemFromRecord(&item, &record), 1);
  // Listed in the order of the item's text indexes.
  const size_t capacities[QX_UF_QUEUE_TEXT_COUNT] = {37, 37, 261, 2319, 41, 129, 4096, 257, 41};
  for (uint32_t i = 0; i < QX_UF_QUEUE_TEXT_COUNT; ++i) {
    // Reading must stop at the field's own end: the first text takes 37 bytes and does not run on
    // into the next field, which holds the same letter.
    EXPECT_EQ(item.texts[i].size(), capacities[i]) << "text " << i;
  }
  QX_UF_QUEUE_RECORD out;
  ASSERT_EQ(qx_uf_queueItemToRecord(&item, &out), 1);
  // On the way back one byte goes to the terminator, so 37 characters become 36.
  EXPECT_EQ(std::strlen(out.szJvqGuid), 36u);
  EXPECT_EQ(std::strlen(out.szIpAddress), 40u);
  EXPECT_EQ(out.u16Port, 8080);
  EXPECT_EQ(out.u32Scheme, 2u);
}

TEST(QueueItem, LongerTextsAreCutToTheirField) {
  QX_UF_QUEUE_ITEM item;
  // Of 3000 characters 2318 remain. The host's 256 characters just fit its 257 bytes, which tests
  // the edge without a cut.
  item.texts[QX_UF_QUEUE_REFERER] = std::string(3000, 'r');
  item.texts[QX_UF_QUEUE_HOST] = std::string(256, 'h');
  item.texts[QX_UF_QUEUE_EXTRA_HEADER] = std::string(5000, 'x');
  QX_UF_QUEUE_RECORD record;
  ASSERT_EQ(qx_uf_queueItemToRecord(&item, &record), 1);
  EXPECT_EQ(std::string(record.szReferer), std::string(2318, 'r'));
  EXPECT_EQ(std::string(record.szHost), std::string(256, 'h'));
  EXPECT_EQ(std::strlen(record.szExtraHeader), 4095u);
  // Texts never set in the item become empty strings in the record.
  EXPECT_STREQ(record.szJvqGuid, "");
  // Empties the texts but leaves the item itself to its owner, here the stack, so it can be looked
  // at afterwards. A null item is accepted as well.
  qx_uf_destroyQueueItem(&item);
  for (const std::string& text : item.texts) EXPECT_TRUE(text.empty());
  qx_uf_destroyQueueItem(nullptr);
}

// Every failed creation leaves the caller's pointer null.
TEST(QueueCreate, FailuresLeaveTheOutputNull) {
  LogCapture log;
  // A marker that is not null and is never dereferenced; it shows whether the failed call writes
  // the output.
  QX_UF_QUEUE* queue = reinterpret_cast<QX_UF_QUEUE*>(0x1);
  EXPECT_EQ(qx_uf_createQueue(&queue, 0), -1);
  EXPECT_EQ(queue, nullptr);
  // Set again because the call before has already made it null.
  queue = reinterpret_cast<QX_UF_QUEUE*>(0x1);
  {
    // Makes a condition variable's creation fail while this block lasts, so the queue fails after
    // its arguments were accepted.
    SyncFault fault(PLAT_SYNC_CALL_COND_INIT, 1);
    EXPECT_EQ(qx_uf_createQueue(&queue, 5), -7);
    // Ties the -7 to the injected failure and not to some other cause.
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_EQ(queue, nullptr);
  EXPECT_TRUE(log.has("Fail to create queue lock", QXUF_LOG_ERROR));
}

TEST(QueueArguments, BadArgumentsAreRefused) {
  LogCapture log;
  QX_UF_QUEUE* queue = nullptr;
  EXPECT_EQ(qx_uf_createQueue(nullptr, 5), -1);
  EXPECT_EQ(qx_uf_createQueue(&queue, 0), -1);
  EXPECT_EQ(qx_uf_createQueue(&queue, -3), -1);
  EXPECT_EQ(queue, nullptr);
  EXPECT_TRUE(log.has("Error! phQueue is NULL, or maxQueueSize <= 0", QXUF_LOG_FATAL));
  // From here on a real queue is used, so that each call below has just one bad argument.
  ASSERT_EQ(qx_uf_createQueue(&queue, 5), 1);
  QX_UF_QUEUE_RECORD record = makeRecord("x", 1);
  uint32_t remaining = 0;
  EXPECT_EQ(qx_uf_pushQueue(nullptr, &record), -1);
  EXPECT_EQ(qx_uf_pushQueue(queue, nullptr), -1);
  EXPECT_TRUE(log.has("Error! hQueue is NULL, or item is NULL", QXUF_LOG_FATAL));
  EXPECT_EQ(qx_uf_popQueue(nullptr, &record, &remaining), -1);
  EXPECT_EQ(qx_uf_popQueue(queue, nullptr, &remaining), -1);
  EXPECT_EQ(qx_uf_popQueue(queue, &record, nullptr), -1);
  EXPECT_EQ(qx_uf_setMaxQueueSize(nullptr, 5), -1);
  EXPECT_EQ(qx_uf_setMaxQueueSize(queue, 0), -1);
  EXPECT_TRUE(log.has("Error! hQueue is NULL, or i32QueueSize <= 0", QXUF_LOG_FATAL));
  // The refused change must leave the limit of 5 as it was.
  EXPECT_EQ(queue->maxSize(), 5u);
  EXPECT_EQ(qx_uf_queueItemFromRecord(nullptr, &record), -1);
  EXPECT_EQ(qx_uf_queueItemToRecord(nullptr, &record), -1);
  EXPECT_EQ(qx_uf_deleteQueue(nullptr), -1);
  // A null pointer to the handle and a handle that is null are separate cases, and both are
  // refused.
  QX_UF_QUEUE* none = nullptr;
  EXPECT_EQ(qx_uf_deleteQueue(&none), -1);
  EXPECT_TRUE(log.has("Error! phQueue or *phQueue is NULL", QXUF_LOG_FATAL));
  ASSERT_EQ(qx_uf_pushQueue(queue, &record), 1);
  ASSERT_EQ(qx_uf_deleteQueue(&queue), 1);  // frees the queued item too
  EXPECT_EQ(queue, nullptr);
}

}  // namespace
