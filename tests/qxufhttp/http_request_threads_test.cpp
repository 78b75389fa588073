// The request as a scripted peer on its own thread receives it, byte for
// byte: request line forms (direct, through an HTTP proxy, CONNECT), the
// fixed lines, connection lines, optional lines and the size limit; the
// proxy-connected flag of each new connection; and the debug dump that
// leaves credentials out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_test_util.h"
#include "qxufhttp/qxuf_http_internal.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::answer;
using qxuf_test::getRequest;
using qxuf_test::joined;
using qxuf_test::okResponse;
using qxuf_test::PeerStep;

// One request and the bytes it must put on the wire. `port` in the
// expected texts stands for the peer's port.
struct RequestCase {
  const char* name;
  std::string url;
  uint32_t flags;
  std::string extraHeader;  // "-" for none
  uint8_t keepAlive;
  bool viaProxy;            // the peer is an HTTP proxy; the target is "rating.test"
  uint32_t kind;
  std::string host;         // the peer's address
  std::vector<std::string> expected;  // the requests in order; "{port}" is replaced
};

std::string withPort(std::string text, uint16_t port) {
  for (size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, std::to_string(port));
  return text;
}

const char kUserAgent[] = "User-Agent: QXUFE\r\n";

std::vector<RequestCase> requestCases() {
  const std::string target = "rating.test:8080";
  return {
      {"direct_keep_alive", "/rate?q=1", 0, "-", 1, false, 1, "127.0.0.1",
       {"GET /rate?q=1 HTTP/1.1\r\nUser-Agent: QXUFE\r\nAccept: */*\r\nHost: 127.0.0.1:{port}\r\n"
        "Connection: Keep-Alive\r\n\r\n"}},
      {"direct_close", "/", 0, "-", 0, false, 1, "127.0.0.1", {getRequest("/", "127.0.0.1:{port}", false)}},
      {"no_cache", "/n", QX_UF_HTTP_FLAG_NO_CACHE, "-", 1, false, 1, "127.0.0.1",
       {"GET /n HTTP/1.1\r\nUser-Agent: QXUFE\r\nAccept: */*\r\nHost: 127.0.0.1:{port}\r\n"
        "Connection: Keep-Alive\r\nCache-Control: no-cache\r\n\r\n"}},
      {"extra_header_gets_its_line_end", "/x", 0, "X-QX-UF-INFO: 12/abc", 1, false, 1, "127.0.0.1",
       {"GET /x HTTP/1.1\r\nUser-Agent: QXUFE\r\nAccept: */*\r\nHost: 127.0.0.1:{port}\r\n"
        "Connection: Keep-Alive\r\nX-QX-UF-INFO: 12/abc\r\n\r\n"}},
      {"extra_header_as_it_stands", "/x", QX_UF_HTTP_FLAG_NO_CACHE, "A: 1\r\nB: 2\r\n", 0, false, 1, "127.0.0.1",
       {"GET /x HTTP/1.1\r\nUser-Agent: QXUFE\r\nAccept: */*\r\nHost: 127.0.0.1:{port}\r\n"
        "Connection: Close\r\nCache-Control: no-cache\r\nA: 1\r\nB: 2\r\n\r\n"}},
      {"empty_extra_header_adds_nothing", "/", 0, "", 1, false, 1, "127.0.0.1",
       {getRequest("/", "127.0.0.1:{port}")}},
      {"ipv6_host_in_brackets", "/v6", 0, "-", 1, false, 1, "::1", {getRequest("/v6", "[::1]:{port}")}},
      {"through_http_proxy", "/rate", 0, "-", 1, true, 1, "127.0.0.1",
       {"GET http://" + target + "/rate HTTP/1.1\r\nUser-Agent: QXUFE\r\nAccept: */*\r\nHost: " + target +
        "\r\nProxy-Connection: Keep-Alive\r\n\r\n"}},
      {"through_http_proxy_close", "/rate", 0, "-", 0, true, 1, "127.0.0.1",
       {getRequest("http://" + target + "/rate", target, false, "Proxy-Connection")}},
      {"https_through_http_proxy_tunnels", "/rate", 0, "-", 1, true, QX_UF_HTTP_KIND_HTTPS, "127.0.0.1",
       {std::string("CONNECT ") + target + " HTTP/1.1\r\n" + kUserAgent + "Host: " + target +
            "\r\nProxy-Connection: Keep-Alive\r\n\r\n",
        getRequest("/rate", target)}},
  };
}

// Runs `test`'s request on a fresh handle against `peer` (the target, or
// the HTTP proxy). Returns the request's result.
int32_t runRequest(const RequestCase& test, uint16_t peerPort) {
  qxuf_test::OwnedHttp handle(test.keepAlive);
  const QX_UF_PROXY_INFO proxy = qxuf_test::httpProxy(test.host, peerPort);
  const QX_UF_HOST_INFO target = test.viaProxy
                                     ? qxuf_test::namedHost("rating.test", "rating.test", 8080)
                                     : qxuf_test::namedHost(test.host, test.host == "::1" ? "[::1]" : test.host,
                                                            peerPort);
  const char* extra = test.extraHeader == "-" ? nullptr : test.extraHeader.c_str();
  int32_t result = qx_uf_sendHttpRequestEx(handle.get(), nullptr, test.url.c_str(), test.flags, &target,
                                           test.viaProxy ? &proxy : nullptr, extra, test.kind, nullptr);
  if (result == 1) {
    char piece[QX_UF_HTTP_MAX_PIECE];
    EXPECT_EQ(qx_uf_recvHTTPData(handle.get(), piece), 4);
    EXPECT_EQ(std::string(piece, 4), "done");
    EXPECT_EQ(qx_uf_recvHTTPData(handle.get(), piece), 0);
  }
  EXPECT_EQ(handle->u8ProxyConnected, test.viaProxy ? 1 : 0);
  return result;
}

TEST(HttpRequestThreads, RequestBytesAreExact) {
  for (const RequestCase& test : requestCases()) {
    SCOPED_TRACE(test.name);
    // Every request but the last is a CONNECT, answered by the tunnel's 200.
    // The peer records what it reads; a last drain catches any byte more.
    std::vector<PeerStep> script;
    for (size_t n = 0; n < test.expected.size(); ++n) {
      const bool last = n + 1 == test.expected.size();
      script.push_back({PeerStep::kReceiveHeader, ""});
      script.push_back({PeerStep::kSend, last ? okResponse("done") : "HTTP/1.1 200 Connection established\r\n\r\n"});
    }
    script.push_back({PeerStep::kDrain, ""});
    qxuf_test::ScriptedTcpPeer peer(test.host, script);
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(runRequest(test, peer.port()), 1);
    ASSERT_TRUE(peer.finished());
    std::string expected;
    for (const std::string& request : test.expected) expected += withPort(request, peer.port());
    EXPECT_EQ(peer.received(), expected);
    EXPECT_EQ(peer.failure(), "");
  }
}

// The request header's fixed part for "/" to 127.0.0.1:`port` with
// keep-alive, without its empty line.
std::string fixedPart(uint16_t port) {
  std::string request = getRequest("/", "127.0.0.1:" + std::to_string(port));
  return request.substr(0, request.size() - 2);
}

TEST(HttpRequestThreads, HeaderOfAtMost8191BytesGoesOut) {
  for (const size_t size : {size_t(8191), size_t(8192), size_t(9000)}) {
    SCOPED_TRACE(size);
    const bool fits = size <= QX_UF_HTTP_MAX_PIECE;
    std::vector<PeerStep> script = {{PeerStep::kDrain, ""}};
    if (fits) script = joined({answer(okResponse("ok")), script});
    qxuf_test::ScriptedTcpPeer peer("127.0.0.1", script);
    ASSERT_TRUE(peer.ok());
    // "X: " + filler + CR LF, then the empty line, fill the header to `size` bytes.
    const std::string extra = "X: " + std::string(size - fixedPart(peer.port()).size() - 7, 'f');
    qxuf_test::OwnedHttp handle;
    const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", peer.port());
    LogCapture log;
    const int32_t result = qx_uf_sendHttpRequestEx(handle.get(), nullptr, "/", 0, &target, nullptr, extra.c_str(),
                                                   QX_UF_HTTP_KIND_HTTP, nullptr);
    qx_uf_closeHTTPConnection(handle.get());
    ASSERT_TRUE(peer.finished());
    if (fits) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(peer.received(), fixedPart(peer.port()) + extra + "\r\n\r\n");
      EXPECT_EQ(peer.received().size(), size);
    } else {
      EXPECT_EQ(result, QX_UF_HTTP_ERR_HEADER);
      EXPECT_EQ(peer.received(), "") << "a cut header went out";
      EXPECT_TRUE(log.contains("Fail to compose the HTTP header for URL '/', err=-11!"));
    }
  }
}

// A connection through an HTTP proxy is closed outside a fetch (as a
// proxy's 407 answer does); the next connection goes straight to a server
// and must not carry the proxy's request form.
TEST(HttpRequestThreads, ProxyFlagBelongsToItsConnection) {
  qxuf_test::ScriptedTcpPeer proxy("127.0.0.1", joined({answer(okResponse("p")), {{PeerStep::kDrain, ""}}}));
  qxuf_test::ScriptedTcpPeer server("127.0.0.1", joined({answer(okResponse("s")), {{PeerStep::kDrain, ""}}}));
  ASSERT_TRUE(proxy.ok() && server.ok());
  qxuf_test::OwnedHttp handle;
  const QX_UF_PROXY_INFO viaProxy = qxuf_test::httpProxy("127.0.0.1", proxy.port());
  const QX_UF_HOST_INFO proxied = qxuf_test::hostInfo("127.0.0.1", server.port());
  ASSERT_EQ(qx_uf_sendHttpRequestEx(handle.get(), nullptr, "/p", 0, &proxied, &viaProxy, nullptr, 1, nullptr), 1);
  EXPECT_EQ(handle->u8ProxyConnected, 1);
  char piece[QX_UF_HTTP_MAX_PIECE];
  EXPECT_EQ(qx_uf_recvHTTPData(handle.get(), piece), 1);
  ASSERT_EQ(qx_uf_closeHTTPConnection(handle.get()), 1);

  const QX_UF_HOST_INFO direct = qxuf_test::hostInfo("127.0.0.1", server.port());
  ASSERT_EQ(qx_uf_sendHttpRequestEx(handle.get(), nullptr, "/s", 0, &direct, nullptr, nullptr, 1, nullptr), 1);
  EXPECT_EQ(handle->u8ProxyConnected, 0);
  qx_uf_closeHTTPConnection(handle.get());
  ASSERT_TRUE(proxy.finished() && server.finished());
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(proxy.received(), getRequest("http://" + hostPort + "/p", hostPort, true, "Proxy-Connection"));
  EXPECT_EQ(server.received(), getRequest("/s", hostPort));
}

TEST(HttpRequestThreads, DebugDumpLeavesCredentialsOut) {
  const std::string extra =
      "Authorization: Basic c2VjcmV0\r\nX-Auth-Token: tok123\r\nx-auth-key: key987\r\nX-Other: visible";
  qxuf_test::ScriptedTcpPeer peer("127.0.0.1", joined({answer(okResponse("ok")), {{PeerStep::kDrain, ""}}}));
  ASSERT_TRUE(peer.ok());
  qxuf_test::OwnedHttp handle;
  const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", peer.port());
  LogCapture log;
  ASSERT_EQ(qx_uf_sendHttpRequestEx(handle.get(), nullptr, "/", 0, &target, nullptr, extra.c_str(), 1, nullptr), 1);
  qx_uf_closeHTTPConnection(handle.get());
  ASSERT_TRUE(peer.finished());
  // The peer gets the values; the log gets the names only.
  EXPECT_NE(peer.received().find("Authorization: Basic c2VjcmV0\r\nX-Auth-Token: tok123\r\n"), std::string::npos);
  std::string dump;
  for (const std::string& text : log.texts()) {
    EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos) << text;
    EXPECT_EQ(text.find("tok123"), std::string::npos) << text;
    EXPECT_EQ(text.find("key987"), std::string::npos) << text;
    if (text.rfind("Prepare to send the HTTP header:\n", 0) == 0) dump = text;
  }
  const std::string hostPort = "127.0.0.1:" + std::to_string(peer.port());
  const std::string request = getRequest("/", hostPort);
  EXPECT_EQ(dump, "Prepare to send the HTTP header:\n" + request.substr(0, request.size() - 2) +
                      "Authorization:\r\nX-Auth-Token:\r\nx-auth-key:\r\nX-Other: visible\r\n\r\n");
}

}  // namespace
