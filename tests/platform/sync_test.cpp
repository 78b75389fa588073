// Synchronisation primitives: the semaphore's capped release, the condition
// variable, the thread name locks record their holder by, and the test hook
// that fails chosen calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <future>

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

// A failed condition wait returns at once, with the mutex still held.
TEST(SyncCondThreads, FailedWaitReturnsAtOnceHoldingTheMutex) {
  PLAT_MUTEX mutex;
  PLAT_COND cond;
  ASSERT_TRUE(plat_mutexInit(&mutex));
  ASSERT_TRUE(plat_condInit(&cond));
  plat_mutexLock(&mutex);
  {
    SyncFault fault(PLAT_SYNC_CALL_COND_WAIT, 1, &cond);
    EXPECT_FALSE(plat_condWait(&cond, &mutex));
    EXPECT_TRUE(fault.fired());
  }
  bool otherGotIt = std::async(std::launch::async, [&] {
                      bool got = plat_mutexTryLock(&mutex);
                      if (got) plat_mutexUnlock(&mutex);
                      return got;
                    }).get();
  EXPECT_FALSE(otherGotIt) << "the failed wait let the mutex go";
  plat_mutexUnlock(&mutex);
  EXPECT_TRUE(plat_condDestroy(&cond));
  plat_mutexDestroy(&mutex);
}

// A broadcast wakes a thread asleep in a condition wait.
TEST(SyncCondThreads, BroadcastWakesTheSleeper) {
  PLAT_MUTEX mutex;
  PLAT_COND cond;
  ASSERT_TRUE(plat_mutexInit(&mutex));
  ASSERT_TRUE(plat_condInit(&cond));
  bool ready = false;
  auto sleeper = std::async(std::launch::async, [&] {
    plat_mutexLock(&mutex);
    bool ok = true;
    while (ok && !ready) ok = plat_condWait(&cond, &mutex);
    plat_mutexUnlock(&mutex);
    return ok;
  });
  plat_mutexLock(&mutex);
  ready = true;
  plat_condBroadcast(&cond);
  plat_mutexUnlock(&mutex);
  EXPECT_TRUE(sleeper.get());
  EXPECT_TRUE(plat_condDestroy(&cond));
  plat_mutexDestroy(&mutex);
}

TEST_F(SyncHook, CappedReleaseRefusesAtTheMaximum) {
  EXPECT_TRUE(plat_semPostUpTo(&sem_, 1));
  EXPECT_FALSE(plat_semPostUpTo(&sem_, 1));
  EXPECT_EQ(countOf(&sem_), 1);
  EXPECT_TRUE(plat_semPostUpTo(&sem_, 2));
  EXPECT_EQ(countOf(&sem_), 2);
}

TEST(ThreadSelf, NamesEachLiveThreadApart) {
  uintptr_t self = plat_threadSelf();
  EXPECT_NE(self, 0u);
  EXPECT_EQ(plat_threadSelf(), self);
  // The other thread runs while this one lives, so their names must differ.
  uintptr_t name = std::async(std::launch::async, [] { return plat_threadSelf(); }).get();
  EXPECT_NE(name, 0u);
  EXPECT_NE(name, self);
}

}  // namespace
