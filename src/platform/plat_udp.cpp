// UDP on POSIX: sendto(2) and recvfrom(2) with MSG_DONTWAIT.
#include "platform/plat_udp.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "platform/plat_retry.h"

int64_t plat_udpSendTo(PLAT_SOCKET socket, const void* data, size_t length,
                       const struct sockaddr* address, uint32_t addressLength, int32_t* error) {
  return plat_retriedCount(
      [&] { return sendto(socket, data, length, MSG_DONTWAIT | MSG_NOSIGNAL, address, addressLength); },
      error);
}

int64_t plat_udpRecvFrom(PLAT_SOCKET socket, void* buffer, size_t capacity,
                         struct sockaddr_storage* from, uint32_t* fromLength, int32_t* error) {
  socklen_t length = sizeof *from;
  // The kernel fills in only as many bytes as the sender's address has, so the rest of the storage
  // stays zero.
  std::memset(from, 0, sizeof *from);
  // MSG_TRUNC makes the result the datagram's full length, so a cut one is seen.
  int64_t count = plat_retriedCount(
      [&] {
        // recvfrom overwrites the length with the address size, so each attempt has to start again
        // from the full storage size.
        length = sizeof *from;
        return recvfrom(socket, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC,
                        reinterpret_cast<struct sockaddr*>(from), &length);
      },
      error);
  *fromLength = count < 0 ? 0 : static_cast<uint32_t>(length);
  // For a 700-byte datagram and a capacity of 512 this is 700 while the buffer holds 512 bytes, so
  // the count must be compared with the capacity before it bounds a read.
  return count;
}

bool plat_socketAddressEqual(const struct sockaddr* a, uint32_t aLength, const struct sockaddr* b,
                             uint32_t bLength) {
  // An IPv4 address and its IPv4-mapped IPv6 form differ in family and so count as unequal.
  if (a == nullptr || b == nullptr || a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET) {
    if (aLength < PLAT_SOCKADDR_IN_SIZE || bLength < PLAT_SOCKADDR_IN_SIZE) return false;
    const auto* x = reinterpret_cast<const struct sockaddr_in*>(a);
    const auto* y = reinterpret_cast<const struct sockaddr_in*>(b);
    // Both sides are in network byte order, so equality needs no conversion. Comparing fields
    // leaves the padding out.
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  if (a->sa_family == AF_INET6) {
    if (aLength < PLAT_SOCKADDR_IN6_SIZE || bLength < PLAT_SOCKADDR_IN6_SIZE) return false;
    const auto* x = reinterpret_cast<const struct sockaddr_in6*>(a);
    const auto* y = reinterpret_cast<const struct sockaddr_in6*>(b);
    // Flow label and scope ID take no part.
    return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0;
  }
  return false;
}
