// The core runtime's re-entrant mutex.
#include "basalt_core/runtime/vkt_mutex.h"

#include <cstdlib>

#include "basalt_core/runtime/vkt_status.h"
#include "qxuflog/qxuf_log.h"

int32_t VKT_Mutex_create(VKT_Pool* pool, uint32_t /*flags*/, VKT_Mutex** out) {
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  *out = nullptr;
  // With a NULL pool this is a heap block the mutex owns; otherwise it belongs to the pool.
  // Recording the pool in the object lets destroy tell the two apart.
  auto* mutex = static_cast<VKT_Mutex*>(VKT_Pool_alloc(pool, sizeof(VKT_Mutex)));
  if (mutex == nullptr) return VKT_STATUS_NO_MEMORY;
  mutex->pool = pool;
  if (!plat_mutexInit(&mutex->criticalSection)) {
    // Only a heap block can be given back singly; a pool block stays in its pool until that is
    // destroyed. `*out` is still NULL here, so the caller holds no half-built mutex.
    if (pool == nullptr) std::free(mutex);
    return VKT_STATUS_FAILED;
  }
  *out = mutex;
  return VKT_STATUS_OK;
}

int32_t VKT_Mutex_lock(VKT_Mutex* mutex) {
  if (mutex == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  plat_mutexLock(&mutex->criticalSection);
  return VKT_STATUS_OK;
}

int32_t VKT_Mutex_unlock(VKT_Mutex* mutex) {
  if (mutex == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  plat_mutexUnlock(&mutex->criticalSection);
  return VKT_STATUS_OK;
}

int32_t VKT_Mutex_destroy(VKT_Mutex** mutex) {
  if (mutex == nullptr || *mutex == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  VKT_Mutex* m = *mutex;
  // The system lock lives inside the block, so it must be torn down before the block is freed.
  plat_mutexDestroy(&m->criticalSection);
  if (m->pool == nullptr) std::free(m);
  *mutex = nullptr;
  return VKT_STATUS_OK;
}
