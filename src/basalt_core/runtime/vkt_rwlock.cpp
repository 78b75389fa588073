// The core runtime's read-write lock with writer precedence.
#include "basalt_core/runtime/vkt_rwlock.h"

#include <cstdlib>
#include <new>

#include "basalt_core/runtime/vkt_status.h"
#include "qxuflog/qxuf_log.h"

namespace {
// writerLock never counts above one: the owner check and the reader count
// refuse a stray release first; the cap is the last guard.
constexpr int kWriterLockMaximum = 1;
}  // namespace

int32_t VKT_RWLock_create(VKT_Pool* pool, VKT_RWLock** out) { return VKT_RWLock_create(pool, 0, out); }

int32_t VKT_RWLock_create(VKT_Pool* /*pool*/, uint32_t /*flags*/, VKT_RWLock** out) {
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  *out = nullptr;
  // The heap whatever the pool: the lock's owners free it on their own schedule.
  void* memory = VKT_Pool_alloc(nullptr, sizeof(VKT_RWLock));
  if (memory == nullptr) return VKT_STATUS_NO_MEMORY;
  auto* lock = new (memory) VKT_RWLock();  // pool NULL, no readers, no writer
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
  } else if (--lock->readers == 0 && !plat_semPostUpTo(&lock->writerLock, kWriterLockMaximum)) {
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
  // Only this thread stores its own name here, so relaxed order suffices:
  // another thread reads 0 or some other thread's name, never its own.
  lock->writer.store(plat_threadSelf(), std::memory_order_relaxed);
  return VKT_STATUS_OK;
}

int32_t VKT_RWLock_unlockWrite(VKT_RWLock* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  // A thread that does not hold the write lock owns neither the gate nor
  // writerLock; releasing them would let a writer in beside the real holders.
  uintptr_t self = plat_threadSelf();
  if (lock->writer.load(std::memory_order_relaxed) != self) {
    QXUF_LOG(QXUF_LOG_ERROR, "write lock not held by the calling thread");
    return VKT_STATUS_FAILED;
  }
  lock->writer.store(0, std::memory_order_relaxed);  // before the release: never over the next writer's
  if (!plat_semPostUpTo(&lock->writerLock, kWriterLockMaximum)) {
    lock->writer.store(self, std::memory_order_relaxed);  // still held: the caller may retry
    return VKT_STATUS_FAILED;
  }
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
