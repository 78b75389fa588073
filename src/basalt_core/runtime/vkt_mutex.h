// vkt_mutex.h - the core runtime's mutex, VKT_Mutex.
//
// A re-entrant mutex in the manner of a critical section: the owning thread may
// lock it again and must unlock it as often. Buffered files lock with it.
//
// Thread safety: lock and unlock may be called from any thread; unlock only by
// the owner. Create and destroy must not race with other use of the mutex.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_MUTEX_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_MUTEX_H

#include <cstdint>

#include "basalt_core/runtime/vkt_pool.h"
#include "platform/plat_sync.h"

struct VKT_Mutex {
  VKT_Pool* pool;              // the object's pool; freed only when NULL
  PLAT_MUTEX criticalSection;  // re-entrant
};

// Allocates a mutex from `pool` (flags unused) and sets `*out`. Returns 0, -1
// for a NULL `out` or a system failure, -2 without memory.
int32_t VKT_Mutex_create(VKT_Pool* pool, uint32_t flags, VKT_Mutex** out);

// Locks the mutex, waiting as long as needed. Returns 0, -1 for NULL.
int32_t VKT_Mutex_lock(VKT_Mutex* mutex);

// Unlocks one level held by the calling thread. Returns 0, -1 for NULL.
int32_t VKT_Mutex_unlock(VKT_Mutex* mutex);

// Deletes an unlocked mutex, frees it when its pool is NULL and clears
// `*mutex`. Returns 0, -1 for a NULL pointer or object.
int32_t VKT_Mutex_destroy(VKT_Mutex** mutex);

#endif
