/*
 * Puts a read-write lock into a chosen state, using threads parked inside it or in front of it,
 * then makes one step go wrong and looks at who gets in afterwards. The helpers at the top start
 * those threads, make a wait fail, and free a thread that would otherwise stay asleep. The expect
 * checks reach the lock through its four callbacks and give back what they took when their steps
 * succeed. The last function works on a QX_UF_RWLOCK directly.
 */
#include "support/rwlock_checks.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "support/blocked_thread.h"
#include "support/log_capture.h"
#include "support/sync_fault.h"

namespace qxuf_test {

namespace {

// A writer or reader on another thread, to show whether the lock is held.
BlockingCall* writerOf(const RWLockUnderTest& lock, std::unique_ptr<BlockingCall>* slot) {
  *slot = std::make_unique<BlockingCall>(lock.lockWrite, lock.unlockWrite);
  // The slot keeps ownership, so the pointer is good only until the slot is refilled or goes out
  // of scope.
  return slot->get();
}
BlockingCall* readerOf(const RWLockUnderTest& lock, std::unique_ptr<BlockingCall>* slot) {
  *slot = std::make_unique<BlockingCall>(lock.lockRead, lock.unlockRead);
  return slot->get();
}

// Waits until `call` is inside. When a faulty lock keeps it asleep, wakes
// every sleeper of the lock with its next wait failing, so that the call
// returns and its thread can be joined. Returns whether it got in by itself.
bool entersOrRescue(const RWLockUnderTest& lock, BlockingCall* call) {
  bool entered = call->waitInside();
  if (!entered) {
    // Armed before the wake-up: a sleeper that finds its condition unchanged waits again, and that
    // wait is the first one counted. No object is given, since the call may sleep on either
    // condition.
    SyncFault fault(PLAT_SYNC_CALL_COND_WAIT, 1);
    // With the guard held, the broadcasts cannot slip between a check made under that mutex and
    // the wait that follows it.
    plat_mutexLock(&lock.core->guard);
    plat_condBroadcast(&lock.core->readersWake);
    plat_condBroadcast(&lock.core->writersWake);
    plat_mutexUnlock(&lock.core->guard);
    // Waits while the fault is still armed; the result is dropped because the call has already
    // missed getting in by itself.
    call->waitInside();
  }
  // Still false after a rescue, so the caller's expectation fails although the thread can be
  // joined.
  return entered;
}

bool strayUnlockFromAnotherThread(const RWLockUnderTest& lock) {
  // The explicit launch policy forces a new thread; a deferred task would run in get(), on the
  // calling thread.
  return std::async(std::launch::async, lock.unlockWrite).get();
}

// Runs `step` with the first wait on `sleepingPlace` failing; expects the step
// to fail, the fault to have fired and `line` to be logged.
void failWait(const RWLockUnderTest& lock, const PLAT_COND* sleepingPlace, const std::function<bool()>& step) {
  LogCapture log;
  {
    // The inner scope removes the fault before the log is read, so later waits run normally.
    SyncFault fault(PLAT_SYNC_CALL_COND_WAIT, 1, sleepingPlace);
    EXPECT_FALSE(step());
    EXPECT_TRUE(fault.fired());
  }
  // An empty line stands for a lock that logs nothing here, so only the failure itself is checked.
  if (!lock.waitFailureLine.empty()) {
    EXPECT_TRUE(log.has(lock.waitFailureLine, QXUF_LOG_ERROR)) << lock.waitFailureLine;
  }
}

}  // namespace

void expectStrayWriteUnlocksRefused(const RWLockUnderTest& lock) {
  // Declared outside the stages because the writer queued during the reading stage becomes the
  // holder in the writing stage.
  std::unique_ptr<BlockingCall> slot;
  {
    LogCapture log;
    EXPECT_FALSE(lock.unlockWrite()) << "free lock";
    EXPECT_TRUE(log.has(lock.strayUnlockLine, QXUF_LOG_ERROR)) << lock.strayUnlockLine;
  }

  // Held for reading: a stray write unlock must not let a writer in.
  ASSERT_TRUE(lock.lockRead());
  EXPECT_FALSE(strayUnlockFromAnotherThread(lock)) << "held for reading";
  EXPECT_FALSE(lock.unlockWrite()) << "held for reading by this thread";
  BlockingCall* writer = writerOf(lock, &slot);
  EXPECT_TRUE(writer->blocked()) << "a writer got in beside a reader";
  // The one real reader leaves, which must be enough to let the queued writer in.
  EXPECT_TRUE(lock.unlockRead());
  EXPECT_TRUE(writer->waitInside());

  // Held for writing: only the writer's own unlock releases it.
  EXPECT_FALSE(strayUnlockFromAnotherThread(lock)) << "held for writing";
  std::unique_ptr<BlockingCall> readerSlot;
  BlockingCall* reader = readerOf(lock, &readerSlot);
  EXPECT_TRUE(reader->blocked()) << "a stray unlock released the writer's lock";
  EXPECT_TRUE(writer->finish());
  EXPECT_TRUE(entersOrRescue(lock, reader));
  EXPECT_TRUE(reader->finish());
  // Back to zero after all the refused unlocks, so none of them shifted the reader count.
  EXPECT_EQ(plat_rwReaders(lock.core), 0u);
}

void expectFailedReaderWaitLeavesNoCount(const RWLockUnderTest& lock) {
  {
    SCOPED_TRACE("behind a writer that holds the lock");
    std::unique_ptr<BlockingCall> writerSlot;
    BlockingCall* writer = writerOf(lock, &writerSlot);
    ASSERT_TRUE(writer->waitInside());
    // The failing read runs on this thread while the writer's thread holds the lock, so it has to
    // sleep on readersWake.
    failWait(lock, &lock.core->readersWake, lock.lockRead);
    EXPECT_EQ(plat_rwReaders(lock.core), 0u);
    EXPECT_TRUE(writer->finish());
  }
  {
    SCOPED_TRACE("behind a writer that waits for a reader");
    std::unique_ptr<BlockingCall> readerSlot, writerSlot;
    BlockingCall* reader = readerOf(lock, &readerSlot);
    ASSERT_TRUE(reader->waitInside());
    BlockingCall* writer = writerOf(lock, &writerSlot);
    // The writer must already be queued; otherwise the next read would enter beside the first
    // reader and never reach the wait that is to fail.
    ASSERT_TRUE(writer->blocked());
    failWait(lock, &lock.core->readersWake, lock.lockRead);
    // A count of 2 here would mean that the failed reader left its own share behind, and the
    // writer would wait for a reader that does not exist.
    EXPECT_EQ(plat_rwReaders(lock.core), 1u) << "only the reader inside is counted";
    EXPECT_TRUE(writer->blocked()) << "the writer got in beside a reader";
    EXPECT_TRUE(reader->finish());
    EXPECT_TRUE(entersOrRescue(lock, writer)) << "the failed reader kept the writer waiting";
    EXPECT_TRUE(writer->finish());
  }
  // After both failures the lock goes through an ordinary round, reader first and writer second.
  ASSERT_TRUE(lock.lockRead());
  std::unique_ptr<BlockingCall> slot;
  BlockingCall* writer = writerOf(lock, &slot);
  EXPECT_TRUE(writer->blocked()) << "a writer got in beside a reader";
  EXPECT_TRUE(lock.unlockRead());
  EXPECT_TRUE(entersOrRescue(lock, writer));
  EXPECT_TRUE(writer->finish());
  // A leftover count would let this surplus unlock succeed.
  EXPECT_FALSE(lock.unlockRead()) << "no reader is left";
}

void expectFailedWriterWaitHoldsNothing(const RWLockUnderTest& lock) {
  {
    SCOPED_TRACE("waiting for a reader to leave");
    std::unique_ptr<BlockingCall> firstSlot, secondSlot;
    BlockingCall* first = readerOf(lock, &firstSlot);
    ASSERT_TRUE(first->waitInside());
    // The reader inside makes this thread's write attempt sleep on writersWake, where the fault
    // meets it.
    failWait(lock, &lock.core->writersWake, lock.lockWrite);
    EXPECT_FALSE(lock.unlockWrite()) << "the failed writer holds nothing";
    BlockingCall* second = readerOf(lock, &secondSlot);
    EXPECT_TRUE(entersOrRescue(lock, second)) << "the failed writer still holds readers back";
    EXPECT_TRUE(first->finish());
    EXPECT_TRUE(second->finish());
  }
  {
    SCOPED_TRACE("queued behind a writer");
    std::unique_ptr<BlockingCall> writerSlot, readerSlot;
    BlockingCall* holder = writerOf(lock, &writerSlot);
    ASSERT_TRUE(holder->waitInside());
    failWait(lock, &lock.core->writersWake, lock.lockWrite);
    EXPECT_FALSE(lock.unlockWrite()) << "the failed writer holds nothing";
    BlockingCall* reader = readerOf(lock, &readerSlot);
    // Shows that neither the failed wait nor the refused unlock took the lock away from its
    // holder.
    EXPECT_TRUE(reader->blocked()) << "a reader got in beside the writer";
    EXPECT_TRUE(holder->finish());
    EXPECT_TRUE(entersOrRescue(lock, reader)) << "the failed writer still holds readers back";
    EXPECT_TRUE(reader->finish());
  }
  std::unique_ptr<BlockingCall> slot;
  BlockingCall* writer = writerOf(lock, &slot);
  EXPECT_TRUE(entersOrRescue(lock, writer)) << "a writer cannot get in";
  EXPECT_TRUE(writer->finish());
  EXPECT_EQ(plat_rwReaders(lock.core), 0u);
}

int32_t callWithFailedLockWait(QX_UF_RWLOCK* lock, bool write, const std::function<int32_t()>& call) {
  // The holder takes the opposite mode: for a writing call it reads, so the call sleeps on
  // writersWake; for a reading call it writes, and the call sleeps on readersWake.
  BlockingCall holder([&] { return write ? qx_uf_lockReadLock(lock) : qx_uf_lockWriteLock(lock); },
                      [&] { return write ? qx_uf_unlockReadLock(lock) : qx_uf_unlockWriteLock(lock); });
  // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function that returns
  // void.
  EXPECT_TRUE(holder.waitInside());
  int32_t result = 0;
  {
    SyncFault fault(PLAT_SYNC_CALL_COND_WAIT, 1, write ? &lock->core.writersWake : &lock->core.readersWake);
    result = call();
    EXPECT_TRUE(fault.fired()) << "the call did not wait for the other thread";
  }
  EXPECT_TRUE(holder.finish());
  return result;
}

}  // namespace qxuf_test
