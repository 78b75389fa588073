// qxuf_socks.h - connections through SOCKS4 and SOCKS5 proxies (RFC 1928,
// RFC 1929 and the SOCKS4 protocol): the socket handle is connected to the
// proxy and a TCP tunnel to the target is opened, after which the handle
// carries the tunnel like a direct connection.
//
// Every byte goes through the handle's send and receive operations. Each
// reply is read to its exact length, however the peer cuts it, within the
// handle's transmit time-out for the whole reply; nothing behind a reply is
// read, so the tunnel's first byte is the target's. A SOCKS5 target goes by
// name (address type 3; an IPv6 literal without its brackets), a SOCKS4
// target by the IPv4 address the system resolver gives. A failed
// negotiation closes the connection.
//
// Results: the engine family of qxufutils/qxuf_status.h, the SOCKS codes -741
// to -752 among them.
//
// Thread safety: as the socket handle (one thread at a time per handle).
#ifndef QXUF_QXUFHTTP_QXUF_SOCKS_H
#define QXUF_QXUFHTTP_QXUF_SOCKS_H

#include <cstdint>

#include "qxufhttp/qxuf_socket.h"
#include "qxufutils/qxuf_status.h"

// Largest SOCKS5 host name, user name and password (one length byte each).
constexpr uint32_t QX_UF_SOCKS5_MAX_TEXT = 255;

// Opens a SOCKS4 tunnel to `hostInfo` through the proxy of `proxyInfo`
// (its user name is the user id). Returns 1 with the tunnel open; -1 bad
// arguments; -723 the target has no IPv4 address; the codes above.
int32_t qx_uf_connectSocks4ProxyEx(QX_UF_SOCKET_HANDLE* handle, const QX_UF_HOST_INFO* hostInfo,
                                   const QX_UF_PROXY_INFO* proxyInfo,
                                   QX_UF_DUAL_STACK_FAILOVER_STATUS* status);

// Opens a SOCKS5 tunnel to `hostInfo` through the proxy of `proxyInfo`,
// offering no authentication and user name and password. Returns 1 with the
// tunnel open; -1 bad arguments or a host, user name or password longer
// than 255 bytes (refused before any connection); the codes above; or a
// connect code the mapping leaves as it is.
int32_t qx_uf_connectSocks5ProxyEx(QX_UF_SOCKET_HANDLE* handle, const QX_UF_HOST_INFO* hostInfo,
                                   const QX_UF_PROXY_INFO* proxyInfo,
                                   QX_UF_DUAL_STACK_FAILOVER_STATUS* status);

#endif
