// The read-write lock core: releases through another processor's slot, the
// reader limit over slots and the slow path's counter, queued writers before
// waiting readers, and stress runs of readers (some releasing on another
// thread) and writers that check an invariant inside the lock.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/plat_rwcore.h"
#include "support/blocked_thread.h"
#include "support/rwlock_checks.h"

namespace {

using qxuf_test::BlockingCall;

class RWCore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(plat_rwInit(&core_), PLAT_RW_INIT_OK); }
  void TearDown() override { EXPECT_TRUE(plat_rwDestroy(&core_)); }

  BlockingCall* reader(std::unique_ptr<BlockingCall>* slot) {
    *slot = std::make_unique<BlockingCall>([this] { return plat_rwLockRead(&core_) == PLAT_RW_OK; },
                                           [this] { return plat_rwUnlockRead(&core_) == PLAT_RW_OK; });
    return slot->get();
  }
  BlockingCall* writer(std::unique_ptr<BlockingCall>* slot) {
    *slot = std::make_unique<BlockingCall>([this] { return plat_rwLockWrite(&core_) == PLAT_RW_OK; },
                                           [this] { return plat_rwUnlockWrite(&core_) == PLAT_RW_OK; });
    return slot->get();
  }

  PLAT_RWCORE core_;
};

// Pins the calling thread to one processor. Returns false when it cannot.
bool pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0 && sched_getcpu() == cpu;
}

// A read lock taken on one processor and released on another leaves through
// the other processor's empty slot: the release finds the count where it is.
// Neither processor uses slot 0, where a processor number that could not be
// read would count. (CTest runs this once more with glibc's restartable
// sequences off, where the number comes from sched_getcpu.)
TEST_F(RWCore, ReleaseOnAnotherProcessorFindsTheCount) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed) && cpu % PLAT_RW_SLOTS != 0 &&
        (cpus.empty() || cpu % PLAT_RW_SLOTS != cpus[0] % PLAT_RW_SLOTS)) {
      cpus.push_back(cpu);
    }
  }
  if (cpus.size() < 2) GTEST_SKIP() << "needs two processors outside slot 0";
  ASSERT_TRUE(pinTo(cpus[0]));
  ASSERT_EQ(plat_rwLockRead(&core_), PLAT_RW_OK);
  ASSERT_EQ(plat_rwLockRead(&core_), PLAT_RW_OK);
  EXPECT_EQ(core_.slots[cpus[0] % PLAT_RW_SLOTS].readers.load(), 2u) << "the fast path counts in its own slot";
  ASSERT_TRUE(pinTo(cpus[1]));
  EXPECT_EQ(plat_rwUnlockRead(&core_), PLAT_RW_OK);
  EXPECT_EQ(plat_rwReaders(&core_), 1u);
  EXPECT_FALSE(qxuf_test::writerCouldEnter(&core_));
  EXPECT_EQ(plat_rwUnlockRead(&core_), PLAT_RW_OK);
  EXPECT_EQ(plat_rwUnlockRead(&core_), PLAT_RW_NO_READER) << "no read lock is left";
  EXPECT_TRUE(qxuf_test::writerCouldEnter(&core_)) << "the gate was left raised";
  sched_setaffinity(0, sizeof(allowed), &allowed);
}

// The limit counts the slow path's counter and every slot together.
TEST_F(RWCore, ReaderLimitCountsEverySlot) {
  struct Case {
    uint64_t central;
    uint64_t perSlot;  // in each slot
    PLAT_RW_RESULT expected;
  };
  constexpr uint64_t kAllSlots = PLAT_RW_SLOTS;
  for (Case c : {Case{UINT64_MAX, 0, PLAT_RW_READER_OVERFLOW}, Case{UINT64_MAX - 1, 0, PLAT_RW_OK},
                 Case{UINT64_MAX - 5 * kAllSlots, 5, PLAT_RW_READER_OVERFLOW},
                 Case{UINT64_MAX - 5 * kAllSlots - 1, 5, PLAT_RW_OK}, Case{UINT64_MAX - 3, 1u << 30, PLAT_RW_READER_OVERFLOW},
                 Case{0, 1u << 30, PLAT_RW_OK}}) {
    SCOPED_TRACE(testing::Message() << "central " << c.central << ", per slot " << c.perSlot);
    core_.readers = c.central;
    for (PLAT_RW_SLOT& slot : core_.slots) slot.readers = c.perSlot;
    uint64_t before = plat_rwReaders(&core_);
    EXPECT_EQ(plat_rwLockRead(&core_), c.expected);
    EXPECT_EQ(plat_rwReaders(&core_), before + (c.expected == PLAT_RW_OK ? 1 : 0));
    EXPECT_EQ(core_.gate.load(), 0u);
    core_.readers = 0;
    for (PLAT_RW_SLOT& slot : core_.slots) slot.readers = 0;
  }
}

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

TEST_F(RWCoreStress, ManyReadersFewWritersOnSeveralThreads) { run(8, 2, 20000); }
TEST_F(RWCoreStress, AsManyWritersAsReadersOnSeveralThreads) { run(4, 4, 10000); }

}  // namespace
