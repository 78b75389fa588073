// SOCKS4 and SOCKS5 tunnels: the connect to the proxy, the requests, and
// replies read to their exact length within the transmit time-out.
#include <climits>
#include <cstring>

#include "platform/plat_clock.h"
#include "qxufhttp/qxuf_socks_internal.h"
#include "qxuflog/qxuf_log.h"
#include "qxufres/qxuf_addrinfo.h"

namespace {

// The SOCKS4 reply code for a granted request; _doSocks4Request treats any other code as a
// rejection.
constexpr uint8_t kSocks4Granted = 90;
// One version byte, one code byte, a two-byte port and a four-byte address.
constexpr size_t kSocks4ReplySize = 8;
// Largest SOCKS5 request: head, length byte, 255 bytes of host, port.
constexpr size_t kSocks5RequestSize = 4 + 1 + QX_UF_SOCKS5_MAX_TEXT + 2;
// Largest RFC 1929 request.
constexpr size_t kSocks5AuthSize = 3 + 2 * QX_UF_SOCKS5_MAX_TEXT;
// The SOCKS4 request's fixed part before the user id.
constexpr size_t kSocks4Head = 8;

// The end of one reply's time budget (the transmit time-out); none when
// the handle's transmit time-out is negative (blocking).
struct Deadline {
  // When this is false, atMs has no meaning and must not be read.
  bool bounded;
  int64_t atMs;
};

// Called once the request has been sent, and the result is shared by all reads of that reply, so
// the reads draw on one budget and do not each get a new one.
Deadline replyDeadline(const QX_UF_SOCKET_HANDLE* handle) {
  if (handle->i32TransmitTimeout < 0) return {false, 0};
  // Widened before multiplying: 3000000 s is 3000000000 ms, which no int32_t holds. The monotonic
  // clock keeps the budget right when the system time is changed.
  return {true, plat_monotonicMs() + int64_t(handle->i32TransmitTimeout) * 1000};
}

// Maps a failure of talking to the proxy: socket error and time-out become -747.
int32_t talkStatus(int32_t code) {
  // Other codes pass unchanged, so a connection closed by the proxy still shows as -725.
  return code == QX_UF_NET_ERR_IO || code == QX_UF_NET_ERR_TIMEOUT ? QX_UF_SOCKS_ERR_IO : code;
}

// Sends all `length` bytes through the handle's current send operation, repeating after partial
// sends. Each round waits under the handle's own time-out; the reply budget does not cover
// sending.
int32_t sendAll(QX_UF_SOCKET_HANDLE* handle, const uint8_t* bytes, size_t length) {
  for (size_t sent = 0; sent < length;) {
    int32_t result = handle->fnSend(handle, bytes + sent, static_cast<uint32_t>(length - sent));
    // A count of 0 would make the loop spin forever, and one above the remainder would push `sent`
    // past the end of the buffer. Both are treated as a socket failure and leave as -747.
    if (result == 0 || result > static_cast<int32_t>(length - sent)) result = QX_UF_NET_ERR_IO;
    if (result < 0) {
      QXUF_LOG(QXUF_LOG_FATAL, "Fail to sendto proxy with error code %d!", result);
      return talkStatus(result);
    }
    sent += static_cast<size_t>(result);
  }
  return QX_UF_OK;
}

// One receive with the time-out cut to what is left of the reply's budget:
// a peer that hands the reply out byte by byte cannot stretch the wait.
int32_t receiveOnce(QX_UF_SOCKET_HANDLE* handle, uint8_t* buffer, uint32_t count, const Deadline& deadline) {
  if (!deadline.bounded) return handle->fnRecv(handle, buffer, count);
  const int64_t leftMs = deadline.atMs - plat_monotonicMs();
  // The budget is spent, so the socket is not tried again; receiveExact turns this into -747.
  if (leftMs <= 0) return QX_UF_NET_ERR_TIMEOUT;
  const int32_t saved = handle->i32TransmitTimeout;
  // The handle's time-out is in whole seconds, so the rest is rounded up: 2500 ms gives 3 s and 1
  // ms gives 1 s. Rounding down would turn the last fraction into 0, which means no waiting at
  // all. The last wait may therefore pass the budget by less than a second.
  const int64_t leftSeconds = (leftMs + 999) / 1000;
  // Never raises the handle's setting, and the comparison also makes sure that the cast fits.
  handle->i32TransmitTimeout = leftSeconds < saved ? static_cast<int32_t>(leftSeconds) : saved;
  const int32_t result = handle->fnRecv(handle, buffer, count);
  // The setting is only borrowed for this one receive and is put back whatever the outcome. This
  // relies on the handle being used by one thread at a time.
  handle->i32TransmitTimeout = saved;
  return result;
}

// Reads exactly `count` bytes of a reply. Returns 1, or the failure (logged).
int32_t receiveExact(QX_UF_SOCKET_HANDLE* handle, uint8_t* buffer, size_t count, const Deadline& deadline) {
  for (size_t got = 0; got < count;) {
    int32_t result = receiveOnce(handle, buffer + got, static_cast<uint32_t>(count - got), deadline);
    // Without this a receive of 0 would leave `got` unchanged and repeat the loop.
    if (result == 0) result = QX_UF_NET_ERR_CLOSED;
    if (result > static_cast<int32_t>(count - got)) result = QX_UF_NET_ERR_IO;  // never beyond what was asked
    if (result < 0) {
      QXUF_LOG(QXUF_LOG_FATAL, "Fail to recvfrom proxy with error code %d!", result);
      return talkStatus(result);
    }
    got += static_cast<size_t>(result);
  }
  return QX_UF_OK;
}

// Returns the length of the terminated text in the `size`-byte field, or
// -1 when it is not terminated there.
int32_t fieldLength(const char* field, size_t size) {
  // strnlen stops at the field's size, so an unterminated field is never read beyond its end:
  // "abc" in 256 bytes gives 3, while 256 bytes without a terminator give -1.
  const size_t length = strnlen(field, size);
  return length < size ? static_cast<int32_t>(length) : -1;
}

// Writes the SOCKS5 host of `host` into `out`: an IPv6 literal in brackets
// without them. Returns its length, or -1 when longer than 255 bytes.
int32_t socks5Host(const char* host, char* out, size_t size) {
  size_t length = strnlen(host, QX_UF_HOST_TEXT_SIZE);
  const char* start = host;
  uint8_t address[16];
  // "[::1]" has length 5 and becomes "::1" with length 3. Brackets around anything that is not an
  // IPv6 literal stay, and "[]" is too short to qualify. The parsed address itself is not used,
  // only the verdict.
  if (length > 2 && host[0] == '[' && host[length - 1] == ']' &&
      _verifyIPAddrText(host + 1, length - 2, address, sizeof address, QX_UF_IP_VERSION_6) == 1) {
    ++start;
    length -= 2;
  }
  // Tested after the brackets are gone, as only the text that is sent counts. The second test
  // keeps a byte free for the terminator: 255 bytes just fit the callers' 256-byte buffer.
  if (length > QX_UF_SOCKS5_MAX_TEXT || length >= size) return -1;
  std::memcpy(out, start, length);
  out[length] = '\0';
  return static_cast<int32_t>(length);
}

bool checkArguments(const QX_UF_SOCKET_HANDLE* handle, const QX_UF_HOST_INFO* hostInfo,
                    const QX_UF_PROXY_INFO* proxyInfo, uint16_t* port) {
  if (handle == nullptr || hostInfo == nullptr || proxyInfo == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "The parameter 'hSocketHandle', 'pHostInfo' or 'pProxyInfo' should not be NULL, please check");
    return false;
  }
  *port = _portNumber(hostInfo->szPort);
  // A result of 0 or less covers both an empty host and an unterminated one. The proxy's own host
  // and port are not examined here; they go straight to the connect.
  if (*port == 0 || fieldLength(hostInfo->szHost, sizeof hostInfo->szHost) <= 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid target for a SOCKS tunnel");
    return false;
  }
  return true;
}

// Connects the handle to the proxy. Returns 1 or the mapped failure (logged).
int32_t connectProxy(QX_UF_SOCKET_HANDLE* handle, const QX_UF_PROXY_INFO* proxyInfo,
                     QX_UF_DUAL_STACK_FAILOVER_STATUS* status, bool socks4) {
  // Connects to the proxy and not to the target, with the same family option and failover status
  // as a direct connection.
  int32_t result = qx_uf_establishConnectionEx(handle, proxyInfo->host.szHost, proxyInfo->host.szPort, status);
  if (result == QX_UF_OK) return result;
  // Makes sure that a failure never leaves as 0, which callers could not tell from a count or a
  // success by its sign.
  if (result == 0) result = QX_UF_NET_ERR_CONNECT;
  QXUF_LOG(QXUF_LOG_ERROR, "establishConnection failed! Err: %d", result);
  return _mapSocksConnectError(result, socks4);
}

// Closes a connection whose negotiation failed and returns `result`.
int32_t failed(QX_UF_SOCKET_HANDLE* handle, int32_t result) {
  // Part of a negotiation may already be on the wire, so the connection cannot be used for
  // anything else. The caller gets the handle back closed, with the first failure as the result.
  qx_uf_closeConnection(handle);
  return result;
}

}  // namespace

// Translates the connect's codes into the SOCKS family, so that trouble reaching the proxy can be
// told from trouble on a direct connection.
int32_t _mapSocksConnectError(int32_t code, bool socks4) {
  switch (code) {
    case QX_UF_NET_ERR_CONNECT:
      return QX_UF_SOCKS_ERR_CONNECT;
    case QX_UF_NET_ERR_RESOLVE:
      return QX_UF_SOCKS_ERR_RESOLVE;
    case QX_UF_NET_ERR_REFUSED:
      return QX_UF_SOCKS_ERR_REFUSED;
    case QX_UF_NET_ERR_TIMEOUT:
      // A connect time-out shares its code with the socket failures and time-outs that talkStatus
      // maps during the negotiation.
      return QX_UF_SOCKS_ERR_IO;
    default:
      // The two versions differ here: SOCKS4 reports any other failure as unreachable, while
      // SOCKS5 hands the original code on.
      return socks4 ? QX_UF_SOCKS_ERR_UNREACHABLE : code;
  }
}

int32_t _lookupErrorCode(uint8_t reply) {
  // Indexed by the reply byte, so the order of the rows is part of the logic. Reply 5 picks the
  // sixth row, connection refused; row 0 only keeps the numbering aligned.
  static const struct {
    const char* message;
    int32_t status;
  } kReplies[] = {
      {"", QX_UF_OK},
      {"Can't communicate with Socks5 Proxy, general SOCKS5 server failure, RepCode=%d", QX_UF_SOCKS_ERR_REJECTED},
      {"Can't communicate with Socks5 Proxy, Connection not allowed by ruleset, RepCode=%d", QX_UF_SOCKS_ERR_AUTH},
      {"Can't communicate with Socks5 Proxy, Network unreachable, RepCode=%d", QX_UF_SOCKS_ERR_UNREACHABLE},
      {"Can't communicate with Socks5 Proxy, Host unreachable, RepCode=%d", QX_UF_SOCKS_ERR_UNREACHABLE},
      {"Can't communicate with Socks5 Proxy, Connection refused, RepCode=%d", QX_UF_SOCKS_ERR_REFUSED},
      {"Can't communicate with Socks5 Proxy, TTL expired, RepCode=%d", QX_UF_SOCKS_ERR_REJECTED},
      {"Can't communicate with Socks5 Proxy, Command not supported, RepCode=%d", QX_UF_SOCKS_ERR_REJECTED},
      {"Can't communicate with Socks5 Proxy, Address type not supported, RepCode=%d", QX_UF_SOCKS_ERR_REJECTED},
  };
  if (reply == 0) return QX_UF_OK;
  // The table has nine rows, so 8 is the last known reply and 9 to 255 end here instead of reading
  // past the table.
  if (reply >= sizeof kReplies / sizeof kReplies[0]) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't communicate with Socks5 Proxy, unknown REPLY, RepCode=%d", reply);
    return QX_UF_SOCKS_ERR_CONNECT;
  }
  // The message is itself the format string, so each row that can get here must contain exactly
  // one %d for the reply.
  QXUF_LOG(QXUF_LOG_ERROR, kReplies[reply].message, reply);
  return kReplies[reply].status;
}

int32_t _doSocks4Request(QX_UF_SOCKET_HANDLE* handle, const QX_UF_HOST_INFO* hostInfo,
                         const QX_UF_PROXY_INFO* proxyInfo) {
  // An empty user id is accepted with length 0; only an unterminated field is refused.
  const int32_t userLength = fieldLength(proxyInfo->szUser, sizeof proxyInfo->szUser);
  if (userLength < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The SOCKS4 user id is not terminated");
    return QX_UF_ERR_PARAM;
  }
  // The target's own name goes to the system resolver, never to the
  // engine's resolver: numeric IPv4 forms first, then the name.
  PLAT_ADDRINFO hints{};
  // A SOCKS4 request has room for a four-byte address only, so the lookup is limited to IPv4.
  hints.ai_family = PLAT_AF_INET;
  hints.ai_socktype = PLAT_SOCK_STREAM;
  hints.ai_protocol = PLAT_IPPROTO_TCP;
  PLAT_ADDRINFO* list = nullptr;
  uint8_t ownMethod = 0;
  int32_t result = _getaddrinfo(nullptr, hostInfo->szHost, hostInfo->szPort, &hints, &list, &ownMethod, nullptr);
  // An empty list or a first entry of another family is as useless as a failed lookup. Only the
  // first address is used; later ones are not tried.
  if (result != PLAT_RESOLVE_OK || list == nullptr || list->ai_family != PLAT_AF_INET) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to resolve the host address! Host=%s, Port=%s, err=%d", hostInfo->szHost,
             hostInfo->szPort, result);
    // Released on this path as well, because a list of the wrong family may have been returned.
    // `ownMethod` was filled by the lookup and goes back with the list it belongs to.
    _freeaddrinfo(ownMethod, list);
    return QX_UF_NET_ERR_RESOLVE;
  }
  const auto* target = reinterpret_cast<const struct sockaddr_in*>(list->ai_addr);
  // Version 4 and command 1 (connect). The largest user id, 255 bytes, and its terminator fill the
  // 264 bytes exactly.
  uint8_t request[kSocks4Head + QX_UF_PROXY_USER_SIZE] = {4, 1};
  std::memcpy(request + 2, &target->sin_port, 2);  // both already in network order
  std::memcpy(request + 4, &target->sin_addr, 4);
  // `target` points into the list, so the list may go only after the port and address have been
  // copied.
  _freeaddrinfo(ownMethod, list);
  std::memcpy(request + kSocks4Head, proxyInfo->szUser, static_cast<size_t>(userLength));
  // The terminator is part of the protocol: it tells the proxy where the user id ends. For "bob"
  // the request is 8 + 3 + 1 = 12 bytes, for an empty id 9.
  request[kSocks4Head + userLength] = 0;
  result = sendAll(handle, request, kSocks4Head + static_cast<size_t>(userLength) + 1);
  if (result != QX_UF_OK) return result;
  const Deadline deadline = replyDeadline(handle);
  uint8_t reply[kSocks4ReplySize];
  // The first two bytes decide; the rest is read only for a granted tunnel,
  // so a proxy of another version that says less is not waited for.
  result = receiveExact(handle, reply, 2, deadline);
  if (result != QX_UF_OK) return result;
  // The version byte of a SOCKS4 reply is 0, not the 4 of the request.
  if (reply[0] != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "incompatable server version");
    return QX_UF_SOCKS_ERR_VERSION;
  }
  if (reply[1] != kSocks4Granted) {
    QXUF_LOG(QXUF_LOG_ERROR, "byteRep=%d", reply[1]);
    return QX_UF_SOCKS_ERR_REJECTED;
  }
  // The remaining six bytes, port and address, are not used. They still have to be taken off the
  // stream, or the layer above would read them as the target's first bytes.
  return receiveExact(handle, reply + 2, sizeof reply - 2, deadline);
}

int32_t _doSocks5Method(QX_UF_SOCKET_HANDLE* handle, uint8_t* method) {
  // Version 5 and two offered methods: 0 (no authentication) and 2 (user name and password). Both
  // are offered even when no user is configured, and the proxy chooses.
  static const uint8_t kGreeting[] = {5, 2, 0, 2};
  int32_t result = sendAll(handle, kGreeting, sizeof kGreeting);
  uint8_t reply[2];
  if (result == QX_UF_OK) result = receiveExact(handle, reply, sizeof reply, replyDeadline(handle));
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "_doSocks5Method failed! Err: %d", result);
    return result;
  }
  *method = reply[1];
  // *method has already been set at this point, so it means something to the caller only when the
  // function returns 1.
  if (reply[0] != 5) {
    QXUF_LOG(QXUF_LOG_ERROR, "incompatable server version");
    return QX_UF_SOCKS_ERR_VERSION;
  }
  // Exactly the two methods offered in the greeting are accepted.
  if (reply[1] == 0 || reply[1] == 2) return QX_UF_OK;
  if (reply[1] == 0xFF) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't sendmethod with Socks5 Proxy, server has no acceptable methods");
    return QX_UF_SOCKS_ERR_AUTH;
  }
  QXUF_LOG(QXUF_LOG_ERROR, "Can't sendmethod with Socks5 Proxy, unsupported method");
  return QX_UF_SOCKS_ERR_REJECTED;
}

int32_t _doSocks5AuthUser(QX_UF_SOCKET_HANDLE* handle, const QX_UF_PROXY_INFO* proxyInfo) {
  // The limit of 256 lets through 255 bytes plus the terminator, the most a one-byte length can
  // describe. An empty name or password passes with length 0.
  const int32_t userLength = fieldLength(proxyInfo->szUser, QX_UF_SOCKS5_MAX_TEXT + 1);
  const int32_t passwordLength = fieldLength(proxyInfo->szPassword, QX_UF_SOCKS5_MAX_TEXT + 1);
  if (userLength < 0 || passwordLength < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The SOCKS5 user name or password is longer than %u bytes", QX_UF_SOCKS5_MAX_TEXT);
    return QX_UF_ERR_PARAM;
  }
  uint8_t request[kSocks5AuthSize];
  size_t length = 0;
  // The layout is version 1 of the sub-negotiation, then name and password, each after its length
  // byte. "bob" with "pw" gives 1, 3, b, o, b, 2, p, w: 8 bytes.
  request[length++] = 1;
  request[length++] = static_cast<uint8_t>(userLength);
  std::memcpy(request + length, proxyInfo->szUser, size_t(userLength));
  length += size_t(userLength);
  request[length++] = static_cast<uint8_t>(passwordLength);
  std::memcpy(request + length, proxyInfo->szPassword, size_t(passwordLength));
  length += size_t(passwordLength);
  int32_t result = sendAll(handle, request, length);
  std::memset(request, 0, sizeof request);
  uint8_t reply[2];
  if (result == QX_UF_OK) result = receiveExact(handle, reply, sizeof reply, replyDeadline(handle));
  // The second byte decides: 0 is success, and any other value is reported as an authentication
  // failure.
  if (result == QX_UF_OK && reply[1] != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Do socks5 login failed, maybe incorrect username or password?");
    result = QX_UF_SOCKS_ERR_AUTH;
  }
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't sendmethod with Socks5 Proxy, do authentication failed! Err: %d", result);
  }
  return result;
}

int32_t _doSocks5Request(QX_UF_SOCKET_HANDLE* handle, const char* host, uint16_t port) {
  // Looks at 256 bytes at most, which is enough to tell a host of 255 bytes from one that is too
  // long.
  const size_t hostLength = strnlen(host, QX_UF_SOCKS5_MAX_TEXT + 1);
  if (hostLength > QX_UF_SOCKS5_MAX_TEXT) return QX_UF_ERR_PARAM;
  // Version 5, command 1 (connect), a reserved 0 and address type 3 (a name). Numeric addresses
  // travel as text under the same type, so the target is not looked up on this side as it is for
  // SOCKS4.
  uint8_t request[kSocks5RequestSize] = {5, 1, 0, 3, static_cast<uint8_t>(hostLength)};
  std::memcpy(request + 5, host, hostLength);
  // The port goes out high byte first: 443 becomes 1 and 187. With the 11 bytes of "example.org"
  // the request is 7 + 11 = 18 bytes.
  request[5 + hostLength] = static_cast<uint8_t>(port >> 8);
  request[6 + hostLength] = static_cast<uint8_t>(port);
  int32_t result = sendAll(handle, request, 7 + hostLength);
  const Deadline deadline = replyDeadline(handle);
  // Sized for the longest possible reply: four head bytes, a length byte, a 255-byte name and the
  // port, 262 bytes in all.
  uint8_t reply[4 + 1 + 255 + 2];
  if (result == QX_UF_OK) result = receiveExact(handle, reply, 4, deadline);
  if (result == QX_UF_OK && reply[0] != 5) {
    QXUF_LOG(QXUF_LOG_ERROR, "incompatable server version");
    result = QX_UF_SOCKS_ERR_VERSION;
  }
  // Judged before the rest is read, so that a refusing proxy that sends no address after its reply
  // code is not waited for.
  if (result == QX_UF_OK) result = _lookupErrorCode(reply[1]);
  if (result == QX_UF_OK) {
    // The bound address is not used, but read whole so that the tunnel
    // starts with the target's first byte.
    size_t rest = 0;
    // Each size is the address plus the two-byte port: 6 for IPv4, 18 for IPv6.
    if (reply[3] == 1) {
      rest = 4 + 2;
    } else if (reply[3] == 4) {
      rest = 16 + 2;
    } else if (reply[3] == 3) {
      // A name comes with its own length, which must be read before the size of the rest is known.
      // A 10-byte name leaves 12 bytes to read.
      result = receiveExact(handle, reply + 4, 1, deadline);
      rest = size_t(reply[4]) + 2;
    } else {
      QXUF_LOG(QXUF_LOG_ERROR, "unknown address type");
      result = QX_UF_SOCKS_ERR_ADDRESS_TYPE;
    }
    // Starts at offset 5 for all types; for IPv4 and IPv6 the byte at offset 4 just stays unused.
    // The largest rest, 257 bytes, ends exactly at the end of `reply`. The same deadline covers
    // all reads of this reply.
    if (result == QX_UF_OK) result = receiveExact(handle, reply + 5, rest, deadline);
  }
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Can't request with Socks5 Proxy! Err: %d", result);
  return result;
}

int32_t qx_uf_connectSocks4ProxyEx(QX_UF_SOCKET_HANDLE* handle, const QX_UF_HOST_INFO* hostInfo,
                                   const QX_UF_PROXY_INFO* proxyInfo,
                                   QX_UF_DUAL_STACK_FAILOVER_STATUS* status) {
  uint16_t port = 0;
  if (!checkArguments(handle, hostInfo, proxyInfo, &port)) return QX_UF_ERR_PARAM;
  // A failure here is returned without closing anything, because a failed connect already leaves
  // the handle closed. Later failures have an open connection and go through failed().
  int32_t result = connectProxy(handle, proxyInfo, status, true);
  if (result != QX_UF_OK) return result;
  result = _doSocks4Request(handle, hostInfo, proxyInfo);
  if (result == QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_ERROR, "do socks4 request failed! Err: %d", result);
  return failed(handle, result);
}

int32_t qx_uf_connectSocks5ProxyEx(QX_UF_SOCKET_HANDLE* handle, const QX_UF_HOST_INFO* hostInfo,
                                   const QX_UF_PROXY_INFO* proxyInfo,
                                   QX_UF_DUAL_STACK_FAILOVER_STATUS* status) {
  uint16_t port = 0;
  if (!checkArguments(handle, hostInfo, proxyInfo, &port)) return QX_UF_ERR_PARAM;
  // The one-byte lengths cannot carry longer texts: refused before anything is sent.
  char host[QX_UF_SOCKS5_MAX_TEXT + 1];
  // Also fills `host` with the text that _doSocks5Request sends later. The name and password are
  // checked even though the proxy may not ask for them.
  if (socks5Host(hostInfo->szHost, host, sizeof host) < 0 ||
      fieldLength(proxyInfo->szUser, QX_UF_SOCKS5_MAX_TEXT + 1) < 0 ||
      fieldLength(proxyInfo->szPassword, QX_UF_SOCKS5_MAX_TEXT + 1) < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The SOCKS5 host, user name or password is longer than %u bytes",
             QX_UF_SOCKS5_MAX_TEXT);
    return QX_UF_ERR_PARAM;
  }
  int32_t result = connectProxy(handle, proxyInfo, status, false);
  if (result != QX_UF_OK) return result;
  uint8_t method = 0;
  result = _doSocks5Method(handle, &method);
  // The credentials are sent only when the proxy has picked method 2. If it picks 0, the
  // configured name and password stay unused and the request follows directly.
  if (result == QX_UF_OK && method == 2) result = _doSocks5AuthUser(handle, proxyInfo);
  if (result == QX_UF_OK) result = _doSocks5Request(handle, host, port);
  // Any failure after the connect, from the method choice to the final reply, closes the
  // connection here. On success the handle carries the tunnel, ready for the caller's TLS
  // handshake or plain data.
  return result == QX_UF_OK ? result : failed(handle, result);
}
