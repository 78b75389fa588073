// Read-write lock with writer precedence over two re-entrant mutexes and a
// one-count semaphore.
#include "qxufutils/qxuf_rwlock.h"

#include <cstdlib>
#include <new>

#include "qxuflog/qxuf_log.h"

namespace {
// lock_w never counts above one: a release of a lock that is not held is
// refused (and logged) rather than letting a writer in beside the holders.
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
  return true;  // writerGate stays held until the unlock
}

bool qx_uf_unlockWriteLock(QX_UF_RWLOCK* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid lock handle: NULL");
    return false;
  }
  if (!plat_semPostUpTo(&lock->lock_w, kLockWMaximum)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to release semaphore lock_w");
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
  if (--lock->readers == 0 && !plat_semPostUpTo(&lock->lock_w, kLockWMaximum)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to release semaphore lock_w");
  }
  plat_mutexUnlock(&lock->counterGuard);
  return true;
}
