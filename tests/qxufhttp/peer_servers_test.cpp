// The test peers of the network tests: each Debian server starts on
// loopback, does its job for a client written here, and stops. The
// in-process scripted peers are in peer_servers_threads_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/net_peers.h"
#include "support/test_servers.h"

namespace {

using qxuf_test::connectTcp;
using qxuf_test::exchangeOn;
using qxuf_test::PeerStep;
using qxuf_test::readBytes;
using qxuf_test::tcpExchange;

// Each test starts a server, sends it requests spelled out byte by byte and looks for known bytes
// in the answer. In the proxy tests nginx is the target behind the proxy, so finding this greeting
// shows that the request went through and the page came back. A server has to be started before
// its port is asked for, and a failed start ends the test. At the end the server is stopped and
// its port tried again, to show that nothing answers there any more.
const char kHello[] = "hello from nginx\n";

// SOCKS wants the port high byte first: 8080 is 0x1F90 and gives the bytes 1F 90.
std::string portBytes(uint16_t port) {
  return std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

// "Connection: close" makes the server end the connection after its answer, so the reader can take
// the end of the stream as the end of the answer. `target` is a path for a server and a full URL
// for a forwarding proxy.
std::string getRequest(const std::string& target, uint16_t port) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n\r\n";
}

// Expects the server's port to refuse connections once it has stopped.
void expectStopped(qxuf_test::ServerProcess& server, uint16_t port) {
  // `port` is a copy taken before the stop, so the check does not depend on what the stopped
  // server object reports.
  EXPECT_TRUE(server.stop()) << server.describe();
  EXPECT_FALSE(server.running());
  int fd = connectTcp("127.0.0.1", port, 2000);
  EXPECT_LT(fd, 0) << "port " << port << " still accepts after the stop";
  // A descriptor exists only when the check above has failed; it is closed so that it does not
  // outlive the test.
  if (fd >= 0) close(fd);
}

TEST(PeerServers, NginxServesHttpAndHttps) {
  qxuf_test::TestCertificateAuthority ca;
  ASSERT_TRUE(ca.ok()) << ca.failure();
  // The certificate must be issued before nginx starts, because its files are handed to start().
  ASSERT_TRUE(ca.issue("localhost")) << ca.failure();
  qxuf_test::NginxServer nginx;
  ASSERT_NE(nginx.start("", ca.certFile("localhost"), ca.keyFile("localhost")), 0) << nginx.failure();

  std::string answer = tcpExchange("127.0.0.1", nginx.port(), getRequest("/", nginx.port()));
  // rfind with position 0 can match only at the start, so this tests the prefix without searching
  // the whole answer.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find(kHello), std::string::npos) << answer;

  // The connection goes to the address, while the certificate is checked against the name given
  // separately. That is why one for "localhost" fits 127.0.0.1.
  answer = qxuf_test::tlsExchange("127.0.0.1", nginx.tlsPort(), "localhost", ca.caFile(),
                                  getRequest("/", nginx.tlsPort()));
  EXPECT_NE(answer.find(kHello), std::string::npos) << answer;
  // Verification is on: a name the certificate does not carry is refused.
  answer = qxuf_test::tlsExchange("127.0.0.1", nginx.tlsPort(), "other.test", ca.caFile(),
                                  getRequest("/", nginx.tlsPort()));
  // tlsExchange reports a failure as text in place of the answer, so the refusal is recognized by
  // its prefix.
  EXPECT_EQ(answer.rfind("TLS error: handshake", 0), 0u) << answer;

  expectStopped(nginx, nginx.port());
}

TEST(PeerServers, SquidForwardsAndTunnels) {
  qxuf_test::NginxServer nginx;
  ASSERT_NE(nginx.start(), 0) << nginx.failure();
  qxuf_test::SquidServer squid;
  ASSERT_NE(squid.start(), 0) << squid.failure();
  const std::string target = "127.0.0.1:" + std::to_string(nginx.port());

  // A forwarding proxy learns the target from the request line, hence the full URL in place of a
  // path.
  std::string answer =
      tcpExchange("127.0.0.1", squid.port(), getRequest("http://" + target + "/", nginx.port()));
  EXPECT_NE(answer.find(kHello), std::string::npos) << answer << squid.describe();

  int fd = connectTcp("127.0.0.1", squid.port());
  ASSERT_GE(fd, 0);
  // The tunnel stays open after the reply to CONNECT, so reading has to stop at the empty line and
  // not wait for the end of the stream.
  answer = exchangeOn(fd, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n", 10000,
                      "\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer << squid.describe();
  // The same descriptor now leads to nginx, so this is an ordinary request with a path.
  answer = exchangeOn(fd, getRequest("/", nginx.port()));
  EXPECT_NE(answer.find(kHello), std::string::npos) << answer;
  close(fd);

  expectStopped(squid, squid.port());
}

// One SOCKS message and the start of the reply it must get (`replyLength` bytes in all).
struct SocksStep {
  // Requests and replies hold NUL bytes, so the literals in the step lists are built with explicit
  // lengths.
  std::string request;
  // Exactly this many bytes are read. The rest of a reply behind `replyStart`, such as the bound
  // address, may have any value.
  size_t replyLength;
  std::string replyStart;
};

// Talks `steps` with the proxy at `proxyPort`, then sends a GET for "/"
// through the tunnel to nginx at `targetPort`. Returns the answer, or what
// went wrong.
std::string getThroughSocks(uint16_t proxyPort, const std::vector<SocksStep>& steps, uint16_t targetPort) {
  int fd = connectTcp("127.0.0.1", proxyPort);
  if (fd < 0) return "no connection to the proxy";
  std::string answer;
  for (const SocksStep& step : steps) {
    // MSG_NOSIGNAL turns a connection closed by the proxy into an error result; otherwise SIGPIPE
    // would end the test process. A partial send counts as a failure too.
    if (send(fd, step.request.data(), step.request.size(), MSG_NOSIGNAL) != ssize_t(step.request.size())) {
      answer = "send failed";
      break;
    }
    // Reading more than the reply could swallow bytes of the tunnel, and reading less would leave
    // some in front of the next reply.
    std::string reply = readBytes(fd, step.replyLength);
    if (reply.size() != step.replyLength || reply.compare(0, step.replyStart.size(), step.replyStart) != 0) {
      answer = "unexpected reply of " + std::to_string(reply.size()) + " bytes";
      break;
    }
  }
  // An empty `answer` means that every step passed. The failure texts do not contain the greeting,
  // so callers need only look for that.
  if (answer.empty()) answer = exchangeOn(fd, getRequest("/", targetPort));
  close(fd);
  return answer;
}

std::string socks5Connect(uint16_t port) {
  return std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + portBytes(port);
}

TEST(PeerServers, MicrosocksTunnelsAfterPasswordAuthentication) {
  qxuf_test::NginxServer nginx;
  ASSERT_NE(nginx.start(), 0) << nginx.failure();
  qxuf_test::MicrosocksServer socks;
  ASSERT_NE(socks.start("tester", "secret"), 0) << socks.failure();
  // The greeting offers only method 2, user name and password. The login is a version byte and two
  // texts, each behind its length: 1 + 1 + 6 + 1 + 6 = 15 bytes. Then comes the connect request,
  // whose reply is 10 bytes long for an IPv4 address.
  std::string answer = getThroughSocks(socks.port(),
                                       {{std::string("\x05\x01\x02", 3), 2, std::string("\x05\x02", 2)},
                                        {std::string("\x01\x06tester\x06secret", 15), 2, std::string("\x01\x00", 2)},
                                        {socks5Connect(nginx.port()), 10, std::string("\x05\x00", 2)}},
                                       nginx.port());
  EXPECT_NE(answer.find(kHello), std::string::npos) << answer;
  // A wrong password is refused.
  answer = getThroughSocks(socks.port(),
                           {{std::string("\x05\x01\x02", 3), 2, std::string("\x05\x02", 2)},
                            {std::string("\x01\x06tester\x05wrong", 14), 2, std::string("\x01\x00", 2)}},
                           nginx.port());
  // The second step still asks for the success reply, so a refusal ends the talk before any GET is
  // sent, and the greeting must be missing.
  EXPECT_EQ(answer.find(kHello), std::string::npos) << answer;
  expectStopped(socks, socks.port());
}

TEST(PeerServers, DanteTunnelsOverSocks4AndSocks5) {
  qxuf_test::NginxServer nginx;
  ASSERT_NE(nginx.start(), 0) << nginx.failure();
  qxuf_test::DanteServer dante;
  ASSERT_NE(dante.start(), 0) << dante.failure();
  // SOCKS4 puts the port before the address, the reverse of SOCKS5. The last zero ends an empty
  // user id.
  const std::string socks4 =
      std::string("\x04\x01", 2) + portBytes(nginx.port()) + std::string("\x7f\x00\x00\x01\x00", 5);
  // The SOCKS4 reply is 8 bytes and starts with a zero, then 5A for a granted request.
  std::string answer = getThroughSocks(dante.port(), {{socks4, 8, std::string("\x00\x5a", 2)}}, nginx.port());
  EXPECT_NE(answer.find(kHello), std::string::npos) << answer << dante.describe();
  // This greeting offers method 0, no authentication, so the connect request follows at once.
  answer = getThroughSocks(dante.port(),
                           {{std::string("\x05\x01\x00", 3), 2, std::string("\x05\x00", 2)},
                            {socks5Connect(nginx.port()), 10, std::string("\x05\x00", 2)}},
                           nginx.port());
  EXPECT_NE(answer.find(kHello), std::string::npos) << answer << dante.describe();
  expectStopped(dante, dante.port());
}

// A DNS query for `name`, type A, class IN, id 0x1234, recursion desired.
std::string dnsQuery(const std::string& name) {
  std::string query("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  size_t start = 0;
  // Each label goes behind its length. "peer.test" gives 4 "peer" with start 5, then 4 "test" with
  // start 10, which is past the size 9 and ends the loop.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    query += static_cast<char>(dot - start);
    query += name.substr(start, dot - start);
    start = dot + 1;
  }
  // The zero length of the root ends the name; type 1 and class 1 follow, two bytes each.
  return query + std::string("\x00\x00\x01\x00\x01", 5);
}

TEST(PeerServers, DnsmasqAnswersOnlyFromItsOptions) {
  qxuf_test::DnsmasqServer dns;
  ASSERT_NE(dns.start({"--host-record=peer.test,127.0.0.5"}), 0) << dns.failure();

  std::string answer = qxuf_test::udpExchange("127.0.0.1", dns.port(), dnsQuery("peer.test"));
  // The checks below read the 12-byte header and the last 4 bytes, so a shorter answer must end
  // the test.
  ASSERT_GE(answer.size(), 16u) << dns.describe();
  EXPECT_EQ(answer.substr(0, 2), "\x12\x34");
  EXPECT_EQ(answer[3] & 0x0F, 0) << "rcode";
  EXPECT_EQ(answer.substr(6, 2), std::string("\x00\x01", 2)) << "one answer";
  // The data of the single A record, its IPv4 address, ends the message.
  EXPECT_EQ(answer.substr(answer.size() - 4), std::string("\x7f\x00\x00\x05", 4));

  // A name it does not know is not forwarded anywhere: no answer record.
  answer = qxuf_test::udpExchange("127.0.0.1", dns.port(), dnsQuery("unknown.test"));
  ASSERT_GE(answer.size(), 12u);
  // Bytes 6 and 7 count the answer records; the reply code is left open here.
  EXPECT_EQ(answer.substr(6, 2), std::string("\x00\x00", 2));

  EXPECT_TRUE(dns.stop()) << dns.describe();
  // UDP has no connection that could be refused, so a stopped server shows as silence: an empty
  // answer within a short wait.
  EXPECT_EQ(qxuf_test::udpExchange("127.0.0.1", dns.port(), dnsQuery("peer.test"), 500), "");
}

TEST(PeerServers, OpensslServerSpeaksTls) {
  qxuf_test::TestCertificateAuthority ca;
  ASSERT_TRUE(ca.ok()) << ca.failure();
  ASSERT_TRUE(ca.issue("localhost")) << ca.failure();
  // One certificate serves both loopback addresses, since the name checked is "localhost" each
  // time. Every round has a server of its own.
  for (const char* host : {"127.0.0.1", "::1"}) {
    qxuf_test::OpensslTlsServer server;
    ASSERT_NE(server.start(ca.certFile("localhost"), ca.keyFile("localhost"), {"-www"}, host), 0)
        << server.failure();
    std::string answer = qxuf_test::tlsExchange(host, server.port(), "localhost", ca.caFile(),
                                                "GET / HTTP/1.0\r\n\r\n");
    // With -www the server answers with a status page, and its status line has "ok" in lower case.
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 ok", 0), 0u) << answer << server.describe();
    EXPECT_TRUE(server.stop()) << server.describe();
    EXPECT_LT(connectTcp(host, server.port(), 2000), 0);
  }
}

}  // namespace
