// Fuzz harness of the SOCKS reply readers: the proxy's bytes are fed
// through the socket handle's receive operation in pieces of sizes the
// input chooses, ending with a receive failure it chooses. Input: u8 flags
// (bit 0: SOCKS4, else SOCKS5; bit 1: credentials set), u8 end code (0
// closed, 1 time-out, 2 socket error), four u8 piece sizes (0: as much as
// asked), then the proxy's bytes.
//
// Checks: results are documented codes; no receive asks for more than the
// reply still needs, so a granted tunnel has consumed exactly its replies
// (2 + 2 for a login + 4 + the bound address and port for SOCKS5, 8 for
// SOCKS4) and nothing behind them; the bytes sent are exactly the
// protocol's for the replies read so far.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "qxufhttp/qxuf_socks_internal.h"
#include "support/fake_peer.h"
#include "support/fuzz_check.h"

namespace {

using qxuf_fuzz::FakePeer;

bool documented(int32_t result) {
  static const std::set<int32_t> kCodes = {
      1,    QX_UF_NET_ERR_CLOSED, QX_UF_SOCKS_ERR_CONNECT, QX_UF_SOCKS_ERR_UNREACHABLE, QX_UF_SOCKS_ERR_REFUSED,
      QX_UF_SOCKS_ERR_IO, QX_UF_SOCKS_ERR_VERSION, QX_UF_SOCKS_ERR_AUTH, QX_UF_SOCKS_ERR_ADDRESS_TYPE,
      QX_UF_SOCKS_ERR_REJECTED};
  return kCodes.count(result) != 0;
}

std::string show(const std::string& s) { return "'" + qxuf_fuzz::escaped(s.data(), s.size()) + "'"; }

// The length of the SOCKS5 replies at the start of `stream` for a granted
// tunnel, or 0 when they do not grant one.
size_t socks5Length(const std::string& s) {
  auto at = [&](size_t n) { return n < s.size() ? uint8_t(s[n]) : 0x100; };
  size_t pos = 2;
  if (at(1) == 2) pos += 2;
  const size_t head = pos;
  if (at(head + 3) == 1) return head + 4 + 4 + 2;
  if (at(head + 3) == 4) return head + 4 + 16 + 2;
  if (at(head + 3) == 3) return head + 5 + at(head + 4) + 2;
  return 0;
}

void socks5(QX_UF_SOCKET_HANDLE* handle, FakePeer& proxy, const QX_UF_PROXY_INFO& info) {
  uint8_t method = 0;
  int32_t result = _doSocks5Method(handle, &method);
  const bool login = result == 1 && method == 2;
  if (login) result = _doSocks5AuthUser(handle, &info);
  if (result == 1) result = _doSocks5Request(handle, "fuzz.invalid", 443);
  FUZZ_CHECK(documented(result), "SOCKS5 result " + std::to_string(result));
  std::string expected = std::string("\x05\x02\x00\x02", 4);
  if (login) {
    const size_t user = std::strlen(info.szUser);
    const size_t password = std::strlen(info.szPassword);
    expected += std::string(1, '\x01') + char(user) + info.szUser + char(password) + info.szPassword;
  }
  const std::string request = std::string("\x05\x01\x00\x03\x0c", 5) + "fuzz.invalid" + std::string("\x01\xbb", 2);
  if (proxy.sent.size() > expected.size()) expected += request;
  FUZZ_CHECK(proxy.sent == expected, "sent " + show(proxy.sent));
  if (result == 1) {
    FUZZ_CHECK(proxy.position == socks5Length(proxy.stream), "granted after " + std::to_string(proxy.position) +
                                                                 " bytes of " + show(proxy.stream));
  }
}

void socks4(QX_UF_SOCKET_HANDLE* handle, FakePeer& proxy, const QX_UF_PROXY_INFO& info) {
  QX_UF_HOST_INFO target{};
  std::strcpy(target.szHost, "192.0.2.7");
  std::strcpy(target.szPort, "443");
  const int32_t result = _doSocks4Request(handle, &target, &info);
  FUZZ_CHECK(documented(result), "SOCKS4 result " + std::to_string(result));
  const std::string expected =
      std::string("\x04\x01\x01\xbb\xc0\x00\x02\x07", 8) + info.szUser + std::string(1, '\0');
  FUZZ_CHECK(proxy.sent == expected, "sent " + show(proxy.sent));
  if (result == 1) FUZZ_CHECK(proxy.position == 8, "granted after " + std::to_string(proxy.position) + " bytes");
  FUZZ_CHECK(proxy.position <= 8, "read " + std::to_string(proxy.position) + " bytes of a SOCKS4 reply");
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input input(data, size);
  const uint8_t flags = input.u8();
  FakePeer proxy;
  proxy.endCode = qxuf_fuzz::peerEndCode(input.u8());
  for (uint8_t& piece : proxy.pieces) piece = input.u8();
  proxy.stream = input.rest();
  QX_UF_SOCKET_HANDLE* handle = nullptr;
  if (qx_uf_initSocketHandle(&handle, 1, 1, 0, nullptr, nullptr) != 1) return;
  qxuf_fuzz::attachFakePeer(handle, &proxy);
  QX_UF_PROXY_INFO info{};
  if ((flags & 2) != 0) {
    std::strcpy(info.szUser, "fuzzer");
    std::strcpy(info.szPassword, "secret");
  }
  if ((flags & 1) != 0) {
    socks4(handle, proxy, info);
  } else {
    socks5(handle, proxy, info);
  }
  qx_uf_uninitSocketHandle(&handle);
}
