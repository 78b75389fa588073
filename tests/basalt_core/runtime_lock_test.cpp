// Runtime locks: the re-entrant mutex, and the read-write lock's counts,
// writer precedence, hand-over between threads, refused stray write unlocks,
// injected system failures and a stress run with a checked invariant.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "basalt_core/runtime/vkt_mutex.h"
#include "basalt_core/runtime/vkt_rwlock.h"
#include "basalt_core/runtime/vkt_status.h"
#include "basalt_core/runtime_test_support.h"
#include "platform/plat_process.h"
#include "support/rwlock_checks.h"
#include "support/sync_fault.h"

namespace {

std::string taskStat(uint32_t tid) { return "/proc/self/task/" + std::to_string(tid) + "/stat"; }

TEST(RuntimeMutex, IsReentrantAndExcludesOtherThreads) {
  VKT_Mutex* mutex = nullptr;
  ASSERT_EQ(VKT_Mutex_create(nullptr, 0, &mutex), 0);
  ASSERT_EQ(VKT_Mutex_lock(mutex), 0);
  ASSERT_EQ(VKT_Mutex_lock(mutex), 0) << "the owner may lock again";
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = plat_mutexTryLock(&mutex->criticalSection); }).join();
  EXPECT_FALSE(otherGotIt);
  EXPECT_EQ(VKT_Mutex_unlock(mutex), 0);
  std::thread([&] { otherGotIt = plat_mutexTryLock(&mutex->criticalSection); }).join();
  EXPECT_FALSE(otherGotIt) << "still held one level";
  EXPECT_EQ(VKT_Mutex_unlock(mutex), 0);
  std::thread([&] {
    otherGotIt = plat_mutexTryLock(&mutex->criticalSection);
    if (otherGotIt) plat_mutexUnlock(&mutex->criticalSection);
  }).join();
  EXPECT_TRUE(otherGotIt);
  EXPECT_EQ(VKT_Mutex_destroy(&mutex), 0);
  EXPECT_EQ(mutex, nullptr);
  EXPECT_EQ(VKT_Mutex_destroy(&mutex), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_Mutex_lock(nullptr), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_Mutex_unlock(nullptr), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_Mutex_create(nullptr, 0, nullptr), VKT_STATUS_FAILED);
}

class RuntimeRWLock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VKT_RWLock_create(nullptr, &lock_), 0); }
  void TearDown() override {
    if (lock_ != nullptr) {
      EXPECT_EQ(VKT_RWLock_destroy(&lock_), 0);
    }
  }
  // True when a writer could take the lock right now.
  bool writerCouldEnter() { return qxuf_test::writerCouldEnter(&lock_->core); }
  uint64_t readers() { return plat_rwReaders(&lock_->core); }
  VKT_RWLock* lock_ = nullptr;
};

TEST_F(RuntimeRWLock, CountErrorsChangeNothing) {
  EXPECT_EQ(VKT_RWLock_unlockRead(lock_), VKT_STATUS_NO_READER);
  EXPECT_EQ(readers(), 0u);
  EXPECT_TRUE(writerCouldEnter()) << "the lock is still free";
  ASSERT_EQ(VKT_RWLock_lockRead(lock_), 0);
  ASSERT_EQ(VKT_RWLock_lockRead(lock_), 0);
  EXPECT_EQ(readers(), 2u);
  EXPECT_FALSE(writerCouldEnter());
  EXPECT_EQ(VKT_RWLock_unlockRead(lock_), 0);
  EXPECT_EQ(VKT_RWLock_unlockRead(lock_), 0);
  EXPECT_EQ(VKT_RWLock_unlockRead(lock_), VKT_STATUS_NO_READER);
  EXPECT_TRUE(writerCouldEnter());

  // A counter at its limit refuses one more reader and keeps its value.
  ASSERT_EQ(VKT_RWLock_lockRead(lock_), 0);
  lock_->core.readers = UINT64_MAX - 1;  // with the one above, as if UINT64_MAX were held
  EXPECT_EQ(VKT_RWLock_lockRead(lock_), VKT_STATUS_READER_OVERFLOW);
  EXPECT_EQ(readers(), UINT64_MAX);
  lock_->core.readers = 0;
  EXPECT_EQ(VKT_RWLock_unlockRead(lock_), 0);
  EXPECT_TRUE(writerCouldEnter());

  EXPECT_EQ(VKT_RWLock_lockRead(nullptr), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_RWLock_unlockRead(nullptr), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_RWLock_lockWrite(nullptr), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_RWLock_unlockWrite(nullptr), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_RWLock_destroy(nullptr), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_RWLock_create(nullptr, nullptr), VKT_STATUS_FAILED);
  VKT_RWLock* other = nullptr;
  ASSERT_EQ(VKT_RWLock_create(nullptr, 0u, &other), 0) << "the form with reserved flags";
  EXPECT_EQ(VKT_RWLock_destroy(&other), 0);
  EXPECT_EQ(other, nullptr);
}

TEST_F(RuntimeRWLock, LastReaderMayUnlockOnAnotherThread) {
  ASSERT_EQ(VKT_RWLock_lockRead(lock_), 0);  // first reader, this thread
  int32_t status = -99;
  std::thread([&] { status = VKT_RWLock_unlockRead(lock_); }).join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readers(), 0u);
  std::thread([&] { status = VKT_RWLock_lockRead(lock_); }).join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(VKT_RWLock_unlockRead(lock_), 0);
  ASSERT_EQ(VKT_RWLock_lockWrite(lock_), 0);
  EXPECT_EQ(VKT_RWLock_unlockWrite(lock_), 0);
}

// Two readers hold the lock; a writer waits; a reader arriving after the
// writer waits behind it, though the lock is held for reading.
TEST_F(RuntimeRWLock, WaitingWriterHoldsBackNewReaders) {
  std::atomic<int> sequence{0};
  std::atomic<int> writerIn{-1}, writerOut{-1}, lateReaderIn{-1};
  std::atomic<uint32_t> writerTid{0}, readerTid{0};
  ASSERT_EQ(VKT_RWLock_lockRead(lock_), 0);
  int32_t otherReader = -99;
  std::thread([&] { otherReader = VKT_RWLock_lockRead(lock_); }).join();
  ASSERT_EQ(otherReader, 0);
  ASSERT_EQ(readers(), 2u);

  std::thread writer([&] {
    writerTid = plat_threadId();
    EXPECT_EQ(VKT_RWLock_lockWrite(lock_), 0);
    writerIn = sequence++;
    writerOut = sequence++;
    EXPECT_EQ(VKT_RWLock_unlockWrite(lock_), 0);
  });
  while (writerTid.load() == 0) std::this_thread::yield();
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

  EXPECT_EQ(VKT_RWLock_unlockRead(lock_), 0);
  EXPECT_EQ(VKT_RWLock_unlockRead(lock_), 0);
  writer.join();
  lateReader.join();
  EXPECT_EQ(writerIn.load(), 0);
  EXPECT_EQ(writerOut.load(), 1);
  EXPECT_EQ(lateReaderIn.load(), 2);
}

// The shared checks of stray write unlocks and injected wait failures.
class RuntimeRWLockChecks : public RuntimeRWLock {
 protected:
  void SetUp() override {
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

// Behind the owner check, the release itself refuses a lock that is not held
// for writing: a release that got past the check by mistake changes nothing.
TEST_F(RuntimeRWLock, WriteReleaseOfALockNotHeldForWritingIsRefused) {
  lock_->core.writer = plat_threadSelf();  // as if this thread held the write lock
  EXPECT_EQ(VKT_RWLock_unlockWrite(lock_), VKT_STATUS_FAILED);
  EXPECT_EQ(lock_->core.writer.load(), plat_threadSelf()) << "the refused release changed the record";
  lock_->core.writer = 0;
  EXPECT_TRUE(writerCouldEnter());
  // Held for reading, the same forged release must not open anything either.
  ASSERT_EQ(VKT_RWLock_lockRead(lock_), 0);
  lock_->core.writer = plat_threadSelf();
  EXPECT_EQ(VKT_RWLock_unlockWrite(lock_), VKT_STATUS_FAILED);
  lock_->core.writer = 0;
  EXPECT_EQ(readers(), 1u);
  EXPECT_EQ(VKT_RWLock_unlockRead(lock_), 0);
  EXPECT_TRUE(writerCouldEnter());
}

// Each system resource of the mutex and the lock may fail to come: -1, the
// caller's pointer null, nothing left behind (the sanitizer build checks).
TEST(RuntimeLockCreate, EachFailedResourceGivesMinusOne) {
  struct Case {
    PLAT_SYNC_CALL call;
    uint32_t nth;
  };
  for (Case c : {Case{PLAT_SYNC_CALL_MUTEX_INIT, 1}, Case{PLAT_SYNC_CALL_COND_INIT, 1},
                 Case{PLAT_SYNC_CALL_COND_INIT, 2}}) {
    SCOPED_TRACE(testing::Message() << "call " << c.call << ", number " << c.nth);
    SyncFault fault(c.call, c.nth);
    VKT_RWLock* lock = reinterpret_cast<VKT_RWLock*>(0x1);
    EXPECT_EQ(VKT_RWLock_create(nullptr, &lock), VKT_STATUS_FAILED);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(lock, nullptr);
  }
  SyncFault fault(PLAT_SYNC_CALL_MUTEX_INIT, 1);
  VKT_Mutex* mutex = reinterpret_cast<VKT_Mutex*>(0x1);
  EXPECT_EQ(VKT_Mutex_create(nullptr, 0, &mutex), VKT_STATUS_FAILED);
  EXPECT_EQ(mutex, nullptr);
}

// Readers and writers hammer the lock; inside, readers see no writer and a
// consistent pair, writers see nobody else.
TEST_F(RuntimeRWLock, StressKeepsReadersAndWritersApart) {
  constexpr int kReaders = 6, kWriters = 3, kRounds = 3000;
  std::atomic<int> activeReaders{0}, activeWriters{0}, violations{0}, maxReaders{0};
  uint64_t left = 0, right = 0;  // written only under the write lock
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (VKT_RWLock_lockRead(lock_) != 0) {
          ++violations;
          return;
        }
        int now = ++activeReaders;
        int seen = maxReaders.load();
        while (now > seen && !maxReaders.compare_exchange_weak(seen, now)) {
        }
        if (activeWriters.load() != 0 || left != right) ++violations;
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
        std::this_thread::yield();
        ++right;
        --activeWriters;
        if (VKT_RWLock_unlockWrite(lock_) != 0) ++violations;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(left, static_cast<uint64_t>(kWriters * (kRounds / 3)));
  EXPECT_EQ(left, right);
  EXPECT_EQ(readers(), 0u);
}

}  // namespace
