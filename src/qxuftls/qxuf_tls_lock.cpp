// The container's locks with their failure messages.
#include "qxuftls/qxuf_tls_lock.h"

#include "qxuflog/qxuf_log.h"

// Turns the true or false result of each lock call into a logged status code, which the under-lock
// templates pass on to their caller.
int32_t qx_uf_tlsLockRead(QX_UF_RWLOCK* lock) {
  if (qx_uf_lockReadLock(lock)) return QX_UF_TLS_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to lock read-lock");
  return QX_UF_TLS_ERR_LOCK;
}

int32_t qx_uf_tlsUnlockRead(QX_UF_RWLOCK* lock) {
  if (qx_uf_unlockReadLock(lock)) return QX_UF_TLS_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to unlock read-lock");
  // Replaces the work's own status in qx_uf_tlsUnderReadLock, so -14 there means the work has
  // already run.
  return QX_UF_TLS_ERR_UNLOCK;
}

int32_t qx_uf_tlsLockWrite(QX_UF_RWLOCK* lock) {
  if (qx_uf_lockWriteLock(lock)) return QX_UF_TLS_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to lock write-lock");
  return QX_UF_TLS_ERR_LOCK;
}

int32_t qx_uf_tlsUnlockWrite(QX_UF_RWLOCK* lock) {
  if (qx_uf_unlockWriteLock(lock)) return QX_UF_TLS_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to unlock write-lock");
  // Same code as a failed take: after qx_uf_tlsUnderWriteLock, -13 alone does not tell whether the
  // work ran; the logged text does.
  return QX_UF_TLS_ERR_LOCK;
}
