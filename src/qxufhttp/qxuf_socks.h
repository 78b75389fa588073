// qxuf_socks.h - connections through SOCKS4 and SOCKS5 proxies: the socket
// handle is connected to the proxy and a TCP tunnel to the target is opened,
// after which the handle carries the tunnel like a direct connection.
//
// This build has no SOCKS client yet: both calls fail without connecting.
//
// Thread safety: as the socket handle (one thread at a time per handle).
#ifndef QXUF_QXUFHTTP_QXUF_SOCKS_H
#define QXUF_QXUFHTTP_QXUF_SOCKS_H

#include <cstdint>

#include "qxufhttp/qxuf_socket.h"

// SOCKS status: connection to the proxy failed.
constexpr int32_t QX_UF_SOCKS_ERR_CONNECT = -741;

// Opens a SOCKS4 (or SOCKS5) tunnel to `hostInfo` through `proxyInfo`.
// Returns 1 with the tunnel open, or a negative status (-741 here).
int32_t qx_uf_connectSocks4ProxyEx(QX_UF_SOCKET_HANDLE* handle, const QX_UF_HOST_INFO* hostInfo,
                                   const QX_UF_PROXY_INFO* proxyInfo,
                                   QX_UF_DUAL_STACK_FAILOVER_STATUS* status);
int32_t qx_uf_connectSocks5ProxyEx(QX_UF_SOCKET_HANDLE* handle, const QX_UF_HOST_INFO* hostInfo,
                                   const QX_UF_PROXY_INFO* proxyInfo,
                                   QX_UF_DUAL_STACK_FAILOVER_STATUS* status);

#endif
