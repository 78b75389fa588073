// The fixture of the read-write lock core tests: a core initialised for each
// test and destroyed at its end, and readers and writers on threads of their
// own that take the core and wait to be told to release it.
#ifndef QXUF_TESTS_PLATFORM_RWCORE_FIXTURE_H
#define QXUF_TESTS_PLATFORM_RWCORE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>

#include "platform/plat_rwcore.h"
#include "support/blocked_thread.h"

namespace rwcore_test {

using qxuf_test::BlockingCall;

class RWCore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(plat_rwInit(&core_), PLAT_RW_INIT_OK); }
  void TearDown() override { EXPECT_TRUE(plat_rwDestroy(&core_)); }

  BlockingCall* reader(std::unique_ptr<BlockingCall>* slot) {
    *slot = std::make_unique<BlockingCall>([this] { return plat_rwLockRead(&core_) == PLAT_RW_OK; },
                                           [this] { return plat_rwUnlockRead(&core_) == PLAT_RW_OK; });
    return slot->get();
  }
  BlockingCall* writer(std::unique_ptr<BlockingCall>* slot) {
    *slot = std::make_unique<BlockingCall>([this] { return plat_rwLockWrite(&core_) == PLAT_RW_OK; },
                                           [this] { return plat_rwUnlockWrite(&core_) == PLAT_RW_OK; });
    return slot->get();
  }

  PLAT_RWCORE core_;
};

}  // namespace rwcore_test

#endif
