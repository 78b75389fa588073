// HTTPS through the HTTP client (qx_uf_callUrl) against nginx on loopback:
// the socket handle gets a TLS context on the container, the handshake
// switches its send and receive to TLS, a kept-alive connection carries
// the next request without a new handshake, and a refused certificate
// fails the call.
#include <gtest/gtest.h>

#include <string>

#include "qxufhttp/http_test_util.h"
#include "support/log_capture.h"
#include "tls_test_util.h"

namespace {

using qxuf_test::OwnedContainer;
using qxuf_test::TestPki;

class HttpsFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestPki::get().ok()) << TestPki::get().failure();
    const std::string config =
        "    location = /conn { return 200 \"$connection:$connection_requests:$ssl_protocol\"; }\n"
        "    keepalive_requests 1000;\n    keepalive_timeout 60s;\n";
    ASSERT_NE(nginx_.start(config, TestPki::get().certFile("good"), TestPki::get().keyFile("good")), 0)
        << nginx_.failure();
  }

  HTTP_PARAMETER_INFO httpsParams(QX_UF_TLS_CONTAINER* container) const {
    HTTP_PARAMETER_INFO params = qxuf_test::httpParams();
    params.u32ConnectionKind = QX_UF_HTTP_KIND_HTTPS;
    params.pTLSContainer = container;
    return params;
  }

  qxuf_test::NginxServer nginx_;
};

TEST_F(HttpsFetch, KeptAliveConnectionCarriesTheNextRequest) {
  OwnedContainer container;
  ASSERT_EQ(qxuf_test::trustFile(container.get(), TestPki::get().caFile()), 1);
  const QX_UF_HOST_INFO target = qxuf_test::namedHost("localhost", "localhost", nginx_.tlsPort());
  qxuf_test::OwnedHttp handle;
  LogCapture log;
  const qxuf_test::Fetched first = qxuf_test::fetch(handle.get(), target, httpsParams(container.get()), "/conn");
  ASSERT_EQ(first.result, 1) << nginx_.describe();
  ASSERT_NE(handle->hSocketHandle->pTLSContext, nullptr);
  const std::string serial = first.body.substr(0, first.body.find(':'));
  const std::string protocol = first.body.substr(first.body.rfind(':') + 1);
  EXPECT_EQ(first.body, serial + ":1:" + protocol);
  EXPECT_EQ(protocol.rfind("TLSv1.", 0), 0u) << "not over TLS: " << first.body;
  EXPECT_TRUE(log.has("Do TLS handshake"));
  log.clear();
  const qxuf_test::Fetched second = qxuf_test::fetch(handle.get(), target, httpsParams(container.get()), "/conn");
  ASSERT_EQ(second.result, 1);
  EXPECT_EQ(second.body, serial + ":2:" + protocol);
  EXPECT_FALSE(log.has("Do TLS handshake")) << "the kept-alive connection was not used";
  // A plain request on the same handle drops the TLS context.
  const QX_UF_HOST_INFO plain = qxuf_test::namedHost("127.0.0.1", "127.0.0.1", nginx_.port());
  const qxuf_test::Fetched third = qxuf_test::fetch(handle.get(), plain, qxuf_test::httpParams(2), "/");
  EXPECT_EQ(third.result, 1);
  EXPECT_EQ(third.body, "hello from nginx\n");
  EXPECT_EQ(handle->hSocketHandle->pTLSContext, nullptr);
}

TEST_F(HttpsFetch, UntrustedServerFailsTheCall) {
  OwnedContainer container;  // the system's roots only
  const QX_UF_HOST_INFO target = qxuf_test::namedHost("localhost", "localhost", nginx_.tlsPort());
  qxuf_test::OwnedHttp handle;
  LogCapture log;
  const qxuf_test::Fetched got = qxuf_test::fetch(handle.get(), target, httpsParams(container.get()), "/conn");
  EXPECT_EQ(got.result, -1120);
  EXPECT_TRUE(log.has("Fail to do handshake! ReturnCode=-1120"));
  EXPECT_FALSE(handle.open());
}

}  // namespace
