// The fixture of the runtime read-write lock tests: a fresh lock for each
// test, destroyed at its end, and what its core shows of readers and writers.
#ifndef QXUF_TESTS_BASALT_CORE_RUNTIME_LOCK_FIXTURE_H
#define QXUF_TESTS_BASALT_CORE_RUNTIME_LOCK_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>

#include "basalt_core/runtime/vkt_rwlock.h"
#include "support/rwlock_checks.h"

namespace runtime_lock_test {

class RuntimeRWLock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VKT_RWLock_create(nullptr, &lock_), 0); }
  void TearDown() override {
    if (lock_ != nullptr) {
      EXPECT_EQ(VKT_RWLock_destroy(&lock_), 0);
    }
  }
  // True when a writer could take the lock right now.
  bool writerCouldEnter() { return qxuf_test::writerCouldEnter(&lock_->core); }
  uint64_t readers() { return plat_rwReaders(&lock_->core); }
  VKT_RWLock* lock_ = nullptr;
};

}  // namespace runtime_lock_test

#endif
