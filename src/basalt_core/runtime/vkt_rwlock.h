// vkt_rwlock.h - the core runtime's read-write lock, VKT_RWLock.
//
// Any number of readers or one writer. A writer holds the writer gate while it
// waits, and every reader passes through that gate, so readers arriving after
// a waiting writer queue behind it: writers take precedence over new readers.
// The first reader takes `writerLock` on behalf of all readers and the last
// one releases it, possibly on another thread, so `writerLock` is a one-count
// semaphore that is never released above one. A write lock is released only
// by the thread that took it: the lock records that thread and refuses a write
// unlock from any other, or when no writer holds it. A release that fails in
// the system leaves the lock held as it was, so the holder may retry. Not
// re-entrant in either mode; never times out; one process only.
//
// Thread safety: every lock operation may be called from any thread; create
// and destroy must not race with other use of the lock.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_RWLOCK_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_RWLOCK_H

#include <atomic>
#include <cstdint>

#include "basalt_core/runtime/vkt_pool.h"
#include "platform/plat_sync.h"

struct VKT_RWLock {
  VKT_Pool* pool;              // always NULL: the lock comes from the heap
  uint64_t readers;            // read locks held, guarded by counterGuard
  PLAT_MUTEX counterGuard;     // guards readers
  PLAT_MUTEX writerGate;       // passed by every reader, held by a writer throughout
  PLAT_SEMAPHORE writerLock;   // count 1: held by the writer or by the readers as a group
  std::atomic<uintptr_t> writer;  // plat_threadSelf() of the write holder, 0 when none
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

// Releases one read lock, from any thread. Returns 0, -1 for NULL or a failed
// release (the read lock stays held), -104 when no reader holds the lock
// (nothing changes).
int32_t VKT_RWLock_unlockRead(VKT_RWLock* lock);

// Takes the write lock: the writer gate, then writerLock. Returns 0, -1 for
// NULL or a failed wait.
int32_t VKT_RWLock_lockWrite(VKT_RWLock* lock);

// Releases the write lock taken by the calling thread. Returns 0, -1 for NULL,
// when the calling thread does not hold the write lock (nothing changes), or
// for a failed release (the lock stays held by the caller).
int32_t VKT_RWLock_unlockWrite(VKT_RWLock* lock);

// Deletes an unheld lock, frees it and clears `*lock`. Returns 0, -1 for a
// NULL pointer or object.
int32_t VKT_RWLock_destroy(VKT_RWLock** lock);

#endif
