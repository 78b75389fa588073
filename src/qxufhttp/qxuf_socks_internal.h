// qxuf_socks_internal.h - the steps of the SOCKS connects on a handle that
// is already connected to the proxy, for the tests and the fuzz harness,
// which feed the replies through the handle's receive operation.
//
// Thread safety: as the socket handle.
#ifndef QXUF_QXUFHTTP_QXUF_SOCKS_INTERNAL_H
#define QXUF_QXUFHTTP_QXUF_SOCKS_INTERNAL_H

#include <cstdint>

#include "qxufhttp/qxuf_socks.h"

// Maps the code of a failed connect to the proxy: -721 to -741, -723 to
// -743, -724 to -744, -727 to -747; any other code to -742 for SOCKS4
// (`socks4`), unchanged for SOCKS5.
int32_t _mapSocksConnectError(int32_t code, bool socks4);

// Returns the status of SOCKS5 reply code `reply` (1 to 255; logged).
int32_t _lookupErrorCode(uint8_t reply);

// Sends the SOCKS4 request for `hostInfo` (resolved to IPv4) with the user
// id of `proxyInfo` and reads the 8-byte reply. Returns 1 granted, -748,
// -752, -723, -747 or a receive code.
int32_t _doSocks4Request(QX_UF_SOCKET_HANDLE* handle, const QX_UF_HOST_INFO* hostInfo,
                         const QX_UF_PROXY_INFO* proxyInfo);

// Sends the SOCKS5 greeting and reads the method reply into *method.
// Returns 1 (method 0 or 2), -748, -749 (255), -752 (another method), -747
// or a receive code.
int32_t _doSocks5Method(QX_UF_SOCKET_HANDLE* handle, uint8_t* method);

// Sends the RFC 1929 request with the credentials of `proxyInfo` and reads
// its 2-byte reply. Returns 1 accepted, -749 refused, -747 or a receive code.
int32_t _doSocks5AuthUser(QX_UF_SOCKET_HANDLE* handle, const QX_UF_PROXY_INFO* proxyInfo);

// Sends the CONNECT request for `host` (at most 255 bytes) and `port` and
// reads the whole reply with its bound address. Returns 1 with the tunnel
// open, -748, -750, a status of _lookupErrorCode, -747 or a receive code.
int32_t _doSocks5Request(QX_UF_SOCKET_HANDLE* handle, const char* host, uint16_t port);

#endif
