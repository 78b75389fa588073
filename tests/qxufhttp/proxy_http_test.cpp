// The HTTP client's proxy authentication against scripted peers on
// loopback, as one table of exchanges: the 407 rounds on one connection
// and on new ones, the give-up after four answers, the smart proxy's state
// answered at once (Basic and Digest on every request, NTLM only on a new
// connection), CONNECT tunnels, and the credentials kept from anyone but
// the configured HTTP proxy (a server reached directly, through SOCKS, or
// at the far end of a tunnel). Then the NTLM rounds with a proxy sending
// the challenge of MS-NLMP 4.2.2, and no secret in any log line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ntlm_test_util.h"
#include "platform/plat_random.h"
#include "proxy_test_util.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::answer;
using qxuf_test::joined;
using qxuf_test::okResponse;
using qxuf_test::OwnedHttp;
using qxuf_test::OwnedSmartProxy;
using qxuf_test::PeerStep;
using qxuf_test::proxyChallenge;
using qxuf_test::response;

const char kUser[] = "tester";
const char kPassword[] = "pw";
const char kBasicLine[] = "Basic dGVzdGVyOnB3";  // "tester:pw"

// The request headers in `wire`, in order (requests carry no body).
std::vector<std::string> requestsIn(const std::string& wire) {
  std::vector<std::string> out;
  for (size_t at = 0; at < wire.size();) {
    const size_t end = wire.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    out.push_back(wire.substr(at, end + 4 - at));
    at = end + 4;
  }
  return out;
}

// The "Proxy-Authorization:" value of each request ("" none).
std::vector<std::string> authLines(const std::string& wire) {
  std::vector<std::string> out;
  for (const std::string& request : requestsIn(wire)) {
    const std::vector<std::string> values = qxuf_test::headerValues(request, "Proxy-Authorization:");
    out.push_back(values.empty() ? "" : values[0]);
  }
  return out;
}

// The client nonce of Digest lines: fixed, so the lines can be compared.
bool fixedNonce(void* buffer, size_t length) {
  std::memset(buffer, 0xAB, length);
  return true;
}

QX_UF_HTTP_STATUS savedState(uint32_t type, const std::string& data) {
  QX_UF_HTTP_STATUS status{};
  status.u32ProxyAuth = 1;
  status.u32AuthType = type;
  std::strncpy(status.szAuthData, data.c_str(), sizeof status.szAuthData - 1);
  return status;
}

struct Exchange {
  const char* name;
  uint32_t proxyType;      // QX_UF_PROXY_*: the peer is that proxy, or the server itself (NONE)
  uint32_t kind;           // 1 HTTP, 4 HTTPS (a CONNECT tunnel through an HTTP proxy)
  uint32_t savedType;      // a state saved in the smart proxy beforehand (0 none)
  std::string savedData;
  std::vector<std::vector<PeerStep>> connections;
  int32_t result;
  std::vector<std::string> auth;  // each request's "Proxy-Authorization:" value, in order
  int32_t savedAfter;             // the smart proxy's type afterwards (-1: nothing saved)
  std::string savedDataAfter;
};

const std::string kSocksOpen = std::string("\x05\x00", 2);

std::vector<PeerStep> socksTunnel() {
  // The scripted peer is the SOCKS5 proxy and the server behind it.
  return {{PeerStep::kReceive, std::string("\x05\x02\x00\x02", 4)},
          {PeerStep::kSend, kSocksOpen},
          {PeerStep::kReceive, std::string("\x05\x01\x00\x03\x09", 5) + "127.0.0.1" + std::string("\x1f\x90", 2)},
          {PeerStep::kSend, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90", 10)}};
}

TEST(ProxyHttpAuth, ExchangesWithScriptedPeers) {
  const std::string basic1 = proxyChallenge("Basic realm=\"first\"");
  const std::string basic2 = proxyChallenge("Basic realm=\"second\"");
  const std::string tunnelOpen = response("HTTP/1.1 200 Connection established", {});
  const std::string digest = "realm=\"r\", nonce=\"n0\", qop=\"auth\"";
  // The Digest uri is the request-target as the request line carries it:
  // the absolute URL of a plain request through the proxy, host:port for CONNECT.
  const std::string digestLine =
      "Digest username=\"tester\", realm=\"r\", algorithm=\"MD5\", uri=\"http://rating.test:443/\", nonce=\"n0\", "
      "nc=00000001, cnonce=\"abababab\", response=\"";
  const std::string sha256 = "realm=\"r\", nonce=\"s1\", algorithm=SHA-256, qop=\"auth\"";
  const std::string md5 = "realm=\"r\", nonce=\"m1\", algorithm=MD5, qop=\"auth\"";
  const std::string md5Line =
      "Digest username=\"tester\", realm=\"r\", algorithm=\"MD5\", uri=\"http://rating.test:443/\", nonce=\"m1\", "
      "nc=00000001, cnonce=\"abababab\", response=\"";
  const std::string connectLine =
      "Digest username=\"tester\", realm=\"r\", algorithm=\"MD5\", uri=\"rating.test:443\", nonce=\"m1\", "
      "nc=00000001, cnonce=\"abababab\", response=\"";
  const std::vector<Exchange> cases = {
      {"basic_on_the_same_connection", QX_UF_PROXY_HTTP, 1, 0, "",
       {joined({answer(basic1), answer(okResponse("ok")), {{PeerStep::kDrain, ""}}})}, 1, {"", kBasicLine},
       QX_UF_AUTH_BASIC, "realm=\"first\""},
      {"basic_on_a_new_connection_after_close", QX_UF_PROXY_HTTP, 1, 0, "",
       {joined({answer(proxyChallenge("Basic realm=\"first\"", {"Proxy-Connection: close"})),
                {{PeerStep::kDrain, ""}}}),
        joined({answer(okResponse("ok")), {{PeerStep::kDrain, ""}}})},
       1, {"", kBasicLine}, QX_UF_AUTH_BASIC, "realm=\"first\""},
      {"four_407_answers_give_up", QX_UF_PROXY_HTTP, 1, 0, "",
       {joined({answer(basic1), answer(basic2), answer(basic2), answer(basic2), {{PeerStep::kDrain, ""}}})},
       QX_UF_HTTP_STATUS_407, {"", kBasicLine, kBasicLine, kBasicLine}, QX_UF_AUTH_BASIC, "realm=\"first\""},
      {"unknown_scheme_is_not_answered", QX_UF_PROXY_HTTP, 1, 0, "",
       {joined({answer(proxyChallenge("Negotiate")), answer(proxyChallenge("Negotiate")),
                answer(proxyChallenge("Negotiate")), answer(proxyChallenge("Negotiate")), {{PeerStep::kDrain, ""}}})},
       QX_UF_HTTP_STATUS_407, {"", "", "", ""}, QX_UF_AUTH_NONE, ""},  // the state of the 407 is kept, scheme or not
      {"saved_basic_answers_at_once", QX_UF_PROXY_HTTP, 1, QX_UF_AUTH_BASIC, "realm=\"s\"",
       {joined({answer(okResponse("ok")), {{PeerStep::kDrain, ""}}})}, 1, {kBasicLine}, QX_UF_AUTH_BASIC,
       "realm=\"s\""},
      {"saved_digest_answers_at_once", QX_UF_PROXY_HTTP, 1, QX_UF_AUTH_DIGEST, digest,
       {joined({answer(okResponse("ok")), {{PeerStep::kDrain, ""}}})}, 1, {digestLine}, QX_UF_AUTH_DIGEST, digest},
      // A challenge with an algorithm other than MD5 and MD5-sess is refused
      // before anything is written; an MD5 one offered beside it is taken.
      {"sha256_digest_is_refused_before_anything_is_written", QX_UF_PROXY_HTTP, 1, 0, "",
       {joined({answer(proxyChallenge("Digest " + sha256)), {{PeerStep::kDrain, ""}}})}, QX_UF_ERR_COMPOSE, {""},
       QX_UF_AUTH_DIGEST, sha256},
      {"md5_digest_offered_beside_sha256", QX_UF_PROXY_HTTP, 1, 0, "",
       {joined({answer(proxyChallenge("Digest " + sha256, {"Proxy-Authenticate: Digest " + md5})),
                answer(okResponse("ok")), {{PeerStep::kDrain, ""}}})},
       1, {"", md5Line}, QX_UF_AUTH_DIGEST, md5},
      {"connect_tunnel_with_digest", QX_UF_PROXY_HTTP, 4, 0, "",
       {joined({answer(proxyChallenge("Digest " + md5)), answer(tunnelOpen), answer(okResponse("ok")),
                {{PeerStep::kDrain, ""}}})},
       1, {"", connectLine, ""}, QX_UF_AUTH_DIGEST, md5},
      {"saved_ntlm_starts_with_the_negotiate_message", QX_UF_PROXY_HTTP, 1, QX_UF_AUTH_NTLM, "",
       {joined({answer(okResponse("ok")), {{PeerStep::kDrain, ""}}})}, 1, {"NTLM TlRMTVNTUAABAAAAA7IA"},
       QX_UF_AUTH_NTLM, ""},
      {"connect_tunnel_with_basic", QX_UF_PROXY_HTTP, 4, 0, "",
       {joined({answer(basic1), answer(tunnelOpen), answer(okResponse("ok")), {{PeerStep::kDrain, ""}}})}, 1,
       {"", kBasicLine, ""}, QX_UF_AUTH_BASIC, "realm=\"first\""},
      {"saved_basic_on_the_connect", QX_UF_PROXY_HTTP, 4, QX_UF_AUTH_BASIC, "realm=\"s\"",
       {joined({answer(tunnelOpen), answer(okResponse("ok")), {{PeerStep::kDrain, ""}}})}, 1, {kBasicLine, ""},
       QX_UF_AUTH_BASIC, "realm=\"s\""},
      // Credentials go to the configured HTTP proxy only.
      {"tunnel_far_end_asks", QX_UF_PROXY_HTTP, 4, 0, "",
       {joined({answer(tunnelOpen), answer(basic1), {{PeerStep::kDrain, ""}}})}, QX_UF_HTTP_STATUS_407, {"", ""},
       -1, ""},
      {"tunnel_far_end_asks_with_a_saved_state", QX_UF_PROXY_HTTP, 4, QX_UF_AUTH_BASIC, "realm=\"s\"",
       {joined({answer(tunnelOpen), answer(basic1), {{PeerStep::kDrain, ""}}})}, QX_UF_HTTP_STATUS_407,
       {kBasicLine, ""}, QX_UF_AUTH_BASIC, "realm=\"s\""},
      {"direct_server_asks", QX_UF_PROXY_NONE, 1, QX_UF_AUTH_BASIC, "realm=\"s\"",
       {joined({answer(basic1), {{PeerStep::kDrain, ""}}})}, QX_UF_HTTP_STATUS_407, {""}, QX_UF_AUTH_BASIC,
       "realm=\"s\""},
      {"direct_server_asks_with_nothing_saved", QX_UF_PROXY_NONE, 1, 0, "",
       {joined({answer(basic1), {{PeerStep::kDrain, ""}}})}, QX_UF_HTTP_STATUS_407, {""}, -1, ""},
      {"server_behind_socks_asks", QX_UF_PROXY_SOCKS5, 1, QX_UF_AUTH_BASIC, "realm=\"s\"",
       {joined({socksTunnel(), answer(basic1), {{PeerStep::kDrain, ""}}})}, QX_UF_HTTP_STATUS_407, {""},
       QX_UF_AUTH_BASIC, "realm=\"s\""},
  };
  plat_setRandomHook(fixedNonce);
  for (const Exchange& test : cases) {
    SCOPED_TRACE(test.name);
    qxuf_test::ScriptedTcpPeer peer("127.0.0.1", test.connections);
    ASSERT_TRUE(peer.ok());
    const QX_UF_HOST_INFO target = test.proxyType == QX_UF_PROXY_HTTP
                                       ? qxuf_test::hostInfo("rating.test", 443)
                                       : qxuf_test::hostInfo("127.0.0.1", test.proxyType == QX_UF_PROXY_NONE
                                                                              ? peer.port()
                                                                              : 8080);
    QX_UF_PROXY_INFO proxy = qxuf_test::proxyWithUser(test.proxyType, "127.0.0.1", peer.port(), kUser, kPassword);
    OwnedSmartProxy memory;
    if (test.savedType != 0) {
      const QX_UF_HTTP_STATUS saved = savedState(test.savedType, test.savedData);
      ASSERT_EQ(qx_uf_updateSmartProxy(memory.get(), &saved), 1);
    }
    OwnedHttp handle;
    LogCapture log;
    const qxuf_test::Sent sent = qxuf_test::sendRequest(handle.get(), memory.get(), target, &proxy, "/", test.kind);
    EXPECT_EQ(sent.result, test.result);
    if (sent.result == 1) { EXPECT_EQ(sent.body, "ok"); }
    qx_uf_closeHTTPConnection(handle.get());
    ASSERT_TRUE(peer.finished());
    EXPECT_EQ(peer.failure(), "");
    const std::vector<std::string> lines = authLines(peer.received());
    ASSERT_EQ(lines.size(), test.auth.size()) << peer.received();
    size_t digestLines = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
      EXPECT_EQ(lines[n].substr(0, test.auth[n].size()), test.auth[n]) << "request " << n;
      if (test.auth[n].empty()) { EXPECT_EQ(lines[n], "") << "request " << n; }
      if (lines[n].rfind("Digest ", 0) == 0) ++digestLines;
    }
    if (digestLines != 0) { EXPECT_EQ(qxuf_test::checkDigestLines(peer.received(), kPassword), digestLines); }
    EXPECT_EQ(memory.saved(), test.savedAfter >= 0);
    if (test.savedAfter >= 0) {
      EXPECT_EQ(memory->u32AuthType, uint32_t(test.savedAfter));
      EXPECT_EQ(memory->szAuthData, test.savedDataAfter);
    }
    for (const std::string& text : log.texts()) {
      EXPECT_EQ(text.find("dGVzdGVyOnB3"), std::string::npos) << text;
      EXPECT_EQ(text.find("username="), std::string::npos) << text;
    }
  }
  plat_setRandomHook(nullptr);
}

// A saved state on a connection that stays open: Basic and Digest go on
// every plain request; NTLM, and anything inside a tunnel, do not.
TEST(ProxyHttpAuth, SavedStateOnAnOpenConnection) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
    uint32_t kind;
    bool answered;
  };
  const std::string tunnelOpen = response("HTTP/1.1 200 Connection established", {});
  const Case cases[] = {
      {"basic", QX_UF_AUTH_BASIC, "realm=\"r\"", 1, true},
      {"digest", QX_UF_AUTH_DIGEST, "realm=\"r\", nonce=\"n\"", 1, true},
      {"ntlm", QX_UF_AUTH_NTLM, "", 1, false},
      {"basic_inside_a_tunnel", QX_UF_AUTH_BASIC, "realm=\"r\"", 4, false},
  };
  plat_setRandomHook(fixedNonce);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const bool tunnel = test.kind == QX_UF_HTTP_KIND_HTTPS;
    qxuf_test::ScriptedTcpPeer peer(
        "127.0.0.1", joined({tunnel ? answer(tunnelOpen) : std::vector<PeerStep>{}, answer(okResponse("1")),
                             answer(okResponse("2")), {{PeerStep::kDrain, ""}}}));
    ASSERT_TRUE(peer.ok());
    const QX_UF_HOST_INFO target = qxuf_test::hostInfo("rating.test", 80);
    const QX_UF_PROXY_INFO proxy = qxuf_test::proxyWithUser(QX_UF_PROXY_HTTP, "127.0.0.1", peer.port(), kUser, kPassword);
    OwnedSmartProxy memory;
    OwnedHttp handle;
    ASSERT_EQ(qxuf_test::sendRequest(handle.get(), memory.get(), target, &proxy, "/", test.kind).body, "1");
    ASSERT_TRUE(handle.open());
    const QX_UF_HTTP_STATUS saved = savedState(test.type, test.data);
    ASSERT_EQ(qx_uf_updateSmartProxy(memory.get(), &saved), 1);
    EXPECT_EQ(qxuf_test::sendRequest(handle.get(), memory.get(), target, &proxy, "/", test.kind).body, "2");
    qx_uf_closeHTTPConnection(handle.get());
    ASSERT_TRUE(peer.finished());
    EXPECT_EQ(peer.failure(), "");
    const std::vector<std::string> lines = authLines(peer.received());
    ASSERT_EQ(lines.size(), tunnel ? 3u : 2u);
    EXPECT_EQ(lines.back() != "", test.answered) << lines.back();
    for (const std::string& line : lines) {
      if (line != lines.back()) { EXPECT_EQ(line, ""); }
    }
  }
  plat_setRandomHook(nullptr);
}

// An HTTP proxy with a user is configured and Basic is saved, but the open
// connection leads to a server directly: its 407 gets no credentials and
// leaves the smart proxy as it was.
TEST(ProxyHttpAuth, DirectConnectionKeepsTheCredentialsWhenAProxyIsConfigured) {
  qxuf_test::ScriptedTcpPeer server(
      "127.0.0.1", joined({answer(okResponse("1")), answer(proxyChallenge("Basic realm=\"server\"")),
                           {{PeerStep::kDrain, ""}}}));
  ASSERT_TRUE(server.ok());
  const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", server.port());
  OwnedSmartProxy memory;
  OwnedHttp handle;
  ASSERT_EQ(qxuf_test::sendRequest(handle.get(), memory.get(), target, nullptr).body, "1");
  ASSERT_TRUE(handle.open());
  const QX_UF_HTTP_STATUS saved = savedState(QX_UF_AUTH_BASIC, "realm=\"proxy\"");
  ASSERT_EQ(qx_uf_updateSmartProxy(memory.get(), &saved), 1);
  const QX_UF_PROXY_INFO proxy = qxuf_test::proxyWithUser(QX_UF_PROXY_HTTP, "127.0.0.1", 9, kUser, kPassword);
  EXPECT_EQ(qxuf_test::sendRequest(handle.get(), memory.get(), target, &proxy).result, QX_UF_HTTP_STATUS_407);
  qx_uf_closeHTTPConnection(handle.get());
  ASSERT_TRUE(server.finished());
  EXPECT_EQ(server.failure(), "");
  EXPECT_EQ(authLines(server.received()), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(memory->u32AuthType, QX_UF_AUTH_BASIC);
  EXPECT_STREQ(memory->szAuthData, "realm=\"proxy\"");
}

// The NTLM rounds on one connection with a proxy that sends the challenge
// of MS-NLMP 4.2.2: the negotiate message, then the authenticate message
// whose responses are the published ones; keep-alive forced although the
// handle's option is off.
TEST(ProxyHttpAuth, NtlmRoundsWithThePublishedChallenge) {
  const std::string challenge = qxuf_test::nlmpChallengeMessage();
  const std::string challengeCode = qxuf_test::base64Encoded(challenge);
  ASSERT_EQ(qxuf_test::base64Decoded(challengeCode), challenge);
  qxuf_test::ScriptedTcpPeer peer(
      "127.0.0.1", joined({answer(proxyChallenge("NTLM", {"Proxy-Authenticate: Basic realm=\"r\""})),
                           answer(proxyChallenge("NTLM " + challengeCode)), answer(okResponse("in")),
                           {{PeerStep::kDrain, ""}}}));
  ASSERT_TRUE(peer.ok());
  const QX_UF_HOST_INFO target = qxuf_test::hostInfo("rating.test", 80);
  const QX_UF_PROXY_INFO proxy =
      qxuf_test::proxyWithUser(QX_UF_PROXY_HTTP, "127.0.0.1", peer.port(), "Domain\\User", "Password");
  OwnedSmartProxy memory;
  OwnedHttp handle(0);
  LogCapture log;
  const qxuf_test::Sent sent = qxuf_test::sendRequest(handle.get(), memory.get(), target, &proxy);
  EXPECT_EQ(sent.result, 1);
  EXPECT_EQ(sent.body, "in");
  qx_uf_closeHTTPConnection(handle.get());
  ASSERT_TRUE(peer.finished());
  EXPECT_EQ(peer.failure(), "");
  EXPECT_EQ(peer.connections(), 1) << "all rounds on one connection";
  const std::vector<std::string> requests = requestsIn(peer.received());
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].find("Proxy-Connection: Close\r\n"), std::string::npos);
  for (size_t n = 1; n < 3; ++n) {
    EXPECT_NE(requests[n].find("Proxy-Connection: Keep-Alive\r\n"), std::string::npos);
  }
  const std::vector<std::string> lines = authLines(peer.received());
  ASSERT_EQ(lines[1].rfind("NTLM ", 0), 0u);
  const std::string negotiate = qxuf_test::base64Decoded(lines[1].substr(5));
  ASSERT_GE(negotiate.size(), 32u);
  EXPECT_EQ(qxuf_test::le32(negotiate, 8), 1u);
  EXPECT_EQ(negotiate.substr(12, 4), std::string("\x03\xb2\x00\x00", 4));
  EXPECT_EQ(qxuf_test::securityBuffer(negotiate, 16), "Domain");
  ASSERT_EQ(lines[2].rfind("NTLM ", 0), 0u);
  const qxuf_test::NtlmAuthenticate read = qxuf_test::readAuthenticate(qxuf_test::base64Decoded(lines[2].substr(5)));
  ASSERT_TRUE(read.valid);
  EXPECT_EQ(qxuf_test::toHex(qxuf_test::fromText(read.lm)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  EXPECT_EQ(qxuf_test::toHex(qxuf_test::fromText(read.nt)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(read.domain, qxuf_test::utf16le(u"Domain"));
  EXPECT_EQ(read.user, qxuf_test::utf16le(u"User"));
  EXPECT_EQ(read.flags, 0x8233u);
  EXPECT_TRUE(memory.saved());
  EXPECT_EQ(memory->u32AuthType, QX_UF_AUTH_NTLM);
  EXPECT_EQ(memory->szAuthData, std::string("")) << "the first 407's challenge is kept";
  // No secret, and none of the messages that prove it, reaches the log,
  // although every request header is dumped there.
  EXPECT_TRUE(log.contains("Prepare to send the HTTP header:\n"));
  for (const std::string& text : log.texts()) {
    for (const std::string& secret : {std::string("Password"), std::string("a4f49c406510bdcab6824ee7c30fd852"),
                                      lines[2].substr(lines[2].size() - 32)}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
}

}  // namespace
