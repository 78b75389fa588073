// The read-write lock core on several threads: queued writers go before
// waiting readers, and stress runs of readers (some releasing on another
// thread) and writers that check an invariant inside the lock. (CTest runs
// these once more with glibc's restartable sequences off.)
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/plat_rwcore.h"
#include "platform/rwcore_fixture.h"
#include "support/blocked_thread.h"
#include "support/rwlock_checks.h"

namespace {

using qxuf_test::BlockingCall;
using rwcore_test::RWCore;

// Readers and writers hammer the core; a quarter of the read locks are
// handed to another thread, which releases them. Inside, readers see no
// writer, and writers see no other writer and no read lock held.
class RWCoreStress : public RWCore {
 protected:
  struct Shared {
    std::atomic<int> writersInside{0};
    std::atomic<int> readLocksHeld{0};  // counted between taking and releasing, by whoever releases
    std::atomic<int> violations{0};
    uint64_t left = 0, right = 0;  // written only under the write lock
  };

  // Runs `readers` reader threads, `writers` writer threads and one thread
  // that releases the read locks handed to it.
  void run(int readers, int writers, int rounds) {
    std::mutex handMutex;
    std::condition_variable handed;
    std::deque<int> inHand;
    bool readersDone = false;
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
      threads.emplace_back([&, r] {
        for (int i = 0; i < rounds; ++i) {
          if (plat_rwLockRead(&core_) != PLAT_RW_OK) {
            ++shared_.violations;
            return;
          }
          ++shared_.readLocksHeld;
          if (shared_.writersInside.load() != 0 || shared_.left != shared_.right) ++shared_.violations;
          if ((i + r) % 4 == 0) {
            std::lock_guard<std::mutex> hold(handMutex);
            inHand.push_back(i);
            handed.notify_one();
            continue;  // released on the other thread
          }
          --shared_.readLocksHeld;
          if (plat_rwUnlockRead(&core_) != PLAT_RW_OK) ++shared_.violations;
        }
      });
    }
    std::thread releaser([&] {
      std::unique_lock<std::mutex> hold(handMutex);
      while (true) {
        handed.wait(hold, [&] { return !inHand.empty() || readersDone; });
        if (inHand.empty()) return;
        inHand.pop_front();
        --shared_.readLocksHeld;
        if (plat_rwUnlockRead(&core_) != PLAT_RW_OK) ++shared_.violations;
      }
    });
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([&] {
        for (int i = 0; i < rounds / 4; ++i) {
          if (plat_rwLockWrite(&core_) != PLAT_RW_OK) {
            ++shared_.violations;
            return;
          }
          if (++shared_.writersInside != 1 || shared_.readLocksHeld.load() != 0) ++shared_.violations;
          ++shared_.left;
          std::this_thread::yield();
          ++shared_.right;
          --shared_.writersInside;
          if (plat_rwUnlockWrite(&core_) != PLAT_RW_OK) ++shared_.violations;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    {
      std::lock_guard<std::mutex> hold(handMutex);
      readersDone = true;
      handed.notify_one();
    }
    releaser.join();
    EXPECT_EQ(shared_.violations.load(), 0);
    EXPECT_EQ(shared_.left, static_cast<uint64_t>(writers * (rounds / 4)));
    EXPECT_EQ(shared_.left, shared_.right);
    EXPECT_EQ(plat_rwReaders(&core_), 0u);
    EXPECT_TRUE(qxuf_test::writerCouldEnter(&core_));
  }

  Shared shared_;
};

// A writer queued behind the writer goes before the readers that wait: a
// waiting writer holds back new readers.
TEST_F(RWCore, QueuedWriterGoesBeforeWaitingReadersOnSeveralThreads) {
  std::unique_ptr<BlockingCall> firstSlot, secondSlot, readerSlot;
  BlockingCall* first = writer(&firstSlot);
  ASSERT_TRUE(first->waitInside());
  BlockingCall* late = reader(&readerSlot);
  ASSERT_TRUE(late->blocked());
  BlockingCall* second = writer(&secondSlot);
  ASSERT_TRUE(second->blocked());
  EXPECT_TRUE(first->finish());
  EXPECT_TRUE(second->waitInside());
  EXPECT_TRUE(late->blocked()) << "the reader went before the queued writer";
  EXPECT_TRUE(second->finish());
  EXPECT_TRUE(late->waitInside());
  EXPECT_TRUE(late->finish());
}

TEST_F(RWCoreStress, ManyReadersFewWritersOnSeveralThreads) { run(8, 2, 20000); }

TEST_F(RWCoreStress, AsManyWritersAsReadersOnSeveralThreads) { run(4, 4, 10000); }

}  // namespace
