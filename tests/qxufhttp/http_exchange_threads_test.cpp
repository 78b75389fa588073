// The fetch's response and reuse rules as one table of scripted exchanges:
// the keep-alive verdict (HTTP/1.0 and 1.1, the last of "Connection:" and
// "Proxy-Connection:", LadleProxy), the "Nolvex Corp" flag, 304, the
// "HTTP/1." check, refused sizes, body framings, the caller's capacity,
// and the retry and version rules of kept-alive connections.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <string>
#include <vector>

#include "http_test_util.h"
#include "proxy_test_util.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::answer;
using qxuf_test::joined;
using qxuf_test::okResponse;
using qxuf_test::PeerStep;
using qxuf_test::response;

// One qx_uf_callUrl of a scenario and what it must give.
struct Call {
  // 1 stands for success. An HTTP status that is no success comes back as QX_UF_HTTP_STATUS_BASE
  // minus the code, as the 101 row spells out, so 404 gives -2404 and 500 gives -2500.
  int32_t result = 0;
  std::string body = "";         // compared when the result delivers a body
  bool kept = false;             // the connection is open afterwards
  uint8_t oldProtocol = 0;
  uint32_t version = 1;          // options version of the call
  uint8_t keepAlive = 1;         // keep-alive option of the call
  // The body must stay below this size: with 100, a body of 99 bytes fits and one of 100 gives
  // QX_UF_ERR_TOO_SMALL.
  uint32_t capacity = 4096;      // result buffer size
  int32_t transmitTimeout = 5;
};

// The calls run in order on one handle, against a peer that plays the scripts in order, one per
// accepted connection. The length of connections is thus an expectation too: two calls with one
// script must share a connection, two calls with two scripts must open a second one. Most rows are
// filled by position, so a new field belongs at the end, or the values of existing rows shift.
struct Scenario {
  const char* name;
  std::vector<std::vector<PeerStep>> connections;  // one script per connection the peer accepts
  std::vector<Call> calls;
  std::string mustLog = "";      // a line some call logs
  // Holds for every call of the scenario. A row that needs only this field must pass an empty
  // mustLog before it, as own_connection_closed_is_not_retried does.
  std::string mustNotLog = "";   // text no line may hold
};

const std::string kOk = okResponse("ok");
const std::string kChunkedHello =
    response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "5\r\nhello\r\n0\r\n\r\n");

// For answers that only the peer's close ends: without Content-Length or a final chunked coding
// the client can tell only by the close that the body is complete, so the script must close right
// after sending.
std::vector<PeerStep> dropAfter(const std::string& reply) {
  return joined({answer(reply), {{PeerStep::kClose, ""}}});
}

// A chunked answer whose trailer fields (163 lines of 50 bytes) make it
// longer than one header read takes (8191 bytes), so that they must be
// read off the connection before the next answer.
std::string chunkedWithLongTrailers() {
  std::string trailers;
  for (int n = 0; n < 163; ++n) {
    char name[16];
    // The name takes 10 + 3 + 2 = 15 characters plus the final NUL, just the 16 of the buffer.
    // With 33 filler characters and CRLF a line has 15 + 33 + 2 = 50 bytes. A fourth digit would
    // make snprintf drop the blank after the colon.
    std::snprintf(name, sizeof name, "X-Trailer-%03d: ", n);
    trailers += name + std::string(33, 't') + "\r\n";
  }
  std::string answer =
      response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "5\r\nhello\r\n0\r\n" + trailers + "\r\n");
  // Guards the premise of the row: should the header read grow, the trailers would fit into it and
  // the row would no longer test reading them off the connection. It is EXPECT and not ASSERT
  // because ASSERT returns without a value, which a function returning a string does not allow.
  EXPECT_GT(answer.size(), QX_UF_HTTP_MAX_PIECE + 16u);
  return answer;
}

// Builds the table on each call, inside the running test, so that the check in
// chunkedWithLongTrailers counts for that test. A script that ends in kDrain reads until the
// client closes; many rows with a refused answer use it, so that it is the client and not the peer
// that ends the connection.
std::vector<Scenario> scenarios() {
  // Two rows use sizes that would look valid if cut to 32 bits: Content-Length 4294967298 is 2^32
  // + 2 and would pass for the 2 bytes of ok, chunk size 100000005 in hex is 2^32 + 5 and would
  // pass for the 5 bytes of hello. Both must be refused. The 46 bytes reported behind a length
  // body are the whole second answer: 17 for the status line, 19 for its Content-Length line, 2
  // for the blank line and 8 for injected.
  return {
      // The keep-alive verdict.
      {"http11_keeps", {answer(kOk)}, {{1, "ok", true}}},
      {"http11_connection_close",
       {answer(okResponse("ok", {"Connection: close"}))},
       {{1, "ok", false}}},
      {"http11_lower_case_close", {answer(okResponse("ok", {"connection: CLOSE"}))}, {{1, "ok", false}}},
      {"http10_closes_by_default",
       {answer(response("HTTP/1.0 200 OK", {"Content-Length: 2"}, "ok"))},
       {{1, "ok", false}}},
      {"http10_connection_keep_alive",
       {answer(response("HTTP/1.0 200 OK", {"Connection: Keep-Alive", "Content-Length: 2"}, "ok"))},
       {{1, "ok", true}}},
      {"http10_proxy_connection_keep_alive",
       {answer(response("HTTP/1.0 200 OK", {"Proxy-Connection: keep-alive", "Content-Length: 2"}, "ok"))},
       {{1, "ok", true}}},
      {"http10_proxy_connection_close_is_no_verdict",
       {answer(response("HTTP/1.0 200 OK", {"Connection: Keep-Alive", "Proxy-Connection: close",
                                            "Content-Length: 2"}, "ok"))},
       {{1, "ok", true}}},
      {"http11_proxy_connection_close",
       {answer(okResponse("ok", {"Proxy-Connection: close"}))},
       {{1, "ok", false}}},
      {"last_verdict_wins_keep",
       {answer(okResponse("ok", {"Connection: close", "Proxy-Connection: Keep-Alive"}))},
       {{1, "ok", true}}},
      {"last_verdict_wins_close",
       {answer(okResponse("ok", {"Proxy-Connection: Keep-Alive", "Connection: close"}))},
       {{1, "ok", false}}},
      {"other_connection_values_give_no_verdict",
       {answer(okResponse("ok", {"Connection: close", "Connection: upgrade"}))},
       {{1, "ok", false}}},
      {"ladleproxy_closes_by_default",
       {answer(okResponse("ok", {"Server: LadleProxy/2.4"}))},
       {{1, "ok", false}},
       "Dumb LadleProxy detected: default Keep-Alive off if no Keep-Alive header exist"},
      {"ladleproxy_case_insensitive", {answer(okResponse("ok", {"Server: ladleproxy"}))}, {{1, "ok", false}}},
      {"ladleproxy_with_keep_alive",
       {answer(okResponse("ok", {"Server: LadleProxy", "Connection: Keep-Alive"}))},
       {{1, "ok", true}}},
      // The old-protocol flag.
      {"nolvex_corp_sets_flag",
       {answer(okResponse("ok", {"Server: Nolvex Corp"}))},
       {{1, "ok", true, 1}},
       "P/Q/R/S protocol compatible mode detected: switch to old protocol upon receiving 400 error code"},
      {"nolvex_corp_any_case", {answer(okResponse("ok", {"server: NOLVEX CORP"}))}, {{1, "ok", true, 1}}},
      {"nolvex_corp_prefix_only",
       {answer(okResponse("ok", {"Server: Nolvex Corp Ltd"}))},
       {{1, "ok", true, 0}},
       "Server: Nolvex Corp Ltd detected"},
      {"nolvex_corp_on_400",
       {answer(response("HTTP/1.1 400 Bad Request", {"Server: Nolvex Corp", "Content-Length: 3"}, "bad"))},
       {{QX_UF_HTTP_STATUS_400, "bad", true, 1}}},
      {"no_server_header_clears", {answer(kOk)}, {{1, "ok", true, 0}}},
      // Statuses.
      {"status_400_delivers_body",
       {answer(response("HTTP/1.1 400 Bad Request", {"Content-Length: 20"}, "01234567890123456789"))},
       {{QX_UF_HTTP_STATUS_400, "01234567890123456789", true}}},
      {"status_410_delivers_body",
       {answer(response("HTTP/1.1 410 Gone", {"Content-Length: 4"}, "gone"))},
       {{QX_UF_HTTP_STATUS_410, "gone", true}}},
      {"status_404_closes",
       {answer(response("HTTP/1.1 404 Not Found", {"Content-Length: 4"}, "none"))},
       {{-2404, "", false}},
       "Fail to send the HTTP request! Err: -2404"},
      {"status_304_has_no_body",
       {answer(response("HTTP/1.1 304 Not Modified", {"Content-Length: 50"}))},
       {{QX_UF_HTTP_STATUS_304, "", false}}},
      // The status line.
      {"not_http_refused",
       {joined({answer("HTTX/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), {{PeerStep::kDrain, ""}}})},
       {{QX_UF_HTTP_ERR_HEADER, "", false}},
       "Get an invalid header!\nHTTX/1."},
      {"http_version_case_insensitive",
       {answer("http/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")},
       {{1, "ok", true}}},
      {"status_without_digits",
       {answer("HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok")},
       {{QX_UF_HTTP_ERR_RESPONSE, "", false}},
       "Get an invalid response -808!"},
      {"status_zero", {answer("HTTP/1.1 000 OK\r\n\r\n")}, {{QX_UF_HTTP_ERR_RESPONSE, "", false}}},
      {"status_out_of_range",
       {answer("HTTP/1.1 99999999999 OK\r\n\r\n")},
       {{QX_UF_HTTP_ERR_RESPONSE, "", false}}},
      // Sizes and framings.
      {"content_length_overflow",
       {answer(response("HTTP/1.1 200 OK", {"Content-Length: 4294967298"}, "ok"))},
       {{QX_UF_HTTP_ERR_RESPONSE, "", false}},
       "Content-Length '4294967298' is out of range"},
      {"content_length_above_buffer",
       {joined({answer(response("HTTP/1.1 200 OK", {"Content-Length: 9000"}, "x")), {{PeerStep::kDrain, ""}}})},
       {{QX_UF_ERR_TOO_SMALL, "", false}}},
      {"keep_alive_without_length",
       {joined({answer(response("HTTP/1.1 200 OK", {}, "ok")), {{PeerStep::kDrain, ""}}})},
       {{QX_UF_HTTP_ERR_NO_LENGTH, "", false}},
       "Content-Length or Chunked encoding is required in keep-alive mode"},
      {"no_length_read_until_close_without_keep_alive",
       {dropAfter(response("HTTP/1.1 200 OK", {}, "until close"))},
       {{.result = 1, .body = "until close", .kept = false, .keepAlive = 0}}},
      {"chunked_hello", {answer(kChunkedHello)}, {{1, "hello", true}}},
      {"chunked_several_with_extension",
       {answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: Chunked"},
                        "3;name=value\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n"))},
       {{1, "abcdefg", true}}},
      {"chunked_wins_over_length_and_closes",
       {answer(response("HTTP/1.1 200 OK", {"Content-Length: 2", "Transfer-Encoding: chunked"},
                        "5\r\nhello\r\n0\r\n\r\n"))},
       {{1, "hello", false}},
       "Transfer-Encoding decides the framing: Content-Length ignored, the connection closes after the answer"},
      // Framings that a proxy in between could read otherwise.
      {"transfer_encoding_with_final_chunked_decides",
       {answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: gzip, chunked", "Content-Length: 3"},
                        "5\r\nhello\r\n0\r\n\r\n"))},
       {{1, "hello", false}}},
      {"transfer_encoding_without_final_chunked_runs_to_the_close",
       {dropAfter(response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked, gzip"}, "5\r\nhello\r\n0\r\n\r\n"))},
       {{1, "5\r\nhello\r\n0\r\n\r\n", false}}},
      {"content_length_values_disagree",
       {joined({answer(response("HTTP/1.1 200 OK", {"Content-Length: 2", "Content-Length: 3"}, "okX")),
                {{PeerStep::kDrain, ""}}})},
       {{QX_UF_HTTP_ERR_RESPONSE, "", false}},
       "Content-Length '3' disagrees with an earlier value"},
      {"content_length_list_refused",
       {joined({answer(response("HTTP/1.1 200 OK", {"Content-Length: 2, 3"}, "okX")), {{PeerStep::kDrain, ""}}})},
       {{QX_UF_HTTP_ERR_RESPONSE, "", false}},
       "Content-Length '2, 3' disagrees with an earlier value"},
      {"content_length_with_sign_refused",
       {joined({answer(response("HTTP/1.1 200 OK", {"Content-Length: +2"}, "ok")), {{PeerStep::kDrain, ""}}})},
       {{QX_UF_HTTP_ERR_RESPONSE, "", false}},
       "Content-Length '+2' is not a decimal length"},
      {"empty_content_length_refused",
       {joined({answer(response("HTTP/1.1 200 OK", {"Content-Length: "}, "ok")), {{PeerStep::kDrain, ""}}})},
       {{QX_UF_HTTP_ERR_RESPONSE, "", false}},
       "Content-Length '' is not a decimal length"},
      {"nul_in_a_header_line_refused",
       {joined({answer(response("HTTP/1.1 200 OK", {std::string("X-A: a\0b", 8), "Content-Length: 2"}, "ok")),
                {{PeerStep::kDrain, ""}}})},
       {{QX_UF_HTTP_ERR_RESPONSE, "", false}},
       "A line of the answer's header holds a NUL byte"},
      {"chunk_size_with_0x_refused",
       {joined({answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "0x5\r\nhello\r\n0\r\n\r\n")),
                {{PeerStep::kDrain, ""}}})},
       {{QX_UF_HTTP_ERR_CHUNK, "", false}},
       "Fail to get chunk size -1 from string '0x5'"},
      {"chunk_size_not_hex",
       {joined({answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "zz\r\nhello\r\n0\r\n\r\n")),
                {{PeerStep::kDrain, ""}}})},
       {{QX_UF_HTTP_ERR_CHUNK, "", false}},
       "Fail to get chunk size -1 from string 'zz'"},
      {"chunk_size_overflow",
       {joined({answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "100000005\r\nhello\r\n")),
                {{PeerStep::kDrain, ""}}})},
       {{QX_UF_HTTP_ERR_CHUNK, "", false}}},
      {"chunk_without_its_end",
       {joined({answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "5\r\nhelloXY0\r\n\r\n")),
                {{PeerStep::kDrain, ""}}})},
       {{QX_UF_HTTP_ERR_CHUNK, "", false}}},
      {"trailers_read_before_the_next_answer",
       {joined({answer(response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                "5\r\nhello\r\n0\r\nX-Checksum: 1\r\nX-Other: 2\r\n\r\n")),
                answer(okResponse("next"))})},
       {{1, "hello", true}, {1, "next", true}}},
      {"long_trailers_read_off_the_connection",
       {joined({answer(chunkedWithLongTrailers()), answer(okResponse("next"))})},
       {{1, "hello", true}, {1, "next", true}}},
      // Bytes behind the body are no answer of this call nor the next.
      {"bytes_behind_a_length_body_close_the_connection",
       {answer(okResponse("ok") + okResponse("injected")), answer(okResponse("real"))},
       {{1, "ok", false}, {1, "real", true}},
       "Close the connection after the answer: 46 bytes came behind its body"},
      {"bytes_behind_a_chunked_body_close_the_connection",
       {answer(kChunkedHello + "X"), answer(okResponse("real"))},
       {{1, "hello", false}, {1, "real", true}},
       "Close the connection after the answer: 1 bytes came behind its body"},
      {"bytes_behind_an_answer_without_body_close_the_connection",
       {answer(response("HTTP/1.1 400 Bad Request", {"Content-Length: 0"}) + "X"), answer(okResponse("real"))},
       {{QX_UF_HTTP_STATUS_400, "", false}, {1, "real", true}}},
      // Interim answers (1xx but 101) are read and skipped.
      {"interim_answer_skipped", {answer("HTTP/1.1 100 Continue\r\n\r\n" + kOk)}, {{1, "ok", true}}},
      {"interim_answers_in_their_own_sends",
       {{{PeerStep::kReceiveHeader, ""},
         {PeerStep::kSend, "HTTP/1.1 100 Continue\r\nX-Step: 1\r\n\r\n"},
         {PeerStep::kSend, "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n"},
         {PeerStep::kSend, "\r\n" + okResponse("final", {"Connection: close"})}}},
       {{1, "final", false}}},
      {"interim_answer_then_a_broken_one",
       {joined({answer("HTTP/1.1 100 Continue\r\n\r\nXTTP/1.1 200 OK\r\n\r\n"), {{PeerStep::kDrain, ""}}})},
       {{QX_UF_HTTP_ERR_HEADER, "", false}}},
      {"switching_protocols_is_an_answer",
       {answer(response("HTTP/1.1 101 Switching Protocols", {"Upgrade: other", "Connection: Upgrade"}) + kOk)},
       {{QX_UF_HTTP_STATUS_BASE - 101, "", false}}},
      {"endless_interim_answers_meet_the_header_bound",
       {joined({answer([] {
                  // One interim answer has 25 bytes, so the loop stops after 480 of them at
                  // exactly 12000 bytes, well past the 8191 that a response header may take.
                  std::string many;
                  while (many.size() < 12000) many += "HTTP/1.1 100 Continue\r\n\r\n";
                  // A good answer ends the run. A client that gave each interim answer a bound of
                  // its own would skip all 480 and return 1, so the expected QX_UF_ERR_TOO_SMALL
                  // shows that they share one bound.
                  return many + kOk;
                }()),
                {{PeerStep::kDrain, ""}}})},
       {{QX_UF_ERR_TOO_SMALL, "", false}},
       "The response header does not end within 8191 bytes"},
      // The caller's capacity.
      {"body_of_capacity_is_too_big",
       {answer(okResponse(std::string(100, 'b')))},
       {{.result = QX_UF_ERR_TOO_SMALL, .kept = false, .capacity = 100}},
       "Result buffer size 100 is not sufficient for response data size 100"},
      {"body_below_capacity_fits",
       {answer(okResponse(std::string(99, 'b')))},
       {{.result = 1, .body = std::string(99, 'b'), .kept = true, .capacity = 100}}},
      // Reuse, retry and versions.
      {"keep_alive_calls_share_one_connection",
       {joined({answer(kOk), answer(kChunkedHello), answer(okResponse("third"))})},
       {{1, "ok", true}, {1, "hello", true}, {1, "third", true}}},
      // The peer closes a kept connection only once the next request is
      // on it (one it closes while the connection is idle is not reused;
      // that is below).
      {"dead_kept_connection_is_retried_once",
       {joined({answer(kOk), {{PeerStep::kReceiveHeader, ""}, {PeerStep::kClose, ""}}}), answer(okResponse("again"))},
       {{1, "ok", true}, {1, "again", true}},
       "Retry keep-alive query for err =-725"},
      {"dead_retry_is_not_retried_again",
       {joined({answer(kOk), {{PeerStep::kReceiveHeader, ""}, {PeerStep::kClose, ""}}}),
        {{PeerStep::kReceiveHeader, ""}, {PeerStep::kClose, ""}}},
       {{1, "ok", true}, {QX_UF_NET_ERR_CLOSED, "", false}},
       "Retry keep-alive query for err =-725"},
      {"own_connection_closed_is_not_retried",
       {{{PeerStep::kReceiveHeader, ""}, {PeerStep::kClose, ""}}},
       {{QX_UF_NET_ERR_CLOSED, "", false}},
       "",
       "Retry keep-alive query"},
      {"own_connection_time_out_is_not_retried",
       {{{PeerStep::kReceiveHeader, ""}, {PeerStep::kDrain, ""}}},
       {{.result = QX_UF_NET_ERR_TIMEOUT, .kept = false, .transmitTimeout = 1}},
       "Recv data timeout at socket ",
       "Retry keep-alive query"},
      // A kept connection that times out has used the call's one deadline:
      // no retry may take a second time-out.
      {"kept_connection_time_out_is_not_retried",
       {joined({answer(kOk), {{PeerStep::kReceiveHeader, ""}, {PeerStep::kDrain, ""}}})},
       {{1, "ok", true}, {.result = QX_UF_NET_ERR_TIMEOUT, .kept = false, .transmitTimeout = 1}},
       "Recv data timeout at socket ",
       "Retry keep-alive query"},
      {"version_change_opens_a_new_connection",
       {answer(kOk), answer(okResponse("new"))},
       {{1, "ok", true}, {.result = 1, .body = "new", .kept = true, .version = 2}},
       "Close the keep-alive connection because RS or Proxy has been changed"},
      {"version_taken_only_when_kept",
       {answer(kOk), answer(okResponse("new", {"Connection: close"}))},
       {{1, "ok", true}, {.result = 1, .body = "new", .kept = false, .version = 2}}},
      {"failure_after_version_change_is_not_retried",
       {answer(kOk), {{PeerStep::kReceiveHeader, ""}, {PeerStep::kClose, ""}}},
       {{1, "ok", true}, {.result = QX_UF_NET_ERR_CLOSED, .kept = false, .version = 2}},
       "",
       "Retry keep-alive query"},
      {"keep_alive_turned_off_closes_the_kept_connection",
       {answer(kOk), answer(okResponse("fresh"))},
       {{1, "ok", true}, {.result = 1, .body = "fresh", .kept = false, .keepAlive = 0}},
       "Keep-Alive flag has been turned off"},
      {"failure_closes_a_kept_connection",
       {joined({answer(kOk), answer(response("HTTP/1.1 500 Oops", {"Content-Length: 0"}))})},
       {{1, "ok", true}, {-2500, "", false}}},
  };
}

// Runs each row with a fresh peer, handle and log. Per call it checks the result, body, size and
// connection state; what only the whole scenario can show, such as the number of connections and
// the log lines, is checked after the last call. SCOPED_TRACE names the row and the call in a
// failure, since all rows share these lines.
TEST(HttpExchangeThreads, ResponseAndReuseRules) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    qxuf_test::ScriptedTcpPeer peer("127.0.0.1", scenario.connections);
    ASSERT_TRUE(peer.ok());
    const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", peer.port());
    // One handle for all calls of the row: the kept connection and its option version live in it,
    // so a handle per call would leave nothing to reuse.
    qxuf_test::OwnedHttp handle;
    LogCapture log;
    // A fresh handle must show 0 until a connection is kept; the rows use versions 1 and 2, so 0
    // cannot be mistaken for a taken version.
    uint32_t expectedVersion = 0;
    for (size_t n = 0; n < scenario.calls.size(); ++n) {
      const Call& call = scenario.calls[n];
      SCOPED_TRACE("call " + std::to_string(n));
      const HTTP_PARAMETER_INFO params =
          qxuf_test::httpParams(call.version, call.keepAlive, call.transmitTimeout);
      const qxuf_test::Fetched got = qxuf_test::fetch(handle.get(), target, params, "/", call.capacity);
      EXPECT_EQ(got.result, call.result);
      // After a wrong result the other checks of this call would only repeat the failure. The next
      // calls still run, but expectedVersion was not updated here, so their version check may fail
      // as a consequence.
      if (got.result != call.result) continue;
      // Only 1, 400 and 410 deliver a body. A 304 takes the other branch although it is a regular
      // answer: its size must stay at the capacity, even with Content-Length: 50 in the header.
      if (call.result == 1 || call.result == QX_UF_HTTP_STATUS_400 || call.result == QX_UF_HTTP_STATUS_410) {
        EXPECT_EQ(got.body, call.body);
        EXPECT_EQ(got.size, call.body.size());
      } else {
        EXPECT_EQ(got.size, call.capacity) << "the size changed after a failure";
      }
      EXPECT_EQ(handle.open(), call.kept);
      // Statuses are counted down from the base, so this takes in all of them and leaves out
      // errors above it, such as -725, where the answer's header may never have been read.
      if (call.result == 1 || call.result <= QX_UF_HTTP_STATUS_BASE) {
        EXPECT_EQ(got.oldProtocol, call.oldProtocol);
        // The address must outlast the connection: a row with Connection: close has kept = false
        // and still expects it.
        EXPECT_STREQ(handle->szPeerAddress, "127.0.0.1");
      }
      // The handle takes the call's version only with a connection kept open.
      if (call.kept) expectedVersion = call.version;
      // In version_taken_only_when_kept the first call keeps its connection and sets 1; the second
      // runs with version 2 but is not kept, so 1 stays. In version_change_opens_a_new_connection
      // the second is kept and the value becomes 2.
      EXPECT_EQ(handle->u32OptionVersion, expectedVersion);
    }
    // Must come before finished(): a script in kDrain ends only when the client closes, and a
    // connection kept by the last call is still open here.
    qx_uf_closeHTTPConnection(handle.get());
    EXPECT_TRUE(peer.finished());
    // Tells reuse from reconnecting, which the bodies alone do not:
    // keep_alive_calls_share_one_connection must count 1 for its three calls,
    // dead_kept_connection_is_retried_once 2 for its two.
    EXPECT_EQ(peer.connections(), static_cast<int>(scenario.connections.size()));
    if (!scenario.mustLog.empty()) {
      EXPECT_TRUE(log.contains(scenario.mustLog)) << scenario.mustLog;
    }
    if (!scenario.mustNotLog.empty()) {
      EXPECT_FALSE(log.contains(scenario.mustNotLog)) << scenario.mustNotLog;
    }
  }
}

// Waits until the handle's connection has something to read (bytes or the
// peer's close).
bool readable(const qxuf_test::OwnedHttp& handle) {
  // hSocketHandle is followed without a check, so the caller must have seen open() be true first.
  pollfd entry{handle->hSocketHandle->hSocket, POLLIN, 0};
  // Gives false after 10 s without an event, or when poll fails. A close counts as readable,
  // because a read would return at once with end of file.
  return poll(&entry, 1, 10000) == 1;
}

// What a kept connection carries while it is idle is no answer of the next
// call: bytes the peer sends after the body (an injected answer), or its
// close. Either way the next call goes on a new connection, without the
// retry that a dead connection costs.
TEST(HttpExchangeThreads, IdleKeptConnectionThatIsReadableIsNotReused) {
  struct Case {
    const char* name;
    std::vector<PeerStep> idle;  // what the peer does after its first answer
  };
  // A complete and valid answer, so a client that wrongly reused the connection would return 1
  // with this body; only the text tells it from the real one.
  const std::string injected = okResponse("injected");
  // The 300 ms pause before the first injected byte lets the first fetch finish with nothing
  // behind its body. Had the bytes come along with ok, that fetch would have closed the connection
  // itself, as the bytes_behind rows show, and no idle connection would be left to test.
  const std::vector<Case> cases = {
      {"injected_answer",
       {{PeerStep::kDrip, injected.substr(0, 1), 300}, {PeerStep::kSend, injected.substr(1)}, {PeerStep::kDrain, ""}}},
      {"closed", {{PeerStep::kClose, ""}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    qxuf_test::ScriptedTcpPeer peer("127.0.0.1", {joined({answer(okResponse("ok")), test.idle}), answer(okResponse("real"))});
    ASSERT_TRUE(peer.ok());
    const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", peer.port());
    qxuf_test::OwnedHttp handle;
    LogCapture log;
    const qxuf_test::Fetched first = qxuf_test::fetch(handle.get(), target, qxuf_test::httpParams());
    ASSERT_EQ(first.result, 1);
    // ASSERT, because readable() needs the open socket. In the closed case the peer may be gone
    // already; the handle still counts as open until a later call looks at the connection.
    ASSERT_TRUE(handle.open());
    // Without this wait the second fetch could start within the 300 ms, find the connection quiet
    // and reuse it.
    ASSERT_TRUE(readable(handle));
    const qxuf_test::Fetched second = qxuf_test::fetch(handle.get(), target, qxuf_test::httpParams());
    EXPECT_EQ(second.result, 1);
    EXPECT_EQ(second.body, "real");
    EXPECT_TRUE(log.has("Close the kept connection: the peer sent bytes or closed it while it was idle"));
    // The connection must be dropped before a request is sent on it. The retry belongs to the
    // other case, in the table above, where the peer closes only after it has read the next
    // request.
    EXPECT_FALSE(log.contains("Retry keep-alive query"));
    qx_uf_closeHTTPConnection(handle.get());
    EXPECT_TRUE(peer.finished());
    EXPECT_EQ(peer.connections(), 2);
  }
}

// A proxy's 407 answer with bytes behind its body: the next round goes on
// a new connection, not on the one that carries them.
TEST(HttpExchangeThreads, ProxyRoundAfterBytesBehindTheBodyTakesANewConnection) {
  // Content-Length: 0 ends the answer at its blank line, so the 4 bytes of junk added below lie
  // behind the body.
  const std::string challenge =
      response("HTTP/1.1 407 Proxy Authentication Required", {"Proxy-Authenticate: Basic realm=\"r\"", "Content-Length: 0"});
  // The first script answers one request and then only drains. A second round sent on that
  // connection would get no answer and end in a time-out, so result 1 depends on the change of
  // connection.
  qxuf_test::ScriptedTcpPeer peer("127.0.0.1", {joined({answer(challenge + "junk"), {{PeerStep::kDrain, ""}}}),
                                                answer(okResponse("through"))});
  ASSERT_TRUE(peer.ok());
  const QX_UF_PROXY_INFO proxy = qxuf_test::proxyWithUser(QX_UF_PROXY_HTTP, "127.0.0.1", peer.port(), "user", "secret");
  const QX_UF_HOST_INFO target = qxuf_test::hostInfo("rating.test", 80);
  qxuf_test::OwnedHttp handle;
  const qxuf_test::Fetched got = qxuf_test::fetch(handle.get(), target, qxuf_test::httpParams(), "/", 4096, &proxy);
  // The 407 itself is not reported: the fetch answers the challenge within the one call and
  // returns the result of the last round.
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(got.body, "through");
  qx_uf_closeHTTPConnection(handle.get());
  EXPECT_TRUE(peer.finished());
  EXPECT_EQ(peer.connections(), 2);
  // Exactly one value in what the peer received: the round that follows the challenge carries the
  // credentials and the other goes without them.
  EXPECT_EQ(qxuf_test::headerValues(peer.received(), "Proxy-Authorization:").size(), 1u);
}

}  // namespace
