// The in-process scripted peers of the network tests, each on a thread of its
// own: they play their scripts byte for byte and report a mismatch.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/net_peers.h"

namespace {

using qxuf_test::connectTcp;
using qxuf_test::exchangeOn;
using qxuf_test::PeerStep;

TEST(ScriptedPeerThreads, TcpPeerPlaysItsScriptByteForByte) {
  qxuf_test::ScriptedTcpPeer peer("127.0.0.1", {{PeerStep::kReceive, "ping\n"},
                                                {PeerStep::kSend, std::string("po\0ng", 5)},
                                                {PeerStep::kDrain, ""}});
  ASSERT_TRUE(peer.ok());
  int fd = connectTcp("127.0.0.1", peer.port());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchangeOn(fd, "ping\n", 10000, std::string("po\0ng", 5)), std::string("po\0ng", 5));
  send(fd, "tail", 4, MSG_NOSIGNAL);
  close(fd);
  ASSERT_TRUE(peer.finished());
  EXPECT_EQ(peer.failure(), "");
  EXPECT_EQ(peer.received(), "ping\ntail");
}

TEST(ScriptedPeerThreads, TcpPeerReportsAMismatch) {
  qxuf_test::ScriptedTcpPeer peer("::1", {{PeerStep::kReceive, "ping"}, {PeerStep::kClose, ""}});
  ASSERT_TRUE(peer.ok());
  int fd = connectTcp("::1", peer.port());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchangeOn(fd, "pong"), "");  // the peer closes after the step
  close(fd);
  ASSERT_TRUE(peer.finished());
  EXPECT_EQ(peer.failure(), "step 0 received 'pong'");
}

TEST(ScriptedPeerThreads, UdpPeerAnswersEachDatagram) {
  qxuf_test::ScriptedUdpPeer peer(
      "127.0.0.1", [](const std::string& request) { return std::vector<std::string>{"re:" + request}; }, 2);
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(qxuf_test::udpExchange("127.0.0.1", peer.port(), "one"), "re:one");
  EXPECT_EQ(qxuf_test::udpExchange("127.0.0.1", peer.port(), std::string("t\0o", 3)), std::string("re:t\0o", 6));
  ASSERT_TRUE(peer.finished());
  EXPECT_EQ(peer.requests(), (std::vector<std::string>{"one", std::string("t\0o", 3)}));
}

}  // namespace
