// qxuf_net_status.h - status codes of the network transport's socket layer.
//
// Functions of the transport return 1 (or a positive count) on success and one
// of these, or a code of the layer they called, on failure. The HTTP layer
// treats -725, -726 and -727 on a reused kept-alive connection as a stale
// connection and retries once.
//
// Thread safety: constants only.
#ifndef QXUF_QXUFHTTP_QXUF_NET_STATUS_H
#define QXUF_QXUFHTTP_QXUF_NET_STATUS_H

#include <cstdint>

enum : int32_t {
  QX_UF_NET_OK = 1,
  QX_UF_NET_ERR_PARAM = -1,              // bad argument
  QX_UF_NET_ERR_NO_MEMORY = -3,
  QX_UF_NET_ERR_SOCKET_STARTUP = -702,   // the socket library did not start
  QX_UF_NET_ERR_SOCKET_CLEANUP = -703,   // the socket library did not stop
  QX_UF_NET_ERR_CONNECT = -721,          // connect failed, or no socket could be opened
  QX_UF_NET_ERR_UNREACHABLE = -722,      // host or network unreachable
  QX_UF_NET_ERR_RESOLVE = -723,          // the host could not be resolved
  QX_UF_NET_ERR_REFUSED = -724,          // connection refused
  QX_UF_NET_ERR_CLOSED = -725,           // closed by the peer: end of stream, reset, abort, broken pipe
  QX_UF_NET_ERR_IO = -726,               // send or receive failed
  QX_UF_NET_ERR_TIMEOUT = -727,
  QX_UF_NET_ERR_BLOCKING_MODE = -728,    // the socket's blocking mode could not be switched
  QX_UF_NET_ERR_PROXY_TYPE = -751,       // unknown proxy type
};

#endif
