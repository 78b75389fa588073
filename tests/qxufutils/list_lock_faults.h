// list_lock_faults.h - runs a list operation with its lock's wait and then its
// lock's release failing (through the platform's sync hook) and checks that it
// reports -13 and -14 with the lists' log lines. A release that failed leaves
// the lock held, as the lock promises, and is released again here so that the
// list can be checked afterwards.
#ifndef QXUF_TESTS_QXUFUTILS_LIST_LOCK_FAULTS_H
#define QXUF_TESTS_QXUFUTILS_LIST_LOCK_FAULTS_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qxufutils/qxuf_list_common.h"
#include "support/log_capture.h"
#include "support/sync_fault.h"

// How an operation's lock step failed: its wait (-13) or its release (-14).
enum class ListLockFault { kWait, kRelease };

// Once per fault on `lock`, taken for writing when `write`: calls `prepare`
// (when given) with no fault set, `call` with the fault set, then `after`
// with the fault, for the caller's checks of the list.
inline void expectListLockFaults(const std::string& label, QX_UF_RWLOCK* lock, bool write,
                                 const std::function<void()>& prepare,
                                 const std::function<int32_t()>& call,
                                 const std::function<void(ListLockFault)>& after) {
  const std::string mode = write ? "write" : "read";
  for (ListLockFault fault : {ListLockFault::kWait, ListLockFault::kRelease}) {
    bool wait = fault == ListLockFault::kWait;
    SCOPED_TRACE(label + (wait ? ": failed wait" : ": failed release"));
    if (prepare) prepare();
    LogCapture log;
    int32_t result = 0;
    {
      SyncFault failing(wait ? PLAT_SYNC_CALL_SEM_WAIT : PLAT_SYNC_CALL_SEM_POST, 1, &lock->lock_w);
      result = call();
      EXPECT_TRUE(failing.fired());
    }
    EXPECT_EQ(result, wait ? QX_UF_LIST_ERR_LOCK : QX_UF_LIST_ERR_UNLOCK);
    EXPECT_TRUE(log.has((wait ? "Fail to lock " : "Fail to unlock ") + mode + " lock", QXUF_LOG_ERROR));
    if (result == QX_UF_LIST_ERR_UNLOCK) {
      EXPECT_TRUE(write ? qx_uf_unlockWriteLock(lock) : qx_uf_unlockReadLock(lock));
    } else if (!wait) {
      // A lock that reported success after its release failed has lost its
      // count; give it back so that the checks below fail instead of hanging.
      plat_semPost(&lock->lock_w);
    }
    after(fault);
  }
}

#endif
