// qxuf_socket.h - the socket layer beneath the HTTP client, the SOCKS
// proxies and the engines' connection objects: the socket handle, the
// dual-stack failover status, connection establishment (directly or to a
// proxy) with a bounded non-blocking connect, the switch to TLS, and sends
// and receives bounded by the transmit time-out.
//
// The transmit time-out bounds a whole call of the layer above (an HTTP
// request, a body read), not each wait: such a call sets a deadline on the
// handle (QxufCallDeadline), and every send and receive wait in it, plain
// or TLS, is cut to what remains, so that a peer that sends a byte now and
// then cannot hold the call past its time-out (-727). Connecting keeps its
// own connect time-out, and the time it takes is not taken from the call's.
// Outside such a call each send or receive waits the whole time-out.
//
// Functions return 1 (or a byte count) on success and a negative status of
// the engine family of qxufutils/qxuf_status.h (the -7xx socket codes among
// them) otherwise. Every connection has Nagle's algorithm off;
// TCP keep-alive follows the handle's settings.
//
// Thread safety: a socket handle is used by one thread at a time (its owner
// serialises use). A failover status is shared by all connections of an
// engine: its fields are atomic, so connections on several threads may read
// and move it at once (the last writer wins). The resolver handle guards
// itself.
#ifndef QXUF_QXUFHTTP_QXUF_SOCKET_H
#define QXUF_QXUFHTTP_QXUF_SOCKET_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/plat_socket.h"
#include "qxuf.h"
#include "qxufres/qxuf_resolver.h"
#include "qxuftls/qxuf_tls_context.h"
#include "qxufutils/qxuf_api_prefix.h"
#include "qxufutils/qxuf_status.h"

// Socket family options.
enum : uint32_t {
  QX_UF_SOCKET_FAMILY_AUTO = 0,
  QX_UF_SOCKET_FAMILY_IPV4 = 1,
  QX_UF_SOCKET_FAMILY_IPV6 = 2,
  QX_UF_SOCKET_FAMILY_DUAL_IPV4 = 3,  // IPv4 favoured, IPv6 as failover
  QX_UF_SOCKET_FAMILY_DUAL_IPV6 = 4,  // IPv6 favoured, IPv4 as failover
  QX_UF_SOCKET_FAMILY_MAX = 4,
};

// Proxy types.
enum : uint32_t {
  QX_UF_PROXY_NONE = 0,
  QX_UF_PROXY_HTTP = 1,
  QX_UF_PROXY_SOCKS4 = 2,
  QX_UF_PROXY_SOCKS5 = 3,
};

// Text sizes of the target and proxy records (terminator included); the
// API prefix's is the normaliser's (qxufutils/qxuf_api_prefix.h).
constexpr size_t QX_UF_HOST_TEXT_SIZE = 257;
constexpr size_t QX_UF_PORT_TEXT_SIZE = 16;
constexpr size_t QX_UF_PROXY_USER_SIZE = 256;
constexpr size_t QX_UF_PROXY_PASSWORD_SIZE = 256;
constexpr size_t QX_UF_PEER_ADDRESS_SIZE = 46;

// The favoured family's state, shared by every connection of one engine.
struct QX_UF_DUAL_STACK_FAILOVER_STATUS {
  std::atomic<uint32_t> u32DisabledUntil{0};  // seconds since 1970; 0: enabled
  std::atomic<uint32_t> u32RetryWait{0};      // seconds a failed favoured family stays disabled
};

// A request's target. Connecting and logging use szHost; the request line
// and "Host:" use szHttpHost (an IPv6 literal in brackets).
struct QX_UF_HOST_INFO {
  char szHost[QX_UF_HOST_TEXT_SIZE];
  char szPort[QX_UF_PORT_TEXT_SIZE];
  char szApiPrefix[QX_UF_API_PREFIX_SIZE];
  char szHttpHost[QX_UF_HOST_TEXT_SIZE];
};

// An engine's proxy setting.
struct QX_UF_PROXY_INFO {
  uint32_t u32Type;  // QX_UF_PROXY_*
  QX_UF_HOST_INFO host;
  char szUser[QX_UF_PROXY_USER_SIZE];
  char szPassword[QX_UF_PROXY_PASSWORD_SIZE];
};

struct QX_UF_SOCKET_HANDLE;

// The send and receive operations of a handle (plain or TLS): one call,
// returning the byte count (> 0) or a negative status.
using QX_UF_SEND_FUNC = int32_t (*)(QX_UF_SOCKET_HANDLE* handle, const void* data, uint32_t length);
using QX_UF_RECV_FUNC = int32_t (*)(QX_UF_SOCKET_HANDLE* handle, void* buffer, uint32_t capacity);

// One connection and its settings.
struct QX_UF_SOCKET_HANDLE {
  PLAT_SOCKET hSocket;          // PLAT_INVALID_SOCKET while closed
  int32_t i32ConnectTimeout;    // seconds; -1 blocking
  int32_t i32TransmitTimeout;   // seconds; negative blocking
  int64_t i64DeadlineMs;        // the running call's deadline (qxufutils/qxuf_deadline.h); none between calls
  uint32_t u32SocketFamily;     // QX_UF_SOCKET_FAMILY_*
  QX_UF_RES_HANDLE* hResolver;  // or null: numeric hosts and the system resolver only
  char szPeerAddress[QX_UF_PEER_ADDRESS_SIZE];  // numeric text of the connected address; empty when closed
  QX_UF_TLS_CONTEXT* pTLSContext;               // null for plain connections; kept across connections
  QX_UF_SEND_FUNC fnSend;
  QX_UF_RECV_FUNC fnRecv;
  QX_UF_TCP_KEEPALIVE keepAlive;
};

// Starts the socket library. Returns true; false (logged) when it cannot start.
bool qx_uf_startupSocket();

// Stops the socket library. Returns true; false (logged) when it fails.
bool qx_uf_cleanupSocket();

// Allocates a failover status (enabled, `retryWait` seconds) into *status.
// Returns 1; -1 null `status`; -3 no memory (*status unchanged).
int32_t qx_uf_initSocketDualStackFailoverStatus(QX_UF_DUAL_STACK_FAILOVER_STATUS** status,
                                                uint32_t retryWait);

// Frees *status and clears the pointer. Returns 1 (also for null).
int32_t qx_uf_uninitSocketDualStackFailoverStatus(QX_UF_DUAL_STACK_FAILOVER_STATUS** status);

// Enables the favoured family again (disabled-until 0). Returns 1; -1 for null.
int32_t qx_uf_resetSocketDualStackFailoverStatus(QX_UF_DUAL_STACK_FAILOVER_STATUS* status);

// Makes the caller's `memory` a closed handle with these settings and the
// plain operations, and sets *handle to it. `keepAlive` may be null (off).
// Returns 1; -1 for null `handle` or `memory`, a connect or transmit time-out
// below -1 or a family above 4 (nothing is changed then).
int32_t qx_uf_initSocketHandleEx(QX_UF_SOCKET_HANDLE** handle, QX_UF_SOCKET_HANDLE* memory,
                                 int32_t connectTimeout, int32_t transmitTimeout, uint32_t family,
                                 QX_UF_RES_HANDLE* hResolver, const QX_UF_TCP_KEEPALIVE* keepAlive);

// qx_uf_initSocketHandleEx on newly allocated memory. Returns 1; -1 as
// above (nothing stays allocated); -3 no memory. *handle is null on failure.
int32_t qx_uf_initSocketHandle(QX_UF_SOCKET_HANDLE** handle, int32_t connectTimeout,
                               int32_t transmitTimeout, uint32_t family,
                               QX_UF_RES_HANDLE* hResolver, const QX_UF_TCP_KEEPALIVE* keepAlive);

// Replaces the settings of `handle` (keep-alive only when given); the
// connection and TLS context stay. Returns 1; -1 as for init.
int32_t qx_uf_updateSocketAttr(QX_UF_SOCKET_HANDLE* handle, int32_t connectTimeout,
                               int32_t transmitTimeout, uint32_t family,
                               QX_UF_RES_HANDLE* hResolver, const QX_UF_TCP_KEEPALIVE* keepAlive);

// Closes the connection, removes the TLS context and clears *handle; the
// second also frees the memory. Returns 1 (also for null).
int32_t qx_uf_uninitSocketHandleEx(QX_UF_SOCKET_HANDLE** handle);
int32_t qx_uf_uninitSocketHandle(QX_UF_SOCKET_HANDLE** handle);

// Gives `handle` a TLS context on `container` unless it has one. Returns 1;
// -1 null handle or container; -3 no context could be made.
int32_t qx_uf_createSocketTLSContext(QX_UF_SOCKET_HANDLE* handle, QX_UF_TLS_CONTAINER* container);

// Frees the handle's TLS context (if any). Returns 1; -1 null handle.
int32_t qx_uf_removeSocketTLSContext(QX_UF_SOCKET_HANDLE* handle);

// Returns true while the handle has an open socket; false for null (logged).
bool qx_uf_isAlive(const QX_UF_SOCKET_HANDLE* handle);

// Puts the plain operations back and, when open, shuts the TLS session and
// the connection down and closes it (peer text emptied; the TLS context
// stays). Returns 1; -1 null handle.
int32_t qx_uf_closeConnection(QX_UF_SOCKET_HANDLE* handle);

// Starts the deadline of a call on `handle`: the transmit time-out from
// now, unless the deadline of an outer call runs or the time-out is
// negative (blocking). Returns true when it started one, which the caller
// ends with qx_uf_endSocketDeadline; false for null.
bool qx_uf_beginSocketDeadline(QX_UF_SOCKET_HANDLE* handle);

// Ends the deadline of the call on `handle` (null is ignored).
void qx_uf_endSocketDeadline(QX_UF_SOCKET_HANDLE* handle);

// The deadline of one call on a socket handle for as long as the object
// lives: begun and ended as above, so that the object of a call made inside
// another call leaves the outer call's deadline in place.
class QxufCallDeadline {
 public:
  explicit QxufCallDeadline(QX_UF_SOCKET_HANDLE* handle)
      : handle_(handle), began_(qx_uf_beginSocketDeadline(handle)) {}
  ~QxufCallDeadline() {
    if (began_) qx_uf_endSocketDeadline(handle_);
  }
  QxufCallDeadline(const QxufCallDeadline&) = delete;
  QxufCallDeadline& operator=(const QxufCallDeadline&) = delete;

 private:
  QX_UF_SOCKET_HANDLE* handle_;
  bool began_;
};

// Returns true when the open connection has input nobody asked for yet:
// bytes (also inside the TLS layer) or the peer's close, or the check
// itself fails. False for a closed handle.
bool qx_uf_hasPendingInput(const QX_UF_SOCKET_HANDLE* handle);

// Resolves `host` and connects to `port` under the handle's family option
// (3 and 4: dual-stack failover with `status`, which may be null). Only the
// first address whose socket opens is connected. Returns 1 connected; -721
// when no socket could be opened or the connect failed; -722, -724, -727,
// -728 from the connect; -723 unresolvable; -1 bad arguments. A failed
// connect leaves the handle closed.
int32_t qx_uf_establishConnectionEx(QX_UF_SOCKET_HANDLE* handle, const char* host,
                                    const char* port, QX_UF_DUAL_STACK_FAILOVER_STATUS* status);

// Connects to the target of `hostInfo`, or to the proxy of `proxyInfo`
// (null or type 0: direct; 1: to the HTTP proxy; 2 and 3: through SOCKS),
// outside the running call's deadline, which moves on by the time the
// connect takes. Returns 1 connected; -751 unknown proxy type; or the
// connect's code.
int32_t qx_uf_connectRemoteHostEx(QX_UF_SOCKET_HANDLE* handle, const QX_UF_HOST_INFO* hostInfo,
                                  const QX_UF_PROXY_INFO* proxyInfo,
                                  QX_UF_DUAL_STACK_FAILOVER_STATUS* status);

// Runs the TLS handshake for `hostName` when the handle has a TLS context
// and then switches its operations to TLS. Returns 1 (also without a
// context), -1 null arguments, or the TLS layer's code.
int32_t qx_uf_handShake(QX_UF_SOCKET_HANDLE* handle, const char* hostName);

// One plain send of up to `length` bytes, waiting at most the transmit
// time-out (cut to the call's deadline) for room. Returns the count sent (> 0; 0 only from a blocking
// send of nothing); -725 closed by the peer (reset, abort, broken pipe);
// -726 failure; -727 time-out; -1 would block or bad arguments.
int32_t qx_uf_sendData(QX_UF_SOCKET_HANDLE* handle, const void* data, uint32_t length);

// One plain receive of up to `capacity` bytes, waiting at most the transmit
// time-out (cut to the call's deadline) for data. Returns the count (> 0); -725 closed by the peer (end
// of stream, reset, abort); -726 failure; -727 time-out; -1 would block or
// bad arguments.
int32_t qx_uf_recvData(QX_UF_SOCKET_HANDLE* handle, void* buffer, uint32_t capacity);

#endif
