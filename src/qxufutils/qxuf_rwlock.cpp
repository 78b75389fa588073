// The library's read-write lock: the shared core (plat_rwcore.h) with the
// lock's own results and log lines, and the failure half of the lock step.
#include "qxufutils/qxuf_rwlock.h"

#include <new>


namespace {

// The line of a failed wait, for the write lock and the read lock alike.
bool waitFailed() {
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to wait for semaphore lock_w");
  return false;
}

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
  PLAT_RW_INIT_RESULT result = plat_rwInit(&lock->core);
  if (result != PLAT_RW_INIT_OK) {
    // The condition variables are where waiters sleep, as the semaphore was.
    QXUF_LOG(QXUF_LOG_FATAL,
             result == PLAT_RW_INIT_MUTEX_FAILED ? "Fail to allocate memory" : "Fail to create semaphore");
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
  if (!plat_rwDestroy(&lock->core)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to close semaphore handle");
  }
  delete lock;
}

bool qx_uf_lockWriteLock(QX_UF_RWLOCK* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid parameter: NULL");
    return false;
  }
  return plat_rwLockWrite(&lock->core) == PLAT_RW_OK || waitFailed();
}

bool qx_uf_unlockWriteLock(QX_UF_RWLOCK* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid lock handle: NULL");
    return false;
  }
  if (plat_rwUnlockWrite(&lock->core) != PLAT_RW_OK) {
    // The calling thread does not hold the write lock; nothing was released.
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to release semaphore lock_w");
    return false;
  }
  return true;
}

bool qx_uf_lockReadLock(QX_UF_RWLOCK* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid lock handle: NULL");
    return false;
  }
  switch (plat_rwLockRead(&lock->core)) {
    case PLAT_RW_OK:
      return true;
    case PLAT_RW_READER_OVERFLOW:
      QXUF_LOG(QXUF_LOG_ERROR, "Counter of reader overflow");
      return false;
    default:
      return waitFailed();
  }
}

bool qx_uf_unlockReadLock(QX_UF_RWLOCK* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid lock handle: NULL");
    return false;
  }
  if (plat_rwUnlockRead(&lock->core) != PLAT_RW_OK) {
    QXUF_LOG(QXUF_LOG_FATAL, "No reader but still call unlock: check your lock flow");
    return false;
  }
  return true;
}

int32_t qx_uf_lockStepFailed(const char* text, int32_t level, int32_t code, const QX_UF_LOG_PLACE& place) {
  if (text != nullptr && qx_uf_logMayWant(g_qxufLogConfig, true)) {
    qx_uf_writeLog(level, place.sourceFile, place.line, place.function, "%s", text);
  }
  return code;
}
