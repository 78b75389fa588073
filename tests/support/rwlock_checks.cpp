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
  return slot->get();
}
BlockingCall* readerOf(const RWLockUnderTest& lock, std::unique_ptr<BlockingCall>* slot) {
  *slot = std::make_unique<BlockingCall>(lock.lockRead, lock.unlockRead);
  return slot->get();
}

// Waits until `call` is inside; when a faulty lock keeps it out, frees it with
// `rescue` so that it can finish. Returns whether it got in by itself.
bool entersOrRescue(BlockingCall* call, const std::function<void()>& rescue) {
  bool entered = call->waitInside();
  if (!entered) rescue();
  return entered;
}

bool strayUnlockFromAnotherThread(const RWLockUnderTest& lock) {
  return std::async(std::launch::async, lock.unlockWrite).get();
}

// Runs `step` with the n-th call of `call` on the lock's semaphore failing;
// expects the step to fail, the fault to have fired and `line` to be logged.
void failStep(const RWLockUnderTest& lock, PLAT_SYNC_CALL call, const std::function<bool()>& step,
              const std::string& line) {
  LogCapture log;
  {
    SyncFault fault(call, 1, lock.semaphore);
    EXPECT_FALSE(step());
    EXPECT_TRUE(fault.fired());
  }
  if (!line.empty()) {
    EXPECT_TRUE(log.has(line, QXUF_LOG_ERROR)) << line;
  }
}

}  // namespace

void expectStrayWriteUnlocksRefused(const RWLockUnderTest& lock) {
  std::unique_ptr<BlockingCall> slot;
  {
    LogCapture log;
    EXPECT_FALSE(lock.unlockWrite()) << "free lock";
    EXPECT_TRUE(log.has(lock.strayUnlockLine, QXUF_LOG_ERROR)) << lock.strayUnlockLine;
  }

  // Held for reading: a stray write unlock must not hand the semaphore to a writer.
  ASSERT_TRUE(lock.lockRead());
  EXPECT_FALSE(strayUnlockFromAnotherThread(lock)) << "held for reading";
  EXPECT_FALSE(lock.unlockWrite()) << "held for reading by this thread";
  BlockingCall* writer = writerOf(lock, &slot);
  EXPECT_TRUE(writer->blocked()) << "a writer got in beside a reader";
  EXPECT_TRUE(lock.unlockRead());
  EXPECT_TRUE(writer->waitInside());

  // Held for writing: only the writer's own unlock releases it.
  EXPECT_FALSE(strayUnlockFromAnotherThread(lock)) << "held for writing";
  std::unique_ptr<BlockingCall> readerSlot;
  BlockingCall* reader = readerOf(lock, &readerSlot);
  EXPECT_TRUE(reader->blocked()) << "a stray unlock released the writer's lock";
  EXPECT_TRUE(writer->finish());
  EXPECT_TRUE(entersOrRescue(reader, [&] { plat_semPost(lock.semaphore); }));
  EXPECT_TRUE(reader->finish());
}

void expectFailedFirstReaderLeavesNoCount(const RWLockUnderTest& lock) {
  failStep(lock, PLAT_SYNC_CALL_SEM_WAIT, lock.lockRead, lock.waitFailureLine);
  ASSERT_TRUE(lock.lockRead());
  std::unique_ptr<BlockingCall> slot;
  BlockingCall* writer = writerOf(lock, &slot);
  EXPECT_TRUE(writer->blocked()) << "a writer got in beside a reader";
  EXPECT_TRUE(lock.unlockRead());
  EXPECT_TRUE(writer->waitInside());
  EXPECT_TRUE(writer->finish());
  EXPECT_FALSE(lock.unlockRead()) << "no reader is left";
}

void expectFailedWriterHoldsNothing(const RWLockUnderTest& lock) {
  failStep(lock, PLAT_SYNC_CALL_SEM_WAIT, lock.lockWrite, lock.waitFailureLine);
  EXPECT_FALSE(lock.unlockWrite()) << "the failed writer holds nothing";
  std::unique_ptr<BlockingCall> slot;
  BlockingCall* writer = writerOf(lock, &slot);
  EXPECT_TRUE(entersOrRescue(writer, [&] { plat_mutexUnlock(lock.writerGate); }))
      << "the failed writer kept the gate";
  EXPECT_TRUE(writer->finish());
}

void expectFailedWriteReleaseKeepsTheLock(const RWLockUnderTest& lock) {
  ASSERT_TRUE(lock.lockWrite());
  failStep(lock, PLAT_SYNC_CALL_SEM_POST, lock.unlockWrite, lock.releaseFailureLine);
  std::unique_ptr<BlockingCall> slot;
  BlockingCall* reader = readerOf(lock, &slot);
  EXPECT_TRUE(reader->blocked()) << "the lock was let go though its release failed";
  EXPECT_TRUE(lock.unlockWrite()) << "the holder may release it again";
  EXPECT_TRUE(entersOrRescue(reader, [&] { plat_semPost(lock.semaphore); }));
  EXPECT_TRUE(reader->finish());
}

void expectFailedReadReleaseKeepsTheReadLock(const RWLockUnderTest& lock) {
  ASSERT_TRUE(lock.lockRead());
  failStep(lock, PLAT_SYNC_CALL_SEM_POST, lock.unlockRead, lock.releaseFailureLine);
  std::unique_ptr<BlockingCall> slot;
  BlockingCall* writer = writerOf(lock, &slot);
  EXPECT_TRUE(writer->blocked());
  EXPECT_TRUE(lock.unlockRead()) << "the reader may release it again";
  EXPECT_TRUE(entersOrRescue(writer, [&] { plat_semPost(lock.semaphore); })) << "the lock is lost";
  EXPECT_TRUE(writer->finish());
}

}  // namespace qxuf_test
