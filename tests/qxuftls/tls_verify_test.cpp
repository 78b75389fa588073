// Certificate verification against openssl s_server on loopback: the test
// authority trusted through option 4 (file and memory forms), each kind of
// bad certificate with its code, the default store, IP-literal hosts
// checked against the certificate's IP addresses without SNI, and a peer
// that presents no certificate at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "tls_test_util.h"

namespace {

using qxuf_test::OwnedContainer;
using qxuf_test::OwnedContext;
using qxuf_test::TestPki;
using qxuf_test::TlsConnection;

class TlsVerify : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestPki::get().ok()) << TestPki::get().failure(); }

  // Starts s_server -www with certificate `name` on `host`.
  uint16_t serve(const std::string& name, std::vector<std::string> extra = {}, const std::string& host = "127.0.0.1") {
    extra.push_back("-www");
    const uint16_t port = server_.start(TestPki::get().certFile(name), TestPki::get().keyFile(name), extra, host);
    EXPECT_NE(port, 0) << server_.failure();
    return port;
  }

  qxuf_test::OpensslTlsServer server_;
};

TEST_F(TlsVerify, TrustedAuthorityVerifiesAndDataFlowsBothWays) {
  // s_server -rev sends every line it reads back reversed.
  const uint16_t port = server_.start(TestPki::get().certFile("good"), TestPki::get().keyFile("good"), {"-rev"});
  ASSERT_NE(port, 0) << server_.failure();
  struct Form {
    const char* name;
    bool memory;
  } forms[] = {{"file", false}, {"memory", true}};
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    OwnedContainer container;
    const std::string ca = TestPki::get().caFile();
    ASSERT_EQ(form.memory ? qxuf_test::trustMemory(container.get(), qxuf_test::readText(ca))
                          : qxuf_test::trustFile(container.get(), ca),
              1);
    OwnedContext context(container.get());
    LogCapture log;
    TlsConnection connection(context.get(), "127.0.0.1", port, "localhost");
    ASSERT_EQ(connection.handshake(), 1) << server_.describe();
    EXPECT_EQ(qx_uf_getTLSVerifyResult(context.get()), 1);
    EXPECT_TRUE(log.contains("It is a new session. The SSL version is TLSv1.3"));
    ASSERT_TRUE(connection.sendAll("hello qxuf\n"));
    EXPECT_EQ(connection.receiveUntil("\n"), "fuxq olleh\n");
    // A line over several records (s_server reads lines of up to 16 KiB).
    ASSERT_TRUE(connection.sendAll(std::string(9000, 'a') + "b\n"));
    EXPECT_TRUE(connection.receiveUntil("\n") == "b" + std::string(9000, 'a') + "\n");
    EXPECT_EQ(connection.close(), 1);
  }
}

TEST_F(TlsVerify, BadCertificatesGiveTheirCodes) {
  struct Case {
    const char* certificate;
    const char* serverName;
    int32_t code;
    int verifyError;  // OpenSSL's verification result
  } cases[] = {
      {"expired", "localhost", -1110, 10},
      {"self", "localhost", -1118, 18},
      {"stranger", "localhost", -1120, 20},
      {"other", "localhost", -1162, 62},
      {"dnsonly", "127.0.0.1", -1100, 64},  // IP address mismatch
      // The name only in the subject's common name: no fallback to it (RFC 6125).
      {"cnonly", "localhost", -1162, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    const uint16_t port = serve(c.certificate);
    ASSERT_NE(port, 0);
    OwnedContainer container;
    ASSERT_EQ(qxuf_test::trustFile(container.get(), TestPki::get().caFile()), 1);
    OwnedContext context(container.get());
    LogCapture log;
    TlsConnection connection(context.get(), "127.0.0.1", port, c.serverName);
    EXPECT_EQ(connection.handshake(), c.code) << server_.describe();
    EXPECT_EQ(qx_uf_getTLSVerifyResult(context.get()), c.code);
    EXPECT_TRUE(log.contains("(" + std::to_string(c.verifyError) + ")")) << "no verify result logged";
    EXPECT_TRUE(log.contains("Verify failed: "));
    // The failure is fatal: the connection carries nothing afterwards.
    EXPECT_EQ(context->u8Error, 1);
    char byte = 0;
    EXPECT_EQ(qx_uf_TLSSend(context.get(), "x", 1), -726);
    EXPECT_EQ(qx_uf_TLSRecv(context.get(), &byte, 1), -726);
    server_.stop();
  }
}

TEST_F(TlsVerify, ChecksCanBeTurnedOff) {
  struct Case {
    const char* certificate;
    uint32_t verifyPeer;
    uint32_t verifyHost;
    int32_t code;
  } cases[] = {
      {"self", 0, 1, 1},          // the chain is not checked
      {"other", 1, 0, 1},         // the chain is, the name is not
      {"other", 1, 1, -1162},
      {"self", 1, 0, -1118},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " peer " + std::to_string(c.verifyPeer) + " host " +
                 std::to_string(c.verifyHost));
    const uint16_t port = serve(c.certificate);
    ASSERT_NE(port, 0);
    OwnedContainer container;
    ASSERT_EQ(qxuf_test::trustFile(container.get(), TestPki::get().caFile()), 1);
    ASSERT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_VERIFY_PEER, c.verifyPeer), 1);
    ASSERT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_VERIFY_HOST, c.verifyHost), 1);
    OwnedContext context(container.get());
    EXPECT_EQ(qxuf_test::wwwExchange(context.get(), "127.0.0.1", port, "localhost"), c.code) << server_.describe();
    server_.stop();
  }
}

// A fresh container trusts the system's roots only, and checks the peer
// from its first connection on.
TEST_F(TlsVerify, FreshContainerRefusesTheTestAuthority) {
  const uint16_t port = serve("good");
  ASSERT_NE(port, 0);
  OwnedContainer container;
  OwnedContext context(container.get());
  TlsConnection connection(context.get(), "127.0.0.1", port, "localhost");
  EXPECT_EQ(connection.handshake(), -1120);
  EXPECT_EQ(qx_uf_getTLSVerifyResult(context.get()), -1120);
}

// s_server with a second certificate for other.test answers any other
// server name with a fatal alert, and lets a ClientHello without one pass.
TEST_F(TlsVerify, IpLiteralsAreCheckedAsAddressesAndSentWithoutSni) {
  struct Case {
    const char* serverHost;
    const char* connectHost;
    const char* serverName;
    int32_t code;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", "127.0.0.1", 1},
      {"::1", "::1", "::1", 1},
      {"::1", "::1", "[::1]", 1},
      {"::1", "::1", "0:0:0:0:0:0:0:1", 1},
      {"127.0.0.1", "127.0.0.1", "localhost", -1020},  // a name is sent, and refused
  };
  const TestPki& pki = TestPki::get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverName);
    const uint16_t port = serve("good",
                                {"-servername", "other.test", "-cert2", pki.certFile("other"), "-key2",
                                 pki.keyFile("other"), "-servername_fatal"},
                                c.serverHost);
    ASSERT_NE(port, 0);
    OwnedContainer container;
    ASSERT_EQ(qxuf_test::trustFile(container.get(), pki.caFile()), 1);
    OwnedContext context(container.get());
    LogCapture log;
    EXPECT_EQ(qxuf_test::wwwExchange(context.get(), c.connectHost, port, c.serverName), c.code)
        << server_.describe();
    if (c.code != 1) {
      EXPECT_TRUE(log.contains("reason=1112")) << "no unrecognized-name alert";
    }
    server_.stop();
  }
}

// An anonymous cipher brings no certificate: nothing was verified, so with
// peer verification on the handshake fails.
TEST_F(TlsVerify, PeerWithoutCertificateFailsWhileVerifying) {
  const uint16_t port = serve("good", {"-nocert", "-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"});
  ASSERT_NE(port, 0);
  for (uint32_t verifyPeer : {1u, 0u}) {
    SCOPED_TRACE(verifyPeer);
    OwnedContainer container;
    ASSERT_EQ(qxuf_test::setList(container.get(), QXUF_SSL_CIPHER_LIST, "aNULL:@SECLEVEL=0"), 1);
    ASSERT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_CIPHER_SUITE, QX_UF_SSL_CIPHERS_CUSTOM), 1);
    ASSERT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_VERIFY_PEER, verifyPeer), 1);
    OwnedContext context(container.get());
    TlsConnection connection(context.get(), "127.0.0.1", port, "localhost");
    EXPECT_EQ(connection.handshake(), verifyPeer == 1 ? -1100 : 1) << server_.describe();
    if (verifyPeer == 1) {
      EXPECT_EQ(qx_uf_getTLSVerifyResult(context.get()), -1100);
      EXPECT_EQ(qx_uf_TLSSend(context.get(), "x", 1), -726);
    }
  }
}

}  // namespace
