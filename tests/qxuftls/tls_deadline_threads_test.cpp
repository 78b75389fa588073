// TLS steps bounded as a whole: a peer on its own thread (tests'
// OpenSSL server over memory buffers) drips its handshake or its answer
// a byte or a record at a time, each well within the time-out, for far
// longer than it. The handshake, a receive and a fetch over TLS must end
// with -727 once the time-out has passed; a time-out of 0 allows no wait.
// Time is checked only as a generous upper bound, on the monotonic clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qxufhttp/http_test_util.h"
#include "tls_drip_peer.h"
#include "tls_test_util.h"

namespace {

using qxuf_test::DrippingTlsPeer;
using qxuf_test::elapsedMs;
using qxuf_test::OwnedContainer;
using qxuf_test::OwnedContext;
using qxuf_test::TestPki;
using qxuf_test::timeOutBoundMs;
using qxuf_test::TlsConnection;

const std::string kAnswer = qxuf_test::okResponse("hello");

class TlsDeadline : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestPki::get().ok()) << TestPki::get().failure();
    ASSERT_EQ(qxuf_test::trustFile(container_.get(), TestPki::get().caFile()), 1);
  }

  // A peer with the "good" certificate.
  static std::unique_ptr<DrippingTlsPeer> peer(DrippingTlsPeer::Mode mode, int intervalMs = 100) {
    return std::make_unique<DrippingTlsPeer>(mode, TestPki::get().certFile("good"), TestPki::get().keyFile("good"),
                                             kAnswer, intervalMs);
  }

  OwnedContainer container_;
};

TEST_F(TlsDeadline, HandshakeWithADrippingPeerEndsAtItsTimeOut) {
  auto server = peer(DrippingTlsPeer::kDripHandshake);
  ASSERT_TRUE(server->ok());
  OwnedContext context(container_.get());
  constexpr int32_t kTimeout = 1;
  TlsConnection connection(context.get(), "127.0.0.1", server->port(), "localhost", kTimeout);
  ASSERT_EQ(connection.bound(), 1);
  int32_t result = 0;
  const int64_t took = elapsedMs([&] { result = connection.handshake(); });
  EXPECT_EQ(result, QX_UF_NET_ERR_TIMEOUT);
  EXPECT_LT(took, timeOutBoundMs(kTimeout));
  connection.close();
  EXPECT_EQ(server->finish(), "");
}

TEST_F(TlsDeadline, ReceiveOfADrippedRecordEndsAtItsTimeOut) {
  auto server = peer(DrippingTlsPeer::kDripAnswerBytes);
  ASSERT_TRUE(server->ok());
  OwnedContext context(container_.get());
  constexpr int32_t kTimeout = 1;
  TlsConnection connection(context.get(), "127.0.0.1", server->port(), "localhost", kTimeout);
  ASSERT_EQ(connection.handshake(), 1);
  ASSERT_TRUE(connection.sendAll("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  char buffer[4096];
  int32_t result = 0;
  const int64_t took = elapsedMs([&] { result = qx_uf_TLSRecv(context.get(), buffer, sizeof buffer); });
  EXPECT_EQ(result, QX_UF_NET_ERR_TIMEOUT);
  EXPECT_LT(took, timeOutBoundMs(kTimeout));
  connection.close();
  EXPECT_EQ(server->finish(), "");
}

// Records that each come within the time-out: every TLS receive returns in
// time, and the fetch's deadline, which reaches the TLS layer, ends it.
TEST_F(TlsDeadline, FetchOverTlsEndsAtItsTimeOut) {
  auto server = peer(DrippingTlsPeer::kDripAnswerRecords, 300);
  ASSERT_TRUE(server->ok());
  constexpr int32_t kTimeout = 1;
  HTTP_PARAMETER_INFO params = qxuf_test::httpParams(1, 1, kTimeout);
  params.u32ConnectionKind = QX_UF_HTTP_KIND_HTTPS;
  params.pTLSContainer = container_.get();
  const QX_UF_HOST_INFO target = qxuf_test::namedHost("127.0.0.1", "localhost", server->port());
  qxuf_test::OwnedHttp handle(1, kTimeout);
  qxuf_test::Fetched got;
  const int64_t took = elapsedMs([&] { got = qxuf_test::fetch(handle.get(), target, params); });
  EXPECT_EQ(got.result, QX_UF_NET_ERR_TIMEOUT);
  EXPECT_LT(took, timeOutBoundMs(kTimeout));
  EXPECT_FALSE(handle.open());
  EXPECT_EQ(server->finish(), "");
}

// A time-out of 0 allows no wait, as on a plain socket: a peer that never
// answers (it closes after four seconds) ends the handshake at once.
TEST_F(TlsDeadline, TimeOutOfZeroAllowsNoWait) {
  qxuf_test::ScriptedTcpPeer silent("127.0.0.1", {{qxuf_test::PeerStep::kDrain, ""}}, 4000);
  ASSERT_TRUE(silent.ok());
  OwnedContext context(container_.get());
  TlsConnection connection(context.get(), "127.0.0.1", silent.port(), "localhost", 0);
  ASSERT_EQ(connection.bound(), 1);
  int32_t result = 0;
  const int64_t took = elapsedMs([&] { result = connection.handshake(); });
  EXPECT_EQ(result, QX_UF_NET_ERR_TIMEOUT);
  EXPECT_LT(took, 2000);
  connection.close();
  EXPECT_TRUE(silent.finished());
}

}  // namespace
