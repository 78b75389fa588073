// Connection establishment: the bounded connect, single-family and
// dual-stack attempts, and the choice between a direct and a proxy connect.
#include <climits>

#include "platform/plat_clock.h"
#include "platform/plat_time.h"
#include "qxufhttp/qxuf_socket.h"
#include "qxufhttp/qxuf_socks.h"
#include "qxuflog/qxuf_log.h"
#include "qxufres/qxuf_addrinfo.h"
#include "qxufutils/qxuf_deadline.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Result of an attempt whose socket could not be opened.
constexpr int32_t kNotOpened = 0;

// The log lines of one kind of attempt.
struct AttemptMessages {
  const char* openFailed;     // (error, family, socktype, protocol)
  const char* opened;         // (socket, family, socktype, protocol)
  const char* connectFailed;  // (host, port, socket, status)
  const char* connected;      // (host, port)
};

// Every table must keep its conversions in the order given in AttemptMessages, because
// attemptEntry passes the same arguments whichever table it was handed. A string with a different
// count or order would make the log call read the wrong arguments.
const AttemptMessages kPlainAttempt = {
    "Fail to open a socket (%d) with familiy=%d, socktype=%d, protocol=%d!",
    "Open a socket (%d) with familiy=%d, socktype=%d, protocol=%d successfully.",
    "Fail to connect to %s:%s. Try to close socket socket %d! Err: %d",
    "Connect to %s:%s successfully.",
};
const AttemptMessages kFavoredAttempt = {
    "Fail to open a socket (%d) with favored socket family, family=%d, socktype=%d, protocol=%d!",
    "Open a socket (%d) with favored socket family, family=%d, socktype=%d, protocol=%d successfully.",
    "Fail to connect to %s:%s with favored socket family. Try to close socket socket %d! Err: %d",
    "Connect to %s:%s successfully",
};
const AttemptMessages kFailoverAttempt = {
    "Fail to open a socket (%d) with failover socket family, family=%d, socktype=%d, protocol=%d!",
    "Open a socket (%d) with failover socket family, family=%d, socktype=%d, protocol=%d successfully.",
    "Fail to connect to %s:%s with failover socket family. Try to close socket %d! Err: %d",
    "Connect to %s:%s successfully.",
};

// Returns `seconds` as a wait in milliseconds (negative: no limit).
int32_t waitMs(int32_t seconds) {
  // A limit of 30 gives 30000. INT32_MAX / 1000 is 2147483, so from 2147484 seconds on the product
  // would overflow and the result is held at INT32_MAX instead.
  if (seconds < 0) return -1;
  return seconds > INT32_MAX / 1000 ? INT32_MAX : seconds * 1000;
}

// Maps the error of a failed connect to its status.
int32_t connectStatus(int32_t error) {
  // Refused, unreachable and timed out keep a status of their own so that callers can tell them
  // apart; any other kind falls to the general connect status. The result is meant for failures
  // only, as no branch gives QX_UF_OK.
  switch (plat_socketErrorKind(error)) {
    case PLAT_SOCKET_ERR_REFUSED:
      return QX_UF_NET_ERR_REFUSED;
    case PLAT_SOCKET_ERR_UNREACHABLE:
      return QX_UF_NET_ERR_UNREACHABLE;
    case PLAT_SOCKET_ERR_TIMED_OUT:
      return QX_UF_NET_ERR_TIMEOUT;
    default:
      return QX_UF_NET_ERR_CONNECT;
  }
}

// Applies the handle's keep-alive settings to its open socket. Failures here are only logged and
// nothing is returned, so a socket that refuses the option still goes on to connect.
void _setTcpKeepAlive(const QX_UF_SOCKET_HANDLE* handle) {
  const QX_UF_TCP_KEEPALIVE& settings = handle->keepAlive;
  if (settings.u8Enabled == 0) return;
  int32_t error = plat_socketSetKeepAlive(handle->hSocket);
  if (error != 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Failed to turn on TCP KeepAlive option for socket %d, System error=%d",
             handle->hSocket, error);
  }
  // Both times must be positive to be set. If either is zero or negative, keep-alive stays on with
  // the times the system already uses.
  if (settings.i32KeepIdle <= 0 || settings.i32KeepIntvl <= 0) return;
  // The millisecond values serve the log lines only; the platform call below receives the
  // settings' own numbers. An idle time of 60 is passed on as 60 and logged as 60000.
  const unsigned long idleMs = static_cast<unsigned long>(settings.i32KeepIdle) * 1000UL;
  const unsigned long intervalMs = static_cast<unsigned long>(settings.i32KeepIntvl) * 1000UL;
  error = plat_socketSetKeepAliveTimes(handle->hSocket, settings.i32KeepIdle, settings.i32KeepIntvl);
  if (error != 0) {
    QXUF_LOG(QXUF_LOG_WARN,
             "Failed to set TCP keepalivetime to %lu and TCP keepaliveinterval to %lu for socket %d, System error=%d",
             idleMs, intervalMs, handle->hSocket, error);
    return;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Set TCP keepalivetime=%lu, TCP keepaliveinterval=%lu for socket %d",
           idleMs, intervalMs, handle->hSocket);
}

// Starts a connect on the non-blocking socket and waits for its end within
// the connect time-out. Returns 1 connected or a negative status.
int32_t connectAndWait(const QX_UF_SOCKET_HANDLE* handle, const PLAT_ADDRINFO* entry) {
  const PLAT_SOCKET socket = handle->hSocket;
  int32_t error = plat_socketConnect(socket, entry->ai_addr, entry->ai_addrlen);
  // A non-blocking connect may finish at once, and then there is nothing to wait for.
  if (error == 0) return QX_UF_OK;
  // Would-block means that the connect is under way and its outcome is still to come. Any other
  // error is already final and is mapped straight to a status.
  if (plat_socketErrorKind(error) != PLAT_SOCKET_ERR_WOULD_BLOCK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to connect to the designate host at socket %d! System error=%d",
             socket, error);
    return connectStatus(error);
  }
  uint32_t ready = 0;
  // _connectNoBlock sends negative time-outs down its blocking path, so the wait here has a limit.
  // A time-out of 0 becomes a wait of 0 ms, which succeeds only if the socket is ready at once.
  error = plat_socketWait(socket, PLAT_WAIT_WRITE, waitMs(handle->i32ConnectTimeout), &ready);
  if (error != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Error happened while waiting for connection of socket %d! System error=%d",
             socket, error);
    return QX_UF_NET_ERR_CONNECT;
  }
  if (ready == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Connection timeout at socket %d!", socket);
    return QX_UF_NET_ERR_TIMEOUT;
  }
  // A socket turns writable when its connect ends, whether it succeeded or failed. Readiness alone
  // therefore proves nothing, and the socket's pending error has to be read to learn the outcome.
  int32_t pending = 0;
  error = plat_socketPendingError(socket, &pending);
  if (error != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot getsockopt()! ! System error=%d", error);
    // If the outcome cannot be read, the query's own error stands in for it, so an unknown outcome
    // is never reported as connected.
    pending = error;
  }
  if (pending == 0) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to establish a connection at socket %d! System error=%d", socket,
           pending);
  return connectStatus(pending);
}

// Connects the handle's open socket to `entry` (text `address`). Returns 1
// connected or a negative status; the socket stays open either way.
int32_t _connectNoBlock(QX_UF_SOCKET_HANDLE* handle, const PLAT_ADDRINFO* entry,
                        const char* address) {
  // The peer address is recorded before the outcome is known. attemptEntry empties it again when
  // the connect fails, so it stays set only for a connected socket.
  qxuf_strlcpy(handle->szPeerAddress, address, sizeof handle->szPeerAddress);
  const PLAT_SOCKET socket = handle->hSocket;
  int32_t error = plat_socketSetNoDelay(socket);
  if (error != 0) QXUF_LOG(QXUF_LOG_WARN, "Failed to disable TCP_NODELAY, errno = %d", error);
  _setTcpKeepAlive(handle);
  // A negative time-out asks for a connect without a limit of its own. The socket is left in
  // blocking mode, so the call returns only once the connect has ended and no mode switch is
  // needed.
  if (handle->i32ConnectTimeout < 0) {
    error = plat_socketConnect(socket, entry->ai_addr, entry->ai_addrlen);
    if (error == 0) return QX_UF_OK;
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to connect to the designate host at socket %d! System error=%d",
             socket, error);
    return connectStatus(error);
  }
  error = plat_socketSetNonBlocking(socket, true);
  if (error != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to set socket to non-blocking mode at socket %d! System error=%d",
             socket, error);
    return QX_UF_NET_ERR_BLOCKING_MODE;
  }
  int32_t result = connectAndWait(handle, entry);
  // Blocking mode is restored whether or not the connect worked, since the socket was non-blocking
  // only for the bounded wait. If that fails, the error replaces even a successful result, and
  // attemptEntry then closes the socket rather than hand over one in the wrong mode.
  error = plat_socketSetNonBlocking(socket, false);
  if (error != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to set socket to blocking mode at socket %d! System error=%d",
             socket, error);
    result = QX_UF_NET_ERR_BLOCKING_MODE;
  }
  return result;
}

// Lets the single-family path pass over resolver entries that are neither IPv4 nor IPv6.
bool isInternetFamily(int32_t family) { return family == PLAT_AF_INET || family == PLAT_AF_INET6; }

// Opens a socket for `entry` and connects it. Returns 1 connected (the
// handle keeps the socket); kNotOpened when no socket could be opened; or
// the connect's status (the socket closed again).
int32_t attemptEntry(QX_UF_SOCKET_HANDLE* handle, const PLAT_ADDRINFO* entry, const char* host,
                     const char* port, const AttemptMessages& messages) {
  char address[QX_UF_PEER_ADDRESS_SIZE];
  // The text is made before the socket is opened so that the log names the address even when
  // opening fails. The returned length bounds what the log line prints.
  size_t length = plat_socketAddressText(entry->ai_addr, entry->ai_addrlen, address, sizeof address);
  QXUF_LOG(QXUF_LOG_DEBUG, "Try to connect to HOST('%s') IP('%.*s') PORT(%s)", host,
           static_cast<int>(length), address, port);
  int32_t error = 0;
  handle->hSocket = plat_socketOpen(entry->ai_family, entry->ai_socktype, entry->ai_protocol, &error);
  // Callers treat this case apart from a failed connect: no connection was tried, so the
  // single-family loop may go on to the next entry and the favoured family is not disabled.
  if (handle->hSocket == PLAT_INVALID_SOCKET) {
    QXUF_LOG(QXUF_LOG_ERROR, messages.openFailed, error, entry->ai_family, entry->ai_socktype,
             entry->ai_protocol);
    return kNotOpened;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, messages.opened, handle->hSocket, entry->ai_family, entry->ai_socktype,
           entry->ai_protocol);
  int32_t result = _connectNoBlock(handle, entry, address);
  if (result == QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_INFO, messages.connected, host, port);
    return result;
  }
  // Logged before the close because the message names the socket, which the handle no longer holds
  // afterwards.
  QXUF_LOG(QXUF_LOG_ERROR, messages.connectFailed, host, port, handle->hSocket, result);
  plat_socketClose(handle->hSocket);
  // Handle and address text are reset together, so a later attempt on the same handle starts
  // without a stale socket or peer.
  handle->hSocket = PLAT_INVALID_SOCKET;
  handle->szPeerAddress[0] = '\0';
  return result;
}

// Returns the first entry of `family` in `list`, or null.
const PLAT_ADDRINFO* firstOfFamily(const PLAT_ADDRINFO* list, int32_t family) {
  // The resolver's order decides: further addresses of the same family are not tried by the
  // dual-stack path.
  for (; list != nullptr; list = list->ai_next) {
    if (list->ai_family == family) return list;
  }
  return nullptr;
}

// Narrowed to 32 bits so that it can be compared directly with u32DisabledUntil.
uint32_t nowSeconds() { return static_cast<uint32_t>(plat_calendarSeconds()); }

// Disables the favoured family for the status's retry wait.
void disableFavored(QX_UF_DUAL_STACK_FAILOVER_STATUS* status) {
  // The sum is made in 64 bits so that a long wait cannot wrap into the past. At 1700000000 a wait
  // of 300 stores 1700000300, while a wait of 4000000000 gives 5700000000 and is stored as
  // UINT32_MAX.
  uint64_t until = uint64_t(nowSeconds()) + status->u32RetryWait.load(std::memory_order_relaxed);
  uint32_t stored = until > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(until);
  status->u32DisabledUntil.store(stored, std::memory_order_relaxed);
  QXUF_LOG(QXUF_LOG_WARN, "Favored socket family is disabled until %u", stored);
}

void enableFavored(QX_UF_DUAL_STACK_FAILOVER_STATUS* status) {
  // Zero lies before any current time, so the check in dualStackAttempts no longer finds the
  // favoured family disabled.
  status->u32DisabledUntil.store(0, std::memory_order_relaxed);
  QXUF_LOG(QXUF_LOG_INFO, "Favored socket family is enabled");
}

// Runs the favoured and failover attempts as the status allows. Returns 1
// connected, the last connect's status, or -721 when no socket was opened.
int32_t dualStackAttempts(QX_UF_SOCKET_HANDLE* handle, const char* host, const char* port,
                          const PLAT_ADDRINFO* favored, const PLAT_ADDRINFO* failover,
                          QX_UF_DUAL_STACK_FAILOVER_STATUS* status) {
  int32_t result = kNotOpened;
  // The favoured family is skipped only if there is a failover address to use in its place. The
  // stored second itself still counts as disabled, so with 1700000300 stored the family is tried
  // again from 1700000301.
  const bool favoredDisabled = failover != nullptr && status != nullptr &&
                               nowSeconds() <= status->u32DisabledUntil.load(std::memory_order_relaxed);
  if (favored != nullptr && !favoredDisabled) {
    result = attemptEntry(handle, favored, host, port, kFavoredAttempt);
    if (result == QX_UF_OK) {
      if (status != nullptr) enableFavored(status);
      return result;
    }
    // Only a connect that was tried and failed disables the family. A socket that could not be
    // opened says nothing about whether the host can be reached.
    if (result != kNotOpened && status != nullptr) disableFavored(status);
  }
  if (failover != nullptr) {
    int32_t failoverResult = attemptEntry(handle, failover, host, port, kFailoverAttempt);
    if (failoverResult == QX_UF_OK) return failoverResult;
    // With the failover failing too, there is no reason to prefer it. This also undoes a disable
    // made just above, so the next call starts with the favoured family again.
    if (status != nullptr) enableFavored(status);
    // The failover's connect status wins over the favoured one, but a failover that opened no
    // socket keeps the earlier status. If the favoured connect timed out and the failover could
    // not open, the caller gets the time-out.
    if (failoverResult != kNotOpened) result = failoverResult;
  }
  return result == kNotOpened ? QX_UF_NET_ERR_CONNECT : result;
}

// Restricts the lookup to TCP stream entries, and the zeroed remaining fields ask for nothing
// more.
PLAT_ADDRINFO streamHints(int32_t family) {
  PLAT_ADDRINFO hints{};
  hints.ai_family = family;
  hints.ai_socktype = PLAT_SOCK_STREAM;
  hints.ai_protocol = PLAT_IPPROTO_TCP;
  return hints;
}

// Resolves both families in one lookup, then lets dualStackAttempts try at most one address of
// each. The handle's family option decides which goes first; the caller passes only the two dual
// options, so anything but DUAL_IPV4 means IPv6 first.
int32_t _establishConnection_DualStack_Failover(QX_UF_SOCKET_HANDLE* handle, const char* host,
                                                const char* port,
                                                QX_UF_DUAL_STACK_FAILOVER_STATUS* status) {
  const bool ipv4Favored = handle->u32SocketFamily == QX_UF_SOCKET_FAMILY_DUAL_IPV4;
  const int32_t favoredFamily = ipv4Favored ? PLAT_AF_INET : PLAT_AF_INET6;
  const int32_t failoverFamily = ipv4Favored ? PLAT_AF_INET6 : PLAT_AF_INET;
  const PLAT_ADDRINFO hints = streamHints(PLAT_AF_UNSPEC);
  PLAT_ADDRINFO* list = nullptr;
  uint8_t ownMethod = 0;
  QX_UF_RES_SESSION* session = nullptr;
  int32_t result = _getaddrinfo(handle->hResolver, host, port, &hints, &list, &ownMethod, &session);
  if (result != PLAT_RESOLVE_OK) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "Fail to resolve the host address for IPv4/IPv6! family=%d, Host=%s, Port=%s, err=%d",
             hints.ai_family, host, port, result);
    result = QX_UF_NET_ERR_RESOLVE;
  } else {
    QXUF_LOG(QXUF_LOG_DEBUG,
             "Resolving IP address of HOST('%s') PORT(%s) for IPv4/IPv6 successfully.", host, port);
    result = dualStackAttempts(handle, host, port, firstOfFamily(list, favoredFamily),
                               firstOfFamily(list, failoverFamily), status);
  }
  // The session is handled after the attempts and whatever their result. The update must come
  // before the close because it still uses the session.
  if (session != nullptr) {
    _updateResolverSession(handle->hResolver, host, &hints, session);
    _closeResolverSession(session);
  }
  // Freed only now because the favoured and failover entries point into this list. ownMethod is
  // the value _getaddrinfo set for it and has to be passed back with it.
  _freeaddrinfo(ownMethod, list);
  return result;
}

// The hint family of a single-family option, logged.
int32_t hintFamily(uint32_t option) {
  if (option == QX_UF_SOCKET_FAMILY_IPV4) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Trying to connect using socket family: IPv4");
    return PLAT_AF_INET;
  }
  if (option == QX_UF_SOCKET_FAMILY_IPV6) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Trying to connect using socket family: IPv6");
    return PLAT_AF_INET6;
  }
  // Every option other than the two single families ends here and leaves the choice of family to
  // the resolver.
  QXUF_LOG(QXUF_LOG_DEBUG, "Trying to connect using socket family: IPv4/IPv6 auto detect");
  return PLAT_AF_UNSPEC;
}

// The connect of qx_uf_connectRemoteHostEx by proxy type, on checked arguments.
int32_t connectRemoteHost(QX_UF_SOCKET_HANDLE* handle, const QX_UF_HOST_INFO* hostInfo,
                          const QX_UF_PROXY_INFO* proxyInfo, QX_UF_DUAL_STACK_FAILOVER_STATUS* status) {
  // A missing proxy setting counts as a direct connection.
  const uint32_t type = proxyInfo != nullptr ? proxyInfo->u32Type : QX_UF_PROXY_NONE;
  const char* host = hostInfo->szHost;
  const char* port = hostInfo->szPort;
  int32_t result = QX_UF_NET_ERR_CONNECT;
  const char* failure = nullptr;  // (host, port, result)
  switch (type) {
    case QX_UF_PROXY_NONE:
      QXUF_LOG(QXUF_LOG_DEBUG, "Trying to connect to %s:%s.", host, port);
      result = qx_uf_establishConnectionEx(handle, host, port, status);
      failure = "Can't open a socket and establish a connection to %s:%s! ReturnCode=%d";
      break;
    case QX_UF_PROXY_HTTP:
      // Replacing both names points the connect and the failure message at the proxy. Only the
      // connection to the proxy is made here; hostInfo, the real target, is not used in this case.
      host = proxyInfo->host.szHost;
      port = proxyInfo->host.szPort;
      result = qx_uf_establishConnectionEx(handle, host, port, status);
      failure = "Can't open a socket and establish a connection to proxy %s:%s! ReturnCode=%d";
      break;
    case QX_UF_PROXY_SOCKS4:
      // Both SOCKS cases need the target as well as the proxy, so host and port keep naming the
      // target in the failure message.
      result = qx_uf_connectSocks4ProxyEx(handle, hostInfo, proxyInfo, status);
      failure = "Can't open a socket and establish a sock4 connection to %s:%s! ReturnCode=%d";
      break;
    case QX_UF_PROXY_SOCKS5:
      result = qx_uf_connectSocks5ProxyEx(handle, hostInfo, proxyInfo, status);
      failure = "Can't open a socket and establish a sock5 connection to %s:%s! ReturnCode=%d";
      break;
    default:
      // Returns directly, since no connect was tried and no failure text has been chosen for the
      // log call below.
      QXUF_LOG(QXUF_LOG_ERROR, "Invalid proxy type - %d!", static_cast<int32_t>(type));
      return QX_UF_NET_ERR_PROXY_TYPE;
  }
  // Zero is neither success nor a failure code, so it is turned into the general connect status.
  // Callers then see a positive value for success or a negative one for failure.
  if (result == 0) result = QX_UF_NET_ERR_CONNECT;
  if (result < 1) QXUF_LOG(QXUF_LOG_ERROR, failure, host, port, result);
  return result;
}

}  // namespace

// Resolves the host and leaves the connected socket in the handle. Dual options go to the failover
// path; for the rest the resolver's entries are tried in order here. Without a usable entry or an
// opened socket the result is QX_UF_NET_ERR_CONNECT.
int32_t qx_uf_establishConnectionEx(QX_UF_SOCKET_HANDLE* handle, const char* host,
                                    const char* port, QX_UF_DUAL_STACK_FAILOVER_STATUS* status) {
  if (handle == nullptr || host == nullptr || port == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "The parameter 'hSocketHandle', 'cszHost' or 'cszPort' should not be NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  if (handle->u32SocketFamily == QX_UF_SOCKET_FAMILY_DUAL_IPV4 ||
      handle->u32SocketFamily == QX_UF_SOCKET_FAMILY_DUAL_IPV6) {
    return _establishConnection_DualStack_Failover(handle, host, port, status);
  }
  const PLAT_ADDRINFO hints = streamHints(hintFamily(handle->u32SocketFamily));
  PLAT_ADDRINFO* list = nullptr;
  uint8_t ownMethod = 0;
  // The null last argument means that no resolver session is asked for, so there is none to update
  // or close on this path.
  int32_t result = _getaddrinfo(handle->hResolver, host, port, &hints, &list, &ownMethod, nullptr);
  if (result != PLAT_RESOLVE_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to resolve the host address! Host=%s, Port=%s, err=%d", host,
             port, result);
    return QX_UF_NET_ERR_RESOLVE;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Resolving IP address of HOST('%s') PORT(%s) successully.", host, port);
  result = kNotOpened;
  // The loop moves on only while no socket has been opened, for example past an entry whose family
  // this system does not support. The first entry that gets a socket settles the result, even if
  // its connect fails.
  for (const PLAT_ADDRINFO* entry = list; entry != nullptr && result == kNotOpened;
       entry = entry->ai_next) {
    if (isInternetFamily(entry->ai_family)) {
      result = attemptEntry(handle, entry, host, port, kPlainAttempt);
    }
  }
  _freeaddrinfo(ownMethod, list);
  return result == kNotOpened ? QX_UF_NET_ERR_CONNECT : result;
}

// Wraps connectRemoteHost with the argument check and with the pause of the handle's deadline. The
// status is passed through unchanged.
int32_t qx_uf_connectRemoteHostEx(QX_UF_SOCKET_HANDLE* handle, const QX_UF_HOST_INFO* hostInfo,
                                  const QX_UF_PROXY_INFO* proxyInfo,
                                  QX_UF_DUAL_STACK_FAILOVER_STATUS* status) {
  if (handle == nullptr || hostInfo == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "The parameter 'hSocketHandle' or 'pHostInfo' should not be NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  // The connect keeps its connect time-out (a SOCKS proxy's replies their
  // own time-outs); the time it takes is not taken from the call's deadline.
  const int64_t deadline = handle->i64DeadlineMs;
  handle->i64DeadlineMs = QXUF_NO_DEADLINE;
  const int64_t started = plat_monotonicMs();
  const int32_t result = connectRemoteHost(handle, hostInfo, proxyInfo, status);
  // The deadline moves on by the time the connect took, on failure as well as success: with a
  // deadline of 10000 and a connect of 300 ms it becomes 10300. Without a deadline nothing is
  // added, as that would turn the marker value into a real time.
  if (deadline != QXUF_NO_DEADLINE) handle->i64DeadlineMs = deadline + (plat_monotonicMs() - started);
  return result;
}
