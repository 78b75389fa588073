// Read-write lock with writer precedence over two re-entrant mutexes and a
// one-count semaphore.
#include "qxufutils/qxuf_rwlock.h"

#include <cstdlib>
#include <new>

#include "qxuflog/qxuf_log.h"

namespace {
// lock_w never counts above one: a release of a lock that is not held is
// refused (and logged) rather than letting a writer in beside the holders. The
// write unlock's owner check and the reader count refuse a stray release
// before it gets here; the cap is the last guard.
constexpr int kLockWMaximum = 1;
}  // namespace

QX_UF_RWLOCK* qx_uf_createRWLock(bool shared) {
  if (shared) {
    QXUF_LOG(QXUF_LOG_FATAL, "Shared mutex lock is not supported on windows platform.");
    return nullptr;
  }
  QX_UF_RWLOCK* lock = new (std::nothrow) QX_UF_RWLOCK;
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to allocate memory");
    return nullptr;
  }
  lock->readers = 0;
  lock->writer.store(0, std::memory_order_relaxed);
  if (!plat_mutexInit(&lock->counterGuard)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to allocate memory");
    delete lock;
    return nullptr;
  }
  if (!plat_mutexInit(&lock->writerGate)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to allocate memory");
    plat_mutexDestroy(&lock->counterGuard);
    delete lock;
    return nullptr;
  }
  if (!plat_semInit(&lock->lock_w, 1)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to create semaphore");
    plat_mutexDestroy(&lock->writerGate);
    plat_mutexDestroy(&lock->counterGuard);
    delete lock;
    return nullptr;
  }
  return lock;
}

void qx_uf_freeRWLock(QX_UF_RWLOCK* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid lock handle: NULL");
    return;
  }
  plat_mutexDestroy(&lock->counterGuard);
  plat_mutexDestroy(&lock->writerGate);
  if (!plat_semDestroy(&lock->lock_w)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to close semaphore handle");
  }
  delete lock;
}

bool qx_uf_lockWriteLock(QX_UF_RWLOCK* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid parameter: NULL");
    return false;
  }
  plat_mutexLock(&lock->writerGate);
  if (!plat_semWait(&lock->lock_w)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to wait for semaphore lock_w");
    plat_mutexUnlock(&lock->writerGate);
    return false;
  }
  // Only this thread stores its own name here, so a relaxed store suffices:
  // another thread reads either 0 or some other thread's name, never its own.
  lock->writer.store(plat_threadSelf(), std::memory_order_relaxed);
  return true;  // writerGate stays held until the unlock
}

bool qx_uf_unlockWriteLock(QX_UF_RWLOCK* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid lock handle: NULL");
    return false;
  }
  // A thread that does not hold the write lock owns neither writerGate nor
  // lock_w; releasing them would let a writer in beside the real holders.
  uintptr_t self = plat_threadSelf();
  if (lock->writer.load(std::memory_order_relaxed) != self) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to release semaphore lock_w");
    return false;
  }
  // Cleared before the release, so the next writer's name is never overwritten.
  lock->writer.store(0, std::memory_order_relaxed);
  if (!plat_semPostUpTo(&lock->lock_w, kLockWMaximum)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to release semaphore lock_w");
    lock->writer.store(self, std::memory_order_relaxed);  // still held: the holder may retry
    return false;
  }
  plat_mutexUnlock(&lock->writerGate);
  return true;
}

bool qx_uf_lockReadLock(QX_UF_RWLOCK* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid lock handle: NULL");
    return false;
  }
  plat_mutexLock(&lock->writerGate);
  plat_mutexLock(&lock->counterGuard);
  bool ok = true;
  if (++lock->readers == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Counter of reader overflow");
    --lock->readers;
    ok = false;
  } else if (lock->readers == 1 && !plat_semWait(&lock->lock_w)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to wait for semaphore lock_w");
    // Without this, later readers would skip the wait and run beside a writer.
    --lock->readers;
    ok = false;
  }
  plat_mutexUnlock(&lock->counterGuard);
  plat_mutexUnlock(&lock->writerGate);
  return ok;
}

bool qx_uf_unlockReadLock(QX_UF_RWLOCK* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid lock handle: NULL");
    return false;
  }
  plat_mutexLock(&lock->counterGuard);
  if (lock->readers == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "No reader but still call unlock: check your lock flow");
    plat_mutexUnlock(&lock->counterGuard);
    return false;
  }
  bool ok = true;
  if (--lock->readers == 0 && !plat_semPostUpTo(&lock->lock_w, kLockWMaximum)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to release semaphore lock_w");
    // lock_w is still taken for the group: count this reader as still inside,
    // so that a retry releases it, rather than leave a lock nobody can free.
    lock->readers = 1;
    ok = false;
  }
  plat_mutexUnlock(&lock->counterGuard);
  return ok;
}
