// vkt_rwlock.h - the core runtime's read-write lock, VKT_RWLock.
//
// Any number of readers or one writer. A waiting writer holds back the readers
// that arrive after it: writers take precedence over new readers. While no
// writer holds or waits, a reader enters and leaves with one atomic operation
// each on a per-processor count, so readers do not serialize (the shared core
// of plat_rwcore.h). A read lock is counted, not owned: the last reader may
// leave on another thread than the first one came. A write lock is released
// only by the thread that took it: the lock records that thread and refuses a
// write unlock from any other, or when no writer holds it. Not re-entrant in
// either mode; never times out; one process only.
//
// Thread safety: every lock operation may be called from any thread; create
// and destroy must not race with other use of the lock.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_RWLOCK_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_RWLOCK_H

#include <cstdint>

#include "basalt_core/runtime/vkt_pool.h"
#include "platform/plat_rwcore.h"

struct VKT_RWLock {
  VKT_Pool* pool;    // always NULL: the lock comes from the heap
  PLAT_RWCORE core;  // reader counts, writer gate and the slow path's waiting places
};

// Allocates a lock from the heap whatever `pool` is and sets `*out`. Returns
// 0, -1 for a NULL `out` or a system failure, -2 without memory.
int32_t VKT_RWLock_create(VKT_Pool* pool, VKT_RWLock** out);

// The same with the reserved flags word that some callers pass (unused).
int32_t VKT_RWLock_create(VKT_Pool* pool, uint32_t flags, VKT_RWLock** out);

// Takes a read lock, waiting behind a writer that holds or waits for the lock.
// Returns 0, -1 for NULL or a failed wait, -105 when the reader count would
// overflow (the count is then unchanged).
int32_t VKT_RWLock_lockRead(VKT_RWLock* lock);

// Releases one read lock, from any thread. Returns 0, -1 for NULL, -104 when
// no reader holds the lock (nothing changes).
int32_t VKT_RWLock_unlockRead(VKT_RWLock* lock);

// Takes the write lock, waiting behind a writer and then for the readers to
// leave. Returns 0, -1 for NULL or a failed wait (nothing is held then).
int32_t VKT_RWLock_lockWrite(VKT_RWLock* lock);

// Releases the write lock taken by the calling thread. Returns 0, -1 for NULL
// or when the calling thread does not hold the write lock (nothing changes).
int32_t VKT_RWLock_unlockWrite(VKT_RWLock* lock);

// Deletes an unheld lock, frees it and clears `*lock`. Returns 0, -1 for a
// NULL pointer or object.
int32_t VKT_RWLock_destroy(VKT_RWLock** lock);

#endif
