// Fetches from nginx on loopback: a 100-byte body, keep-alive reuse of one
// TCP connection (nginx reports its connection serial number and request
// count), a 400 answer with its body, and the caller's capacity.
#include <gtest/gtest.h>

#include <string>

#include "http_test_util.h"
#include "support/test_servers.h"

namespace {

// Runs fetches against a real nginx and compares result code, body, size and connection state with
// what the configured locations return. The fixture starts a server for each test and points the
// target at its port; each test then brings its own handle, whose open or closed state carries
// over from one fetch to the next. The expected 100-byte body is the alphabet three times (78
// bytes) and then "a" to "v" (22 bytes).
std::string body100() {
  std::string body;
  for (int n = 0; n < 100; ++n) body += static_cast<char>('a' + n % 26);
  return body;
}

class HttpNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    // The body holds letters only, so it needs no escaping inside the quoted nginx string. The two
    // keep-alive limits lie far above what a test uses, so nginx does not end a connection between
    // two calls.
    const std::string config =
        "    location = /b100 { return 200 \"" + body100() + "\"; }\n"
        "    location = /bad { return 400 \"01234567890123456789\"; }\n"
        "    location = /conn { return 200 \"$connection:$connection_requests\"; }\n"
        "    keepalive_requests 1000;\n    keepalive_timeout 60s;\n";
    // A failed assertion here also skips the test body, so no test runs without a server.
    ASSERT_NE(nginx_.start(config), 0) << nginx_.failure();
    target_ = qxuf_test::hostInfo("127.0.0.1", nginx_.port());
  }

  qxuf_test::NginxServer nginx_;
  QX_UF_HOST_INFO target_{};
};

TEST_F(HttpNginx, BodyOf100Bytes) {
  qxuf_test::OwnedHttp handle;
  const qxuf_test::Fetched got = qxuf_test::fetch(handle.get(), target_, qxuf_test::httpParams(), "/b100");
  EXPECT_EQ(got.result, 1) << nginx_.describe();
  EXPECT_EQ(got.body, body100());
  EXPECT_EQ(got.size, 100u);
  EXPECT_EQ(got.oldProtocol, 0);
  EXPECT_STREQ(handle->szPeerAddress, "127.0.0.1");
}

TEST_F(HttpNginx, KeepAliveCallsShareOneConnection) {
  qxuf_test::OwnedHttp handle;
  const HTTP_PARAMETER_INFO params = qxuf_test::httpParams();
  const qxuf_test::Fetched first = qxuf_test::fetch(handle.get(), target_, params, "/conn");
  const qxuf_test::Fetched second = qxuf_test::fetch(handle.get(), target_, params, "/conn");
  ASSERT_EQ(first.result, 1) << nginx_.describe();
  ASSERT_EQ(second.result, 1);
  // The text before the colon is the connection's serial number: "17:1" followed by "17:2" would
  // mean two requests on connection 17.
  const std::string serial = first.body.substr(0, first.body.find(':'));
  EXPECT_EQ(first.body, serial + ":1");
  EXPECT_EQ(second.body, serial + ":2") << "the second call came on another connection";

  // Without keep-alive every call has a connection of its own.
  const HTTP_PARAMETER_INFO closing = qxuf_test::httpParams(1, 0);
  const qxuf_test::Fetched third = qxuf_test::fetch(handle.get(), target_, closing, "/conn");
  const qxuf_test::Fetched fourth = qxuf_test::fetch(handle.get(), target_, closing, "/conn");
  EXPECT_NE(third.body.substr(0, third.body.find(':')), serial);
  EXPECT_EQ(third.body.substr(third.body.find(':')), ":1");
  EXPECT_EQ(fourth.body.substr(fourth.body.find(':')), ":1");
  // Both bodies end in ":1", so they can differ only in the serial number, which means two
  // separate connections.
  EXPECT_NE(third.body, fourth.body);
}

TEST_F(HttpNginx, BadRequestDeliversItsBody) {
  qxuf_test::OwnedHttp handle;
  const qxuf_test::Fetched got = qxuf_test::fetch(handle.get(), target_, qxuf_test::httpParams(), "/bad");
  EXPECT_EQ(got.result, QX_UF_HTTP_STATUS_400) << nginx_.describe();
  EXPECT_EQ(got.size, 20u);
  EXPECT_EQ(got.body, "01234567890123456789");
  EXPECT_TRUE(handle.open()) << "a 400 read whole keeps the connection";
}

TEST_F(HttpNginx, BodyMustStayBelowTheCapacity) {
  qxuf_test::OwnedHttp handle;
  const HTTP_PARAMETER_INFO params = qxuf_test::httpParams();
  // A capacity of 100 fails for a body of exactly 100 bytes, because the body must be smaller than
  // the capacity; 101 is the first value that works.
  for (const uint32_t capacity : {100u, 50u, 1u}) {
    SCOPED_TRACE(capacity);
    const qxuf_test::Fetched got = qxuf_test::fetch(handle.get(), target_, params, "/b100", capacity);
    EXPECT_EQ(got.result, QX_UF_ERR_TOO_SMALL);
    EXPECT_EQ(got.size, capacity) << "the size changed after a failure";
    // Unread body bytes would be taken for the start of the next answer, so the connection has to
    // be closed.
    EXPECT_FALSE(handle.open()) << "a body left unread stays on the connection";
  }
  // The same handle connects again after the three failures, so a closed connection does not spoil
  // it.
  const qxuf_test::Fetched got = qxuf_test::fetch(handle.get(), target_, params, "/b100", 101);
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(got.body, body100());
}

TEST_F(HttpNginx, NotFoundIsItsStatus) {
  qxuf_test::OwnedHttp handle;
  const qxuf_test::Fetched got = qxuf_test::fetch(handle.get(), target_, qxuf_test::httpParams(), "/missing");
  // The HTTP status 404 comes back as -2404. Unlike the 400 above, it also closes the connection.
  EXPECT_EQ(got.result, -2404);
  EXPECT_FALSE(handle.open());
}

}  // namespace
