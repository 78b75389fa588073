// qxuf_list_common.h - result codes and lock steps shared by the match list and
// the ordered list.
//
// Both lists guard their nodes with an optional QX_UF_RWLOCK; these helpers
// take and release it with the lists' log lines and codes, so that the two
// containers report lock trouble alike.
//
// Thread safety: reentrant; the lock itself does the synchronisation.
#ifndef QXUF_QXUFUTILS_QXUF_LIST_COMMON_H
#define QXUF_QXUFUTILS_QXUF_LIST_COMMON_H

#include <cstdint>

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

// Takes `lock` for writing (`write`) or reading; a null lock means the owner
// guards the list and succeeds at once. Returns 1, or -13 (logged under
// `function`) when the lock cannot be taken.
int32_t qx_uf_listLock(QX_UF_RWLOCK* lock, bool write, const char* function);

// Releases what qx_uf_listLock took. Returns 1, or -14 (logged under `function`).
int32_t qx_uf_listUnlock(QX_UF_RWLOCK* lock, bool write, const char* function);

// Releases the lock after an operation: returns `result` when it is a failure,
// else the unlock's result, so an unlock failure is never hidden by a success.
int32_t qx_uf_listFinish(QX_UF_RWLOCK* lock, bool write, const char* function, int32_t result);

#endif
