// Background queue with other threads: a failed wait for the lock behind
// another thread, and producers and consumers while the limit changes.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qxufqueue/queue_fixture.h"
#include "qxufqueue/qxuf_queue.h"
#include "support/log_capture.h"
#include "support/rwlock_checks.h"

namespace {

using queue_test::makeRecord;
using queue_test::Queue;

// A failed wait of the queue's lock gives -5 and changes nothing. (A release
// makes no call that can fail, so -6 has no fault to inject.)
TEST_F(Queue, FailedLockWaitBehindAnotherThreadIsReported) {
  create(5);
  LogCapture log;
  EXPECT_EQ(qxuf_test::callWithFailedLockWait(queue_->lock(), true, [&] { return push(1); }), -5);
  EXPECT_TRUE(log.has("Fail to lock write-lock", QXUF_LOG_INFO));

  QX_UF_QUEUE_RECORD record = makeRecord("none", 0);
  uint32_t remaining = 99;
  EXPECT_EQ(qxuf_test::callWithFailedLockWait(queue_->lock(), true,
                                              [&] { return qx_uf_popQueue(queue_, &record, &remaining); }),
            -5);
  EXPECT_EQ(record.u32Scheme, 0u);
  EXPECT_EQ(remaining, 99u);
  uint32_t scheme = 0;
  EXPECT_EQ(pop(&scheme, &remaining), -4) << "nothing was queued";
}

// Producers push numbered records, retrying at the soft limit, while consumers
// pop and another thread keeps changing the limit without the lock. Every
// record comes out once, and each consumer sees each producer's records in the
// order they were pushed. Waits are bounded by a deadline, never by sleeping.
TEST(QueueThreads, ProducersConsumersAndLimitChanges) {
  QX_UF_QUEUE* queue = nullptr;
  ASSERT_EQ(qx_uf_createQueue(&queue, 8), 1);
  constexpr uint32_t kProducers = 3;
  constexpr uint32_t kConsumers = 2;
  constexpr uint32_t kPerProducer = 3000;
  constexpr uint32_t kTotal = kProducers * kPerProducer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto expired = [&] { return std::chrono::steady_clock::now() > deadline; };
  std::atomic<uint32_t> popped{0};
  std::atomic<bool> producing{true};
  std::barrier start(kProducers + kConsumers + 1);
  std::vector<std::vector<std::vector<uint32_t>>> seen(
      kConsumers, std::vector<std::vector<uint32_t>>(kProducers));
  std::vector<std::thread> threads;
  for (uint32_t p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      start.arrive_and_wait();
      for (uint32_t i = 0; i < kPerProducer && !expired();) {
        QX_UF_QUEUE_RECORD record = makeRecord(std::to_string(p), i);
        int32_t result = qx_uf_pushQueue(queue, &record);
        if (result == 1) {
          ++i;
        } else {
          EXPECT_EQ(result, -3);
          std::this_thread::yield();
        }
      }
    });
  }
  for (uint32_t c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      start.arrive_and_wait();
      QX_UF_QUEUE_RECORD record;
      while (popped.load() < kTotal && !expired()) {
        uint32_t remaining = 0;
        int32_t result = qx_uf_popQueue(queue, &record, &remaining);
        if (result == 1) {
          seen[c][std::stoul(record.szHost)].push_back(record.u32Scheme);
          popped.fetch_add(1);
        } else {
          EXPECT_EQ(result, -4);
          std::this_thread::yield();
        }
      }
    });
  }
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int32_t round = 0; producing.load() && !expired(); ++round) {
      EXPECT_EQ(qx_uf_setMaxQueueSize(queue, 1 + round % 16), 1);
      std::this_thread::yield();
    }
  });
  for (uint32_t i = 0; i < kProducers + kConsumers; ++i) threads[i].join();
  producing.store(false);
  threads.back().join();
  ASSERT_FALSE(expired()) << "the threads did not finish in time";
  EXPECT_EQ(popped.load(), kTotal);
  std::vector<std::vector<bool>> got(kProducers, std::vector<bool>(kPerProducer, false));
  for (uint32_t c = 0; c < kConsumers; ++c) {
    for (uint32_t p = 0; p < kProducers; ++p) {
      const std::vector<uint32_t>& order = seen[c][p];
      for (size_t k = 0; k < order.size(); ++k) {
        if (k > 0) {
          EXPECT_LT(order[k - 1], order[k]) << "consumer " << c << " producer " << p;
        }
        ASSERT_LT(order[k], kPerProducer);
        EXPECT_FALSE(got[p][order[k]]) << "popped twice";
        got[p][order[k]] = true;
      }
    }
  }
  uint32_t remaining = 7;
  QX_UF_QUEUE_RECORD record;
  EXPECT_EQ(qx_uf_popQueue(queue, &record, &remaining), -4);
  EXPECT_EQ(remaining, 0u);
  ASSERT_EQ(qx_uf_deleteQueue(&queue), 1);
}

}  // namespace
