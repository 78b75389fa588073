// qxuf_dns_channel.h - the UDP channel of one DNS query: a socket towards
// one name server on port 53, single sends and single receives with a wait.
//
// The socket is left unbound, so the kernel picks a random source port at
// the first send (RFC 5452). A received datagram counts only when it comes
// from the name server's address and port 53 and fits the receive area;
// anything else is dropped and the wait goes on with the time it has left;
// the clock is read after each datagram dropped, so no stream of foreign
// datagrams, not even one that keeps the queue full, can hold a caller
// past its wait.
//
// Thread safety: a channel belongs to one query (or session) at a time.
#ifndef QXUF_QXUFRES_QXUF_DNS_CHANNEL_H
#define QXUF_QXUFRES_QXUF_DNS_CHANNEL_H

#include <cstdint>

#include "platform/plat_socket.h"
#include "qxufres/qxuf_dns_request.h"

constexpr uint16_t QX_UF_DNS_PORT = 53;
// Largest datagram a receive takes.
constexpr uint32_t QX_UF_DNS_RECEIVE_MAX = 4096;
// A wait of this many milliseconds is one unit of the default wait.
constexpr int32_t QX_UF_DNS_WAIT_UNIT_MS = 1024;

// The DNS query handle.
struct QX_UF_DNS_QUERY_HANDLE {
  int32_t i32DefaultWait;  // units of QX_UF_DNS_WAIT_UNIT_MS, for negative waits
  PLAT_SOCKET hSocket;     // PLAT_INVALID_SOCKET when none
  uint8_t bIPv6;
  struct sockaddr_storage server;  // the name server, port 53
  uint32_t u32ServerLength;
};

// One received datagram.
struct QX_UF_DNS_PACKET {
  uint32_t u32Length;
  uint8_t data[QX_UF_DNS_RECEIVE_MAX];
};

// Opens the UDP socket for the IPv4 or IPv6 name server text `nameServer`.
// Returns 1; -1 for null arguments; -761 when the text is no address or no
// socket opens. The handle is cleared first (socket PLAT_INVALID_SOCKET).
int32_t _initDNSQuery(QX_UF_DNS_QUERY_HANDLE* handle, int32_t defaultWait, const char* nameServer);

// Closes the socket when open (logged), clears the handle, socket invalid.
void _uninitDNSQuery(QX_UF_DNS_QUERY_HANDLE* handle);

// With `send` set, sends `request` to the name server (waiting for room at
// most `waitMs`); otherwise receives one datagram from it into `receive`
// within `waitMs` milliseconds (negative: the default wait). Returns 1;
// -1 for null arguments; -727 when the wait ends; -725 for a reset; -726
// for other send or receive failures.
int32_t _doDNSActionEx(QX_UF_DNS_QUERY_HANDLE* handle, const QX_UF_DNS_REQUEST* request,
                       QX_UF_DNS_PACKET* receive, uint8_t send, int32_t waitMs);

#endif
