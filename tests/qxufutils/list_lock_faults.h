// list_lock_faults.h - runs a list operation while another thread holds the
// list's lock in the mode that makes the operation wait, with that wait
// failing (through the platform's sync hook), and checks that it reports -13
// with the lists' log line and does nothing. A release of the lock makes no
// call that can fail, so -14 has no fault to inject.
#ifndef QXUF_TESTS_QXUFUTILS_LIST_LOCK_FAULTS_H
#define QXUF_TESTS_QXUFUTILS_LIST_LOCK_FAULTS_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qxufutils/qxuf_list_common.h"
#include "support/log_capture.h"
#include "support/rwlock_checks.h"

// On `lock`, taken for writing when `write`: calls `prepare` (when given)
// with no fault set, `call` with its wait failing, then `after` for the
// caller's checks that the list is unchanged.
inline void expectListLockWaitFault(const std::string& label, QX_UF_RWLOCK* lock, bool write,
                                    const std::function<void()>& prepare, const std::function<int32_t()>& call,
                                    const std::function<void()>& after) {
  SCOPED_TRACE(label + ": failed wait");
  if (prepare) prepare();
  LogCapture log;
  EXPECT_EQ(qxuf_test::callWithFailedLockWait(lock, write, call), QX_UF_ERR_LOCK);
  EXPECT_TRUE(log.has(std::string("Fail to lock ") + (write ? "write" : "read") + " lock", QXUF_LOG_ERROR));
  after();
}

#endif
