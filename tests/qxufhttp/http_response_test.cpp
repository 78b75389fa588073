// The response header reader on texts (status, lengths, challenges, the end
// of the header, what is moved behind it), the chunk size reader, and body
// delivery piece by piece on a scripted connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_test_util.h"
#include "qxufhttp/qxuf_http_internal.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::answer;
using qxuf_test::joined;
using qxuf_test::okResponse;
using qxuf_test::PeerStep;
using qxuf_test::response;

// What _processRespHeader makes of one text.
struct Parsed {
  int32_t result;
  QX_UF_HTTP_STATUS status;
  std::string behind;  // the text at the start of the buffer afterwards
};

Parsed parse(const std::string& text, uint32_t knownAuth = QX_UF_AUTH_NONE) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  Parsed out{};
  out.status.u32AuthType = knownAuth;
  out.result = _processRespHeader(buffer.data(), static_cast<uint32_t>(text.size()), &out.status);
  if (out.result >= 0) out.behind.assign(buffer.data(), static_cast<size_t>(out.result));
  return out;
}

TEST(HttpResponseHeader, StatusLengthsAndFraming) {
  struct Case {
    const char* text;
    int32_t result;
    int32_t status;
    int32_t contentLength;
    uint8_t chunked;
    uint8_t keepAlive;
    const char* behind;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 5, -2200, 5, 0, 1, "hello"},
      {"HTTP/1.1 200 OK\nContent-Length: 2\n\nokMORE", 6, -2200, 2, 0, 1, "okMORE"},
      {"HTTP/1.0   404 Not Found\r\n\r\n", 0, -2404, -1, 0, 0, ""},
      {"HTTP/1.1 200\r\ncontent-length:   12abc\r\n\r\n", 0, -2200, 12, 0, 1, ""},
      {"HTTP/1.1 200\r\nContent-Length: -5\r\n\r\n", 0, -2200, -5, 0, 1, ""},
      {"HTTP/1.1 200\r\nContent-Length: 2147483647\r\n\r\n", 0, -2200, 2147483647, 0, 1, ""},
      {"HTTP/1.1 200\r\nContent-Length: 2147483648\r\n\r\n", QX_UF_HTTP_ERR_RESPONSE, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nContent-Length: -2147483649\r\n\r\n", QX_UF_HTTP_ERR_RESPONSE, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nTRANSFER-ENCODING: Chunked\r\n\r\n0\r\n", 3, -2200, -1, 1, 1, "0\r\n"},
      {"HTTP/1.1 200\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 0, -2200, -1, 0, 1, ""},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\nTransfer-Encoding: chunked\r\n\r\n", 0, -2304, 0, 0, 1,
       ""},
      {"HTTP/1.1 999 Odd\r\n\r\n", 0, -2999, -1, 0, 1, ""},
      {"HTTP/1.1 1000 Odd\r\n\r\n", QX_UF_HTTP_ERR_STATUS_LINE, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 OK\r\n\r\n", QX_UF_HTTP_ERR_STATUS_LINE, 0, 0, 0, 0, nullptr},
      {"\r\n\r\n", QX_UF_HTTP_ERR_STATUS_LINE, 0, 0, 0, 0, nullptr},
      // A line with fewer than two bytes before its LF ends the header.
      {"HTTP/1.1 200 OK\r\nA\nContent-Length: 3\r\n\r\n", 21, -2200, -1, 0, 1, "Content-Length: 3\r\n\r\n"},
      // Without an end of header nothing is moved.
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", 0, -2200, 3, 0, 1, ""},
      {"HTTP/1.1 200 OK", 0, 0, -1, 0, 1, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    const Parsed got = parse(test.text);
    ASSERT_EQ(got.result, test.result);
    if (test.behind == nullptr) continue;
    EXPECT_EQ(got.status.i32Status, test.status);
    EXPECT_EQ(got.status.i32ContentLength, test.contentLength);
    EXPECT_EQ(got.status.u8Chunked, test.chunked);
    EXPECT_EQ(got.status.u8KeepAlive, test.keepAlive);
    EXPECT_EQ(got.behind, test.behind);
  }
}

TEST(HttpResponseHeader, Challenges) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t knownAuth;
    uint32_t authType;
    std::string authData;
    uint32_t proxyAuth;
  };
  const std::string longData(600, 'n');
  const std::vector<Case> cases = {
      {"ntlm", "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\n\r\n", 0, QX_UF_AUTH_NTLM, "", 1},
      {"basic_lower_case", "HTTP/1.1 407 Auth\r\nProxy-Authenticate: basic realm=\"r\"\r\n\r\n", 0,
       QX_UF_AUTH_BASIC, "realm=\"r\"", 1},
      {"first_scheme_wins",
       "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Negotiate abc\r\nProxy-Authenticate: Digest realm=\"a\", "
       "nonce=\"n\"\r\nProxy-Authenticate: Basic realm=\"b\"\r\n\r\n",
       0, QX_UF_AUTH_DIGEST, "realm=\"a\", nonce=\"n\"", 1},
      {"server_challenge", "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"s\"\r\n\r\n", 0, QX_UF_AUTH_BASIC,
       "realm=\"s\"", 0},
      {"known_type_takes_every_line",
       "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM TlRMTVNTUAAC\r\nProxy-Authenticate: Basic x\r\n\r\n",
       QX_UF_AUTH_NTLM, QX_UF_AUTH_NTLM, "x", 1},
      {"data_cut_at_511", "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic " + longData + "\r\n\r\n", 0,
       QX_UF_AUTH_BASIC, longData.substr(0, 511), 1},
      {"unknown_scheme_ignored", "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Kerberos x\r\n\r\n", 0, 0, "", 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Parsed got = parse(test.text, test.knownAuth);
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(got.status.u32AuthType, test.authType);
    EXPECT_EQ(std::string(got.status.szAuthData), test.authData);
    EXPECT_EQ(got.status.u32ProxyAuth, test.proxyAuth);
  }
}

TEST(HttpResponseHeader, ChunkSizes) {
  struct Case {
    std::string line;
    int32_t size;
  };
  const std::vector<Case> cases = {
      {"5", 5},       {"0", 0},          {"00", 0},          {"1A", 26},      {"ff;ext=1", 255},
      {"7fffffff", INT32_MAX},           {"80000000", -1},   {"100000005", -1}, {"zz", -1},
      {"", -1},       {" 5", -1},        {"0x10", 0},        {"000000000000000000001", 1},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(_checkChunkSize(test.line.data(), static_cast<uint32_t>(test.line.size())), test.size) << test.line;
  }
}

// A handle whose request has been answered by a scripted peer.
class Answered {
 public:
  explicit Answered(std::vector<PeerStep> script, uint8_t keepAlive = 1)
      : peer_("127.0.0.1", joined({script, {{PeerStep::kDrain, ""}}})), handle_(keepAlive) {
    EXPECT_TRUE(peer_.ok());
    target_ = qxuf_test::hostInfo("127.0.0.1", peer_.port());
  }
  ~Answered() {
    qx_uf_closeHTTPConnection(handle_.get());
    peer_.finished();
  }
  int32_t send() {
    return qx_uf_sendHttpRequestEx(handle_.get(), nullptr, "/", 0, &target_, nullptr, nullptr, 1, nullptr);
  }
  // The next piece, or the code as text.
  std::string piece() {
    const int32_t n = qx_uf_recvHTTPData(handle_.get(), handle_->bodyBuffer);
    return n > 0 ? std::string(handle_->bodyBuffer, size_t(n)) : "<" + std::to_string(n) + ">";
  }
  QX_UF_HTTP_HANDLE* handle() { return handle_.get(); }

 private:
  qxuf_test::ScriptedTcpPeer peer_;
  qxuf_test::OwnedHttp handle_;
  QX_UF_HOST_INFO target_{};
};

TEST(HttpBodyThreads, ContentLengthBodyInSeveralSendsIsOnePiece) {
  const std::string body(100, 'c');
  std::vector<PeerStep> script = {{PeerStep::kReceiveHeader, ""},
                                  {PeerStep::kSend, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"}};
  for (int n = 0; n < 4; ++n) script.push_back({PeerStep::kSend, body.substr(size_t(n) * 25, 25)});
  Answered exchange(script);
  ASSERT_EQ(exchange.send(), 1);
  EXPECT_EQ(exchange.piece(), body);
  EXPECT_EQ(exchange.piece(), "<0>");
  EXPECT_EQ(exchange.piece(), "<0>") << "a complete body stays complete";
}

TEST(HttpBodyThreads, ChunkedPiecesAndTheirEnd) {
  Answered exchange(answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                    "5\r\nhello\r\n1;x=y\r\n!\r\n0\r\nX-T: 1\r\n\r\n")));
  ASSERT_EQ(exchange.send(), 1);
  EXPECT_EQ(exchange.piece(), "hello");
  EXPECT_EQ(exchange.piece(), "!");
  EXPECT_EQ(exchange.piece(), "<0>");
  EXPECT_EQ(exchange.handle()->u32Buffered, 0u) << "the trailers stay in the buffer";
}

TEST(HttpBodyThreads, FailedChunkSizeLineIsReadAgain) {
  Answered exchange(answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "zz\r\n")));
  ASSERT_EQ(exchange.send(), 1);
  LogCapture log;
  EXPECT_EQ(exchange.piece(), "<-806>");
  EXPECT_EQ(exchange.handle()->i32Remaining, -1);
  EXPECT_EQ(exchange.piece(), "<-806>");
  EXPECT_TRUE(log.has("Chunked encoding of closed connection"));
}

TEST(HttpBodyThreads, ChunkLargerThanTheBufferIsRefused) {
  Answered exchange(answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "1ffe\r\n" + std::string(100, 'x'))));
  ASSERT_EQ(exchange.send(), 1);
  LogCapture log;
  EXPECT_EQ(exchange.piece(), "<-11>");
  EXPECT_TRUE(log.contains("Required HTTP data buffer size 8192 is larger then maximum size 8191"));
}

TEST(HttpBodyThreads, NotModifiedEndsAtOnceAndTheConnectionGoesOn) {
  Answered exchange(joined({answer(response("HTTP/1.1 304 Not Modified", {"Content-Length: 40"})),
                            answer(okResponse("second"))}));
  ASSERT_EQ(exchange.send(), QX_UF_HTTP_STATUS_304);
  EXPECT_EQ(exchange.piece(), "<0>");
  ASSERT_EQ(exchange.send(), 1);
  EXPECT_EQ(exchange.piece(), "second");
}

TEST(HttpBodyThreads, HeaderThatDoesNotEndIsRefused) {
  Answered exchange(answer("HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'h')));
  LogCapture log;
  EXPECT_EQ(exchange.send(), QX_UF_ERR_TOO_SMALL);
  EXPECT_TRUE(log.has("The response header does not end within 8191 bytes"));
}

TEST(HttpBodyThreads, NtlmChallengeKeepsTheConnectionWithKeepAliveOff) {
  // With keep-alive off an answer without length is read until the peer
  // closes; an NTLM challenge keeps keep-alive on, so it needs a length.
  struct Case {
    const char* scheme;
    int32_t result;
  };
  for (const Case& test : {Case{"NTLM", QX_UF_HTTP_ERR_NO_LENGTH}, Case{"Basic", QX_UF_HTTP_STATUS_407}}) {
    SCOPED_TRACE(test.scheme);
    Answered exchange(
        answer(response("HTTP/1.1 407 Proxy Authentication Required", {std::string("Proxy-Authenticate: ") + test.scheme})),
        0);
    EXPECT_EQ(exchange.send(), test.result);
    EXPECT_EQ(exchange.handle()->u8CloseAfter, 0);
  }
}

TEST(HttpBody, NullHandleAndArguments) {
  char piece[QX_UF_HTTP_MAX_PIECE];
  EXPECT_EQ(qx_uf_recvHTTPData(nullptr, piece), QX_UF_HTTP_ERR_NULL_HANDLE);
  qxuf_test::OwnedHttp handle;
  EXPECT_EQ(qx_uf_recvHTTPData(handle.get(), nullptr), QX_UF_ERR_PARAM);
  const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", 1);
  EXPECT_EQ(qx_uf_sendHttpRequestEx(nullptr, nullptr, "/", 0, &target, nullptr, nullptr, 1, nullptr),
            QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_sendHttpRequestEx(handle.get(), nullptr, nullptr, 0, &target, nullptr, nullptr, 1, nullptr),
            QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_sendHttpRequestEx(handle.get(), nullptr, "/", 0, nullptr, nullptr, nullptr, 1, nullptr),
            QX_UF_ERR_PARAM);
}

}  // namespace
