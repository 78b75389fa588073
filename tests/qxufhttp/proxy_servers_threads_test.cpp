// A proxy from a Debian package in front of a scripted peer on its own
// thread: microsocks takes a bracketed IPv6 target.
#include <gtest/gtest.h>

#include <string>

#include "proxy_test_util.h"
#include "support/test_servers.h"

namespace {

using qxuf_test::OwnedHttp;
using qxuf_test::proxyWithUser;
using qxuf_test::sendRequest;

// Asks a scripted peer on ::1 for a page through a locally started microsocks SOCKS5 server, then
// checks both ends: the body the caller got and the Host line the peer received. The peer comes
// first because its port goes into the target, and the connection is closed before the peer is
// asked whether its script has finished.
TEST(ProxyServerThreads, MicrosocksTakesABracketedIpv6TargetWithoutBrackets) {
  qxuf_test::ScriptedTcpPeer server("::1", qxuf_test::joined({qxuf_test::answer(qxuf_test::okResponse("six")),
                                                              {{qxuf_test::PeerStep::kDrain, ""}}}));
  ASSERT_TRUE(server.ok());
  qxuf_test::MicrosocksServer microsocks;
  ASSERT_NE(microsocks.start(), 0) << microsocks.failure();
  QX_UF_HOST_INFO target = qxuf_test::namedHost("[::1]", "[::1]", server.port());
  const QX_UF_PROXY_INFO proxy = proxyWithUser(QX_UF_PROXY_SOCKS5, "127.0.0.1", microsocks.port(), "", "");
  OwnedHttp handle;
  const qxuf_test::Sent sent = sendRequest(handle.get(), nullptr, target, &proxy);
  EXPECT_EQ(sent.result, QX_UF_OK) << microsocks.describe();
  EXPECT_EQ(sent.body, "six");
  qx_uf_closeHTTPConnection(handle.get());
  ASSERT_TRUE(server.finished());
  // The closing CR LF pins the whole port: without it, port 4000 would also match a line that ends
  // in 40001.
  EXPECT_NE(server.received().find("Host: [::1]:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
}

}  // namespace
