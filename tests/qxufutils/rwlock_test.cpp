// The library's read-write lock on one thread: misuse reporting (unlocks of
// what is not held), the reader counter's limit, refused forms and the system
// failures that the platform's sync hook injects. The tests across threads
// are in rwlock_threads_test.cpp.
#include <gtest/gtest.h>

#include "qxufutils/qxuf_rwlock.h"
#include "support/log_capture.h"
#include "support/rwlock_checks.h"
#include "support/sync_fault.h"

namespace {

TEST(RWLock, UnlockWithoutReaderIsRefusedAndHarmless) {
  LogCapture log;
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(qx_uf_unlockReadLock(lock));
  EXPECT_TRUE(log.contains("No reader but still call unlock: check your lock flow"));
  EXPECT_EQ(plat_rwReaders(&lock->core), 0u);
  ASSERT_TRUE(qx_uf_lockReadLock(lock));
  EXPECT_TRUE(qx_uf_unlockReadLock(lock));
  ASSERT_TRUE(qx_uf_lockWriteLock(lock));
  EXPECT_TRUE(qx_uf_unlockWriteLock(lock));
  qx_uf_freeRWLock(lock);
}

bool writerCouldEnter(QX_UF_RWLOCK* lock) { return qxuf_test::writerCouldEnter(&lock->core); }

TEST(RWLock, SecondWriteUnlockCannotLetAWriterInBesideAReader) {
  LogCapture log;
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  ASSERT_TRUE(qx_uf_lockWriteLock(lock));
  EXPECT_TRUE(qx_uf_unlockWriteLock(lock));
  EXPECT_FALSE(log.contains("Fail to release semaphore lock_w"));
  qx_uf_unlockWriteLock(lock);  // misuse: the lock is not held
  EXPECT_TRUE(log.has("Fail to release semaphore lock_w", 1));
  EXPECT_TRUE(writerCouldEnter(lock));
  // A reader holds the lock, so a writer would still have to wait.
  ASSERT_TRUE(qx_uf_lockReadLock(lock));
  EXPECT_EQ(plat_rwReaders(&lock->core), 1u);
  EXPECT_FALSE(writerCouldEnter(lock));
  EXPECT_TRUE(qx_uf_unlockReadLock(lock));
  EXPECT_TRUE(writerCouldEnter(lock));
  qx_uf_freeRWLock(lock);
}

TEST(RWLock, ReaderCounterOverflowIsRefusedAndRestored) {
  LogCapture log;
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  lock->core.readers = UINT64_MAX;  // as if that many read locks were held
  EXPECT_FALSE(qx_uf_lockReadLock(lock));
  EXPECT_TRUE(log.has("Counter of reader overflow", 1));
  // Unchanged, and the failed reader left no count of its own.
  EXPECT_EQ(plat_rwReaders(&lock->core), UINT64_MAX);
  lock->core.readers = 0;
  EXPECT_TRUE(writerCouldEnter(lock));
  qx_uf_freeRWLock(lock);
}

TEST(RWLock, SharedFormIsRefused) {
  LogCapture log;
  EXPECT_EQ(qx_uf_createRWLock(true), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, 0);
  EXPECT_EQ(log.lines()[0].text, "Shared mutex lock is not supported on windows platform.");
}

TEST(RWLock, NullLockIsRefusedByEveryOperation) {
  LogCapture log;
  EXPECT_FALSE(qx_uf_lockWriteLock(nullptr));
  EXPECT_FALSE(qx_uf_unlockWriteLock(nullptr));
  EXPECT_FALSE(qx_uf_lockReadLock(nullptr));
  EXPECT_FALSE(qx_uf_unlockReadLock(nullptr));
  qx_uf_freeRWLock(nullptr);
  std::vector<CapturedLine> lines = log.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "Invalid parameter: NULL");
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, "Invalid lock handle: NULL");
  for (const CapturedLine& line : lines) EXPECT_EQ(line.level, 0);
}

// Each resource the lock is made of may fail to come; nothing is left behind
// (the sanitizer build checks for leaks).
TEST(RWLockCreate, EachFailedResourceGivesNullWithItsMessage) {
  struct Case {
    PLAT_SYNC_CALL call;
    uint32_t nth;
    const char* message;
  };
  for (Case c : {Case{PLAT_SYNC_CALL_MUTEX_INIT, 1, "Fail to allocate memory"},
                 Case{PLAT_SYNC_CALL_COND_INIT, 1, "Fail to create semaphore"},
                 Case{PLAT_SYNC_CALL_COND_INIT, 2, "Fail to create semaphore"}}) {
    LogCapture log;
    SyncFault fault(c.call, c.nth);
    EXPECT_EQ(qx_uf_createRWLock(false), nullptr) << c.message << " " << c.nth;
    EXPECT_TRUE(fault.fired());
    EXPECT_TRUE(log.has(c.message, QXUF_LOG_FATAL)) << c.message;
  }
  LogCapture log;
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  SyncFault fault(PLAT_SYNC_CALL_COND_DESTROY, 1);
  qx_uf_freeRWLock(lock);  // freed all the same
  EXPECT_TRUE(log.has("Fail to close semaphore handle", QXUF_LOG_ERROR));
}

}  // namespace
