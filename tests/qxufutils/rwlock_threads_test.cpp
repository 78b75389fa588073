// The library's read-write lock across threads: writer precedence, shared
// reads, exclusive writes, cross-thread read unlock, stray write unlocks and
// injected wait failures on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "qxufutils/qxuf_rwlock.h"
#include "support/blocked_thread.h"
#include "support/log_capture.h"
#include "support/rwlock_checks.h"

namespace {

using qxuf_test::BlockingCall;
using namespace std::chrono_literals;
constexpr auto kBound = 20s;  // generous bound; a correct lock never comes near it

// Two readers hold the lock; a writer waits for them; a reader arriving while
// the writer waits is held back until the writer has released the lock.
TEST(RWLock, WaitingWriterHoldsBackLaterReaders) {
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  // Two readers hold the lock together, taken on two threads.
  auto takeRead = [&] { return qx_uf_lockReadLock(lock); };
  ASSERT_TRUE(std::async(std::launch::async, takeRead).get());
  ASSERT_TRUE(std::async(std::launch::async, takeRead).get());

  BlockingCall writer([&] { return qx_uf_lockWriteLock(lock); },
                      [&] { return qx_uf_unlockWriteLock(lock); });
  ASSERT_TRUE(writer.blocked());
  BlockingCall lateReader([&] { return qx_uf_lockReadLock(lock); },
                          [&] { return qx_uf_unlockReadLock(lock); });
  bool heldBack = lateReader.blocked();
  EXPECT_TRUE(heldBack) << "the late reader passed the waiting writer";
  if (!heldBack) lateReader.finish();  // let it out, or the writer never gets in

  // The readers leave one at a time, on this thread; the writer waits for both.
  EXPECT_TRUE(qx_uf_unlockReadLock(lock));
  EXPECT_TRUE(writer.blocked()) << "the writer got in beside a reader";
  EXPECT_TRUE(qx_uf_unlockReadLock(lock));
  ASSERT_TRUE(writer.waitInside());
  EXPECT_TRUE(lateReader.blocked()) << "the late reader got in beside the writer";
  EXPECT_TRUE(writer.finish());
  EXPECT_TRUE(lateReader.waitInside());
  EXPECT_TRUE(lateReader.finish());
  qx_uf_freeRWLock(lock);
}

TEST(RWLock, ReadersShareTheLock) {
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  std::atomic<int> inside{0};
  auto reader = [&] {
    if (!qx_uf_lockReadLock(lock)) return false;
    ++inside;
    bool together = qxuf_test::waitUntil([&] { return inside.load() == 2; });
    return qx_uf_unlockReadLock(lock) && together;
  };
  auto a = std::async(std::launch::async, reader);
  auto b = std::async(std::launch::async, reader);
  ASSERT_EQ(a.wait_for(kBound), std::future_status::ready);
  ASSERT_EQ(b.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  qx_uf_freeRWLock(lock);
}

TEST(RWLock, WriterExcludesOtherWriters) {
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  int counter = 0;  // unprotected except by the lock: the sanitizer build checks it
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      if (!qx_uf_lockWriteLock(lock)) return false;
      ++counter;
      qx_uf_unlockWriteLock(lock);
    }
    return true;
  };
  auto a = std::async(std::launch::async, work);
  auto b = std::async(std::launch::async, work);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(counter, 4000);
  qx_uf_freeRWLock(lock);
}

TEST(RWLock, ReadLockMayBeReleasedOnAnotherThread) {
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  ASSERT_TRUE(qx_uf_lockReadLock(lock));
  auto release = std::async(std::launch::async, [&] { return qx_uf_unlockReadLock(lock); });
  ASSERT_TRUE(release.get());
  // The count is gone again: a writer gets the lock at once.
  ASSERT_TRUE(qx_uf_lockWriteLock(lock));
  EXPECT_TRUE(qx_uf_unlockWriteLock(lock));
  qx_uf_freeRWLock(lock);
}

// The shared checks of stray write unlocks and injected wait failures.
class RWLockChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(lock_ = qx_uf_createRWLock(false), nullptr);
    subject_ = {[this] { return qx_uf_lockReadLock(lock_); },
                [this] { return qx_uf_unlockReadLock(lock_); },
                [this] { return qx_uf_lockWriteLock(lock_); },
                [this] { return qx_uf_unlockWriteLock(lock_); },
                &lock_->core,
                "Fail to wait for semaphore lock_w",
                "Fail to release semaphore lock_w"};
  }
  void TearDown() override { qx_uf_freeRWLock(lock_); }

  QX_UF_RWLOCK* lock_ = nullptr;
  qxuf_test::RWLockUnderTest subject_;
};

TEST_F(RWLockChecks, WriteUnlockFromAThreadThatDoesNotHoldItIsRefused) {
  qxuf_test::expectStrayWriteUnlocksRefused(subject_);
}

TEST_F(RWLockChecks, FailedReaderWaitLeavesNoCountOnSeveralThreads) {
  qxuf_test::expectFailedReaderWaitLeavesNoCount(subject_);
}

TEST_F(RWLockChecks, FailedWriterWaitHoldsNothingOnSeveralThreads) {
  qxuf_test::expectFailedWriterWaitHoldsNothing(subject_);
}

}  // namespace
