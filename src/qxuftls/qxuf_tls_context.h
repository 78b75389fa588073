// qxuf_tls_context.h - TLS connections as the socket layer drives them: one
// context per socket handle on an engine's TLS container, bound to each new
// connection, then handshake, send, receive and shutdown.
//
// A context holds one OpenSSL connection object made on the container's
// client context and reuses it for the socket handle's successive
// connections, so that a session can be resumed while the settings and the
// server name stay. Binding applies the container's settings again whenever
// they changed since the connection object was configured (the container's
// version differs from the one the context saw), replacing an object that
// carries a session. Host names are checked against the certificate's DNS
// names only, never its subject's common name (RFC 6125); host names that
// are IP literals are checked against the certificate's IP addresses and
// sent without server name indication.
// With peer verification on, a handshake that brings no peer certificate
// (an anonymous cipher) fails.
//
// Sockets are read and written through a BIO of this library that sends with
// MSG_NOSIGNAL, so a write to a peer that has gone away returns EPIPE and
// never raises SIGPIPE in the host, and that never blocks (MSG_DONTWAIT): each
// step waits with poll(2) instead, and the socket's blocking mode is never
// switched. The context's time-out bounds each step (a handshake, one send,
// one receive, a shutdown) as a whole, however many waits it takes, and the
// caller's deadline, when it set one, cuts it further; a step that runs out
// of time fails with -727. A time-out of 0 allows no wait, as for a plain
// socket; a negative one sets no limit. A fatal handshake, send or
// receive error sets the context's error flag: sends and receives are then
// refused (-726) and the shutdown is quiet until the next handshake.
//
// Thread safety: a context belongs to one socket handle and is used by one
// thread at a time; its container is shared. Handshake steps, and reads and
// writes made while a handshake runs, hold the container's certificate-store
// lock for reading.
#ifndef QXUF_QXUFTLS_QXUF_TLS_CONTEXT_H
#define QXUF_QXUFTLS_QXUF_TLS_CONTEXT_H

#include <openssl/types.h>

#include <cstdint>

#include "platform/plat_socket.h"
#include "qxuftls/qxuf_tls_container.h"
#include "qxufutils/qxuf_status.h"

// Size of a context's server name with its terminator (at most 256 characters).
constexpr uint32_t QX_UF_TLS_HOST_NAME_SIZE = 257;

struct QX_UF_TLS_CONTEXT {
  SSL* pSSL;                              // made on the container's client context
  QX_UF_TLS_CONTAINER* pContainer;
  int32_t i32Timeout;                     // seconds per step (handshake, send, receive, shutdown); negative: no limit
  int64_t i64DeadlineMs;                  // the caller's call deadline (qxufutils/qxuf_deadline.h), or none
  uint32_t u32VersionSeen;                // container version the connection was configured for
  char szHostName[QX_UF_TLS_HOST_NAME_SIZE];  // server name of the last binding
  uint8_t u8Error;                        // a fatal error happened since the last handshake
};

// Makes a context on `container` into *context. Returns 1; -1 for null
// arguments; -3 when no connection object or memory could be had.
int32_t qx_uf_initTLSContext(QX_UF_TLS_CONTAINER* container, QX_UF_TLS_CONTEXT** context);

// Frees *context and its connection object and clears the pointer. Returns
// 1 (also for null).
int32_t qx_uf_uninitTLSContext(QX_UF_TLS_CONTEXT** context);

// Clears the connection object for the next handshake (the session stays
// for resumption), the error flag and quiet shutdown. Returns 1; -1 for
// null; -1003 when OpenSSL refuses.
int32_t qx_uf_clearTLSContext(QX_UF_TLS_CONTEXT* context);

// Binds `socket` and the server name `hostName` to the context, with
// `timeout` seconds for each step, applying the container's settings when
// they changed. Returns 1; -1 null arguments or a bad setting; -3 no new
// connection object; -1005 a setting was refused; -1001 the socket could
// not be attached; -13 or -14 lock failures.
int32_t qx_uf_setTLSfd(QX_UF_TLS_CONTEXT* context, PLAT_SOCKET socket, const char* hostName,
                       int32_t timeout);

// Runs the handshake on the bound socket. Returns 1; -1 for null; -1003
// clearing failed; -1020 failure or no socket; -1021 to -1025 failures by
// reason; the verification codes -1100 to -1162; -725 closed by the peer;
// -727 time-out; -13 or -14 lock failures.
int32_t qx_uf_doTLSHandshake(QX_UF_TLS_CONTEXT* context);

// One TLS send of up to `length` bytes (records may carry part of them).
// Returns the byte count written (> 0); -1 for null; -725 closed by the
// peer; -726 failure, no socket or the error flag; -727 time-out.
int32_t qx_uf_TLSSend(QX_UF_TLS_CONTEXT* context, const void* data, uint32_t length);

// One TLS receive of up to `capacity` bytes. Returns the count (> 0); -1
// for null; -725 closed by the peer; -726 failure, no socket or the error
// flag; -727 time-out.
int32_t qx_uf_TLSRecv(QX_UF_TLS_CONTEXT* context, void* buffer, uint32_t capacity);

// Returns true when the connection holds received bytes not handed out
// yet (decrypted data or records not yet processed); false for null.
bool qx_uf_TLSPending(const QX_UF_TLS_CONTEXT* context);

// Sends the close notification (quietly skipped after an error or when the
// peer is gone). Returns 1 (also when no handshake finished); -1 for null;
// -1002 failure or no socket; -727 time-out.
int32_t qx_uf_ShutdownTLS(QX_UF_TLS_CONTEXT* context);

// Returns the verification code of the last handshake (1 or a -11xx code of
// qxufutils/qxuf_status.h); -1 for null.
int32_t qx_uf_getTLSVerifyResult(const QX_UF_TLS_CONTEXT* context);

// Applies the container's settings to the connection object for
// `hostName` unless the context saw the container's version already.
// Returns 1; -1 a setting out of range; -1005 a refused setting.
int32_t _updateSSL(QX_UF_TLS_CONTEXT* context, const char* hostName);

// OpenSSL's certificate verification callback of every connection: returns
// OpenSSL's verdict `ok` unchanged and logs a failure with its subject and
// issuer.
int _verifyCallback(int ok, X509_STORE_CTX* store);

#endif
