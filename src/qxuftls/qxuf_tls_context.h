// qxuf_tls_context.h - TLS connections as the socket layer drives them: one
// context per socket handle on an engine's TLS container, bound to each new
// connection, then handshake, send, receive and shutdown.
//
// This build has no TLS connections yet: no context can be made, and the
// calls on a context fail with the code of the step that failed.
//
// Thread safety: a context belongs to one socket handle and is used by one
// thread at a time.
#ifndef QXUF_QXUFTLS_QXUF_TLS_CONTEXT_H
#define QXUF_QXUFTLS_QXUF_TLS_CONTEXT_H

#include <cstdint>

#include "platform/plat_socket.h"

// An engine's TLS settings and one socket handle's TLS connection (opaque).
struct QX_UF_TLS_CONTAINER;
struct QX_UF_TLS_CONTEXT;

// Makes a context on `container` into *context. Returns 1; -1 for null
// arguments; -3 when no connection object or memory could be had.
int32_t qx_uf_initTLSContext(QX_UF_TLS_CONTAINER* container, QX_UF_TLS_CONTEXT** context);

// Frees *context and clears the pointer. Returns 1 (also for null).
int32_t qx_uf_uninitTLSContext(QX_UF_TLS_CONTEXT** context);

// Binds `socket` and the server name `hostName` to the context, with
// `timeout` seconds for each wait. Returns 1 or a negative code (-1001: the
// socket could not be attached).
int32_t qx_uf_setTLSfd(QX_UF_TLS_CONTEXT* context, PLAT_SOCKET socket, const char* hostName,
                       int32_t timeout);

// Runs the handshake. Returns 1 or a negative code (-1020: handshake failed).
int32_t qx_uf_doTLSHandshake(QX_UF_TLS_CONTEXT* context);

// One TLS send or receive. Returns the byte count (> 0) or a negative code
// (-726: failure).
int32_t qx_uf_TLSSend(QX_UF_TLS_CONTEXT* context, const void* data, uint32_t length);
int32_t qx_uf_TLSRecv(QX_UF_TLS_CONTEXT* context, void* buffer, uint32_t capacity);

// Sends the close notification. Returns 1 or a negative code (-1002).
int32_t qx_uf_ShutdownTLS(QX_UF_TLS_CONTEXT* context);

#endif
