// Synchronisation primitives on one thread: the semaphore's capped release,
// the condition variable's failed set-up and tear-down, and the test hook that
// fails chosen calls. The tests across threads are in sync_threads_test.cpp.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/plat_sync.h"
#include "support/sync_fault.h"

namespace {

int countOf(PLAT_SEMAPHORE* sem) {
  int value = -1;
  sem_getvalue(&sem->handle, &value);
  return value;
}

class SyncHook : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat_semInit(&sem_, 0));
    ASSERT_TRUE(plat_semInit(&other_, 0));
  }
  void TearDown() override {
    EXPECT_TRUE(plat_semDestroy(&other_));
    EXPECT_TRUE(plat_semDestroy(&sem_));
  }
  PLAT_SEMAPHORE sem_;
  PLAT_SEMAPHORE other_;
};

// Only the n-th call of the chosen kind on the chosen object fails, without
// reaching the system; the other calls run; removing the hook ends it.
TEST_F(SyncHook, FailsOnlyTheNthCallOfItsKindOnItsObject) {
  {
    SyncFault fault(PLAT_SYNC_CALL_SEM_POST, 2, &sem_);
    EXPECT_TRUE(plat_semPost(&other_)) << "another object is not counted";
    EXPECT_TRUE(plat_semPost(&sem_));
    errno = 0;
    EXPECT_FALSE(plat_semPost(&sem_));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(countOf(&sem_), 1) << "the failed release did not reach the semaphore";
    EXPECT_TRUE(plat_semWait(&sem_)) << "another kind is not counted";
    EXPECT_TRUE(plat_semPostUpTo(&sem_, 1));
    EXPECT_EQ(fault.seen(), 3u);
    EXPECT_TRUE(fault.fired());
  }
  {
    SyncFault fault(PLAT_SYNC_CALL_SEM_WAIT, 1);  // any object
    EXPECT_FALSE(plat_semWait(&other_));
    EXPECT_EQ(countOf(&other_), 1) << "the failed wait did not take the count";
  }
  EXPECT_TRUE(plat_semWait(&other_));
  EXPECT_TRUE(plat_semWait(&sem_));
  EXPECT_TRUE(plat_semPost(&sem_)) << "the hook is gone";
  EXPECT_TRUE(plat_semWait(&sem_));

  PLAT_MUTEX mutex;
  {
    SyncFault fault(PLAT_SYNC_CALL_MUTEX_INIT, 1);
    EXPECT_FALSE(plat_mutexInit(&mutex));
    EXPECT_TRUE(plat_mutexInit(&mutex));
  }
  plat_mutexDestroy(&mutex);
}

// Failed initialisation and destruction of a condition variable are
// reported and reach nothing; the other calls run.
TEST(SyncCondHook, InitAndDestroyFailuresAreReported) {
  PLAT_COND cond;
  PLAT_COND other;
  {
    SyncFault fault(PLAT_SYNC_CALL_COND_INIT, 2);
    EXPECT_TRUE(plat_condInit(&cond));
    errno = 0;
    EXPECT_FALSE(plat_condInit(&other));
    EXPECT_EQ(errno, EINVAL);
  }
  ASSERT_TRUE(plat_condInit(&other));
  {
    SyncFault fault(PLAT_SYNC_CALL_COND_DESTROY, 1, &other);
    EXPECT_TRUE(plat_condDestroy(&cond));
    EXPECT_FALSE(plat_condDestroy(&other));
  }
  EXPECT_TRUE(plat_condDestroy(&other)) << "the failed destruction reached nothing";
}

TEST_F(SyncHook, CappedReleaseRefusesAtTheMaximum) {
  EXPECT_TRUE(plat_semPostUpTo(&sem_, 1));
  EXPECT_FALSE(plat_semPostUpTo(&sem_, 1));
  EXPECT_EQ(countOf(&sem_), 1);
  EXPECT_TRUE(plat_semPostUpTo(&sem_, 2));
  EXPECT_EQ(countOf(&sem_), 2);
}

}  // namespace
