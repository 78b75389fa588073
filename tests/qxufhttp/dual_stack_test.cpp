// Dual-stack failover: which family is tried and what the failover status
// becomes, as a table over listeners on 127.0.0.1:P and [::1]:P with the
// fake name service answering the test names. A status shared by connections
// on several threads is in dual_stack_threads_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "dual_stack_fixture.h"
#include "qxufhttp/qxuf_socket.h"
#include "socket_test_util.h"
#include "support/log_capture.h"

namespace {

using dual_stack_test::DualStack;
using dual_stack_test::kRetryWait;
using qxuf_test::calendarNow;
using qxuf_test::OwnedSocket;

enum class Before { kNoStatus, kEnabled, kDisabled, kExpired };
enum class After { kEnabled, kDisabledNow, kUnchanged };

struct Row {
  uint32_t option;
  const char* name;
  bool ipv4Up;
  bool ipv6Up;
  Before before;
  int32_t result;
  const char* peer;  // "" when not connected
  After after;
};

// both.test lists IPv4 first, both6.test IPv6 first.
const Row kRows[] = {
    // Favoured family enabled and up.
    {3, "both.test", true, true, Before::kEnabled, 1, "127.0.0.1", After::kEnabled},
    {4, "both.test", true, true, Before::kEnabled, 1, "::1", After::kEnabled},
    {3, "both6.test", true, true, Before::kEnabled, 1, "127.0.0.1", After::kEnabled},
    // Favoured family fails: the other one is tried and the favoured one disabled.
    {4, "both.test", true, false, Before::kEnabled, 1, "127.0.0.1", After::kDisabledNow},
    {3, "both.test", false, true, Before::kEnabled, 1, "::1", After::kDisabledNow},
    // While disabled only the failover family is tried; a success leaves the status.
    {4, "both.test", true, true, Before::kDisabled, 1, "127.0.0.1", After::kUnchanged},
    // ... and its failure enables the favoured family again.
    {4, "both.test", false, true, Before::kDisabled, -724, "", After::kEnabled},
    // An expired disable is no disable; success of the favoured family enables it.
    {4, "both.test", true, true, Before::kExpired, 1, "::1", After::kEnabled},
    // Both fail: the favoured failure disables, the failover failure enables.
    {4, "both.test", false, false, Before::kEnabled, -724, "", After::kEnabled},
    // Only a failover-family address: it is tried, the status stays.
    {3, "v6only.test", false, true, Before::kEnabled, 1, "::1", After::kUnchanged},
    {4, "v4only.test", true, false, Before::kDisabled, 1, "127.0.0.1", After::kUnchanged},
    // Only a favoured-family address: tried whatever the status says.
    {4, "v6only.test", true, true, Before::kDisabled, 1, "::1", After::kEnabled},
    {4, "v6only.test", true, false, Before::kEnabled, -724, "", After::kDisabledNow},
    // Without a status both families are still tried in order.
    {4, "both.test", true, true, Before::kNoStatus, 1, "::1", After::kEnabled},
    {4, "both.test", true, false, Before::kNoStatus, 1, "127.0.0.1", After::kEnabled},
    // Numeric hosts take the same road.
    {4, "127.0.0.1", true, true, Before::kDisabled, 1, "127.0.0.1", After::kUnchanged},
};

std::string describe(const Row& row) {
  return "option " + std::to_string(row.option) + " " + row.name + (row.ipv4Up ? " v4 up" : " v4 down") +
         (row.ipv6Up ? " v6 up" : " v6 down") + " before " + std::to_string(static_cast<int>(row.before));
}

TEST_F(DualStack, DecisionTable) {
  for (const Row& row : kRows) {
    const std::string port = prepare(row.ipv4Up, row.ipv6Up);
    ASSERT_NE(port, "");
    QX_UF_DUAL_STACK_FAILOVER_STATUS* status = status_;
    const uint32_t now = calendarNow();
    uint32_t initial = 0;
    if (row.before == Before::kDisabled) initial = now + 1000;
    if (row.before == Before::kExpired) initial = now - 1;
    status->u32DisabledUntil.store(initial);

    OwnedSocket handle(5, 5, row.option);
    const uint32_t start = calendarNow();
    int32_t result = qx_uf_establishConnectionEx(handle.get(), row.name, port.c_str(),
                                                 row.before == Before::kNoStatus ? nullptr : status);
    const uint32_t end = calendarNow();
    EXPECT_EQ(result, row.result) << describe(row);
    EXPECT_STREQ(handle->szPeerAddress, row.peer) << describe(row);
    EXPECT_EQ(handle->hSocket != PLAT_INVALID_SOCKET, result == 1) << describe(row);
    // A disabled favoured family is not even tried: its listener saw nothing.
    if (row.before == Before::kDisabled && std::string(row.name) == "both.test") {
      EXPECT_EQ((row.option == 4 ? v6_ : v4_)->accept(0), -1) << describe(row);
    }
    const uint32_t disabledUntil = status->u32DisabledUntil.load();
    if (row.before == Before::kNoStatus) {
      EXPECT_EQ(disabledUntil, 0u) << describe(row);
    } else if (row.after == After::kEnabled) {
      EXPECT_EQ(disabledUntil, 0u) << describe(row);
    } else if (row.after == After::kUnchanged) {
      EXPECT_EQ(disabledUntil, initial) << describe(row);
    } else {
      EXPECT_GE(disabledUntil, start + kRetryWait) << describe(row);
      EXPECT_LE(disabledUntil, end + kRetryWait) << describe(row);
    }
    EXPECT_EQ(status->u32RetryWait.load(), kRetryWait);
  }
}

TEST_F(DualStack, FailoverStatusWaitsOutItsRetryWait) {
  const std::string portText = prepare(true, false);
  ASSERT_NE(portText, "");
  QX_UF_DUAL_STACK_FAILOVER_STATUS* status = status_;
  OwnedSocket handle(5, 5, QX_UF_SOCKET_FAMILY_DUAL_IPV6);

  LogCapture log;
  ASSERT_EQ(qx_uf_establishConnectionEx(handle.get(), "both.test", portText.c_str(), status), 1);
  const uint32_t until = status->u32DisabledUntil.load();
  ASSERT_NE(until, 0u);
  EXPECT_TRUE(log.has("Favored socket family is disabled until " + std::to_string(until)));
  EXPECT_TRUE(log.contains("with favored socket family. Try to close socket socket "));
  qx_uf_closeConnection(handle.get());

  // Within the wait the favoured family is left alone.
  log.clear();
  ASSERT_EQ(qx_uf_establishConnectionEx(handle.get(), "both.test", portText.c_str(), status), 1);
  EXPECT_FALSE(log.contains("favored socket family, family="));
  EXPECT_TRUE(log.contains("Open a socket (") && log.contains("with failover socket family"));
  EXPECT_EQ(status->u32DisabledUntil.load(), until);
  qx_uf_closeConnection(handle.get());

  // A disable that ends in the next second still holds.
  status->u32DisabledUntil.store(calendarNow() + 1);
  log.clear();
  ASSERT_EQ(qx_uf_establishConnectionEx(handle.get(), "both.test", portText.c_str(), status), 1);
  EXPECT_STREQ(handle->szPeerAddress, "127.0.0.1");
  EXPECT_FALSE(log.contains("favored socket family, family="));
  qx_uf_closeConnection(handle.get());

  // Once the wait is over the favoured family is tried again (and fails again).
  status->u32DisabledUntil.store(calendarNow() - 1);
  log.clear();
  ASSERT_EQ(qx_uf_establishConnectionEx(handle.get(), "both.test", portText.c_str(), status), 1);
  EXPECT_TRUE(log.contains("with favored socket family"));
  EXPECT_GT(status->u32DisabledUntil.load(), calendarNow());

  // Resetting enables it at once.
  EXPECT_EQ(qx_uf_resetSocketDualStackFailoverStatus(status), 1);
  EXPECT_EQ(status->u32DisabledUntil.load(), 0u);
}

TEST_F(DualStack, DisabledUntilSaturatesInsteadOfWrapping) {
  const std::string port = prepare(true, false, UINT32_MAX);
  ASSERT_NE(port, "");
  OwnedSocket handle(5, 5, QX_UF_SOCKET_FAMILY_DUAL_IPV6);
  ASSERT_EQ(qx_uf_establishConnectionEx(handle.get(), "both.test", port.c_str(), status_), 1);
  EXPECT_EQ(status_->u32DisabledUntil.load(), UINT32_MAX);
}

}  // namespace
