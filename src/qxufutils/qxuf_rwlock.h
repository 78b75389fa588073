// qxuf_rwlock.h - the library's read-write lock, QX_UF_RWLOCK.
//
// Any number of readers or one writer. A writer that is waiting holds back the
// readers (and writers) that arrive after it, so a stream of readers cannot
// starve a writer. While no writer holds or waits, a reader enters and leaves
// with one atomic operation each on a per-processor count, so readers do not
// serialize (plat_rwcore.h). A read lock is counted, not owned, so it may be
// released on a thread other than the one that took it. A write lock is
// released only by the thread that took it: the lock records that thread and
// refuses a write unlock from any other, or when no writer holds it. The lock
// is not re-entrant in either mode, never times out, and works inside one
// process only.
//
// The lock step (QXUF_UNDER_LOCK) is how the library's modules run a piece of
// work under such a lock: each module declares once, as a QX_UF_LOCK_STEP
// constant, the mode it takes, the lines it logs and the codes it returns,
// and the step does the rest in one order: take, run, release.
//
// Thread safety: every operation may be called from any thread; create and free
// must not race with other use of the same lock.
#ifndef QXUF_QXUFUTILS_QXUF_RWLOCK_H
#define QXUF_QXUFUTILS_QXUF_RWLOCK_H

#include <cstdint>
#include <type_traits>

#include "platform/plat_rwcore.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"

struct QX_UF_RWLOCK {
  PLAT_RWCORE core;  // reader counts, writer gate and the slow path's waiting places
};

// Returns a new lock, or null (logged) when `shared` is true or resources fail.
QX_UF_RWLOCK* qx_uf_createRWLock(bool shared);

// Frees the lock; it must not be held. A null lock is logged and ignored.
void qx_uf_freeRWLock(QX_UF_RWLOCK* lock);

// Takes the lock for writing. Returns false (logged) for a null lock or a
// failed wait (nothing is held then).
bool qx_uf_lockWriteLock(QX_UF_RWLOCK* lock);

// Releases a write lock taken by the calling thread. Returns false (logged) for
// a null lock or when the calling thread does not hold the write lock (nothing
// changes).
bool qx_uf_unlockWriteLock(QX_UF_RWLOCK* lock);

// Takes the lock for reading. Returns false (logged) for a null lock, a reader
// count overflow or a failed wait; the reader count is then unchanged.
bool qx_uf_lockReadLock(QX_UF_RWLOCK* lock);

// Releases one read lock from any thread. Returns false (logged) for a null lock
// or when no read lock is held (nothing changes).
bool qx_uf_unlockReadLock(QX_UF_RWLOCK* lock);

// How the lock step takes the lock.
enum QX_UF_LOCK_MODE : uint8_t { QX_UF_LOCK_READ, QX_UF_LOCK_WRITE };

// Flags of a lock step.
enum : uint8_t {
  QX_UF_LOCK_KEEP_WORK_FAILURE = 1,  // a failed release keeps the work's negative result (not unlockCode)
  QX_UF_LOCK_NULL_UNGUARDED = 2,     // a null lock: the owner guards the data, the work runs without it
};

// One module's way of running work under a QX_UF_RWLOCK: the mode, the lines
// it logs (both at `level`) and the codes it returns. Declared once per
// module as a constant.
struct QX_UF_LOCK_STEP {
  QX_UF_LOCK_MODE mode;
  int32_t level;           // QXUF_LOG_* level of both lines
  const char* lockText;    // logged when the lock is not taken; null logs nothing
  int32_t lockCode;        // returned then; the work does not run
  const char* unlockText;  // logged when the lock is not released; null logs nothing
  int32_t unlockCode;      // returned then, in place of the work's result
  uint8_t flags = 0;       // QX_UF_LOCK_* above
};

// The step with the lines most modules log, both at `level`: "Fail to lock
// read-lock" when the lock is not taken and "Fail to unlock read-lock" when it
// is not released, or the same with "write-lock".
constexpr QX_UF_LOCK_STEP qx_uf_lockStep(QX_UF_LOCK_MODE mode, int32_t lockCode, int32_t unlockCode, uint8_t flags = 0,
                                         int32_t level = QXUF_LOG_ERROR) {
  const bool write = mode == QX_UF_LOCK_WRITE;
  return {mode, level, write ? "Fail to lock write-lock" : "Fail to lock read-lock", lockCode,
          write ? "Fail to unlock write-lock" : "Fail to unlock read-lock", unlockCode, flags};
}

// The source file, line and function a lock step's lines are logged under:
// those of the caller that wrote QXUF_UNDER_LOCK.
struct QX_UF_LOG_PLACE {
  const char* sourceFile;
  uint32_t line;
  const char* function;
};

// Logs `text` (unless null) at `level` under `place`. Returns `code`.
int32_t qx_uf_lockStepFailed(const char* text, int32_t level, int32_t code, const QX_UF_LOG_PLACE& place);

// Runs `work` and returns its result, or QX_UF_OK for a work that returns nothing.
template <typename Work>
int32_t qx_uf_lockStepWork(Work& work) {
  if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
    work();
    return QX_UF_OK;
  } else {
    return work();
  }
}

// Takes `lock` as `step` says, runs `work` (returning an int32_t result or
// nothing) and releases the lock. Returns the work's result; step.lockCode
// (logged, the work not run) when the lock is not taken; step.unlockCode
// (logged) when it is not released, or then the work's negative result
// under QX_UF_LOCK_KEEP_WORK_FAILURE. Use it through QXUF_UNDER_LOCK.
template <typename Work>
int32_t qx_uf_underLock(const QX_UF_LOCK_STEP& step, QX_UF_RWLOCK* lock, const QX_UF_LOG_PLACE& place, Work&& work) {
  if (lock == nullptr && (step.flags & QX_UF_LOCK_NULL_UNGUARDED)) return qx_uf_lockStepWork(work);
  const bool write = step.mode == QX_UF_LOCK_WRITE;
  if (!(write ? qx_uf_lockWriteLock(lock) : qx_uf_lockReadLock(lock))) {
    return qx_uf_lockStepFailed(step.lockText, step.level, step.lockCode, place);
  }
  const int32_t result = qx_uf_lockStepWork(work);
  if (write ? qx_uf_unlockWriteLock(lock) : qx_uf_unlockReadLock(lock)) return result;
  const int32_t unlocked = qx_uf_lockStepFailed(step.unlockText, step.level, step.unlockCode, place);
  return (step.flags & QX_UF_LOCK_KEEP_WORK_FAILURE) && result < 0 ? result : unlocked;
}

// The lock step, with its lines logged under the caller's file, line and
// function (as QXUF_LOG would log them there). The work is the last argument,
// so that a lambda with commas needs no parentheses.
#define QXUF_UNDER_LOCK(step, lock, ...) \
  qx_uf_underLock((step), (lock), QX_UF_LOG_PLACE{__FILE__, __LINE__, __func__}, __VA_ARGS__)

#endif
