// Mutated proxy replies from scripted peers on loopback: HTTP proxies
// answering with cut, flipped and stretched status lines and challenges
// (Basic, Digest, NTLM, CONNECT), and SOCKS4 and SOCKS5 proxies with
// mutated replies. Each exchange must end with a documented code, within
// the round limit, with the credentials only in their own line to the
// proxy, a sane smart proxy, and a connection left open only for a tunnel.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/plat_random.h"
#include "proxy_test_util.h"
#include "qxufhttp/qxuf_socks.h"
#include "support/test_util.h"

namespace {

using qxuf_test::PeerStep;
using qxuf_test::response;

// Applies one to three random edits to `text`: a flipped byte, a cut, an
// inserted byte, a repeated piece.
std::string mutated(const std::string& text, qxuf_test::RandomBytes& random) {
  // The edits are driven by one block of 16 random bytes: byte 0 picks the count, then each edit
  // takes three bytes, two for the position and one for the kind and value. Three edits use bytes
  // 1 to 9, so the block is long enough; a fourth would need up to byte 12.
  std::string out = text;
  const qxuf_test::Bytes choice = random.bytes(16);
  const int edits = 1 + choice[0] % 3;
  for (int n = 0; n < edits && !out.empty(); ++n) {
    // The loop stops on an empty text because this remainder needs a nonzero size. Position bytes
    // 1 and 2 on a text of 100 bytes give 258 % 100 = 58.
    const size_t at = (size_t(choice[1 + 3 * n]) << 8 | choice[2 + 3 * n]) % out.size();
    const uint8_t value = choice[3 + 3 * n];
    switch (value % 4) {
      case 0:
        // Only values divisible by 4 get here, so value % 8 is 0 or 4 and the flip changes bit 0
        // or bit 4.
        out[at] = char(out[at] ^ (1 << (value % 8)));
        break;
      case 1:
        out.resize(at);
        break;
      case 2:
        out.insert(at, 1, char(value));
        break;
      default:
        // The piece is 3 to 23 bytes long, as value % 4 is 3 here; substr shortens it at the end
        // of the text.
        out.insert(at, out.substr(at, value % 24));
        break;
    }
  }
  return out;
}

// `connection` is a whole header line, not just a value. The zero Content-Length lets a test
// append the next answer directly, since no body lies between them.
std::string challenge(const std::string& line, const std::string& connection = "") {
  std::vector<std::string> headers = {"Proxy-Authenticate: " + line, "Content-Length: 0"};
  if (!connection.empty()) headers.push_back(connection);
  return response("HTTP/1.1 407 Proxy Authentication Required", headers);
}

const char kPassword[] = "pw";
// checkRequests searches for this literal outside the credentials line. It does not follow a
// change of kPassword, and a stale value would let that check pass unnoticed.
const char kBasicCode[] = "dGVzdGVyOnB3";

bool fixedNonce(void* buffer, size_t length) {
  std::memset(buffer, 0x11, length);
  return true;
}

// Besides the listed codes, an HTTP status is returned as -2000 minus the status, so 407 arrives
// as -2407. The bare -2000 is not accepted.
bool documentedHttp(int32_t result) {
  static const std::set<int32_t> kCodes = {1,    -11,  -21,  -701, -705, -706, -806, -815,
                                           -723, -725, -726, -727, -741, -744};
  return kCodes.count(result) != 0 || (result < -2000 && result >= -2999);
}

// Splits the recorded bytes into requests at each empty line, which works because the requests
// carry no body. A last request without its empty line is still checked.
void checkRequests(const std::string& wire, bool https) {
  size_t toProxy = 0;
  size_t inTunnel = 0;
  for (size_t at = 0; at < wire.size();) {
    size_t end = wire.find("\r\n\r\n", at);
    if (end == std::string::npos) end = wire.size();
    const std::string header = wire.substr(at, end - at);
    at = end + 4;
    // With HTTPS the proxy itself is sent CONNECT, so a GET must be travelling inside the tunnel.
    // Without HTTPS a GET goes to the proxy and counts there.
    const bool tunnelled = https && header.rfind("GET ", 0) == 0;
    (tunnelled ? inTunnel : toProxy) += 1;
    for (size_t line = 0; line < header.size();) {
      size_t stop = header.find("\r\n", line);
      if (stop == std::string::npos) stop = header.size();
      const std::string text = header.substr(line, stop - line);
      line = stop + 2;
      // The text was split at CR LF pairs, so a CR or LF still in it stands alone, for example
      // copied from a mutated challenge.
      EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
      if (text.rfind("Proxy-Authorization: ", 0) == 0) {
        EXPECT_FALSE(tunnelled) << "credentials inside the tunnel: " << header;
        continue;
      }
      EXPECT_EQ(text.find(kBasicCode), std::string::npos) << text;
      // The opening quote is part of the search because the two-letter password alone could turn
      // up in unrelated text.
      EXPECT_EQ(text.find(std::string("\"") + kPassword), std::string::npos) << text;
    }
  }
  EXPECT_LE(toProxy, 4u) << "requests to the proxy";
  EXPECT_LE(inTunnel, 1u);
}

TEST(ProxyRobustness, MutatedHttpProxyAnswers) {
  const std::string ok = qxuf_test::okResponse("ok");
  const std::string tunnelOpen = response("HTTP/1.1 200 Connection established", {});
  const std::string ntlmChallenge =
      "NTLM TlRMTVNTUAACAAAADAAMADgAAAAzggLiASNFZ4mrze8AAAAAAAAAAAAAAAAAAAAABgBwFwAAAA9TAGUAcgB2AGUAcgA=";
  struct Base {
    uint32_t kind;
    std::string stream;
  };
  // Each stream holds the answers to successive requests on one connection. The fourth ends after
  // its challenge, so the client has to reconnect; the last puts a challenge behind an open
  // tunnel, where proxy credentials must not be sent.
  const Base bases[] = {
      {1, challenge("Basic realm=\"r\"") + ok},
      {1, challenge("Digest realm=\"r\", nonce=\"n0\", qop=\"auth,auth-int\", opaque=\"o\"") + ok},
      {1, challenge("NTLM") + challenge(ntlmChallenge) + ok},
      {1, challenge("Basic realm=\"r\"", "Proxy-Connection: close")},
      {4, challenge("Basic realm=\"r\"") + tunnelOpen + ok},
      {4, tunnelOpen + challenge("Basic realm=\"far\"")},
  };
  // Constant bytes in place of random ones keep the client's side of each exchange the same from
  // run to run.
  plat_setRandomHook(fixedNonce);
  qxuf_test::RandomBytes random(407);
  // 72 rounds over six bases give each base twelve mutations.
  for (int round = 0; round < 72; ++round) {
    const Base& base = bases[round % (sizeof bases / sizeof bases[0])];
    const std::string stream = mutated(base.stream, random);
    SCOPED_TRACE(qxuf_test::toHex(qxuf_test::fromText(stream)));
    // A closing answer makes the client connect again: each connection
    // gets the same answers, then the end of the stream, and the peer
    // records every request until the client closes.
    const std::vector<PeerStep> script = {{PeerStep::kSend, stream}, {PeerStep::kFinishThenDrain, ""}};
    qxuf_test::ScriptedTcpPeer peer("127.0.0.1", std::vector<std::vector<PeerStep>>(2, script), 5000);
    ASSERT_TRUE(peer.ok());
    const QX_UF_HOST_INFO target = qxuf_test::hostInfo("rating.test", 443);
    const QX_UF_PROXY_INFO proxy = qxuf_test::proxyWithUser(QX_UF_PROXY_HTTP, "127.0.0.1", peer.port(), "tester",
                                                            kPassword);
    qxuf_test::OwnedSmartProxy memory;
    qxuf_test::OwnedHttp handle(1, 1);
    const qxuf_test::Sent sent = qxuf_test::sendRequest(handle.get(), memory.get(), target, &proxy, "/", base.kind);
    EXPECT_TRUE(documentedHttp(sent.result)) << sent.result;
    if (sent.result == 1 || sent.result < -2000) { EXPECT_LE(sent.bodyResult, 0); }
    // Closing comes before the wait below, as the peer keeps draining until its client closes.
    qx_uf_closeHTTPConnection(handle.get());
    // Connections the client did not make are made here, so the peer ends.
    while (!peer.finished(0)) {
      qxuf_test::OwnedSocket extra(5, 1, QX_UF_SOCKET_FAMILY_IPV4);
      const QX_UF_HOST_INFO self = qxuf_test::hostInfo("127.0.0.1", peer.port());
      qx_uf_establishConnectionEx(extra.get(), self.szHost, self.szPort, nullptr);
      qx_uf_closeConnection(extra.get());
      peer.finished(200);
    }
    checkRequests(peer.received(), base.kind == QX_UF_HTTP_KIND_HTTPS);
    if (memory.saved()) {
      EXPECT_LE(memory->u32AuthType, QX_UF_AUTH_DIGEST);
      // strnlen stops at the array's size, so a missing terminator cannot make the check itself
      // read beyond it.
      EXPECT_LE(strnlen(memory->szAuthData, sizeof memory->szAuthData), QX_UF_SMART_PROXY_MAX_DATA);
    }
  }
  // Removes the hook so that later tests in this process get real random bytes again.
  plat_setRandomHook(nullptr);
}

TEST(ProxyRobustness, MutatedSocksReplies) {
  struct Base {
    uint32_t type;
    std::string replies;
  };
  // The explicit lengths keep the zero bytes; built from a plain C string, a reply would end at
  // its first zero, and the SOCKS4 one would be empty.
  const Base bases[] = {
      {QX_UF_PROXY_SOCKS5, std::string("\x05\x00\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90", 12) + "HTTP"},
      {QX_UF_PROXY_SOCKS5, std::string("\x05\x02\x01\x00\x05\x00\x00\x03\x04name\x00\x50", 14)},
      {QX_UF_PROXY_SOCKS5, std::string("\x05\x00\x05\x00\x00\x04", 6) + std::string(16, '\x01') + "\x01\x02"},
      {QX_UF_PROXY_SOCKS4, std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8)},
  };
  // No range of HTTP statuses is accepted here, unlike in documentedHttp, because the calls only
  // negotiate the tunnel and send no HTTP request.
  static const std::set<int32_t> kCodes = {1, -725, -726, -741, -742, -744, -747, -748, -749, -750, -752};
  qxuf_test::RandomBytes random(1080);
  for (int round = 0; round < 96; ++round) {
    const Base& base = bases[round % (sizeof bases / sizeof bases[0])];
    const std::string replies = mutated(base.replies, random);
    SCOPED_TRACE(qxuf_test::toHex(qxuf_test::fromText(replies)));
    // The script sends all replies at once without waiting for the client, then closes, so a reply
    // that was cut short meets the end of the stream.
    qxuf_test::ScriptedTcpPeer peer("127.0.0.1", {{PeerStep::kSend, replies}, {PeerStep::kClose, ""}}, 5000);
    ASSERT_TRUE(peer.ok());
    const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", 8080);
    const QX_UF_PROXY_INFO proxy = qxuf_test::proxyWithUser(base.type, "127.0.0.1", peer.port(), "tester", kPassword);
    qxuf_test::OwnedSocket socket(5, 1, QX_UF_SOCKET_FAMILY_IPV4);
    const int32_t result = base.type == QX_UF_PROXY_SOCKS4
                               ? qx_uf_connectSocks4ProxyEx(socket.get(), &target, &proxy, nullptr)
                               : qx_uf_connectSocks5ProxyEx(socket.get(), &target, &proxy, nullptr);
    EXPECT_EQ(kCodes.count(result), 1u) << result;
    // Success must leave the socket open for the caller, and every error must leave it closed.
    EXPECT_EQ(qx_uf_isAlive(socket.get()), result == 1);
    qx_uf_closeConnection(socket.get());
    ASSERT_TRUE(peer.finished());
  }
}

}  // namespace
