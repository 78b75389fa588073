// Plain sends and receives against a loopback peer driven by the test:
// data both ways, time-outs, orderly close, reset, and sends to a peer
// that has gone away (no SIGPIPE), in blocking and waited modes. A receive
// that waits for a peer on another thread is in socket_io_threads_test.cpp.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "qxufhttp/qxuf_socket.h"
#include "socket_test_util.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::Connected;
using qxuf_test::OwnedSocket;
using Clock = std::chrono::steady_clock;

// Sends and receives over a real loopback connection whose far end the test holds, and checks the
// returned count or error together with the logged text. Most cases run with a transmit time-out
// of -1 and again with a positive one, so that both ways of waiting are covered. Where the peer
// closes or resets, the test first polls until the handle's socket has seen it, since the result
// would otherwise depend on timing.
int32_t sendText(QX_UF_SOCKET_HANDLE* handle, const std::string& text) {
  return handle->fnSend(handle, text.data(), static_cast<uint32_t>(text.size()));
}

TEST(SocketIo, BytesTravelBothWays) {
  for (int32_t timeout : {-1, 5}) {
    Connected link(timeout);
    ASSERT_EQ(sendText(link.handle(), "hello"), 5);
    EXPECT_EQ(qxuf_test::readBytes(link.peer(), 5), "hello");
    ASSERT_EQ(send(link.peer(), "world!", 6, MSG_NOSIGNAL), 6);
    char buffer[16] = {};
    // Room for 4 of the 6 bytes: the first receive returns "worl" and the rest stays queued. The
    // second has room for 16 but returns the 2 bytes that are there instead of waiting for more.
    EXPECT_EQ(link.handle()->fnRecv(link.handle(), buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "worl");
    EXPECT_EQ(link.handle()->fnRecv(link.handle(), buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "d!");
  }
}

TEST(SocketIo, ReceiveTimesOutWithoutData) {
  for (int32_t timeout : {1, 0}) {
    Connected link(timeout);
    char buffer[8];
    LogCapture log;
    auto start = Clock::now();
    EXPECT_EQ(qx_uf_recvData(link.handle(), buffer, sizeof buffer), QX_UF_NET_ERR_TIMEOUT);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // For a time-out of 1 the wait must take between 980 and 3000 ms. For 0 the lower bound is
    // -20, which always holds, so only the 2000 ms ceiling counts.
    EXPECT_GE(elapsed, timeout * 1000 - 20);
    EXPECT_LE(elapsed, timeout * 1000 + 2000);
    EXPECT_TRUE(log.contains("Recv data timeout at socket "));
    EXPECT_TRUE(log.has("Cannot receive data from socket! Err: -727"));
  }
}

TEST(SocketIo, ReceiveAfterThePeerClosedIsClosed) {
  // An orderly close sends a FIN, while closing with a zero linger time sends a RST. Both give the
  // same error code and differ only in the logged text.
  for (bool reset : {false, true}) {
    for (int32_t timeout : {-1, 5}) {
      Connected link(timeout);
      link.closePeer(reset);
      ASSERT_TRUE(link.handleSees(POLLIN | POLLHUP | POLLERR));
      char buffer[8];
      LogCapture log;
      EXPECT_EQ(qx_uf_recvData(link.handle(), buffer, sizeof buffer), QX_UF_NET_ERR_CLOSED)
          << "reset " << reset << " timeout " << timeout;
      EXPECT_TRUE(log.contains(reset ? "Connection reset by socket " : "Connection disconnected."));
      // A lost peer gets its own message and not the general failure line that a time-out logs.
      EXPECT_FALSE(log.contains("Cannot receive data from socket!"));
    }
  }
}

TEST(SocketIo, SendToAPeerThatHasGoneIsClosedAndRaisesNoSignal) {
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  ASSERT_EQ(current.sa_handler, SIG_DFL) << "SIGPIPE must be fatal here, or the test proves nothing";
  for (bool reset : {false, true}) {
    for (int32_t timeout : {-1, 5}) {
      Connected link(timeout);
      link.closePeer(reset);
      if (!reset) {
        // After an orderly close the first send still leaves; the peer's
        // answer to it is a reset.
        ASSERT_TRUE(link.handleSees(POLLIN));
        EXPECT_EQ(sendText(link.handle(), "x"), 1);
      }
      // The reset must have arrived before the next send; until then the kernel would still accept
      // the data and report success.
      ASSERT_TRUE(link.handleSees(POLLERR | POLLHUP));
      LogCapture log;
      EXPECT_EQ(sendText(link.handle(), "after reset"), QX_UF_NET_ERR_CLOSED) << reset << " " << timeout;
      // Either wording is accepted because Linux reports a reset as a broken pipe when the peer's
      // FIN came first, and as a connection reset otherwise.
      EXPECT_TRUE(log.contains("Connection reset by socket ") || log.contains("Connection disconnected."));
      // Once the reset is reported every further send meets a broken pipe.
      log.clear();
      EXPECT_EQ(sendText(link.handle(), "after the pipe broke"), QX_UF_NET_ERR_CLOSED);
      EXPECT_TRUE(log.contains("Fail to send data at socket ")) << reset << " " << timeout;
      EXPECT_TRUE(log.contains("! Connection disconnected.")) << reset << " " << timeout;
      EXPECT_TRUE(log.has("Cannot send data from socket! Err: -725"));
    }
  }
}

TEST(SocketIo, SendTimesOutWhenThePeerStopsReading) {
  Connected link(1);
  // Small buffers at both ends fill after little data, so the sender soon has to wait for a peer
  // that never reads.
  int small = 4096;
  setsockopt(link.handle()->hSocket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(link.peer(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string chunk(65536, 'z');
  int32_t result = 1;
  int sends = 0;
  LogCapture log;
  // Any positive count keeps the loop going, so a partial send is no failure. The limit of 10000
  // ends the test even if the buffers never fill, and the count includes the send that failed.
  for (; sends < 10000 && result > 0; ++sends) result = sendText(link.handle(), chunk);
  EXPECT_EQ(result, QX_UF_NET_ERR_TIMEOUT) << "after " << sends << " sends";
  EXPECT_TRUE(log.contains("Send data timeout at socket "));
}

TEST(SocketIo, RefusesMissingArguments) {
  char buffer[4];
  // The link is really connected, so a null argument is the only reason left for the refusals.
  Connected link(5);
  EXPECT_EQ(qx_uf_sendData(nullptr, "x", 1), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_sendData(link.handle(), nullptr, 1), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_recvData(nullptr, buffer, 4), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_recvData(link.handle(), nullptr, 4), QX_UF_ERR_PARAM);
  // A closed handle's operations fail without touching any descriptor.
  qx_uf_closeConnection(link.handle());
  // The arguments are valid now and only the socket is gone, hence the I/O error instead of the
  // parameter error.
  EXPECT_EQ(qx_uf_sendData(link.handle(), "x", 1), QX_UF_NET_ERR_IO);
  EXPECT_EQ(qx_uf_recvData(link.handle(), buffer, 4), QX_UF_NET_ERR_IO);
}

}  // namespace
