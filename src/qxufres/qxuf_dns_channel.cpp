// The UDP channel of a DNS query: socket, sends, receives from the server only.
#include "qxufres/qxuf_dns_channel.h"

#include <cstring>

#include "platform/plat_clock.h"
#include "platform/plat_udp.h"
#include "qxuflog/qxuf_log.h"
#include "qxufres/qxuf_addrinfo.h"

namespace {

// Returns the milliseconds left until `deadline` (never below 0).
int32_t leftMs(int64_t deadline) {
  // The callers treat exactly 0 as expired, so a deadline already passed must not come out
  // negative: it would look like time left.
  const int64_t left = deadline - plat_monotonicMs();
  return left < 0 ? 0 : static_cast<int32_t>(left);
}

// Waits until the socket is ready for `events` or `deadline` passes.
// Returns 1 when ready, -727 when the time ran out, -726 when the wait failed.
int32_t waitReady(PLAT_SOCKET socket, uint32_t events, int64_t deadline) {
  const int32_t left = leftMs(deadline);
  // With no time left the socket is not polled at all, so a caller that hit a would-block error
  // gets the timeout at once.
  if (left == 0) return QX_UF_NET_ERR_TIMEOUT;
  uint32_t ready = 0;
  const int32_t error = plat_socketWait(socket, events, left, &ready);
  if (error != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to wait for socket %d! System error=%d", socket, error);
    return QX_UF_NET_ERR_IO;
  }
  // A wait that ends without an error and without an event means the time ran out.
  return ready == 0 ? QX_UF_NET_ERR_TIMEOUT : 1;
}

// Tries the send first and waits only when the socket has no room, then tries again. The deadline
// is a fixed point in time, so repeated attempts share one wait instead of each starting a new
// one.
int32_t sendRequest(QX_UF_DNS_QUERY_HANDLE* handle, const QX_UF_DNS_REQUEST& request, int64_t deadline) {
  for (;;) {
    int32_t error = 0;
    const int64_t sent = plat_udpSendTo(handle->hSocket, request.message, request.u32PacketLength,
                                        reinterpret_cast<const struct sockaddr*>(&handle->server),
                                        handle->u32ServerLength, &error);
    if (sent >= 0) return 1;
    if (plat_socketErrorKind(error) != PLAT_SOCKET_ERR_WOULD_BLOCK) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to send data at socket %d! System error=%d", handle->hSocket, error);
      return QX_UF_NET_ERR_IO;
    }
    const int32_t ready = waitReady(handle->hSocket, PLAT_WAIT_WRITE, deadline);
    if (ready != 1) return ready;
  }
}

// Receives datagrams until one from the name server arrives or `deadline`
// passes. The clock is read after each datagram dropped, since a sender
// that keeps the socket's queue full would otherwise never let a read
// block and the wait end.
int32_t receiveFromServer(QX_UF_DNS_QUERY_HANDLE* handle, QX_UF_DNS_PACKET* packet, int64_t deadline) {
  for (;;) {
    struct sockaddr_storage from;
    uint32_t fromLength = 0;
    int32_t error = 0;
    // Reading comes before waiting, so a datagram already queued is returned even with a wait of
    // 0. Dropped datagrams land in packet->data too: after a failure its bytes mean nothing, and
    // u32Length is left as it was.
    const int64_t got = plat_udpRecvFrom(handle->hSocket, packet->data, sizeof packet->data, &from,
                                         &fromLength, &error);
    if (got < 0) {
      const PLAT_SOCKET_ERROR_KIND kind = plat_socketErrorKind(error);
      if (kind == PLAT_SOCKET_ERR_RESET) {
        QXUF_LOG(QXUF_LOG_ERROR, "Connection reset by socket %d!", handle->hSocket);
        return QX_UF_NET_ERR_CLOSED;
      }
      if (kind != PLAT_SOCKET_ERR_WOULD_BLOCK) {
        QXUF_LOG(QXUF_LOG_ERROR, "Fail to recvfrom data at socket %d! System error=%d", handle->hSocket, error);
        return QX_UF_NET_ERR_IO;
      }
      const int32_t ready = waitReady(handle->hSocket, PLAT_WAIT_READ, deadline);
      if (ready != 1) return ready;
      // The deadline check at the end of the loop is skipped here, so a datagram that became ready
      // just as the time ran out is still read.
      continue;
    }
    // Nothing here connects the socket to the server, so datagrams from other senders can arrive
    // and the sender has to be compared on each one.
    if (!plat_socketAddressEqual(reinterpret_cast<const struct sockaddr*>(&from), fromLength,
                                 reinterpret_cast<const struct sockaddr*>(&handle->server),
                                 handle->u32ServerLength)) {
      char sender[QX_UF_ADDRESS_TEXT_SIZE];
      plat_socketAddressText(reinterpret_cast<const struct sockaddr*>(&from), fromLength, sender, sizeof sender);
      QXUF_LOG(QXUF_LOG_WARN, "Drop a datagram of %lld bytes from '%s' that is not the name server",
               static_cast<long long>(got), sender);
    } else if (got > static_cast<int64_t>(sizeof packet->data)) {
      // This branch relies on plat_udpRecvFrom reporting a datagram's full length even when it
      // exceeds the buffer: 4096 bytes are accepted, 4097 are dropped rather than passed on cut
      // short.
      QXUF_LOG(QXUF_LOG_WARN, "Drop a datagram of %lld bytes, more than %u", static_cast<long long>(got),
               QX_UF_DNS_RECEIVE_MAX);
    } else {
      // An empty datagram from the server also counts as received and gives a length of 0.
      packet->u32Length = static_cast<uint32_t>(got);
      return 1;
    }
    if (leftMs(deadline) == 0) return QX_UF_NET_ERR_TIMEOUT;
  }
}

}  // namespace

// Whatever the handle held is overwritten without being closed, so a handle with an open socket
// must go through _uninitDNSQuery first.
int32_t _initDNSQuery(QX_UF_DNS_QUERY_HANDLE* handle, int32_t defaultWait, const char* nameServer) {
  if (handle == nullptr || nameServer == nullptr) return QX_UF_ERR_PARAM;
  std::memset(handle, 0, sizeof *handle);
  // Zeroing alone does not mark the socket as absent, since 0 is a valid descriptor on POSIX
  // systems. Set this early, the failure returns below leave a handle that _uninitDNSQuery
  // accepts.
  handle->hSocket = PLAT_INVALID_SOCKET;
  handle->i32DefaultWait = defaultWait;
  uint8_t address[16];
  int32_t family = PLAT_AF_INET;
  uint32_t size = 4;
  // IPv4 is tried first and fills 4 bytes of the buffer; only text that fails is tried as IPv6,
  // which needs all 16.
  if (_verifyIPAddr(nameServer, address, 4, QX_UF_IP_VERSION_4) != 1) {
    if (_verifyIPAddr(nameServer, address, 16, QX_UF_IP_VERSION_6) != 1) {
      QXUF_LOG(QXUF_LOG_ERROR, "Convert DNS (%s) from string format to network IPv4, IPv6 address failed!",
               nameServer);
      return QX_UF_RES_ERR_FAILED;
    }
    family = PLAT_AF_INET6;
    size = 16;
  }
  // The stored address serves twice: as the destination of sends and as the sender that receives
  // are checked against.
  handle->u32ServerLength = plat_socketAddressMake(family, address, size, QX_UF_DNS_PORT, &handle->server);
  int32_t error = 0;
  handle->hSocket = plat_socketOpen(family, PLAT_SOCK_DGRAM, PLAT_IPPROTO_UDP, &error);
  if (handle->hSocket == PLAT_INVALID_SOCKET) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to open a socket (%d) with familiy=%d, socktype=%d, protocol=%d!", error,
             family, PLAT_SOCK_DGRAM, PLAT_IPPROTO_UDP);
    return QX_UF_RES_ERR_FAILED;
  }
  handle->bIPv6 = family == PLAT_AF_INET6;
  QXUF_LOG(QXUF_LOG_DEBUG, "Open a socket (%d) for IPV%d DNS '%s'", handle->hSocket, handle->bIPv6 ? 6 : 4,
           nameServer);
  return 1;
}

void _uninitDNSQuery(QX_UF_DNS_QUERY_HANDLE* handle) {
  if (handle == nullptr) return;
  if (handle->hSocket != PLAT_INVALID_SOCKET) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Close a socket (%d) of DNS resolving", handle->hSocket);
    plat_socketClose(handle->hSocket);
  }
  std::memset(handle, 0, sizeof *handle);
  // A second call then finds nothing to close, and _doDNSActionEx refuses the handle until it is
  // opened again.
  handle->hSocket = PLAT_INVALID_SOCKET;
}

int32_t _doDNSActionEx(QX_UF_DNS_QUERY_HANDLE* handle, const QX_UF_DNS_REQUEST* request,
                       QX_UF_DNS_PACKET* receive, uint8_t send, int32_t waitMs) {
  if (handle == nullptr || handle->hSocket == PLAT_INVALID_SOCKET) return QX_UF_ERR_PARAM;
  if (send && request == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "The peQueryPacket should not be NULL");
    return QX_UF_ERR_PARAM;
  }
  if (!send && receive == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "The peReceivePacket should not be NULL");
    return QX_UF_ERR_PARAM;
  }
  // A waitMs of 0 is taken literally as no waiting; only negative values select the default. With
  // waitMs -1 and i32DefaultWait 5 the wait is 5 * 1024 = 5120 ms.
  const int64_t wait = waitMs >= 0 ? waitMs : int64_t(handle->i32DefaultWait) * QX_UF_DNS_WAIT_UNIT_MS;
  // A negative default wait counts as 0, which still allows one send or read attempt before the
  // timeout.
  const int64_t deadline = plat_monotonicMs() + (wait > 0 ? wait : 0);
  return send ? sendRequest(handle, *request, deadline) : receiveFromServer(handle, receive, deadline);
}
