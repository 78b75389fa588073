// rwlock_checks.h - checks shared by the tests of the library's two read-write
// locks (QX_UF_RWLOCK and VKT_RWLock), written against their four operations:
// a write unlock from a thread that does not hold the write lock is refused,
// and the platform's sync hook makes the waits of the lock's slow path fail.
// Every check shows whether the lock is held with a writer or reader on
// another thread (BlockingCall), never with timing. Also the helper with
// which the users of QX_UF_RWLOCK (lists, queue) provoke a failed lock wait.
//
// Only waits can fail in the system: a release is an atomic decrement and a
// wake-up, neither of which can fail, so there is no failed release to inject.
#ifndef QXUF_TESTS_SUPPORT_RWLOCK_CHECKS_H
#define QXUF_TESTS_SUPPORT_RWLOCK_CHECKS_H

#include <cstdint>
#include <functional>
#include <string>

#include "platform/plat_rwcore.h"
#include "qxufutils/qxuf_rwlock.h"

namespace qxuf_test {

struct RWLockUnderTest {
  std::function<bool()> lockRead, unlockRead, lockWrite, unlockWrite;  // true on success
  PLAT_RWCORE* core;            // the hook's targets; woken by a check when a faulty lock strands a thread
  std::string waitFailureLine;  // logged when a wait fails ("" when none)
  std::string strayUnlockLine;  // logged when a stray write unlock is refused
};

// True when a writer could take the lock at once, read without taking it: no
// read lock is counted, and no writer holds, waits or is queued.
inline bool writerCouldEnter(const PLAT_RWCORE* core) { return plat_rwReaders(core) == 0 && core->gate.load() == 0; }

// Stray write unlocks, from this thread and another, while the lock is free,
// held for reading and held for writing: each is refused and lets nobody in.
void expectStrayWriteUnlocksRefused(const RWLockUnderTest& lock);

// A reader whose wait behind a writer fails leaves no count behind, whether
// the writer holds the lock or still waits for the readers to leave: the
// waiting writer gets in once the real readers have left, and later readers
// and writers exclude each other as before.
void expectFailedReaderWaitLeavesNoCount(const RWLockUnderTest& lock);

// A writer whose wait fails, for the readers to leave or behind another
// writer, holds nothing and holds nobody back: readers get in beside the
// reader it waited for, and after the writer it queued behind.
void expectFailedWriterWaitHoldsNothing(const RWLockUnderTest& lock);

// Runs `call` while another thread holds `lock` in the mode that makes `call`
// wait (for reading when `write`, else for writing), with that wait failing.
// Returns the result of `call`; the other thread has let go on return.
int32_t callWithFailedLockWait(QX_UF_RWLOCK* lock, bool write, const std::function<int32_t()>& call);

}  // namespace qxuf_test

#endif
