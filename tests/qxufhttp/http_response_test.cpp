// The response header reader on texts (status, lengths, challenges, the end
// of the header, what is moved behind it), the chunk size reader, and the
// body reader's argument checks. Body delivery piece by piece on a scripted
// connection is in http_response_threads_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_test_util.h"
#include "qxufhttp/qxuf_http_internal.h"
#include "support/log_capture.h"

namespace {

// What _processRespHeader makes of one text.
struct Parsed {
  // Zero or more is the number of bytes the reader moved to the front of the buffer; a negative
  // value is an error code, and then behind stays empty.
  int32_t result;
  QX_UF_HTTP_STATUS status;
  std::string behind;  // the text at the start of the buffer afterwards
};

// Runs the reader on a writable copy, because it moves the bytes behind the header to the front of
// the buffer it is given. The vector is filled from iterators, so NUL bytes inside the text are
// copied too, and the closing NUL added here is not counted in the size passed on.
Parsed parse(const std::string& text, uint32_t knownAuth = QX_UF_AUTH_NONE) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  Parsed out{};
  // Must be set before the call, since the reader takes this field as input as well: a type that
  // is already known changes how it picks among the challenge lines.
  out.status.u32AuthType = knownAuth;
  out.result = _processRespHeader(buffer.data(), static_cast<uint32_t>(text.size()), &out.status);
  // A negative code must not reach the cast, which would turn it into a huge length.
  if (out.result >= 0) out.behind.assign(buffer.data(), static_cast<size_t>(out.result));
  return out;
}

// `before`, a NUL byte, then `after`.
std::string withNul(const std::string& before, const std::string& after) { return before + '\0' + after; }

// Each row goes through parse() on its own, so no state passes from one answer to the next. A
// status is kept as -2000 minus the HTTP code, so 404 reads -2404, and a content length of -1
// means that no length is in force.
TEST(HttpResponseHeader, StatusLengthsAndFraming) {
  struct Case {
    std::string text;
    // The count of all bytes behind the header, not of the body: with Content-Length 2 and okMORE
    // behind the header it is 6.
    int32_t result;
    int32_t status;
    int32_t contentLength;
    uint8_t chunked;
    uint8_t keepAlive;
    // Null for a refused text, whose status fields are then not compared.
    const char* behind;
  };
  const int32_t kRefused = QX_UF_HTTP_ERR_RESPONSE;
  // 2147483647 is the largest length an int32_t holds, so the row with one more is refused, not
  // wrapped. In the row with the line A the header ends there: the 17 characters of the
  // Content-Length line and two line ends, 21 bytes, count as body, and the length stays -1. The
  // last row has no line end at all, so its status stays 0.
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 5, -2200, 5, 0, 1, "hello"},
      {"HTTP/1.1 200 OK\nContent-Length: 2\n\nokMORE", 6, -2200, 2, 0, 1, "okMORE"},
      {"HTTP/1.0   404 Not Found\r\n\r\n", 0, -2404, -1, 0, 0, ""},
      {"HTTP/1.1 200\r\nContent-Length: 2147483647\r\n\r\n", 0, -2200, 2147483647, 0, 1, ""},
      {"HTTP/1.1 200\r\nContent-Length: 2147483648\r\n\r\n", kRefused, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nContent-Length: 99999999999999999999\r\n\r\n", kRefused, 0, 0, 0, 0, nullptr},
      // A length is decimal digits alone (white space around them aside),
      // and every value an answer gives names the same length.
      {"HTTP/1.1 200\r\ncontent-length:   12abc\r\n\r\n", kRefused, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nContent-Length: -5\r\n\r\n", kRefused, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nContent-Length: -2147483649\r\n\r\n", kRefused, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nContent-Length: +5\r\n\r\n", kRefused, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nContent-Length:\r\n\r\n", kRefused, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nContent-Length:  \t \r\n\r\n", kRefused, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nContent-Length: 0x5\r\n\r\n", kRefused, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nContent-Length: 5, 6\r\n\r\n", kRefused, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nContent-Length: 5,\r\n\r\n", kRefused, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", kRefused, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nContent-Length: 6\r\nX: y\r\nContent-Length: 5\r\n\r\n", kRefused, 0, 0, 0, 0, nullptr},
      {"HTTP/1.1 200\r\nContent-Length: 5, 5\r\n\r\n", 0, -2200, 5, 0, 1, ""},
      {"HTTP/1.1 200\r\nContent-Length: 5\r\nContent-Length: 005\r\n\r\n", 0, -2200, 5, 0, 1, ""},
      {"HTTP/1.1 200\r\nContent-Length: 7 \t\r\n\r\n", 0, -2200, 7, 0, 1, ""},
      // Transfer-Encoding decides the framing whenever it is present:
      // chunked when chunked is its last coding, else the body runs until
      // the peer closes; with Content-Length beside it the connection
      // closes after the answer.
      {"HTTP/1.1 200\r\nTRANSFER-ENCODING: Chunked\r\n\r\n0\r\n", 3, -2200, -1, 1, 1, "0\r\n"},
      {"HTTP/1.1 200\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 0, -2200, -1, 1, 1, ""},
      {"HTTP/1.1 200\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 3\r\n\r\n", 0, -2200, -1, 1, 0, ""},
      {"HTTP/1.1 200\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 0, -2200, -1, 1, 0, ""},
      {"HTTP/1.1 200\r\nTransfer-Encoding: chunked\r\nContent-Length: abc\r\n\r\n", 0, -2200, -1, 1, 0, ""},
      {"HTTP/1.1 200\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 0, -2200, -1, 0, 0, ""},
      {"HTTP/1.1 200\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", 0, -2200, -1, 0, 0, ""},
      {"HTTP/1.1 200\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", 0, -2200, -1, 1, 1, ""},
      {"HTTP/1.1 200\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n", 0, -2200, -1, 0, 0, ""},
      {"HTTP/1.1 200\r\nTransfer-Encoding: chunkedX\r\n\r\n", 0, -2200, -1, 0, 0, ""},
      {"HTTP/1.1 200\r\nTransfer-Encoding: gzip ,\tCHUNKED \r\n\r\n", 0, -2200, -1, 1, 1, ""},
      // Answers that never carry a body.
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\nTransfer-Encoding: chunked\r\n\r\n", 0, -2304, 0, 0, 0,
       ""},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n", 0, -2304, 0, 0, 1, ""},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 50\r\n\r\n", 0, -2204, 0, 0, 1, ""},
      // A NUL in a line of the header is refused; behind the header it is body.
      {withNul("HTTP/1.1 200 OK\r\nX-A: a", "b\r\nContent-Length: 2\r\n\r\nok"), kRefused, 0, 0, 0, 0, nullptr},
      {withNul("HTTP/1.1 200 O", "K\r\nContent-Length: 2\r\n\r\nok"), kRefused, 0, 0, 0, 0, nullptr},
      {withNul("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na", "b"), 3, -2200, 3, 0, 1, "a\0b"},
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
    EXPECT_EQ(got.result, test.result);
    // A wrong result has been reported by now. Going on would read past the literal in behind,
    // which has only as many bytes as the expected result, and a null one cannot be read at all.
    if (got.result != test.result || test.behind == nullptr) continue;
    EXPECT_EQ(got.status.i32Status, test.status);
    EXPECT_EQ(got.status.i32ContentLength, test.contentLength);
    EXPECT_EQ(got.status.u8Chunked, test.chunked);
    EXPECT_EQ(got.status.u8KeepAlive, test.keepAlive);
    // The length is given explicitly because a body may hold a NUL; building the string from the
    // pointer alone would cut the three bytes a, NUL, b to one.
    EXPECT_EQ(got.behind, std::string(test.behind, static_cast<size_t>(got.result)));
  }
}

// Checks which challenge is kept when an answer offers several. With no known type, the first
// scheme the reader supports sets the type and the data, and a later line displaces it only when
// it was a Digest with an unanswered algorithm. With a known type, the type stays and the data can
// come from a later line.
TEST(HttpResponseHeader, Challenges) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t knownAuth;
    uint32_t authType;
    std::string authData;
    // 1 for the 407 rows and 0 for the 401 row, which tells a proxy's challenge from a server's.
    uint32_t proxyAuth;
  };
  // Longer than the 511 characters that are kept, so the last 89 of the 600 must be dropped
  // without an error.
  const std::string longData(600, 'n');
  // In basic_beside_sha256_digest the later Basic line wins over the Digest, yet the same kind of
  // Digest is kept when it stands alone. In first_answered_digest_stays the first Digest names no
  // algorithm, which counts as one the client answers, so neither line after it changes anything.
  // In known_type_takes_every_line NTLM remains the type although the data ends up as the x of the
  // Basic line.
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
      // A Digest challenge with an algorithm the client does not answer
      // gives way to one it answers, offered beside it in the same answer.
      {"md5_digest_beside_sha256",
       "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Digest realm=\"a\", nonce=\"1\", algorithm=SHA-256\r\n"
       "Proxy-Authenticate: Digest realm=\"a\", nonce=\"2\", algorithm=MD5\r\n\r\n",
       0, QX_UF_AUTH_DIGEST, "realm=\"a\", nonce=\"2\", algorithm=MD5", 1},
      {"md5_sess_beside_quoted_sha512_256",
       "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Digest nonce=\"1\", algorithm=\"SHA-512-256\"\r\n"
       "Proxy-Authenticate: Digest nonce=\"2\", algorithm=\"md5-sess\"\r\n\r\n",
       0, QX_UF_AUTH_DIGEST, "nonce=\"2\", algorithm=\"md5-sess\"", 1},
      {"digest_without_algorithm_beside_sha256",
       "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Digest nonce=\"1\", algorithm=SHA-256\r\n"
       "Proxy-Authenticate: Digest nonce=\"2\"\r\n\r\n",
       0, QX_UF_AUTH_DIGEST, "nonce=\"2\"", 1},
      {"basic_beside_sha256_digest",
       "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Digest nonce=\"1\", algorithm=SHA-256\r\n"
       "Proxy-Authenticate: Basic realm=\"b\"\r\n\r\n",
       0, QX_UF_AUTH_BASIC, "realm=\"b\"", 1},
      {"first_answered_digest_stays",
       "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Digest nonce=\"1\"\r\n"
       "Proxy-Authenticate: Digest nonce=\"2\", algorithm=SHA-256\r\nProxy-Authenticate: Basic realm=\"b\"\r\n\r\n",
       0, QX_UF_AUTH_DIGEST, "nonce=\"1\"", 1},
      {"sha256_alone_is_kept_for_the_writer_to_refuse",
       "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Digest nonce=\"1\", algorithm=SHA-256\r\n\r\n", 0,
       QX_UF_AUTH_DIGEST, "nonce=\"1\", algorithm=SHA-256", 1},
      {"known_type_keeps_md5_before_sha256",
       "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Digest nonce=\"1\", stale=true\r\n"
       "Proxy-Authenticate: Digest nonce=\"2\", algorithm=SHA-256\r\n\r\n",
       QX_UF_AUTH_DIGEST, QX_UF_AUTH_DIGEST, "nonce=\"1\", stale=true", 1},
      {"known_type_takes_md5_after_sha256",
       "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Digest nonce=\"1\", algorithm=SHA-256\r\n"
       "Proxy-Authenticate: Digest nonce=\"2\", algorithm=MD5-sess\r\n\r\n",
       QX_UF_AUTH_DIGEST, QX_UF_AUTH_DIGEST, "nonce=\"2\", algorithm=MD5-sess", 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Parsed got = parse(test.text, test.knownAuth);
    // Each text ends with its empty line, so nothing is left to move and 0 is the one right count.
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(got.status.u32AuthType, test.authType);
    EXPECT_EQ(std::string(got.status.szAuthData), test.authData);
    EXPECT_EQ(got.status.u32ProxyAuth, test.proxyAuth);
  }
}

// Gives the size reader one line at a time, without its line end. A bad line yields -1, which no
// valid size can equal.
TEST(HttpResponseHeader, ChunkSizes) {
  struct Case {
    std::string line;
    int32_t size;
  };
  // 1A is 1 * 16 + 10 = 26, and ff;ext=1 gives 255 because the extension is not part of the
  // number. 80000000 is one past INT32_MAX, and 100000005 would shrink to 5 in 32 bits, so both
  // must give -1. The limit is on the value, not on the digits: a long run of zeros before a 1
  // still gives 1.
  const std::vector<Case> cases = {
      {"5", 5},       {"0", 0},          {"00", 0},          {"1A", 26},      {"ff;ext=1", 255},
      {"7fffffff", INT32_MAX},           {"80000000", -1},   {"100000005", -1}, {"zz", -1},
      {"", -1},       {" 5", -1},        {"000000000000000000001", 1},
      // Hexadecimal digits alone; white space may stand before an
      // extension's ';' or at the end.
      {"0x10", -1},   {"0x5", -1},       {"5x", -1},         {"+5", -1},      {"-1", -1},
      {"5 x", -1},    {"5 ;x=1", 5},     {"5\t;x", 5},       {"5;", 5},       {"a \t", 10},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(_checkChunkSize(test.line.data(), static_cast<uint32_t>(test.line.size())), test.size) << test.line;
  }
}

// No peer runs in this test, so each call must be turned down for its arguments alone. A null
// handle has a code of its own in the body reader, while the request function reports it as
// QX_UF_ERR_PARAM, like a missing URL or target.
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
