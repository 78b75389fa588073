// Fuzz harness of the HTTP client's proxy rounds: the answers of an HTTP
// proxy (407 challenges of every scheme, or the far end's answers inside
// an open tunnel) are fed through the socket handle's receive operation of
// a connection to the configured proxy, in pieces of sizes the input
// chooses, ending with a receive failure it chooses. A new connection
// cannot be made (no name resolves), so each run stays on one connection.
//
// Input: u8 flags (bit 0: HTTPS on the open tunnel, whose far end may
// answer 407 but must never be answered with credentials; bit 1: keep-alive
// option; bits 2-3: the state saved in the smart proxy beforehand, 0 none,
// 1 NTLM, 2 Basic, 3 Digest), u8 end code (0 closed, 1 time-out, 2 socket
// error), four u8 piece sizes (0: as much as asked), then the peer's bytes.
//
// Checks: the result is a documented code or status; at most four requests
// go to the proxy (and one GET inside a tunnel); every request header is
// made of whole CR LF lines without a stray CR or LF; a
// "Proxy-Authorization:" line goes only to the proxy itself, never inside
// the tunnel, and the credentials appear nowhere else; the smart proxy
// holds a known scheme and at most 510 characters of challenge.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "platform/plat_random.h"
#include "qxufhttp/qxuf_proxy.h"
#include "qxufres/qxuf_addrinfo.h"
#include "support/fake_peer.h"
#include "support/fuzz_check.h"

namespace {

using qxuf_fuzz::FakePeer;

int32_t noNames(const char*, int32_t, QX_UF_RESOLVER_HOOK_ANSWER*) { return EAI_NONAME; }

std::string show(const std::string& s) { return "'" + qxuf_fuzz::escaped(s.data(), s.size()) + "'"; }

bool documented(int32_t result) {
  static const std::set<int32_t> kCodes = {
      QX_UF_OK,          QX_UF_ERR_TOO_SMALL,  QX_UF_HTTP_ERR_HEADER, QX_UF_HTTP_ERR_RESPONSE,
      QX_UF_HTTP_ERR_NO_LENGTH, QX_UF_ERR_COMPOSE, QX_UF_NET_ERR_CLOSED, QX_UF_NET_ERR_IO,
      QX_UF_NET_ERR_TIMEOUT,  QX_UF_NET_ERR_RESOLVE};
  return kCodes.count(result) != 0 ||
         (result <= QX_UF_HTTP_STATUS_BASE - 1 && result >= QX_UF_HTTP_STATUS_BASE - 999);
}

const char kPassword[] = "s3cret";
const char kBasicCode[] = "ZnV6emVyOnMzY3JldA==";  // "fuzzer:s3cret"

void checkRequests(const std::string& sent, bool https) {
  size_t toProxy = 0;
  size_t inTunnel = 0;
  for (size_t at = 0; at < sent.size();) {
    const size_t end = sent.find("\r\n\r\n", at);
    FUZZ_CHECK(end != std::string::npos, "a request header without its end: " + show(sent.substr(at)));
    const std::string header = sent.substr(at, end + 2 - at);
    at = end + 4;
    const bool tunnelled = https && header.rfind("GET ", 0) == 0;
    (tunnelled ? inTunnel : toProxy) += 1;
    for (size_t line = 0; line < header.size();) {
      const size_t stop = header.find("\r\n", line);
      const std::string text = header.substr(line, stop - line);
      FUZZ_CHECK(text.find_first_of("\r\n") == std::string::npos, "stray CR or LF in " + show(text));
      const bool authorization = text.rfind("Proxy-Authorization: ", 0) == 0;
      FUZZ_CHECK(!authorization || !tunnelled, "credentials inside the tunnel: " + show(header));
      if (!authorization) {
        FUZZ_CHECK(text.find(kPassword) == std::string::npos && text.find(kBasicCode) == std::string::npos,
                   "credentials outside their line: " + show(text));
      }
      line = stop + 2;
    }
  }
  FUZZ_CHECK(toProxy <= 4 && inTunnel <= 1, std::to_string(toProxy) + " requests to the proxy, " +
                                                std::to_string(inTunnel) + " inside the tunnel");
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  static const bool hooked = (qx_uf_setSystemResolverHook(noNames), true);
  (void)hooked;
  static const bool nonce = (plat_setRandomHook([](void* out, size_t n) {
                               std::memset(out, 0x42, n);
                               return true;
                             }),
                             true);
  (void)nonce;
  qxuf_fuzz::Input input(data, size);
  const uint8_t flags = input.u8();
  FakePeer peer;
  peer.endCode = qxuf_fuzz::peerEndCode(input.u8());
  for (uint8_t& piece : peer.pieces) piece = input.u8();
  peer.stream = input.rest();

  QX_UF_SMART_PROXY* memory = nullptr;
  QX_UF_HTTP_HANDLE* handle = nullptr;
  int pair[2];
  if (qx_uf_initSmartProxy(&memory) != 1) return;
  if (qx_uf_initHTTPHandle(&handle, 1, 1, QX_UF_SOCKET_FAMILY_AUTO, nullptr, (flags >> 1) & 1, nullptr) != 1 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    qx_uf_uninitHTTPHandle(&handle);
    qx_uf_uninitSmartProxy(&memory);
    return;
  }
  const uint32_t saved = (flags >> 2) & 3;
  if (saved != QX_UF_AUTH_NONE) {
    QX_UF_HTTP_STATUS state{};
    state.u32ProxyAuth = 1;
    state.u32AuthType = saved;
    std::strcpy(state.szAuthData, saved == QX_UF_AUTH_DIGEST ? "realm=\"r\", nonce=\"n\", qop=\"auth\"" : "");
    qx_uf_updateSmartProxy(memory, &state);
  }
  // An open connection to the proxy whose descriptor closes harmlessly.
  QX_UF_SOCKET_HANDLE* socket = handle->hSocketHandle;
  socket->hSocket = pair[0];
  qxuf_fuzz::attachFakePeer(socket, &peer);
  handle->u8ProxyConnected = 1;
  QX_UF_HOST_INFO target{};
  std::strcpy(target.szHost, "target.invalid");
  std::strcpy(target.szPort, "443");
  std::strcpy(target.szHttpHost, "target.invalid");
  QX_UF_PROXY_INFO proxy{};
  proxy.u32Type = QX_UF_PROXY_HTTP;
  std::strcpy(proxy.host.szHost, "proxy.invalid");
  std::strcpy(proxy.host.szPort, "3128");
  std::strcpy(proxy.szUser, "fuzzer");
  std::strcpy(proxy.szPassword, kPassword);
  const bool https = (flags & 1) != 0;
  // HTTPS on an open connection to the proxy is a request inside its tunnel.
  const int32_t result = qx_uf_sendHttpRequestEx(handle, memory, "/q", 0, &target, &proxy, nullptr,
                                                 https ? QX_UF_HTTP_KIND_HTTPS : QX_UF_HTTP_KIND_HTTP, nullptr);
  FUZZ_CHECK(documented(result), "request result " + std::to_string(result));
  checkRequests(peer.sent, https);
  if (memory->u8Saved.load() != 0) {
    FUZZ_CHECK(memory->u32AuthType <= QX_UF_AUTH_DIGEST, "saved type " + std::to_string(memory->u32AuthType));
    FUZZ_CHECK(strnlen(memory->szAuthData, sizeof memory->szAuthData) <= QX_UF_SMART_PROXY_MAX_DATA,
               "saved challenge too long");
  }
  qx_uf_uninitHTTPHandle(&handle);
  close(pair[1]);
  qx_uf_uninitSmartProxy(&memory);
}
