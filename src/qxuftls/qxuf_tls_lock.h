// qxuf_tls_lock.h - the container's two read-write locks as the TLS code
// takes them: each failure is logged and becomes a status code, and a piece
// of work can run between taking and releasing the lock.
//
// Thread safety: that of QX_UF_RWLOCK (any thread; a write lock is released
// by the thread that took it).
#ifndef QXUF_QXUFTLS_QXUF_TLS_LOCK_H
#define QXUF_QXUFTLS_QXUF_TLS_LOCK_H

#include <cstdint>

#include "qxuftls/qxuf_tls_status.h"
#include "qxufutils/qxuf_rwlock.h"

// Take or release `lock`. Return 1; -13 when it cannot be taken ("Fail to
// lock read-lock" / "Fail to lock write-lock") or a write lock cannot be
// released ("Fail to unlock write-lock"); -14 when a read lock cannot be
// released ("Fail to unlock read-lock").
int32_t qx_uf_tlsLockRead(QX_UF_RWLOCK* lock);
int32_t qx_uf_tlsUnlockRead(QX_UF_RWLOCK* lock);
int32_t qx_uf_tlsLockWrite(QX_UF_RWLOCK* lock);
int32_t qx_uf_tlsUnlockWrite(QX_UF_RWLOCK* lock);

// Runs `work` (returning a status) under `lock` taken for reading. Returns
// the work's status, -13 when the lock was not taken (nothing ran), or -14
// when it could not be released.
template <typename Work>
int32_t qx_uf_tlsUnderReadLock(QX_UF_RWLOCK* lock, Work work) {
  int32_t result = qx_uf_tlsLockRead(lock);
  if (result != QX_UF_TLS_OK) return result;
  result = work();
  const int32_t released = qx_uf_tlsUnlockRead(lock);
  return released != QX_UF_TLS_OK ? released : result;
}

// The same under `lock` taken for writing; -13 also when it could not be released.
template <typename Work>
int32_t qx_uf_tlsUnderWriteLock(QX_UF_RWLOCK* lock, Work work) {
  int32_t result = qx_uf_tlsLockWrite(lock);
  if (result != QX_UF_TLS_OK) return result;
  result = work();
  const int32_t released = qx_uf_tlsUnlockWrite(lock);
  return released != QX_UF_TLS_OK ? released : result;
}

#endif
