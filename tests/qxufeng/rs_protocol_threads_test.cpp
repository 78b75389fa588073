// The answer's commands when the container's locks cannot be taken: another
// thread holds the lock and the wait fails (tests/support/rwlock_checks.h).
// A heart beat that cannot be applied ends the read and keeps what was read
// before it; an exclusion list that cannot be locked is skipped and the read
// goes on.
#define OPENSSL_SUPPRESS_DEPRECATED 1  // before the fixture's OpenSSL oracle

#include <gtest/gtest.h>

#include <string>

#include "qxufeng/rs_protocol_fixture.h"
#include "support/log_capture.h"
#include "support/rwlock_checks.h"

namespace {

using RsProtocolLocks = rs_fixture::RsProtocol;

TEST_F(RsProtocolLocks, HeartBeatLockNotTakenEndsTheRead) {
  block_->i64HeartBeatPeriod = 300;
  block_->i64HeartBeatNext = 10000;
  LogCapture log;
  const int32_t ok = qxuf_test::callWithFailedLockWait(block_->heartBeatLock, true, [&] {
    return int32_t(parse("<Result><CL>2</CL></Result><T>600</T><Result><MID>9</MID></Result>"));
  });
  EXPECT_EQ(ok, 0);
  EXPECT_TRUE(log.has("Fail to lock write-lock"));
  EXPECT_EQ(block_->i64HeartBeatPeriod, 300);
  EXPECT_EQ(block_->i64HeartBeatNext, 10000);
  EXPECT_EQ(ctx_->result.u32CredibilityLevel, 2u);
  EXPECT_EQ(ctx_->result.u32MessageID, 0u);
}

TEST_F(RsProtocolLocks, ExclusionLockNotTakenSkipsTheList) {
  LogCapture log;
  const int32_t ok = qxuf_test::callWithFailedLockWait(
      block_->exclusionLock, true, [&] { return int32_t(parse("<S>4,0</S><E>exe</E><T>600</T>")); });
  EXPECT_EQ(ok, 1);
  EXPECT_TRUE(log.has("Fail to lock write lock"));
  EXPECT_EQ(block_->u32ExclusionListVersion, 0u);
  EXPECT_EQ(block_->i64HeartBeatPeriod, 600) << "the read went on";
  EXPECT_EQ(block_->u32BackupCacheVersion, 4u);
}

// A heart beat whose purge version cannot be read under the cache's lock
// carries the remembered version instead.
TEST_F(RsProtocolLocks, PurgeVersionNotReadFallsBackToTheRememberedOne) {
  block_->u32ExclusionListVersion = 2;
  block_->u32BackupCacheVersion = 6;
  LogCapture log;
  std::string path;
  const int32_t result = qxuf_test::callWithFailedLockWait(cache_->lock, false, [&] {
    int32_t written = 0;
    path = t(QX_UF_RS_QUERY_HEART_BEAT, 9, &written);
    return written;
  });
  ASSERT_EQ(result, 1);
  const std::string payload = tPayload(path);
  EXPECT_EQ(payload.compare(0, 13, "id-two/3/2,6/"), 0) << payload;
  EXPECT_TRUE(log.has("No cache version found: use backup version 6, ret = -13"));
}

}  // namespace
