// qxuf_rwlock.h - the library's read-write lock, QX_UF_RWLOCK.
//
// Any number of readers or one writer. A writer that is waiting holds back the
// readers (and writers) that arrive after it, so a stream of readers cannot
// starve a writer. The first reader takes a one-count semaphore on behalf of all
// readers and the last one releases it, so a read lock may be released on a
// thread other than the one that took it. A write lock is released only by the
// thread that took it: the lock records that thread and refuses a write unlock
// from any other, or when no writer holds it. A release that fails in the
// system leaves the lock held as it was, so that the holder may release it
// again. The lock is not re-entrant in either mode, never times out, and works
// inside one process only.
//
// Thread safety: every operation may be called from any thread; create and free
// must not race with other use of the same lock.
#ifndef QXUF_QXUFUTILS_QXUF_RWLOCK_H
#define QXUF_QXUFUTILS_QXUF_RWLOCK_H

#include <atomic>
#include <cstdint>

#include "platform/plat_sync.h"

struct QX_UF_RWLOCK {
  uint64_t readers;           // read locks held, guarded by counterGuard
  PLAT_MUTEX counterGuard;    // guards readers
  PLAT_MUTEX writerGate;      // held by a writer; every reader passes through it
  PLAT_SEMAPHORE lock_w;      // count 1: taken by the writer or by the readers as a group
  std::atomic<uintptr_t> writer;  // plat_threadSelf() of the write holder, 0 when none
};

// Returns a new lock, or null (logged) when `shared` is true or resources fail.
QX_UF_RWLOCK* qx_uf_createRWLock(bool shared);

// Frees the lock; it must not be held. A null lock is logged and ignored.
void qx_uf_freeRWLock(QX_UF_RWLOCK* lock);

// Takes the lock for writing. Returns false (logged) for a null lock or a failed wait.
bool qx_uf_lockWriteLock(QX_UF_RWLOCK* lock);

// Releases a write lock taken by the calling thread. Returns false (logged) for
// a null lock, when the calling thread does not hold the write lock (nothing
// changes) or when the release fails (the lock stays held by the caller).
bool qx_uf_unlockWriteLock(QX_UF_RWLOCK* lock);

// Takes the lock for reading. Returns false (logged) for a null lock, a reader
// count overflow or a failed wait; the reader count is then unchanged.
bool qx_uf_lockReadLock(QX_UF_RWLOCK* lock);

// Releases one read lock from any thread. Returns false (logged) for a null lock
// or when no read lock is held (the lock stays usable), or when the last
// reader's release fails (that read lock stays held).
bool qx_uf_unlockReadLock(QX_UF_RWLOCK* lock);

#endif
