// qxuf_tls_bio.h - the BIO that carries a TLS connection's records over its
// socket: sends pass MSG_NOSIGNAL (a peer that has gone away gives EPIPE, never
// SIGPIPE) and MSG_DONTWAIT, receives MSG_DONTWAIT, so no call blocks and the
// socket's own blocking mode stays as it is. "Would block" asks OpenSSL to
// retry; other socket errors are queued as OpenSSL system errors (library 2,
// reason errno), which OpenSSL reports as SSL_ERROR_SYSCALL.
//
// Thread safety: the BIO method is made once for the process; a BIO belongs
// to one connection object.
#ifndef QXUF_QXUFTLS_QXUF_TLS_BIO_H
#define QXUF_QXUFTLS_QXUF_TLS_BIO_H

#include <openssl/types.h>

#include "platform/plat_socket.h"

// Returns a new BIO over `socket` (which it does not close), or null when
// none could be made.
BIO* qx_uf_newSocketBio(PLAT_SOCKET socket);

#endif
