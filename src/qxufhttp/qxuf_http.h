// qxuf_http.h - the HTTP client of the network transport: one HTTP handle
// per client connection to a rating service (direct, or through an HTTP or
// SOCKS proxy), the request header it writes, the response header it reads,
// the body handed out piece by piece, and the one-call fetch with keep-alive
// reuse and one retry that the URL engine uses.
//
// The client speaks HTTP/1.1 with GET requests, and CONNECT to open a tunnel
// through an HTTP proxy. Connecting, SOCKS tunnels and the plain or TLS send
// and receive operations are those of the socket handle (qxuf_socket.h).
// Every byte read from a peer is outside input: each size is checked before
// it is used and every buffer has a fixed cap (8192 bytes, NUL-terminated,
// so at most 8191 bytes of text). No allocation happens per request.
//
// Proxy authentication (qxuf_proxy.h): a 407 answer of the configured HTTP
// proxy itself (to a plain request through it, or to the CONNECT) is
// answered with a "Proxy-Authorization:" line made from the proxy setting's
// credentials, up to three times, and its challenge is remembered in the
// engine's smart proxy so that later requests to that proxy answer it at
// once. A 407 from anyone else (a server reached directly or through SOCKS,
// the far end of a tunnel) is returned as -2407 unanswered and never
// remembered; a server's 401 is always returned to the caller. A request
// header that carries credentials is cleansed from the handle once it is
// sent (or has failed), so they never stay in its memory.
//
// Status values (the engine family of qxufutils/qxuf_status.h): 1 for
// success, a negative code for a failure (-4, -11, -7xx, -8xx), the codes of
// the socket and TLS layers passed through (-725 closed, -726 failed, -727
// time-out among them), and an HTTP answer other than 200 as -2000 minus its
// status (404 gives -2404).
//
// Thread safety: a handle serves one request at a time on its caller's
// thread and is not locked; it must not be shared between threads while a
// request runs. Distinct handles may be used on several threads at once.
#ifndef QXUF_QXUFHTTP_QXUF_HTTP_H
#define QXUF_QXUFHTTP_QXUF_HTTP_H

#include <cstdint>

#include "qxuf.h"
#include "qxufhttp/qxuf_socket.h"
#include "qxufres/qxuf_resolver.h"
#include "qxuftls/qxuf_tls_context.h"
#include "qxufutils/qxuf_status.h"

// Size of each of a handle's three buffers; texts in them are NUL-terminated.
constexpr uint32_t QX_UF_HTTP_BUFFER_SIZE = 8192;
// Largest body piece that one qx_uf_recvHTTPData call hands out.
constexpr uint32_t QX_UF_HTTP_MAX_PIECE = QX_UF_HTTP_BUFFER_SIZE - 1;
// Size of the challenge text of QX_UF_HTTP_STATUS (at most 511 characters).
constexpr uint32_t QX_UF_HTTP_AUTH_DATA_SIZE = 512;

// Request flags.
enum : uint32_t {
  QX_UF_HTTP_FLAG_NO_CACHE = 0x1,  // "Cache-Control: no-cache"
};

// Connection kinds (the URL engine's rating protocol); bit 2 is HTTPS.
enum : uint32_t {
  QX_UF_HTTP_KIND_HTTP = 1,
  QX_UF_HTTP_KIND_HTTPS = 4,
};

// Tunnel stages of one request.
enum : uint32_t {
  QX_UF_TUNNEL_PLAIN = 0,      // plain HTTP
  QX_UF_TUNNEL_CONNECT = 1,    // a CONNECT request to the HTTP proxy is due
  QX_UF_TUNNEL_HANDSHAKE = 2,  // the TLS handshake is due
  QX_UF_TUNNEL_UP = 3,         // TLS is up (or the socket handle has no TLS context)
};

// Authentication schemes of a challenge.
enum : uint32_t {
  QX_UF_AUTH_NONE = 0,
  QX_UF_AUTH_NTLM = 1,
  QX_UF_AUTH_BASIC = 2,
  QX_UF_AUTH_DIGEST = 3,
};

// The engine's remembered proxy authentication (qxuf_proxy.h).
struct QX_UF_SMART_PROXY;

// The connection options the URL engine passes with each fetch.
struct HTTP_PARAMETER_INFO {
  int32_t i32ConnectTimeout;           // seconds; -1 blocking connect
  int32_t i32TransmitTimeout;          // seconds; -1 blocking sends and receives
  uint32_t u32Version;                 // changes when the rating server or proxy setting changes
  uint32_t u32SocketFamily;            // QX_UF_SOCKET_FAMILY_*
  uint8_t u8KeepAlive;                 // keep the connection open after a successful exchange
  uint32_t u32ConnectionKind;          // QX_UF_HTTP_KIND_*; bit 2 is HTTPS
  QX_UF_TLS_CONTAINER* pTLSContainer;  // required for HTTPS
  QX_UF_TCP_KEEPALIVE tcpKeepAlive;    // copied into the socket handle
};

// The state of one request while qx_uf_sendHttpRequestEx runs.
struct QX_UF_HTTP_STATUS {
  int32_t i32Status;          // -2000 minus the HTTP status; 0 before one is read
  uint8_t u8Chunked;          // the body uses chunked transfer coding
  uint8_t u8KeepAlive;        // before: the request asks for keep-alive; after: the answer allows it
  int32_t i32ContentLength;   // -1 when none was given
  uint8_t u8ProxyConnected;   // the connection leads to an HTTP proxy
  uint8_t u8OldProtocol;      // the answer's Server header named "Nolvex Corp"
  uint32_t u32TunnelStage;    // QX_UF_TUNNEL_*
  uint32_t u32ProxyAuth;      // 1 when the challenge came with a 407 answer
  uint32_t u32AuthType;       // QX_UF_AUTH_*
  char szAuthData[QX_UF_HTTP_AUTH_DATA_SIZE];  // the challenge after its scheme word
};

// One client connection and the response being read on it.
struct QX_UF_HTTP_HANDLE {
  int32_t i32Status;          // -2000 minus the current answer's status; 0 before one
  uint8_t u8BodyComplete;     // the current body has been handed out whole
  uint8_t u8Chunked;          // the current body is chunked
  int32_t i32Remaining;       // bytes left of a Content-Length body or of the current chunk;
                              // -1: until the peer closes; 0 when chunked: a size line is due
  uint32_t u32Buffered;       // bytes held in recvBuffer (at most 8191)
  uint8_t u8CloseAfter;       // the current answer does not allow keep-alive
  uint8_t u8OldProtocol;      // the current answer's Server header named "Nolvex Corp"
  char recvBuffer[QX_UF_HTTP_BUFFER_SIZE];    // received, not yet handed out; NUL-terminated
  char headerBuffer[QX_UF_HTTP_BUFFER_SIZE];  // the request header, then the response header
  char bodyBuffer[QX_UF_HTTP_BUFFER_SIZE];    // output buffer that callers pass to qx_uf_recvHTTPData
  uint8_t u8KeepAlive;        // keep-alive option
  uint8_t u8ProxyConnected;   // the open connection leads to an HTTP proxy
  QX_UF_SOCKET_HANDLE* hSocketHandle;
  uint32_t u32OptionVersion;  // the options version under which the open connection was made
  char szPeerAddress[QX_UF_PEER_ADDRESS_SIZE];  // address text of the peer last connected
};

// Allocates a handle and its socket handle (closed, with these settings;
// `tcpKeepAlive` may be null) into *handle, which is set to null first.
// Returns 1; -1 null `handle` or a setting the socket handle refuses; -3 no
// memory. Nothing stays allocated after a failure.
int32_t qx_uf_initHTTPHandle(QX_UF_HTTP_HANDLE** handle, int32_t connectTimeout,
                             int32_t transmitTimeout, uint32_t family, QX_UF_RES_HANDLE* hResolver,
                             uint8_t keepAlive, const QX_UF_TCP_KEEPALIVE* tcpKeepAlive);

// The same in the caller's memory: `memory` becomes the handle and
// `socketMemory` its socket handle. Returns 1 with *handle = memory; -1 for
// any of the three null or a setting the socket handle refuses.
int32_t qx_uf_initHTTPHandleEx(QX_UF_HTTP_HANDLE** handle, QX_UF_HTTP_HANDLE* memory,
                               QX_UF_SOCKET_HANDLE* socketMemory, int32_t connectTimeout,
                               int32_t transmitTimeout, uint32_t family,
                               QX_UF_RES_HANDLE* hResolver, uint8_t keepAlive,
                               const QX_UF_TCP_KEEPALIVE* tcpKeepAlive);

// Closes the connection, removes the TLS context, frees the socket handle
// and the handle (its buffers cleansed first), and clears *handle. Returns
// 1 (also for null).
int32_t qx_uf_uninitHTTPHandle(QX_UF_HTTP_HANDLE** handle);

// Closes the connection and removes the TLS context of a handle made by
// qx_uf_initHTTPHandleEx; cleanses its buffers but frees nothing; clears the
// socket pointer and *handle. Returns 1 (also for null).
int32_t qx_uf_uninitHTTPHandleEx(QX_UF_HTTP_HANDLE** handle);

// Closes the handle's connection (the handle stays usable). Returns 1; -1
// for a null handle or socket handle.
int32_t qx_uf_closeHTTPConnection(QX_UF_HTTP_HANDLE* handle);

// Takes the keep-alive option from `params` and applies its time-outs,
// family, TCP keep-alive settings and `hResolver` to the socket handle (the
// connection stays). Returns 1; -1 null arguments or a refused value (logged).
int32_t qx_uf_updateHTTPAttr(QX_UF_HTTP_HANDLE* handle, const HTTP_PARAMETER_INFO* params,
                             QX_UF_RES_HANDLE* hResolver);

// Returns true when the handle's open connection may carry another
// request: its last answer allowed keep-alive and was read to a clean end,
// and the peer has neither sent more nor closed the connection since (no
// byte of it may be taken for the next answer). Otherwise closes the
// connection (logged) and returns false; false for a closed connection.
bool qx_uf_reuseHTTPConnection(QX_UF_HTTP_HANDLE* handle);

// Sends a GET for `url` (the request target: path and query) to `hostInfo`,
// connecting first when the handle's connection is closed (directly, or
// through `proxyInfo`, which may be null), and reads the response header.
// A kept connection is used only when qx_uf_reuseHTTPConnection allows it.
// `flags` are QX_UF_HTTP_FLAG_*; `extraHeader` (may be null) goes into the
// request as it stands and must be whole header lines ("Name: value" lines
// parted by CR LF, no empty line); `kind` 4 asks for HTTPS; `status` is the
// engine's failover status (may be null). The host, port and URL must hold
// no control byte; a text that breaks these rules is refused with -1
// before anything is sent. `smartProxy` (may be null) is the engine's
// proxy memory, read and saved under its lock. Returns 1 for a 200 answer, -2000 minus the
// status for any other answer (the body is then ready for qx_uf_recvHTTPData
// either way; -2407 once the proxy's fourth 407 came), -13 and -14 smart
// proxy lock failures, -21 no authorization line, -705 a connection not
// closed for the next round, -706 an answer header refused, or a failure
// code. The connection is left as it is on a failure, except after -706:
// where that answer ends is unknown, so the connection is closed.
int32_t qx_uf_sendHttpRequestEx(QX_UF_HTTP_HANDLE* handle, QX_UF_SMART_PROXY* smartProxy,
                                const char* url, uint32_t flags, const QX_UF_HOST_INFO* hostInfo,
                                const QX_UF_PROXY_INFO* proxyInfo, const char* extraHeader,
                                uint32_t kind, QX_UF_DUAL_STACK_FAILOVER_STATUS* status);

// Hands out the next piece of the current body into `output` (at least
// QX_UF_HTTP_MAX_PIECE bytes). Returns the piece's length (1 to 8191), 0
// once the body is complete, -801 for a null handle, or a failure code (-806
// malformed chunk, -11 a piece larger than the receive buffer, receive codes).
int32_t qx_uf_recvHTTPData(QX_UF_HTTP_HANDLE* handle, char* output);

// One GET of `url` from `hostInfo` on `handle` with the options `params`:
// reuses the kept-alive connection unless the options' version changed or
// keep-alive is off, runs the request, copies the body into `result` (of
// *resultSize bytes; a body must be shorter than that) and sets *resultSize
// to its length, keeps the connection open when keep-alive is on and the
// answer allowed it, and retries once on a new connection when a reused one
// turns out to be dead (-725, -726, -727) while the call's one transmit
// time-out has time left (the retry gets what remains). *oldProtocol (may be null)
// receives the answer's old-protocol flag. Returns 1 for a 200 answer;
// -2400 and -2410 with their body delivered; -2000 minus the status of other
// answers; -11 when the body does not fit; -1 for bad arguments; or a
// failure code of the request.
int32_t qx_uf_callUrl(QX_UF_HTTP_HANDLE* handle, const char* url, uint32_t flags,
                      const QX_UF_HOST_INFO* hostInfo, const QX_UF_PROXY_INFO* proxyInfo,
                      const char* extraHeader, char* result, uint32_t* resultSize,
                      QX_UF_RES_HANDLE* hResolver, QX_UF_SMART_PROXY* smartProxy,
                      uint8_t* oldProtocol, QX_UF_DUAL_STACK_FAILOVER_STATUS* status,
                      const HTTP_PARAMETER_INFO* params);

#endif
