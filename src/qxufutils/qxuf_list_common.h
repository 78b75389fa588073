// qxuf_list_common.h - result codes and lock steps shared by the match list and
// the ordered list.
//
// Both lists guard their nodes with an optional QX_UF_RWLOCK; these lock
// steps take and release it with the lists' log lines and codes, so that the
// two containers report lock trouble alike.
//
// Results: the engine family of qxufutils/qxuf_status.h: 1 success, -1 bad
// argument, -3 no memory, -11 output too small, -13 and -14 lock and unlock
// failures, -15 lock not created, -22 nothing to pop, -23 a record's size
// differs from the caller's.
//
// Thread safety: reentrant; the lock itself does the synchronisation.
#ifndef QXUF_QXUFUTILS_QXUF_LIST_COMMON_H
#define QXUF_QXUFUTILS_QXUF_LIST_COMMON_H

#include <cstdint>

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_rwlock.h"
#include "qxufutils/qxuf_status.h"

// The lists' lock steps. A null lock means the owner guards the list: the
// work runs at once. Returns the work's result; -13 when the lock is not
// taken ("Fail to lock write lock" / "Fail to lock read lock", the work not
// run); -14 when it is not released ("Fail to unlock write lock" / "Fail to
// unlock read lock"), unless the work failed: an unlock failure is never
// hidden by a success, nor does it hide the work's own failure.
constexpr QX_UF_LOCK_STEP QX_UF_LIST_WRITE_LOCK = {
    QX_UF_LOCK_WRITE, QXUF_LOG_ERROR, "Fail to lock write lock", QX_UF_ERR_LOCK, "Fail to unlock write lock",
    QX_UF_ERR_UNLOCK, QX_UF_LOCK_KEEP_WORK_FAILURE | QX_UF_LOCK_NULL_UNGUARDED};
constexpr QX_UF_LOCK_STEP QX_UF_LIST_READ_LOCK = {
    QX_UF_LOCK_READ, QXUF_LOG_ERROR, "Fail to lock read lock", QX_UF_ERR_LOCK, "Fail to unlock read lock",
    QX_UF_ERR_UNLOCK, QX_UF_LOCK_KEEP_WORK_FAILURE | QX_UF_LOCK_NULL_UNGUARDED};

#endif
