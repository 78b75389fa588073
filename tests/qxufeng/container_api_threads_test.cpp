// The container option lock around a container's option change: a change
// waits for it, a read does not, and a lock not taken refuses the change.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qxuf.h"
#include "qxufeng/context_api_fixture.h"
#include "qxufeng/qxuf_container.h"
#include "qxufeng/qxuf_options.h"
#include "qxufutils/qxuf_rwlock.h"
#include "support/blocked_thread.h"
#include "support/log_capture.h"
#include "support/rwlock_checks.h"

namespace {

using qxuf_test::linesContaining;

class ContainerApiThreads : public qxuf_test::ContextApiTest {
 protected:
  void SetUp() override { startWithContainer(); }
};

// A change waits for the container option lock; a reader does not.
TEST_F(ContainerApiThreads, SettingHoldsTheContainerOptionLock) {
  QX_UF_RWLOCK* lock = container_->pOptions->containerOptionLock;
  ASSERT_TRUE(qx_uf_lockReadLock(lock));
  const uint32_t ttl = 91;
  qxuf_test::BlockingCall setter([&] { return QX_UF_setContainerOpt(container_, 23, &ttl, sizeof ttl) == 1; });
  ASSERT_TRUE(setter.blocked());
  EXPECT_NE(container_->pOptions->u32LocalCloudTTL, 91u);
  uint32_t read = 0;
  uint32_t size = sizeof read;
  EXPECT_EQ(QX_UF_getContainerOpt(container_, 23, &read, &size), 1) << "reading takes no lock";
  ASSERT_TRUE(qx_uf_unlockReadLock(lock));
  ASSERT_TRUE(setter.finish());
  EXPECT_EQ(container_->pOptions->u32LocalCloudTTL, 91u);
  // A lock not taken: -13, the block unchanged.
  const uint32_t other = 92;
  LogCapture log;
  EXPECT_EQ(qxuf_test::callWithFailedLockWait(lock, true,
                                              [&] { return QX_UF_setContainerOpt(container_, 23, &other, sizeof other); }),
            -13);
  EXPECT_EQ(linesContaining(log, "Fail to lock 0x"), 1u);
  EXPECT_EQ(container_->pOptions->u32LocalCloudTTL, 91u);
  ASSERT_EQ(QX_UF_uninitContainer(&container_), 1);
}

}  // namespace
