// Body delivery piece by piece on a connection to a scripted peer that runs
// on its own thread.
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

// A handle whose request has been answered by a scripted peer.
class Answered {
 public:
  // Appends a drain to the script, so the peer goes on reading after its last answer. The member
  // order matters: peer_ has to exist before its port can be put into target_.
  explicit Answered(std::vector<PeerStep> script, uint8_t keepAlive = 1)
      : peer_("127.0.0.1", joined({script, {{PeerStep::kDrain, ""}}})), handle_(keepAlive) {
    EXPECT_TRUE(peer_.ok());
    target_ = qxuf_test::hostInfo("127.0.0.1", peer_.port());
  }
  ~Answered() {
    // Closing first gives the peer's last drain an end of stream to reach before finished() is
    // called.
    qx_uf_closeHTTPConnection(handle_.get());
    peer_.finished();
  }
  int32_t send() {
    return qx_uf_sendHttpRequestEx(handle_.get(), nullptr, "/", 0, &target_, nullptr, nullptr, 1, nullptr);
  }
  // The next piece, or the code as text.
  std::string piece() {
    const int32_t n = qx_uf_recvHTTPData(handle_.get(), handle_->bodyBuffer);
    // Codes get angle brackets, so the end of the body, 0, cannot be taken for a body that
    // consists of that digit.
    return n > 0 ? std::string(handle_->bodyBuffer, size_t(n)) : "<" + std::to_string(n) + ">";
  }
  QX_UF_HTTP_HANDLE* handle() { return handle_.get(); }

 private:
  qxuf_test::ScriptedTcpPeer peer_;
  qxuf_test::OwnedHttp handle_;
  QX_UF_HOST_INFO target_{};
};

// A body with a length is collected whole before it is delivered, however the peer splits it: the
// four sends carry bytes 0-24, 25-49, 50-74 and 75-99, and one read must return all 100.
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

// Each read returns one chunk: 5 bytes, then 1 byte whose extension x=y is dropped. The third read
// meets the zero size, consumes the trailer field and the empty line, and reports the end.
TEST(HttpBodyThreads, ChunkedPiecesAndTheirEnd) {
  Answered exchange(answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                    "5\r\nhello\r\n1;x=y\r\n!\r\n0\r\nX-T: 1\r\n\r\n")));
  ASSERT_EQ(exchange.send(), 1);
  EXPECT_EQ(exchange.piece(), "hello");
  EXPECT_EQ(exchange.piece(), "!");
  EXPECT_EQ(exchange.piece(), "<0>");
  EXPECT_EQ(exchange.handle()->u32Buffered, 0u) << "the trailers stay in the buffer";
}

TEST(HttpBodyThreads, EndlessTrailerFieldsAreRefused) {
  // A peer that never ends the trailer section: the reader stops at its
  // bound instead of reading lines for as long as they come.
  std::string trailers;
  while (trailers.size() < 64 * 1024) trailers += "X-Trailer: " + std::to_string(trailers.size()) + "\r\n";
  // About 64 KiB of fields follow the zero chunk with no empty line, far beyond the bound of 8191
  // bytes.
  Answered exchange(answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "5\r\nhello\r\n0\r\n" + trailers)));
  ASSERT_EQ(exchange.send(), 1);
  LogCapture log;
  EXPECT_EQ(exchange.piece(), "hello");
  EXPECT_EQ(exchange.piece(), "<-806>");
  EXPECT_TRUE(log.has("The trailer fields of a chunked body exceed 8191 bytes"));
}

TEST(HttpBodyThreads, FailedChunkSizeLineIsReadAgain) {
  Answered exchange(answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "zz\r\n")));
  ASSERT_EQ(exchange.send(), 1);
  LogCapture log;
  EXPECT_EQ(exchange.piece(), "<-806>");
  // A remaining count of -1 marks that no chunk is open, so the second read looks for a size line
  // again instead of chunk data, and must fail with the same code.
  EXPECT_EQ(exchange.handle()->i32Remaining, -1);
  EXPECT_EQ(exchange.piece(), "<-806>");
  EXPECT_TRUE(log.has("Chunked encoding of closed connection"));
}

// Hexadecimal 1ffe is 8190; with the CR LF behind the chunk that makes 8192, one byte over the
// limit. Only 100 bytes of data are sent, since the size line alone decides.
TEST(HttpBodyThreads, ChunkLargerThanTheBufferIsRefused) {
  Answered exchange(answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "1ffe\r\n" + std::string(100, 'x'))));
  ASSERT_EQ(exchange.send(), 1);
  LogCapture log;
  EXPECT_EQ(exchange.piece(), "<-11>");
  EXPECT_TRUE(log.contains("Required HTTP data buffer size 8192 is larger then maximum size 8191"));
}

TEST(HttpBodyThreads, AnswersWithoutBodyEndAtOnceAndTheConnectionGoesOn) {
  struct Case {
    const char* statusLine;
    int32_t result;
  };
  for (const Case& test : {Case{"HTTP/1.1 304 Not Modified", QX_UF_HTTP_STATUS_304},
                           Case{"HTTP/1.1 204 No Content", QX_UF_HTTP_STATUS_BASE - 204}}) {
    SCOPED_TRACE(test.statusLine);
    // No body follows the length of 40, so a reader that believed it would swallow the next
    // answer. Both answers are in one script, hence on one connection.
    Answered exchange(joined({answer(response(test.statusLine, {"Content-Length: 40"})), answer(okResponse("second"))}));
    ASSERT_EQ(exchange.send(), test.result);
    EXPECT_EQ(exchange.piece(), "<0>");
    ASSERT_EQ(exchange.send(), 1);
    EXPECT_EQ(exchange.piece(), "second");
  }
}

TEST(HttpBodyThreads, HeaderThatDoesNotEndIsRefused) {
  Answered exchange(answer("HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'h')));
  LogCapture log;
  EXPECT_EQ(exchange.send(), QX_UF_ERR_TOO_SMALL);
  EXPECT_TRUE(log.has("The response header does not end within 8191 bytes"));
}

TEST(HttpBodyThreads, ConnectionIsReusedOnlyAfterACleanEnd) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> pieces;
    bool reused;
  };
  // In bytes_behind_the_body the body itself is good, but XYZ belongs to no request and would be
  // read as the start of the next answer. In failed_chunk XY stands where CR LF must follow the
  // five bytes, and hello is not delivered either.
  const std::vector<Case> cases = {
      {"clean", okResponse("ok"), {"ok", "<0>"}, true},
      {"bytes_behind_the_body", okResponse("ok") + "XYZ", {"ok", "<0>"}, false},
      {"failed_chunk", response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "5\r\nhelloXY"), {"<-806>"}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Answered exchange(answer(test.answer));
    ASSERT_EQ(exchange.send(), 1);
    for (const std::string& piece : test.pieces) EXPECT_EQ(exchange.piece(), piece);
    if (test.pieces.back() == "<0>") {
      EXPECT_EQ(exchange.handle()->u32Buffered, 0u) << "bytes kept for the next answer";
    }
    EXPECT_EQ(qx_uf_reuseHTTPConnection(exchange.handle()), test.reused);
    // The socket must agree with the verdict: a connection that is not reused has to be closed,
    // not just flagged.
    EXPECT_EQ(qx_uf_isAlive(exchange.handle()->hSocketHandle), test.reused);
  }
}

TEST(HttpBodyThreads, RefusedHeaderClosesTheConnection) {
  // Framing the peer made ambiguous leaves the connection unreadable.
  Answered exchange(answer(response("HTTP/1.1 200 OK", {"Content-Length: 2", "Content-Length: 3"}, "okX")));
  EXPECT_EQ(exchange.send(), QX_UF_HTTP_ERR_RESPONSE);
  // Nothing in the test closes the connection before this check, so send() has to have done it.
  EXPECT_FALSE(qx_uf_isAlive(exchange.handle()->hSocketHandle));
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
    // The second argument turns keep-alive off, and neither answer carries a Content-Length, so
    // only the scheme decides between the two results.
    Answered exchange(
        answer(response("HTTP/1.1 407 Proxy Authentication Required", {std::string("Proxy-Authenticate: ") + test.scheme})),
        0);
    EXPECT_EQ(exchange.send(), test.result);
    EXPECT_EQ(exchange.handle()->u8CloseAfter, 0);
  }
}

}  // namespace
