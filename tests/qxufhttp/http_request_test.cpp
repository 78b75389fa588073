// The request header without a peer: the refusal of control bytes in
// request-line texts, the redacted copy and the header writer's rules. The
// request as a peer receives it is in http_request_threads_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_test_util.h"
#include "qxufhttp/qxuf_http_internal.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::getRequest;

TEST(HttpRequest, ControlBytesInRequestLineTextsAreRefused) {
  struct Case {
    const char* name;
    std::string url;
    std::string httpHost;
    std::string port;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"lf_in_url", "/a\nX-Injected: 1", "127.0.0.1", "", "URL"},
      {"crlf_in_url", "/a\r\nHost: evil", "127.0.0.1", "", "URL"},
      {"tab_in_url", "/a\tb", "127.0.0.1", "", "URL"},
      {"del_in_url", "/a\x7f", "127.0.0.1", "", "URL"},
      {"cr_in_host", "/", "rating.test\r\nX: 1", "", "host"},
      {"escape_in_host", "/", "rating\x1b.test", "", "host"},
      {"lf_in_port", "/", "127.0.0.1", "80\n", "port"},
  };
  qxuf_test::LoopbackListener listener("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    QX_UF_HOST_INFO target = qxuf_test::namedHost("127.0.0.1", test.httpHost, listener.port());
    if (!test.port.empty()) std::snprintf(target.szPort, sizeof target.szPort, "%s", test.port.c_str());
    qxuf_test::OwnedHttp handle;
    LogCapture log;
    EXPECT_EQ(qx_uf_sendHttpRequestEx(handle.get(), nullptr, test.url.c_str(), 0, &target, nullptr, nullptr,
                                      QX_UF_HTTP_KIND_HTTP, nullptr),
              QX_UF_ERR_PARAM);
    EXPECT_TRUE(log.contains(std::string("Refuse the ") + test.what + " of the request: control byte"));
    EXPECT_FALSE(handle.open());
    EXPECT_EQ(listener.accept(0), -1) << "a connection was made for a refused request";
  }
  // A host text that fills its field without a terminator is refused too.
  QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", listener.port());
  std::memset(target.szHttpHost, 'h', sizeof target.szHttpHost);
  qxuf_test::OwnedHttp handle;
  LogCapture log;
  EXPECT_EQ(qx_uf_sendHttpRequestEx(handle.get(), nullptr, "/", 0, &target, nullptr, nullptr, 1, nullptr),
            QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.contains("Refuse the host of the request: it is missing or not terminated"));
}

TEST(HttpRequest, RedactedCopyKeepsEverythingButSecretValues) {
  struct Case {
    std::string header;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nProxy-Authorization: NTLM TlRMTVNT\r\n\r\n", "GET / HTTP/1.1\r\nProxy-Authorization:\r\n\r\n"},
      {"A: 1\r\nauthorization: Digest x\r\nB: 2\r\n", "A: 1\r\nauthorization:\r\nB: 2\r\n"},
      {"X-Authenticated-User: bob\nX-Authority: 1", "X-Authenticated-User:\nX-Authority:"},
      {"X-AuthNoColon\r\nZ: z\r\n", "\r\nZ: z\r\n"},
      {"Y-Authorization: kept\r\n", "Y-Authorization: kept\r\n"},
      {"", ""},
  };
  for (const Case& test : cases) {
    char out[256];
    const uint32_t length = qx_uf_redactRequestHeader(test.header.data(), static_cast<uint32_t>(test.header.size()),
                                                      out, sizeof out);
    EXPECT_EQ(std::string(out, length), test.shown) << test.header;
    EXPECT_EQ(out[length], '\0');
  }
  // A small output is cut and still terminated.
  char small[8];
  const std::string header = "A: 12345678\r\n";
  EXPECT_EQ(qx_uf_redactRequestHeader(header.data(), static_cast<uint32_t>(header.size()), small, sizeof small), 7u);
  EXPECT_STREQ(small, "A: 1234");
}

TEST(HttpRequest, HeaderWriterRules) {
  const QX_UF_HOST_INFO target = qxuf_test::namedHost("127.0.0.1", "rating.test", 80);
  char output[QX_UF_HTTP_BUFFER_SIZE];
  uint32_t length = 0;
  // An NTLM challenge needs the connection kept, so the request asks for it.
  QX_UF_HTTP_STATUS status{};
  status.u32AuthType = QX_UF_AUTH_NTLM;
  LogCapture log;
  ASSERT_EQ(_prepareHttpHeader(&status, "/", 0, &target, nullptr, nullptr, output, sizeof output, &length), 1);
  EXPECT_EQ(std::string(output, length), getRequest("/", "rating.test:80"));
  EXPECT_EQ(status.u8KeepAlive, 1);
  EXPECT_TRUE(log.has("NTLM requires Keep-Alive Connection to Authenticate: Send Keep-Alive Header"));
  // Inside an established tunnel the lines are for the server, not the proxy.
  status = {};
  status.u8ProxyConnected = 1;
  status.u32TunnelStage = QX_UF_TUNNEL_UP;
  ASSERT_EQ(_prepareHttpHeader(&status, "/t", 0, &target, nullptr, nullptr, output, sizeof output, &length), 1);
  EXPECT_EQ(std::string(output, length), getRequest("/t", "rating.test:80", false));
  EXPECT_EQ(output[length], '\0');
  // Too small an output, and missing arguments.
  status = {};
  const std::string whole = getRequest("/", "rating.test:80", false);
  for (const uint32_t room : {uint32_t(whole.size()), uint32_t(20), uint32_t(1)}) {
    EXPECT_EQ(_prepareHttpHeader(&status, "/", 0, &target, nullptr, nullptr, output, room, &length), QX_UF_ERR_TOO_SMALL)
        << room;
    EXPECT_LT(std::strlen(output), room);
  }
  EXPECT_EQ(_prepareHttpHeader(&status, "/", 0, &target, nullptr, nullptr, output, uint32_t(whole.size() + 1), &length), 1);
  EXPECT_EQ(length, whole.size());
  EXPECT_EQ(_prepareHttpHeader(nullptr, "/", 0, &target, nullptr, nullptr, output, sizeof output, &length), -1);
  EXPECT_EQ(_prepareHttpHeader(&status, "/", 0, &target, nullptr, nullptr, output, sizeof output, nullptr), -1);
  EXPECT_EQ(_prepareHttpHeader(&status, "/", 0, &target, nullptr, nullptr, output, 0, &length), -1);
}

}  // namespace
