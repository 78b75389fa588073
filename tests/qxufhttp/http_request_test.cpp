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

// Checks what may enter a request header and how the header is written, without any peer that
// answers. Refusals are tested through the full send call against a listening socket: the call
// must fail, the handle must stay closed and no connection may be waiting. The header writer is
// also called alone, with a status struct and an output buffer, and its bytes are compared with
// the text from getRequest. A last group covers the copy of the header whose secret values are
// removed.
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
  // One listener serves every row. Since it really accepts connections, a missing one proves that
  // the refusal came before the connect and not that the port was dead.
  qxuf_test::LoopbackListener listener("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    QX_UF_HOST_INFO target = qxuf_test::namedHost("127.0.0.1", test.httpHost, listener.port());
    // Only the row with a port text replaces the field; the others keep the listener's real port.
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
  // With no NUL in the whole field, a plain string read would run on into the next member, so the
  // check has to stop at the size of the field.
  std::memset(target.szHttpHost, 'h', sizeof target.szHttpHost);
  qxuf_test::OwnedHttp handle;
  LogCapture log;
  EXPECT_EQ(qx_uf_sendHttpRequestEx(handle.get(), nullptr, "/", 0, &target, nullptr, nullptr, 1, nullptr),
            QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.contains("Refuse the host of the request: it is missing or not terminated"));
}

// The extra header goes into the request only as whole header lines: each
// "Name: value" with a token name (RFC 9110 section 5.6.2), no CR or LF
// inside a line, CR LF between lines, no empty line. Anything else could end
// the header early and put a request of its own on the connection.
TEST(HttpRequest, ExtraHeaderMustBeWholeHeaderLines) {
  struct Case {
    const char* name;
    std::string extra;
    const char* wire;  // what goes into the header; null: refused
  };
  // Accepted rows keep their bytes as given, even the trailing space in "A:\tv  w ", and gain at
  // most the last CR LF. The folded line is refused because its second line starts with a space,
  // which no token name can contain.
  const std::vector<Case> cases = {
      {"one_line_gets_its_line_end", "X-QX-UF-INFO: 12/abc", "X-QX-UF-INFO: 12/abc\r\n"},
      {"lines_ending_in_crlf", "A: 1\r\nB: 2\r\n", "A: 1\r\nB: 2\r\n"},
      {"last_line_without_crlf", "A: 1\r\nB: 2", "A: 1\r\nB: 2\r\n"},
      {"empty_value", "A:", "A:\r\n"},
      {"tab_and_spaces_in_value", "A:\tv  w ", "A:\tv  w \r\n"},
      {"every_token_character", "!#$%&'*+-.^_`|~09AZaz: x", "!#$%&'*+-.^_`|~09AZaz: x\r\n"},
      {"bytes_above_ascii_in_value", "A: caf\xc3\xa9", "A: caf\xc3\xa9\r\n"},
      {"second_request_behind_an_empty_line", "A: 1\r\n\r\nGET /other HTTP/1.1\r\nHost: x\r\n", nullptr},
      {"request_line_as_a_line", "A: 1\r\nGET /other HTTP/1.1", nullptr},
      {"empty_line_at_the_end", "A: 1\r\n\r\n", nullptr},
      {"empty_line_at_the_start", "\r\nA: 1", nullptr},
      {"only_crlf", "\r\n", nullptr},
      {"bare_lf", "A: 1\nB: 2", nullptr},
      {"bare_lf_at_the_end", "A: 1\n", nullptr},
      {"bare_cr", "A: 1\rB: 2", nullptr},
      {"lone_cr_at_the_end", "A: 1\r", nullptr},
      {"space_before_colon", "A : 1", nullptr},
      {"empty_name", ": 1", nullptr},
      {"separator_in_name", "A(b): 1", nullptr},
      {"no_colon", "NoColon", nullptr},
      {"folded_line", "A: 1\r\n B: 2", nullptr},
      {"leading_space", " A: 1", nullptr},
      {"control_byte_in_value", "A: v\x01w", nullptr},
      {"del_in_value", "A: v\x7f", nullptr},
      {"control_byte_in_name", "A\x1b: 1", nullptr},
  };
  // The accepted rows are compared using this host name, while the full send call needs the
  // listener's address.
  const QX_UF_HOST_INFO named = qxuf_test::namedHost("127.0.0.1", "rating.test", 80);
  qxuf_test::LoopbackListener listener("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok());
  const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", listener.port());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    char output[QX_UF_HTTP_BUFFER_SIZE];
    uint32_t length = 0;
    QX_UF_HTTP_STATUS status{};
    // Keep-alive is switched on because getRequest, called without its third argument, gives the
    // keep-alive form of the header.
    status.u8KeepAlive = 1;
    LogCapture log;
    const int32_t written = _prepareHttpHeader(&status, "/", 0, &named, nullptr, test.extra.c_str(), output,
                                               sizeof output, &length);
    if (test.wire != nullptr) {
      ASSERT_EQ(written, 1);
      const std::string fixed = getRequest("/", "rating.test:80");
      // The fixed header ends in CR LF CR LF. Cutting its last two bytes removes the empty line,
      // then the extra lines follow, and a new CR LF closes the header. The extra lines therefore
      // come last, behind all fixed ones.
      EXPECT_EQ(std::string(output, length), fixed.substr(0, fixed.size() - 2) + test.wire + "\r\n");
      EXPECT_FALSE(log.contains("Refuse the extra header"));
      // Accepted rows stop here, since the listener would never answer a request that was really
      // sent.
      continue;
    }
    EXPECT_EQ(written, QX_UF_ERR_PARAM);
    // A refusal must not report a part of the header as written.
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(log.contains("Refuse the extra header of the request: "));
    // The request is refused before a connection is made.
    qxuf_test::OwnedHttp handle;
    EXPECT_EQ(qx_uf_sendHttpRequestEx(handle.get(), nullptr, "/", 0, &target, nullptr, test.extra.c_str(),
                                      QX_UF_HTTP_KIND_HTTP, nullptr),
              QX_UF_ERR_PARAM);
    EXPECT_FALSE(handle.open());
    EXPECT_EQ(listener.accept(0), -1) << "a connection was made for a refused request";
  }
}

TEST(HttpRequest, RedactedCopyKeepsEverythingButSecretValues) {
  struct Case {
    std::string header;
    std::string shown;
  };
  // Names match without regard to case and from the start of the line, so "authorization" loses
  // its value and "Y-Authorization" keeps it. Names that merely begin with "X-Auth" are covered
  // too. A bare LF ends a line as CR LF does, and a matching line without a colon is dropped whole
  // except for its line end, as nothing marks where a value would start.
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
    // The returned length leaves out the terminator, so the byte at that index must be the NUL.
    EXPECT_EQ(out[length], '\0');
  }
  // A small output is cut and still terminated.
  char small[8];
  const std::string header = "A: 12345678\r\n";
  // Eight bytes hold seven characters and the NUL, so "A: 12345678" is cut after the 4. The return
  // value counts what was written, not what would have been needed.
  EXPECT_EQ(qx_uf_redactRequestHeader(header.data(), static_cast<uint32_t>(header.size()), small, sizeof small), 7u);
  EXPECT_STREQ(small, "A: 1234");
}

TEST(HttpRequest, HeaderWriterRules) {
  const QX_UF_HOST_INFO target = qxuf_test::namedHost("127.0.0.1", "rating.test", 80);
  char output[QX_UF_HTTP_BUFFER_SIZE];
  uint32_t length = 0;
  // An NTLM challenge needs the connection kept, so the request asks for it.
  QX_UF_HTTP_STATUS status{};
  // Keep-alive starts at 0 in the cleared status. The writer sets it to 1 in the caller's struct
  // as well as in the text, so code that reads the status later sees the same decision.
  status.u32AuthType = QX_UF_AUTH_NTLM;
  LogCapture log;
  ASSERT_EQ(_prepareHttpHeader(&status, "/", 0, &target, nullptr, nullptr, output, sizeof output, &length), 1);
  EXPECT_EQ(std::string(output, length), getRequest("/", "rating.test:80"));
  EXPECT_EQ(status.u8KeepAlive, 1);
  EXPECT_TRUE(log.has("NTLM requires Keep-Alive Connection to Authenticate: Send Keep-Alive Header"));
  // Inside an established tunnel the lines are for the server, not the proxy.
  status = {};
  // Both fields are needed for this case: a proxy is in use and its tunnel is up. The result must
  // equal a direct request without keep-alive.
  status.u8ProxyConnected = 1;
  status.u32TunnelStage = QX_UF_TUNNEL_UP;
  ASSERT_EQ(_prepareHttpHeader(&status, "/t", 0, &target, nullptr, nullptr, output, sizeof output, &length), 1);
  EXPECT_EQ(std::string(output, length), getRequest("/t", "rating.test:80", false));
  EXPECT_EQ(output[length], '\0');
  // Too small an output, and missing arguments.
  status = {};
  const std::string whole = getRequest("/", "rating.test:80", false);
  // A buffer of exactly the header's length is still one byte short, as the terminator needs room
  // too; the call with one byte more succeeds below.
  for (const uint32_t room : {uint32_t(whole.size()), uint32_t(20), uint32_t(1)}) {
    EXPECT_EQ(_prepareHttpHeader(&status, "/", 0, &target, nullptr, nullptr, output, room, &length), QX_UF_ERR_TOO_SMALL)
        << room;
    // Even a failed call leaves a terminated text within the given room, so strlen is valid here.
    EXPECT_LT(std::strlen(output), room);
  }
  EXPECT_EQ(_prepareHttpHeader(&status, "/", 0, &target, nullptr, nullptr, output, uint32_t(whole.size() + 1), &length), 1);
  EXPECT_EQ(length, whole.size());
  // A missing status, a missing length and an output size of 0 are argument errors with -1, apart
  // from the "too small" result for a real but short buffer.
  EXPECT_EQ(_prepareHttpHeader(nullptr, "/", 0, &target, nullptr, nullptr, output, sizeof output, &length), -1);
  EXPECT_EQ(_prepareHttpHeader(&status, "/", 0, &target, nullptr, nullptr, output, sizeof output, nullptr), -1);
  EXPECT_EQ(_prepareHttpHeader(&status, "/", 0, &target, nullptr, nullptr, output, 0, &length), -1);
}

}  // namespace
