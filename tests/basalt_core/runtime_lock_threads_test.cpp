// Runtime locks across threads: the re-entrant mutex excludes other threads,
// the read-write lock hands reads over between threads and holds new readers
// back behind a waiting writer, stray write unlocks and injected wait failures
// on several threads, and a stress run with a checked invariant.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "basalt_core/runtime/vkt_mutex.h"
#include "basalt_core/runtime/vkt_rwlock.h"
#include "basalt_core/runtime/vkt_status.h"
#include "basalt_core/runtime_lock_fixture.h"
#include "basalt_core/runtime_test_support.h"
#include "platform/plat_process.h"
#include "support/rwlock_checks.h"

namespace {

using runtime_lock_test::RuntimeRWLock;

// Builds the path of one thread's stat file, so that waitUntilAsleep can watch a chosen thread.
// The id must belong to a live thread of this process, since /proc/self/task lists no others.
std::string taskStat(uint32_t tid) { return "/proc/self/task/" + std::to_string(tid) + "/stat"; }

// The shared checks of stray write unlocks and injected wait failures.
class RuntimeRWLockChecks : public RuntimeRWLock {
 protected:
  void SetUp() override {
    // The base set-up runs first because &lock_->core below is evaluated at once, while the
    // lambdas read lock_ again through this at each call.
    RuntimeRWLock::SetUp();
    subject_ = {[this] { return VKT_RWLock_lockRead(lock_) == 0; },
                [this] { return VKT_RWLock_unlockRead(lock_) == 0; },
                [this] { return VKT_RWLock_lockWrite(lock_) == 0; },
                [this] { return VKT_RWLock_unlockWrite(lock_) == 0; },
                &lock_->core,
                "",
                "write lock not held by the calling thread"};
  }
  qxuf_test::RWLockUnderTest subject_;
};

TEST(RuntimeMutex, IsReentrantAndExcludesOtherThreads) {
  VKT_Mutex* mutex = nullptr;
  ASSERT_EQ(VKT_Mutex_create(nullptr, 0, &mutex), 0);
  ASSERT_EQ(VKT_Mutex_lock(mutex), 0);
  ASSERT_EQ(VKT_Mutex_lock(mutex), 0) << "the owner may lock again";
  bool otherGotIt = true;
  // A second thread has to try, since the owner would succeed by re-entering. The join comes
  // before the check, so the plain bool is read only after it was written.
  std::thread([&] { otherGotIt = plat_mutexTryLock(&mutex->criticalSection); }).join();
  EXPECT_FALSE(otherGotIt);
  // Two locks need two unlocks: this one lowers the depth from 2 to 1, so the next attempt must
  // still fail.
  EXPECT_EQ(VKT_Mutex_unlock(mutex), 0);
  std::thread([&] { otherGotIt = plat_mutexTryLock(&mutex->criticalSection); }).join();
  EXPECT_FALSE(otherGotIt) << "still held one level";
  EXPECT_EQ(VKT_Mutex_unlock(mutex), 0);
  std::thread([&] {
    otherGotIt = plat_mutexTryLock(&mutex->criticalSection);
    // The thread that got the mutex has to release it before it ends, or the destroy below would
    // meet a mutex that is still held.
    if (otherGotIt) plat_mutexUnlock(&mutex->criticalSection);
  }).join();
  EXPECT_TRUE(otherGotIt);
  EXPECT_EQ(VKT_Mutex_destroy(&mutex), 0);
  EXPECT_EQ(mutex, nullptr);
  // The first destroy set mutex to null, so this passes a valid address that holds a null handle.
  EXPECT_EQ(VKT_Mutex_destroy(&mutex), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_Mutex_lock(nullptr), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_Mutex_unlock(nullptr), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_Mutex_create(nullptr, 0, nullptr), VKT_STATUS_FAILED);
}

TEST_F(RuntimeRWLock, LastReaderMayUnlockOnAnotherThread) {
  ASSERT_EQ(VKT_RWLock_lockRead(lock_), 0);  // first reader, this thread
  // Starts at a value other than 0, so a passing check shows that the thread stored its result.
  int32_t status = -99;
  std::thread([&] { status = VKT_RWLock_unlockRead(lock_); }).join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readers(), 0u);
  // The reverse handover: the reader's thread has ended while its read lock is still counted, and
  // this thread gives it back.
  std::thread([&] { status = VKT_RWLock_lockRead(lock_); }).join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(VKT_RWLock_unlockRead(lock_), 0);
  // Succeeds only if both handovers left no reader counted; a leftover one would keep the writer
  // waiting.
  ASSERT_EQ(VKT_RWLock_lockWrite(lock_), 0);
  EXPECT_EQ(VKT_RWLock_unlockWrite(lock_), 0);
}

// Two readers hold the lock; a writer waits; a reader arriving after the
// writer waits behind it, though the lock is held for reading.
TEST_F(RuntimeRWLock, WaitingWriterHoldsBackNewReaders) {
  // Each entry draws the next number, so the values record the order: writer 0 and 1, late reader
  // 2. A value of -1 means not yet inside.
  std::atomic<int> sequence{0};
  std::atomic<int> writerIn{-1}, writerOut{-1}, lateReaderIn{-1};
  std::atomic<uint32_t> writerTid{0}, readerTid{0};
  ASSERT_EQ(VKT_RWLock_lockRead(lock_), 0);
  int32_t otherReader = -99;
  // This thread ends without unlocking; its read lock stays counted and is released by the second
  // unlock on the main thread.
  std::thread([&] { otherReader = VKT_RWLock_lockRead(lock_); }).join();
  ASSERT_EQ(otherReader, 0);
  ASSERT_EQ(readers(), 2u);

  std::thread writer([&] {
    // Published before the lock call, because the main thread needs the id to see when this thread
    // has gone to sleep in the wait.
    writerTid = plat_threadId();
    EXPECT_EQ(VKT_RWLock_lockWrite(lock_), 0);
    writerIn = sequence++;
    // Drawn before the unlock, so a reader let in by that unlock cannot take a number between the
    // writer's two.
    writerOut = sequence++;
    EXPECT_EQ(VKT_RWLock_unlockWrite(lock_), 0);
  });
  while (writerTid.load() == 0) std::this_thread::yield();
  // The writer must be asleep in its wait before the late reader starts, or the reader could
  // arrive first and enter rightly.
  ASSERT_TRUE(qxuf_test::waitUntilAsleep(taskStat(writerTid)));

  std::thread lateReader([&] {
    readerTid = plat_threadId();
    EXPECT_EQ(VKT_RWLock_lockRead(lock_), 0);
    lateReaderIn = sequence++;
    EXPECT_EQ(VKT_RWLock_unlockRead(lock_), 0);
  });
  while (readerTid.load() == 0) std::this_thread::yield();
  ASSERT_TRUE(qxuf_test::waitUntilAsleep(taskStat(readerTid)));
  EXPECT_EQ(lateReaderIn.load(), -1) << "the late reader passed the waiting writer";
  EXPECT_EQ(writerIn.load(), -1);

  // The first unlock takes the count from 2 to 1 and the second to 0, which lets the writer in
  // and, after it, the late reader.
  EXPECT_EQ(VKT_RWLock_unlockRead(lock_), 0);
  EXPECT_EQ(VKT_RWLock_unlockRead(lock_), 0);
  writer.join();
  lateReader.join();
  EXPECT_EQ(writerIn.load(), 0);
  EXPECT_EQ(writerOut.load(), 1);
  EXPECT_EQ(lateReaderIn.load(), 2);
}

TEST_F(RuntimeRWLockChecks, WriteUnlockFromAThreadThatDoesNotHoldItIsRefused) {
  qxuf_test::expectStrayWriteUnlocksRefused(subject_);
  EXPECT_TRUE(writerCouldEnter()) << "the stray unlocks left the lock changed";
}

TEST_F(RuntimeRWLockChecks, FailedReaderWaitLeavesNoCountOnSeveralThreads) {
  qxuf_test::expectFailedReaderWaitLeavesNoCount(subject_);
}

TEST_F(RuntimeRWLockChecks, FailedWriterWaitHoldsNothingOnSeveralThreads) {
  qxuf_test::expectFailedWriterWaitHoldsNothing(subject_);
}

// Readers and writers hammer the lock; inside, readers see no writer and a
// consistent pair, writers see nobody else.
TEST_F(RuntimeRWLock, StressKeepsReadersAndWritersApart) {
  constexpr int kReaders = 6, kWriters = 3, kRounds = 3000;
  std::atomic<int> activeReaders{0}, activeWriters{0}, violations{0}, maxReaders{0};
  // Plain integers on purpose: the lock under test is all that keeps their reads and writes apart.
  uint64_t left = 0, right = 0;  // written only under the write lock
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (VKT_RWLock_lockRead(lock_) != 0) {
          // A thread that failed to lock must stop, since going on would read the pair and unlock
          // without holding the lock.
          ++violations;
          return;
        }
        int now = ++activeReaders;
        int seen = maxReaders.load();
        // Raises the maximum without losing a higher one. With now 3 and seen 2, if another thread
        // stores 4 first, the exchange fails, seen becomes 4 and the loop ends.
        while (now > seen && !maxReaders.compare_exchange_weak(seen, now)) {
        }
        if (activeWriters.load() != 0 || left != right) ++violations;
        // Lowered before the unlock; afterwards, a writer could enter, find a reader still counted
        // and report a false violation.
        --activeReaders;
        if (VKT_RWLock_unlockRead(lock_) != 0) ++violations;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds / 3; ++i) {
        if (VKT_RWLock_lockWrite(lock_) != 0) {
          ++violations;
          return;
        }
        if (++activeWriters != 1 || activeReaders.load() != 0) ++violations;
        ++left;
        // Yielding while left is one ahead of right widens the window in which a wrongly admitted
        // reader would find the pair unequal.
        std::this_thread::yield();
        ++right;
        --activeWriters;
        if (VKT_RWLock_unlockWrite(lock_) != 0) ++violations;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  // 3 writers times 1000 rounds give 3000; a lost increment would leave less.
  EXPECT_EQ(left, static_cast<uint64_t>(kWriters * (kRounds / 3)));
  EXPECT_EQ(left, right);
  EXPECT_EQ(readers(), 0u);
}

}  // namespace
