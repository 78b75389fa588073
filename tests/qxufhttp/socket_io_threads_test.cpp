// Plain receives against a loopback peer that another thread drives: a
// receive waits for data that comes late.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <thread>

#include "qxufhttp/qxuf_socket.h"
#include "socket_test_util.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::Connected;

TEST(SocketIoThreads, ReceiveWaitsForDataThatComesLate) {
  Connected link(10);
  const pid_t receiver = qxuf_test::currentThreadId();
  const int peer = link.peer();
  bool blocked = false;
  std::thread writer([&] {
    blocked = qxuf_test::threadBlockedInPoll(receiver);
    send(peer, "late", 4, MSG_NOSIGNAL);
  });
  char buffer[8];
  LogCapture log;
  int32_t result = link.handle()->fnRecv(link.handle(), buffer, sizeof buffer);
  writer.join();
  ASSERT_TRUE(blocked);
  EXPECT_EQ(result, 4);
  EXPECT_EQ(std::string(buffer, 4), "late");
  EXPECT_TRUE(log.has("RECV_B, begin to receive data"));
}

}  // namespace
