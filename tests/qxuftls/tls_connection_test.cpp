// TLS connections against openssl s_server on loopback: session
// resumption on a reused context, how a change of the container or of a
// server name reaches the other contexts, the error flag after a failure,
// a peer that goes away during a large write, cipher presets and minimum
// versions.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "tls_test_util.h"

namespace {

using qxuf_test::OwnedContainer;
using qxuf_test::OwnedContext;
using qxuf_test::TestPki;
using qxuf_test::TlsConnection;

class TlsConnections : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestPki::get().ok()) << TestPki::get().failure(); }

  // Starts s_server with the "good" certificate and `extra` arguments.
  uint16_t serve(const std::vector<std::string>& extra = {"-www"}) {
    const uint16_t port = server_.start(TestPki::get().certFile("good"), TestPki::get().keyFile("good"), extra);
    EXPECT_NE(port, 0) << server_.failure();
    return port;
  }

  // A container that trusts the test authority.
  static void trustTestAuthority(QX_UF_TLS_CONTAINER* container) {
    ASSERT_EQ(qxuf_test::trustFile(container, TestPki::get().caFile()), 1);
  }

  qxuf_test::OpensslTlsServer server_;
};

TEST_F(TlsConnections, SecondConnectionResumesTheSession) {
  const uint16_t port = serve();
  ASSERT_NE(port, 0);
  OwnedContainer container;
  trustTestAuthority(container.get());
  OwnedContext context(container.get());
  const char* const expected[] = {"new", "reused", "reused"};
  for (const char* kind : expected) {
    SCOPED_TRACE(kind);
    LogCapture log;
    ASSERT_EQ(qxuf_test::wwwExchange(context.get(), "127.0.0.1", port, "localhost"), 1) << server_.describe();
    EXPECT_TRUE(log.contains(std::string("It is a ") + kind + " session")) << server_.describe();
  }
}

// Two contexts A and B on one container have each finished a connection;
// then something happens, and B connects again.
TEST_F(TlsConnections, ChangesReachOtherContexts) {
  const uint16_t port = serve();
  ASSERT_NE(port, 0);
  struct Case {
    const char* what;
    int versionSteps;  // how far the change moves the container's version
    bool reconfigured;  // B applies the settings again (and starts a new session)
  } cases[] = {
      {"nothing", 0, false},
      {"A binds the same name", 0, false},
      {"A binds another name", 1, true},
      {"an option is set", 1, true},
      {"an option is refused", 1, true},
      {"option 5 is refused", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedContainer container;
    trustTestAuthority(container.get());
    OwnedContext a(container.get());
    OwnedContext b(container.get());
    ASSERT_EQ(qxuf_test::wwwExchange(a.get(), "127.0.0.1", port, "localhost"), 1) << server_.describe();
    ASSERT_EQ(qxuf_test::wwwExchange(b.get(), "127.0.0.1", port, "localhost"), 1);
    const uint32_t before = container->u32Version.load();
    const std::string what = c.what;
    if (what == "A binds the same name" || what == "A binds another name") {
      TlsConnection connection(a.get(), "127.0.0.1", port, what == "A binds the same name" ? "localhost" : "127.0.0.1");
      EXPECT_EQ(connection.bound(), 1);
    } else if (what == "an option is set") {
      EXPECT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_VERIFY_HOST, 1), 1);
    } else if (what == "an option is refused") {
      EXPECT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_VERIFY_PEER, 2), -1);
    } else if (what == "option 5 is refused") {
      EXPECT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_IS_FIPS_ENABLED, 1), -12);
    }
    EXPECT_EQ(container->u32Version.load() - before, static_cast<uint32_t>(c.versionSteps));
    LogCapture log;
    ASSERT_EQ(qxuf_test::wwwExchange(b.get(), "127.0.0.1", port, "localhost"), 1);
    EXPECT_EQ(log.has("Update SSL content"), c.reconfigured);
    EXPECT_EQ(log.has("Recreate SSL content"), c.reconfigured);
    EXPECT_EQ(log.has("The context don't need update"), false);
    EXPECT_TRUE(log.contains(c.reconfigured ? "It is a new session" : "It is a reused session"));
    EXPECT_EQ(b->u32VersionSeen, container->u32Version.load());
  }
}

TEST_F(TlsConnections, ErrorFlagHoldsUntilTheNextHandshake) {
  const uint16_t port = serve();
  ASSERT_NE(port, 0);
  OwnedContainer container;
  trustTestAuthority(container.get());
  OwnedContext context(container.get());
  {
    TlsConnection connection(context.get(), "127.0.0.1", port, "localhost");
    ASSERT_EQ(connection.handshake(), 1) << server_.describe();
    ASSERT_TRUE(connection.sendAll("GET / HTTP/1.0\r\n\r\n"));
    // s_server -www closes the connection after its answer without a close
    // notification: the receive after the answer finds the peer gone.
    int32_t last = 0;
    const std::string answer = connection.receiveUntil("no such text", &last);
    EXPECT_NE(answer.find("</HTML>"), std::string::npos);
    EXPECT_EQ(last, -725);
    EXPECT_EQ(context->u8Error, 1);
    struct Call {
      const char* message;
      int32_t (*call)(QX_UF_TLS_CONTEXT*);
    } calls[] = {
        {"Don't send data since there is an error",
         [](QX_UF_TLS_CONTEXT* c) { return qx_uf_TLSSend(c, "GET", 3); }},
        {"Don't recv since there is an error",
         [](QX_UF_TLS_CONTEXT* c) {
           char buffer[16];
           return qx_uf_TLSRecv(c, buffer, sizeof buffer);
         }},
    };
    for (const Call& call : calls) {
      LogCapture log;
      EXPECT_EQ(call.call(context.get()), -726) << call.message;
      EXPECT_TRUE(log.has(call.message)) << call.message;
    }
    LogCapture log;
    EXPECT_EQ(connection.close(), 1);
    EXPECT_TRUE(log.has("Do a quiet shutdown"));
    EXPECT_EQ(SSL_get_quiet_shutdown(context->pSSL), 1);
  }
  // The next handshake clears the flag and quiet shutdown.
  TlsConnection again(context.get(), "127.0.0.1", port, "localhost");
  ASSERT_EQ(again.handshake(), 1);
  EXPECT_EQ(context->u8Error, 0);
  EXPECT_EQ(SSL_get_quiet_shutdown(context->pSSL), 0);
  ASSERT_TRUE(again.sendAll("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_NE(again.receiveUntil("</HTML>").find("</HTML>"), std::string::npos);
}

// Writes to a peer that has gone away fail with EPIPE, never SIGPIPE: the
// test process keeps the default disposition, which would end it.
TEST_F(TlsConnections, PeerGoneDuringLargeWrite) {
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  ASSERT_EQ(current.sa_handler, SIG_DFL) << "SIGPIPE would not end this process";
  const uint16_t port = serve({"-rev"});
  ASSERT_NE(port, 0);
  OwnedContainer container;
  trustTestAuthority(container.get());
  OwnedContext context(container.get());
  TlsConnection connection(context.get(), "127.0.0.1", port, "localhost");
  ASSERT_EQ(connection.handshake(), 1) << server_.describe();
  const std::string chunk(1 << 16, 'x');
  int32_t result = 0;
  int sends = 0;
  for (; sends < 4096; ++sends) {
    result = qx_uf_TLSSend(context.get(), chunk.data(), static_cast<uint32_t>(chunk.size()));
    if (result <= 0) break;
    if (sends == 0) server_.stop();
  }
  EXPECT_GE(sends, 1);
  EXPECT_EQ(result, -725);
  EXPECT_EQ(context->u8Error, 1);
  EXPECT_EQ(qx_uf_TLSSend(context.get(), "x", 1), -726);
  EXPECT_EQ(connection.close(), 1);
}

// A send first takes in what the peer sent meanwhile; an answer that
// arrived before the send stays for the next receive, in order.
TEST_F(TlsConnections, DataThatArrivedBeforeASendIsKept) {
  const uint16_t port = serve({"-rev"});
  ASSERT_NE(port, 0);
  OwnedContainer container;
  trustTestAuthority(container.get());
  OwnedContext context(container.get());
  TlsConnection connection(context.get(), "127.0.0.1", port, "localhost");
  ASSERT_EQ(connection.handshake(), 1) << server_.describe();
  // One round first, so that the session tickets after the handshake are in.
  ASSERT_TRUE(connection.sendAll("zero\n"));
  ASSERT_EQ(connection.receiveUntil("\n"), "orez\n");
  ASSERT_TRUE(connection.sendAll("first line\n"));
  pollfd ready = {connection.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 10000), 1) << "no answer came";
  ASSERT_TRUE(connection.sendAll("second line\n"));
  EXPECT_EQ(connection.receiveUntil("enil dnoces\n"), "enil tsrif\nenil dnoces\n");
}

TEST_F(TlsConnections, CipherPresetsConnect) {
  const uint16_t port = serve();
  ASSERT_NE(port, 0);
  struct Case {
    uint32_t preset;
    const char* list;     // option 6 for preset 3
    const char* tls13;    // option 7 for preset 3
    const char* version;  // negotiated protocol
  } cases[] = {
      {0, "", "", "TLSv1.3"},
      {1, "", "", "TLSv1.3"},
      {2, "", "", "TLSv1.3"},
      {3, "", "", "TLSv1.3"},
      {3, "", "TLS_CHACHA20_POLY1305_SHA256", "TLSv1.3"},
      {3, "ECDHE-ECDSA-AES128-GCM-SHA256", "", "TLSv1.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.preset) + " " + c.list + " " + c.tls13);
    OwnedContainer container;
    trustTestAuthority(container.get());
    if (c.list[0] != '\0') {
      ASSERT_EQ(qxuf_test::setList(container.get(), QXUF_SSL_CIPHER_LIST, c.list), 1);
    }
    ASSERT_EQ(qxuf_test::setList(container.get(), QXUF_SSL_TLS13_CIPHER_LIST, c.tls13), 1);
    ASSERT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_CIPHER_SUITE, c.preset), 1);
    OwnedContext context(container.get());
    LogCapture log;
    ASSERT_EQ(qxuf_test::wwwExchange(context.get(), "127.0.0.1", port, "localhost"), 1) << server_.describe();
    EXPECT_TRUE(log.contains(std::string("The SSL version is ") + c.version));
    if (c.tls13[0] != '\0') {
      EXPECT_TRUE(log.contains(std::string("cipher name is ") + c.tls13));
    }
  }
}

TEST_F(TlsConnections, CustomListMeetsTheServerOrFails) {
  // The server speaks TLS 1.2 only with one cipher; a TLS 1.2 list
  // without it cannot meet it, one with it can.
  const uint16_t port = serve({"-www", "-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"});
  ASSERT_NE(port, 0);
  struct Case {
    const char* list;
    int32_t code;
  } cases[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", -1021},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    OwnedContainer container;
    trustTestAuthority(container.get());
    ASSERT_EQ(qxuf_test::setList(container.get(), QXUF_SSL_CIPHER_LIST, c.list), 1);
    ASSERT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_CIPHER_SUITE, QX_UF_SSL_CIPHERS_CUSTOM), 1);
    OwnedContext context(container.get());
    EXPECT_EQ(qxuf_test::wwwExchange(context.get(), "127.0.0.1", port, "localhost"), c.code) << server_.describe();
  }
}

// A server of TLS 1.1 only, at security level 0 so that it may speak it.
TEST_F(TlsConnections, MinimumVersions) {
  const uint16_t port = serve({"-www", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
  ASSERT_NE(port, 0);
  struct Case {
    uint32_t minimum;
    int32_t code;
    const char* logged;
  } cases[] = {
      {0, 1, "The SSL version is TLSv1.1"},
      {1, 1, "The SSL version is TLSv1.1"},
      {2, -1023, "reason=1070"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minimum);
    OwnedContainer container;
    trustTestAuthority(container.get());
    ASSERT_EQ(qxuf_test::setList(container.get(), QXUF_SSL_CIPHER_LIST, "DEFAULT@SECLEVEL=0"), 1);
    ASSERT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_CIPHER_SUITE, QX_UF_SSL_CIPHERS_CUSTOM), 1);
    ASSERT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_MIN_PROTOCOL_VERSION, c.minimum), 1);
    OwnedContext context(container.get());
    LogCapture log;
    EXPECT_EQ(qxuf_test::wwwExchange(context.get(), "127.0.0.1", port, "localhost"), c.code) << server_.describe();
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
  }
}

// A server of TLS 1.0 only (security level 0 lets both sides speak it), and
// one context on a container that allows it at first. Raising the minimum
// to TLS 1.2 must reach the context wherever it stands: made but never
// bound, after a handshake that failed, after one that finished.
TEST_F(TlsConnections, RaisedMinimumReachesAnExistingContext) {
  const uint16_t port = serve({"-www", "-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"});
  ASSERT_NE(port, 0);
  struct Case {
    const char* name;
    const char* before;   // the first connection's server name ("" none)
    int32_t beforeCode;
    uint32_t minimum;     // set after the first connection
    int32_t code;
    const char* logged;
  } cases[] = {
      {"kept_at_tls_1_0", "localhost", 1, 0, 1, "The SSL version is TLSv1 "},
      {"raised_before_any_binding", "", 0, 2, -1023, "reason=1070"},
      {"raised_after_a_failed_handshake", "other.test", -1162, 2, -1023, "reason=1070"},
      {"raised_after_a_finished_handshake", "localhost", 1, 2, -1023, "reason=1070"},
      {"raised_to_tls_1_1_after_a_failed_handshake", "other.test", -1162, 1, -1023, "reason=1070"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedContainer container;
    trustTestAuthority(container.get());
    ASSERT_EQ(qxuf_test::setList(container.get(), QXUF_SSL_CIPHER_LIST, "DEFAULT:@SECLEVEL=0"), 1);
    ASSERT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_CIPHER_SUITE, QX_UF_SSL_CIPHERS_CUSTOM), 1);
    ASSERT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_MIN_PROTOCOL_VERSION, 0), 1);
    OwnedContext context(container.get());
    if (c.before[0] != '\0') {
      EXPECT_EQ(qxuf_test::wwwExchange(context.get(), "127.0.0.1", port, c.before), c.beforeCode)
          << server_.describe();
    }
    ASSERT_EQ(qxuf_test::setWord(container.get(), QXUF_SSL_MIN_PROTOCOL_VERSION, c.minimum), 1);
    LogCapture log;
    EXPECT_EQ(qxuf_test::wwwExchange(context.get(), "127.0.0.1", port, "localhost"), c.code) << server_.describe();
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    EXPECT_EQ(SSL_get_min_proto_version(context->pSSL), static_cast<int>(TLS1_VERSION + c.minimum));
  }
}

}  // namespace
