// The core runtime's read-write lock with writer precedence.
#include "basalt_core/runtime/vkt_rwlock.h"

#include <cstdlib>

#include "basalt_core/runtime/vkt_status.h"
#include "qxuflog/qxuf_log.h"

int32_t VKT_RWLock_create(VKT_Pool* pool, VKT_RWLock** out) { return VKT_RWLock_create(pool, 0, out); }

int32_t VKT_RWLock_create(VKT_Pool* /*pool*/, uint32_t /*flags*/, VKT_RWLock** out) {
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  *out = nullptr;
  // The heap whatever the pool: the lock's owners free it on their own schedule.
  auto* lock = static_cast<VKT_RWLock*>(VKT_Pool_alloc(nullptr, sizeof(VKT_RWLock)));
  if (lock == nullptr) return VKT_STATUS_NO_MEMORY;
  lock->pool = nullptr;
  lock->readers = 0;
  if (!plat_mutexInit(&lock->counterGuard)) {
    std::free(lock);
    return VKT_STATUS_FAILED;
  }
  if (!plat_mutexInit(&lock->writerGate)) {
    plat_mutexDestroy(&lock->counterGuard);
    std::free(lock);
    return VKT_STATUS_FAILED;
  }
  if (!plat_semInit(&lock->writerLock, 1)) {
    plat_mutexDestroy(&lock->writerGate);
    plat_mutexDestroy(&lock->counterGuard);
    std::free(lock);
    return VKT_STATUS_FAILED;
  }
  *out = lock;
  return VKT_STATUS_OK;
}

int32_t VKT_RWLock_lockRead(VKT_RWLock* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  int32_t result = VKT_STATUS_OK;
  plat_mutexLock(&lock->writerGate);
  plat_mutexLock(&lock->counterGuard);
  if (lock->readers == UINT64_MAX) {
    result = VKT_STATUS_READER_OVERFLOW;
  } else if (++lock->readers == 1 && !plat_semWait(&lock->writerLock)) {
    // The first reader could not take the lock for the group: undo its count.
    lock->readers = 0;
    result = VKT_STATUS_FAILED;
  }
  plat_mutexUnlock(&lock->counterGuard);
  plat_mutexUnlock(&lock->writerGate);
  if (result == VKT_STATUS_READER_OVERFLOW) QXUF_LOG(QXUF_LOG_ERROR, "reader count overflow");
  return result;
}

int32_t VKT_RWLock_unlockRead(VKT_RWLock* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  int32_t result = VKT_STATUS_OK;
  plat_mutexLock(&lock->counterGuard);
  if (lock->readers == 0) {
    result = VKT_STATUS_NO_READER;
  } else if (--lock->readers == 0 && !plat_semPost(&lock->writerLock)) {
    lock->readers = 1;  // still held for the group; the caller may retry
    result = VKT_STATUS_FAILED;
  }
  plat_mutexUnlock(&lock->counterGuard);
  if (result == VKT_STATUS_NO_READER) QXUF_LOG(QXUF_LOG_ERROR, "no reader holds the lock");
  return result;
}

int32_t VKT_RWLock_lockWrite(VKT_RWLock* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  plat_mutexLock(&lock->writerGate);
  if (!plat_semWait(&lock->writerLock)) {
    plat_mutexUnlock(&lock->writerGate);
    return VKT_STATUS_FAILED;
  }
  return VKT_STATUS_OK;
}

int32_t VKT_RWLock_unlockWrite(VKT_RWLock* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  if (!plat_semPost(&lock->writerLock)) return VKT_STATUS_FAILED;
  plat_mutexUnlock(&lock->writerGate);
  return VKT_STATUS_OK;
}

int32_t VKT_RWLock_destroy(VKT_RWLock** lock) {
  if (lock == nullptr || *lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  VKT_RWLock* l = *lock;
  plat_semDestroy(&l->writerLock);
  plat_mutexDestroy(&l->writerGate);
  plat_mutexDestroy(&l->counterGuard);
  std::free(l);
  *lock = nullptr;
  return VKT_STATUS_OK;
}
