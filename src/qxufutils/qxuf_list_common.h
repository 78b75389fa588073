// qxuf_list_common.h - result codes and lock steps shared by the match list and
// the ordered list.
//
// Both lists guard their nodes with an optional QX_UF_RWLOCK; these lock
// steps take and release it with the lists' log lines and codes, so that the
// two containers report lock trouble alike.
//
// Thread safety: reentrant; the lock itself does the synchronisation.
#ifndef QXUF_QXUFUTILS_QXUF_LIST_COMMON_H
#define QXUF_QXUFUTILS_QXUF_LIST_COMMON_H

#include <cstdint>

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_rwlock.h"

// Results of the list operations.
enum : int32_t {
  QX_UF_LIST_OK = 1,
  QX_UF_LIST_ERR_PARAM = -1,         // bad argument
  QX_UF_LIST_ERR_NO_MEMORY = -3,     // allocation failed
  QX_UF_LIST_ERR_TOO_SMALL = -11,    // output buffer too small
  QX_UF_LIST_ERR_LOCK = -13,         // the list's lock could not be taken
  QX_UF_LIST_ERR_UNLOCK = -14,       // the list's lock could not be released
  QX_UF_LIST_ERR_LOCK_CREATE = -15,  // the list's lock could not be created
  QX_UF_LIST_ERR_EMPTY = -22,        // nothing to pop
  QX_UF_LIST_ERR_SIZE = -23,         // the record's size differs from the caller's
};

// The lists' lock steps. A null lock means the owner guards the list: the
// work runs at once. Returns the work's result; -13 when the lock is not
// taken ("Fail to lock write lock" / "Fail to lock read lock", the work not
// run); -14 when it is not released ("Fail to unlock write lock" / "Fail to
// unlock read lock"), unless the work failed: an unlock failure is never
// hidden by a success, nor does it hide the work's own failure.
constexpr QX_UF_LOCK_STEP QX_UF_LIST_WRITE_LOCK = {
    QX_UF_LOCK_WRITE, QXUF_LOG_ERROR, "Fail to lock write lock", QX_UF_LIST_ERR_LOCK, "Fail to unlock write lock",
    QX_UF_LIST_ERR_UNLOCK, QX_UF_LOCK_KEEP_WORK_FAILURE | QX_UF_LOCK_NULL_UNGUARDED};
constexpr QX_UF_LOCK_STEP QX_UF_LIST_READ_LOCK = {
    QX_UF_LOCK_READ, QXUF_LOG_ERROR, "Fail to lock read lock", QX_UF_LIST_ERR_LOCK, "Fail to unlock read lock",
    QX_UF_LIST_ERR_UNLOCK, QX_UF_LOCK_KEEP_WORK_FAILURE | QX_UF_LOCK_NULL_UNGUARDED};

#endif
