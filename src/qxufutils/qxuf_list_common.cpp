// Lock steps of the lists.
#include "qxufutils/qxuf_list_common.h"

#include "qxuflog/qxuf_log.h"

// `function` is the name of the calling list operation, so the log line points at that operation
// instead of this helper.
int32_t qx_uf_listLock(QX_UF_RWLOCK* lock, bool write, const char* function) {
  if (lock == nullptr) return QX_UF_LIST_OK;
  bool taken = write ? qx_uf_lockWriteLock(lock) : qx_uf_lockReadLock(lock);
  if (taken) return QX_UF_LIST_OK;
  qx_uf_writeLog(QXUF_LOG_ERROR, __FILE__, __LINE__, function,
                 write ? "Fail to lock write lock" : "Fail to lock read lock");
  return QX_UF_LIST_ERR_LOCK;
}

int32_t qx_uf_listUnlock(QX_UF_RWLOCK* lock, bool write, const char* function) {
  if (lock == nullptr) return QX_UF_LIST_OK;
  bool released = write ? qx_uf_unlockWriteLock(lock) : qx_uf_unlockReadLock(lock);
  if (released) return QX_UF_LIST_OK;
  qx_uf_writeLog(QXUF_LOG_ERROR, __FILE__, __LINE__, function,
                 write ? "Fail to unlock write lock" : "Fail to unlock read lock");
  return QX_UF_LIST_ERR_UNLOCK;
}

// The unlock runs whatever `result` is, so a failed operation still releases the lock. A negative
// `result` wins over the unlock's code: work that ran out of memory reports that even if the
// unlock fails too, while successful work passes on the unlock's outcome.
int32_t qx_uf_listFinish(QX_UF_RWLOCK* lock, bool write, const char* function, int32_t result) {
  int32_t unlocked = qx_uf_listUnlock(lock, write, function);
  return result < 0 ? result : unlocked;
}
