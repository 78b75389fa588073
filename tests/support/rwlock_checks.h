// rwlock_checks.h - checks shared by the tests of the library's two read-write
// locks (QX_UF_RWLOCK and VKT_RWLock), written against their four operations:
// a write unlock from a thread that does not hold the write lock is refused,
// and the platform's sync hook makes the lock's semaphore wait or release fail
// at each step. Every check shows whether the lock is held with a writer or
// reader on another thread (BlockingCall), never with timing.
#ifndef QXUF_TESTS_SUPPORT_RWLOCK_CHECKS_H
#define QXUF_TESTS_SUPPORT_RWLOCK_CHECKS_H

#include <functional>
#include <string>

#include "platform/plat_sync.h"

namespace qxuf_test {

struct RWLockUnderTest {
  std::function<bool()> lockRead, unlockRead, lockWrite, unlockWrite;  // true on success
  PLAT_MUTEX* writerGate;    // released by a check when a faulty lock kept it,
  PLAT_SEMAPHORE* semaphore;  // so that no thread is left blocked; the hook's target
  std::string waitFailureLine;     // logged when a wait fails ("" when none)
  std::string releaseFailureLine;  // logged when a release fails ("" when none)
  std::string strayUnlockLine;     // logged when a stray write unlock is refused
};

// Stray write unlocks, from this thread and another, while the lock is free,
// held for reading and held for writing: each is refused and lets nobody in.
void expectStrayWriteUnlocksRefused(const RWLockUnderTest& lock);

// The first reader's failed wait leaves no count behind: the next reader waits
// for the semaphore again, so a writer cannot run beside it.
void expectFailedFirstReaderLeavesNoCount(const RWLockUnderTest& lock);

// A writer whose wait fails holds nothing: another writer gets in.
void expectFailedWriterHoldsNothing(const RWLockUnderTest& lock);

// A write unlock whose release fails keeps the lock for its writer, who may
// release it again; nobody gets in meanwhile.
void expectFailedWriteReleaseKeepsTheLock(const RWLockUnderTest& lock);

// The last reader's failed release keeps that read lock; a retry frees it.
void expectFailedReadReleaseKeepsTheReadLock(const RWLockUnderTest& lock);

}  // namespace qxuf_test

#endif
