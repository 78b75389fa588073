// One deadline per call: a scripted peer on its own thread drips its answer
// a byte at a time, each byte well within the transmit time-out, for far
// longer than the time-out. Every call (a fetch, a request, a body read)
// must end with -727 once its time-out has passed in total. Time is
// checked only as a generous upper bound, on the monotonic clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_test_util.h"
#include "proxy_test_util.h"

namespace {

using qxuf_test::elapsedMs;
using qxuf_test::PeerStep;
using qxuf_test::response;
using qxuf_test::timeOutBoundMs;

// The pause before each dripped byte.
constexpr int kDripMs = 100;

// `count` bytes of filler for a drip (80 bytes take 8 s).
std::string filler(size_t count = 80) { return std::string(count, 'd'); }

// The peer's side: read the request, send `lead` at once, then drip `drip`
// (never completing what the client waits for), then read until the client
// closes.
std::vector<PeerStep> dripping(const std::string& lead, const std::string& drip) {
  return {{PeerStep::kReceiveHeader, ""},
          {PeerStep::kSend, lead},
          {PeerStep::kDrip, drip, kDripMs},
          {PeerStep::kDrain, ""}};
}

const char kChunkedHead[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(HttpDeadlineThreads, FetchFromADrippingPeerEndsAtItsTimeOut) {
  struct Case {
    const char* name;
    std::vector<PeerStep> script;
    uint8_t keepAlive;
  };
  std::string trailers;
  for (int n = 0; n < 10; ++n) trailers += "X-T: " + std::to_string(n) + "\r\n";
  const std::vector<Case> cases = {
      {"header", dripping("HTTP/1.1 200 OK\r\nX-Slow: ", filler()), 1},
      {"length_body", dripping("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", filler()), 1},
      {"body_until_close", dripping("HTTP/1.1 200 OK\r\n\r\n", filler()), 0},
      {"chunk_size_line", dripping(std::string(kChunkedHead) + "5\r\nhello\r\n", std::string(80, '0')), 1},
      {"chunk_data", dripping(std::string(kChunkedHead) + "64\r\n", filler()), 1},
      {"trailers", dripping(std::string(kChunkedHead) + "5\r\nhello\r\n0\r\n", trailers), 1},
  };
  constexpr int32_t kTimeout = 1;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    qxuf_test::ScriptedTcpPeer peer("127.0.0.1", test.script);
    ASSERT_TRUE(peer.ok());
    const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", peer.port());
    qxuf_test::OwnedHttp handle(test.keepAlive);
    qxuf_test::Fetched got;
    const int64_t took = elapsedMs([&] {
      got = qxuf_test::fetch(handle.get(), target, qxuf_test::httpParams(1, test.keepAlive, kTimeout));
    });
    EXPECT_EQ(got.result, QX_UF_NET_ERR_TIMEOUT);
    EXPECT_LT(took, timeOutBoundMs(kTimeout));
    EXPECT_FALSE(handle.open());
    EXPECT_TRUE(peer.finished());
  }
}

// The rounds of a proxy's 407 answers share the request's deadline: each
// round takes less than the time-out, four of them far more.
TEST(HttpDeadlineThreads, ProxyRoundsShareOneDeadline) {
  const std::string challenge = response("HTTP/1.1 407 Proxy Authentication Required",
                                         {"Proxy-Authenticate: Basic realm=\"r\"", "Content-Length: 0"});
  std::vector<PeerStep> script;
  for (int round = 0; round < 4; ++round) {
    script.push_back({PeerStep::kReceiveHeader, ""});
    script.push_back({PeerStep::kDrip, challenge.substr(0, 6), 250});
    script.push_back({PeerStep::kSend, challenge.substr(6)});
  }
  script.push_back({PeerStep::kDrain, ""});
  qxuf_test::ScriptedTcpPeer peer("127.0.0.1", script);
  ASSERT_TRUE(peer.ok());
  const QX_UF_PROXY_INFO proxy = qxuf_test::proxyWithUser(QX_UF_PROXY_HTTP, "127.0.0.1", peer.port(), "user", "secret");
  const QX_UF_HOST_INFO target = qxuf_test::hostInfo("rating.test", 80);
  constexpr int32_t kTimeout = 2;
  qxuf_test::OwnedHttp handle(1, kTimeout);
  qxuf_test::Fetched got;
  const int64_t took = elapsedMs([&] {
    got = qxuf_test::fetch(handle.get(), target, qxuf_test::httpParams(1, 1, kTimeout), "/", 4096, &proxy);
  });
  EXPECT_EQ(got.result, QX_UF_NET_ERR_TIMEOUT);
  EXPECT_LT(took, timeOutBoundMs(kTimeout));
  EXPECT_TRUE(peer.finished());
}

// The engines' own use: a request, then body reads, each call on its own.
TEST(HttpDeadlineThreads, RequestAndBodyReadEachEndAtTheTimeOut) {
  constexpr int32_t kTimeout = 1;
  {
    SCOPED_TRACE("request");
    qxuf_test::ScriptedTcpPeer peer("127.0.0.1", dripping("HTTP/1.1 200 OK\r\nX-Slow: ", filler()));
    ASSERT_TRUE(peer.ok());
    const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", peer.port());
    qxuf_test::OwnedHttp handle(1, kTimeout);
    int32_t result = 0;
    const int64_t took = elapsedMs([&] {
      result = qx_uf_sendHttpRequestEx(handle.get(), nullptr, "/", 0, &target, nullptr, nullptr, 1, nullptr);
    });
    EXPECT_EQ(result, QX_UF_NET_ERR_TIMEOUT);
    EXPECT_LT(took, timeOutBoundMs(kTimeout));
    qx_uf_closeHTTPConnection(handle.get());
    EXPECT_TRUE(peer.finished());
  }
  {
    SCOPED_TRACE("body read");
    qxuf_test::ScriptedTcpPeer peer("127.0.0.1",
                                    dripping("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", filler()));
    ASSERT_TRUE(peer.ok());
    const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", peer.port());
    qxuf_test::OwnedHttp handle(1, kTimeout);
    ASSERT_EQ(qx_uf_sendHttpRequestEx(handle.get(), nullptr, "/", 0, &target, nullptr, nullptr, 1, nullptr), 1);
    int32_t result = 0;
    const int64_t took = elapsedMs([&] { result = qx_uf_recvHTTPData(handle.get(), handle->bodyBuffer); });
    EXPECT_EQ(result, QX_UF_NET_ERR_TIMEOUT);
    EXPECT_LT(took, timeOutBoundMs(kTimeout));
    qx_uf_closeHTTPConnection(handle.get());
    EXPECT_TRUE(peer.finished());
  }
}

}  // namespace
