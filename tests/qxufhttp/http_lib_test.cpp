// HTTP library start and stop, the failover status calls and the retry wait
// from "QXUFE_DUAL_STACK_FAILOVER_RETRY_WAIT".
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qxufhttp/qxuf_http_lib.h"
#include "support/log_capture.h"

namespace {

// Checks the library's start and stop calls, the life of a failover status and the parser for the
// retry wait. A status holds two atomics: the time until which something is disabled, which reset
// clears, and the retry wait, which reset keeps. One table of texts feeds the parser directly and
// then through the environment variable, so both routes must agree.
TEST(HttpLib, StartsAndStopsAnyNumberOfTimes) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(qx_uf_initHttpLib(), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(qx_uf_uninitHttpLib(), 1);
}

TEST(FailoverStatus, InitResetAndUninit) {
  // The junk address shows that init replaces whatever the pointer held.
  QX_UF_DUAL_STACK_FAILOVER_STATUS* status =
      reinterpret_cast<QX_UF_DUAL_STACK_FAILOVER_STATUS*>(8);
  ASSERT_EQ(qx_uf_initHttpDualStackFailoverStatus(&status, 42), 1);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->u32DisabledUntil.load(), 0u);
  EXPECT_EQ(status->u32RetryWait.load(), 42u);
  status->u32DisabledUntil.store(123456);
  LogCapture log;
  EXPECT_EQ(qx_uf_resetHttpDualStackFailoverStatus(status), 1);
  EXPECT_EQ(status->u32DisabledUntil.load(), 0u);
  EXPECT_EQ(status->u32RetryWait.load(), 42u);
  EXPECT_TRUE(log.has("Reset dual-stack failover control status", QXUF_LOG_DEBUG));
  EXPECT_EQ(qx_uf_uninitHttpDualStackFailoverStatus(&status), 1);
  EXPECT_EQ(status, nullptr);
  EXPECT_EQ(qx_uf_uninitHttpDualStackFailoverStatus(&status), 1);
  EXPECT_EQ(qx_uf_uninitHttpDualStackFailoverStatus(nullptr), 1);
  // Reset and init need a real pointer and return -1 without one, whereas uninit accepts null.
  EXPECT_EQ(qx_uf_resetHttpDualStackFailoverStatus(nullptr), -1);
  EXPECT_EQ(qx_uf_initHttpDualStackFailoverStatus(nullptr, 1), -1);

  // The socket layer's own calls behave alike.
  ASSERT_EQ(qx_uf_initSocketDualStackFailoverStatus(&status, 0), 1);
  EXPECT_EQ(status->u32RetryWait.load(), 0u);
  status->u32DisabledUntil.store(5);
  EXPECT_EQ(qx_uf_resetSocketDualStackFailoverStatus(status), 1);
  EXPECT_EQ(status->u32DisabledUntil.load(), 0u);
  EXPECT_EQ(qx_uf_uninitSocketDualStackFailoverStatus(&status), 1);
  EXPECT_EQ(status, nullptr);
}

struct WaitCase {
  const char* text;
  size_t length;  // 0: strlen(text)
  uint32_t wait;
};

// Leading white space and one sign are skipped, then digits are read up to the first other byte,
// so "30x" gives 30 and "0x10" gives 0. No digits, a negative value or one above 2147483647 gives
// the default of 600. The split literals stop the escapes \xa0 and \0 from taking in the digits
// behind them.
const WaitCase kWaitCases[] = {
    {"-5", 0, 600},
    {"30x", 0, 30},
    {"abc", 0, 600},
    {"  7", 0, 7},
    {"99999999999999999999", 0, 600},  // overflow
    {"2147483648", 0, 600},            // above the largest signed 32-bit value
    {"2147483647", 0, 2147483647},
    {"4294967296", 0, 600},
    {"0", 0, 0},
    {"-0", 0, 0},
    {"+9", 0, 9},
    {"\t\n\v\f\r 12", 0, 12},
    {"5 ", 0, 5},
    {"", 0, 600},
    {" ", 0, 600},
    {"- 5", 0, 600},
    {"+", 0, 600},
    {"--5", 0, 600},
    {"0x10", 0, 0},
    {"007", 0, 7},
    {"\xa0" "7", 0, 600},  // no-break space is no white space here
    {"12\0" "34", 5, 12},  // counted text: the NUL ends the digits
};

TEST(FailoverRetryWait, ParsesTheSetting) {
  for (const WaitCase& c : kWaitCases) {
    size_t length = c.length != 0 ? c.length : std::strlen(c.text);
    EXPECT_EQ(qx_uf_parseFailoverRetryWait(c.text, length), c.wait) << "'" << c.text << "'";
  }
  EXPECT_EQ(qx_uf_parseFailoverRetryWait(nullptr, 5), 600u);
  // With a length of 1 the 5 is out of reach, so the result is 4 and not 45.
  EXPECT_EQ(qx_uf_parseFailoverRetryWait("45", 1), 4u) << "only the given bytes are read";
}

// Sets the variable for its life and removes it afterwards.
class ScopedRetryWaitVariable {
 public:
  explicit ScopedRetryWaitVariable(const char* value) {
    setenv("QXUFE_DUAL_STACK_FAILOVER_RETRY_WAIT", value, 1);
  }
  // Running at the end of each loop pass, this keeps one case's text from reaching the next.
  ~ScopedRetryWaitVariable() { unsetenv("QXUFE_DUAL_STACK_FAILOVER_RETRY_WAIT"); }
};

TEST(FailoverRetryWait, ReadsTheEnvironment) {
  // A value inherited from the shell would hide the default, so it is removed first.
  unsetenv("QXUFE_DUAL_STACK_FAILOVER_RETRY_WAIT");
  EXPECT_EQ(qx_uf_getFailoverRetryWait(), 600u);
  for (const WaitCase& c : kWaitCases) {
    if (c.length != 0) continue;  // the environment holds terminated texts only
    ScopedRetryWaitVariable variable(c.text);
    EXPECT_EQ(qx_uf_getFailoverRetryWait(), c.wait) << "'" << c.text << "'";
  }
  EXPECT_EQ(std::getenv("QXUFE_DUAL_STACK_FAILOVER_RETRY_WAIT"), nullptr);
}

}  // namespace
