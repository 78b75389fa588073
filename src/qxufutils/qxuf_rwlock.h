// qxuf_rwlock.h - the library's read-write lock, QX_UF_RWLOCK.
//
// Any number of readers or one writer. A writer that is waiting holds back the
// readers (and writers) that arrive after it, so a stream of readers cannot
// starve a writer. While no writer holds or waits, a reader enters and leaves
// with one atomic operation each on a per-processor count, so readers do not
// serialize (plat_rwcore.h). A read lock is counted, not owned, so it may be
// released on a thread other than the one that took it. A write lock is
// released only by the thread that took it: the lock records that thread and
// refuses a write unlock from any other, or when no writer holds it. The lock
// is not re-entrant in either mode, never times out, and works inside one
// process only.
//
// Thread safety: every operation may be called from any thread; create and free
// must not race with other use of the same lock.
#ifndef QXUF_QXUFUTILS_QXUF_RWLOCK_H
#define QXUF_QXUFUTILS_QXUF_RWLOCK_H

#include "platform/plat_rwcore.h"

struct QX_UF_RWLOCK {
  PLAT_RWCORE core;  // reader counts, writer gate and the slow path's waiting places
};

// Returns a new lock, or null (logged) when `shared` is true or resources fail.
QX_UF_RWLOCK* qx_uf_createRWLock(bool shared);

// Frees the lock; it must not be held. A null lock is logged and ignored.
void qx_uf_freeRWLock(QX_UF_RWLOCK* lock);

// Takes the lock for writing. Returns false (logged) for a null lock or a
// failed wait (nothing is held then).
bool qx_uf_lockWriteLock(QX_UF_RWLOCK* lock);

// Releases a write lock taken by the calling thread. Returns false (logged) for
// a null lock or when the calling thread does not hold the write lock (nothing
// changes).
bool qx_uf_unlockWriteLock(QX_UF_RWLOCK* lock);

// Takes the lock for reading. Returns false (logged) for a null lock, a reader
// count overflow or a failed wait; the reader count is then unchanged.
bool qx_uf_lockReadLock(QX_UF_RWLOCK* lock);

// Releases one read lock from any thread. Returns false (logged) for a null lock
// or when no read lock is held (nothing changes).
bool qx_uf_unlockReadLock(QX_UF_RWLOCK* lock);

#endif
