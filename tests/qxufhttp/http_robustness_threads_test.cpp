// Mutated answers from a scripted peer: sizes, chunk lines, header lines,
// flipped bytes and early closes. Every fetch must end with a documented
// code; a body it delivers must stay below the capacity, leave the rest of
// the result buffer alone, and be exactly the bytes the framing names
// (checked against the independent reading of support/http_wire.h).
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "http_test_util.h"
#include "support/http_wire.h"

namespace {

using qxuf_test::PeerStep;
using qxuf_test::response;

// Seeds and capacities are picked by the case number: with 8 seeds and 5 capacities every pair
// comes up once in 40 cases, so 400 cases meet each pair ten times.
constexpr int kCases = 400;

// Together the seeds cover the ways a body can end: by length, by chunks with and without
// trailers, by the peer's close, and with no body at all.
std::vector<std::string> seedAnswers() {
  return {
      qxuf_test::okResponse("hello world"),
      response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "5\r\nhello\r\n6;x=1\r\n world\r\n0\r\n\r\n"),
      response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked", "Server: Nolvex Corp"},
               "3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n"),
      response("HTTP/1.1 400 Bad Request", {"Content-Length: 20"}, "01234567890123456789"),
      response("HTTP/1.0 200 OK", {"Server: LadleProxy"}, "until the peer closes"),
      response("HTTP/1.1 304 Not Modified", {"Connection: close"}),
      response("HTTP/1.1 407 Auth", {"Proxy-Authenticate: Digest realm=\"r\"", "Content-Length: 4"}, "deny"),
      response("HTTP/1.1 410 Gone", {"Connection: Keep-Alive", "Content-Length: 0"}),
  };
}

// One mutation of `answer`, drawn from `random`.
std::string mutate(std::string answer, std::mt19937& random) {
  // n must not be 0, because of the modulo; where a size can be 0, the caller tests for it or adds
  // 1 first.
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  // Behind the first line (the end when there is none).
  const size_t firstLine = answer.find('\n') == std::string::npos ? answer.size() : answer.find('\n') + 1;
  static const std::vector<std::string> kLengths = {"0", "1", "-1", "2147483647", "2147483648", "99999999999",
                                                    "8191", "8192", "abc", " 3", "+5"};
  // 1ffd is 8189, the largest chunk whose data and line end still fit in 8191 bytes.
  static const std::vector<std::string> kChunkLines = {"zz", "0", "1", "", "7fffffff", "80000000", "FFFFFFFFF",
                                                       "1ffd", "2;", "-1", "0000000001"};
  // The line with 9000 characters is longer than the header limit. An empty line ends the header
  // early, which turns the header lines behind it into body.
  static const std::vector<std::string> kLines = {
      "Content-Length: 3", "Transfer-Encoding: chunked", "Connection: close", "Proxy-Connection: Keep-Alive",
      "Server: LadleProxy", "Server: Nolvex Corp", "Proxy-Authenticate: NTLM", "X: " + std::string(9000, 'x'),
      "A", "", ":"};
  switch (pick(7)) {
    case 0:  // flip bytes
      // The mask is 1 to 255, never 0, so each step changes the byte it hits.
      for (size_t n = 1 + pick(4); n > 0 && !answer.empty(); --n) answer[pick(answer.size())] ^= char(1 + pick(255));
      break;
    case 1:  // the peer closes early
      answer.resize(pick(answer.size() + 1));
      break;
    case 2: {  // a Content-Length value
      const size_t at = answer.find("Content-Length: ");
      const std::string value = kLengths[pick(kLengths.size())];
      if (at != std::string::npos) {
        const size_t end = answer.find("\r\n", at);
        // 16 is the length of the field name with its colon and space, so just the value is
        // replaced; without a line end, everything up to the end of the answer goes.
        answer.replace(at + 16, end == std::string::npos ? std::string::npos : end - at - 16, value);
      } else {
        answer.insert(firstLine, "Content-Length: " + value + "\r\n");
      }
      break;
    }
    case 3: {  // a chunk-size line
      const size_t end = answer.find("\r\n\r\n");
      // Without an end of header, end + 4 wraps round to 3; the search still stays in bounds, and
      // the next check throws its result away.
      const size_t at = answer.find("\r\n", end + 4);
      if (end != std::string::npos && at != std::string::npos) {
        answer.replace(end + 4, at - end - 4, kChunkLines[pick(kChunkLines.size())]);
      }
      break;
    }
    case 4:  // a header line more
      answer.insert(firstLine, kLines[pick(kLines.size())] + (pick(2) ? "\r\n" : "\n"));
      break;
    case 5: {  // a header line less
      const size_t next = answer.find("\r\n", firstLine);
      if (next != std::string::npos) answer.erase(firstLine, next + 2 - firstLine);
      break;
    }
    default:  // bytes behind the answer
      answer += std::string(pick(20000), char('a' + pick(26)));
      break;
  }
  return answer;
}

bool documented(int32_t result) {
  static const std::set<int32_t> kCodes = {
      1, QX_UF_ERR_TOO_SMALL, QX_UF_HTTP_ERR_HEADER, QX_UF_HTTP_ERR_RESPONSE, QX_UF_NET_ERR_CLOSED,
      QX_UF_HTTP_ERR_CHUNK, QX_UF_HTTP_ERR_NO_LENGTH};
  // Besides the fixed codes, a status from 1 to 999 is accepted as the base minus that status.
  return kCodes.count(result) != 0 || (result <= QX_UF_HTTP_STATUS_BASE - 1 && result >= QX_UF_HTTP_STATUS_BASE - 999);
}

TEST(HttpRobustnessThreads, MutatedAnswersEndCleanly) {
  // A fixed seed gives the same build the same answers on every run, so a failing case comes up
  // again under its number.
  std::mt19937 random(20260127);
  const std::vector<std::string> seeds = seedAnswers();
  std::vector<std::string> answers;
  std::vector<std::vector<PeerStep>> scripts;
  for (int n = 0; n < kCases; ++n) {
    std::string answer = seeds[size_t(n) % seeds.size()];
    for (size_t rounds = 1 + random() % 3; rounds > 0; --rounds) answer = mutate(answer, random);
    answers.push_back(answer);
    // The close is needed: an answer cut short or without a length would otherwise leave the
    // reader waiting for more.
    scripts.push_back({{PeerStep::kReceiveHeader, ""}, {PeerStep::kSend, answer}, {PeerStep::kClose, ""}});
  }
  qxuf_test::ScriptedTcpPeer peer("127.0.0.1", scripts);
  ASSERT_TRUE(peer.ok());
  const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", peer.port());
  qxuf_test::OwnedHttp handle;
  static const uint32_t kCapacities[] = {1, 16, 100, 4096, 20000};
  int delivered = 0;
  for (int n = 0; n < kCases; ++n) {
    const std::string& answer = answers[size_t(n)];
    SCOPED_TRACE("case " + std::to_string(n) + ": " + answer.substr(0, 300));
    const HTTP_PARAMETER_INFO params = qxuf_test::httpParams(1, static_cast<uint8_t>(n % 2));
    const uint32_t capacity = kCapacities[size_t(n) % 5];
    const qxuf_test::Fetched got = qxuf_test::fetch(handle.get(), target, params, "/", capacity);
    ASSERT_TRUE(documented(got.result)) << got.result;
    // Has to precede the next check, which uses the count as an index into the buffer.
    ASSERT_LE(handle->u32Buffered, QX_UF_HTTP_MAX_PIECE);
    ASSERT_EQ(handle->recvBuffer[handle->u32Buffered], '\0');
    if (got.result == 1 || got.result == QX_UF_HTTP_STATUS_400 || got.result == QX_UF_HTTP_STATUS_410) {
      ++delivered;
      ASSERT_LT(got.size, capacity);
      EXPECT_TRUE(got.restUntouched);
      const size_t end = qxuf_test::httpFinalHeaderEnd(answer);
      ASSERT_NE(end, std::string::npos);
      // The handle's own decision on the framing selects the comparison. For chunks, complete must
      // hold too, so a body cut off midway may not pass as delivered.
      if (handle->u8Chunked != 0) {
        bool complete = false;
        EXPECT_EQ(got.body, qxuf_test::httpDecodeChunks(answer.substr(end), &complete));
        EXPECT_TRUE(complete);
      } else {
        EXPECT_EQ(got.body, answer.substr(end, got.size));
      }
    } else {
      // Without a delivered body the size keeps the capacity that was passed in.
      EXPECT_EQ(got.size, capacity);
    }
    // Each answer comes on a connection of its own.
    qx_uf_closeHTTPConnection(handle.get());
  }
  EXPECT_TRUE(peer.finished(30000));
  // One connection for each case, so no fetch reconnected or shared one.
  EXPECT_EQ(peer.connections(), kCases);
  // Needs at least 41 delivered bodies; without this the body checks above could pass by hardly
  // ever running.
  EXPECT_GT(delivered, kCases / 10) << "too few mutations left a readable answer";
}

}  // namespace
