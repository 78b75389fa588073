// Runtime locks on one thread: the read-write lock's counts and their limit,
// refused argument faults, a forged write release refused, and injected
// system failures at creation. The tests across threads are in
// runtime_lock_threads_test.cpp.
#include <gtest/gtest.h>

#include "basalt_core/runtime/vkt_mutex.h"
#include "basalt_core/runtime/vkt_rwlock.h"
#include "basalt_core/runtime/vkt_status.h"
#include "basalt_core/runtime_lock_fixture.h"
#include "platform/plat_process.h"
#include "support/sync_fault.h"

namespace {

using runtime_lock_test::RuntimeRWLock;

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

}  // namespace
