// Synchronisation primitives across threads: a failed condition wait keeps
// the mutex from other threads, a broadcast wakes a sleeping thread, and each
// live thread has a name of its own.
#include <gtest/gtest.h>

#include <future>

#include "platform/plat_sync.h"
#include "support/sync_fault.h"

namespace {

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
