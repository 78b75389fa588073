// plat_udp.h - UDP datagrams: a send to an address and a receive that tells
// the sender's address, for the own DNS resolver.
//
// Sockets come from plat_socketOpen (close-on-exec) with PLAT_SOCK_DGRAM and
// are left unbound, so the kernel picks a random ephemeral source port at
// the first send. Sends and receives never block (MSG_DONTWAIT); callers
// wait with plat_socketWait. Calls interrupted by a signal are resumed.
// Failures return -1 with the errno value; plat_socketErrorKind sorts it.
//
// Thread safety: every function may be called from any thread; a socket is
// used by one thread at a time.
#ifndef QXUF_PLATFORM_PLAT_UDP_H
#define QXUF_PLATFORM_PLAT_UDP_H

#include <cstddef>
#include <cstdint>

#include "platform/plat_socket.h"

// Socket type and protocol of a UDP socket.
constexpr int32_t PLAT_SOCK_DGRAM = SOCK_DGRAM;
constexpr int32_t PLAT_IPPROTO_UDP = IPPROTO_UDP;

// Sends `length` bytes as one datagram to `address` (`addressLength` bytes)
// without waiting and without SIGPIPE. Returns the count sent, or -1 with
// *error (required) set to errno (EAGAIN when the send buffer is full).
int64_t plat_udpSendTo(PLAT_SOCKET socket, const void* data, size_t length,
                       const struct sockaddr* address, uint32_t addressLength, int32_t* error);

// Takes one datagram without waiting: at most `capacity` bytes into `buffer`,
// the sender's address into *from and its length into *fromLength. Returns
// the datagram's full length, which is above `capacity` when it was cut, or
// -1 with *error (required) set to errno (EAGAIN when none is queued).
int64_t plat_udpRecvFrom(PLAT_SOCKET socket, void* buffer, size_t capacity,
                         struct sockaddr_storage* from, uint32_t* fromLength, int32_t* error);

// Returns true when the IPv4 or IPv6 socket addresses `a` and `b` (lengths
// `aLength`, `bLength`) have the same family, address and port; false for
// other families or short lengths.
bool plat_socketAddressEqual(const struct sockaddr* a, uint32_t aLength, const struct sockaddr* b,
                             uint32_t bLength);

#endif
