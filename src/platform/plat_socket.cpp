// Sockets on POSIX: socket(2) with SOCK_CLOEXEC, poll(2) waits, MSG_NOSIGNAL sends.
#include "platform/plat_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform/plat_retry.h"

namespace {

// The monotonic clock does not jump when the system time is set, so deadlines built on it hold.
// Fractions of a millisecond are cut off.
int64_t monotonicMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Sets an int socket option. Returns 0 or errno.
int32_t setIntOption(PLAT_SOCKET socket, int level, int name, int value) {
  return setsockopt(socket, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

}  // namespace

PLAT_SOCKET_ERROR_KIND plat_socketErrorKind(int32_t error) {
  switch (error) {
    case 0:
      return PLAT_SOCKET_ERR_NONE;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // On Linux the two names share one value, and a second case label with the same value would
    // not compile, hence the preprocessor test.
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
      return PLAT_SOCKET_ERR_WOULD_BLOCK;
    case ECONNREFUSED:
      return PLAT_SOCKET_ERR_REFUSED;
    case EHOSTUNREACH:
    case ENETUNREACH:
      return PLAT_SOCKET_ERR_UNREACHABLE;
    case ETIMEDOUT:
      return PLAT_SOCKET_ERR_TIMED_OUT;
    case ECONNRESET:
      return PLAT_SOCKET_ERR_RESET;
    case ECONNABORTED:
      return PLAT_SOCKET_ERR_ABORTED;
    case EPIPE:
      return PLAT_SOCKET_ERR_BROKEN_PIPE;
    default:
      return PLAT_SOCKET_ERR_OTHER;
  }
}

bool plat_socketStartup() { return true; }

bool plat_socketCleanup() { return true; }

PLAT_SOCKET plat_socketOpen(int32_t family, int32_t type, int32_t protocol, int32_t* error) {
  // SOCK_CLOEXEC sets the flag in the same call that makes the descriptor, so a fork and exec in
  // another thread cannot inherit it in between, as it could with a later fcntl.
  PLAT_SOCKET opened = socket(family, type | SOCK_CLOEXEC, protocol);
  *error = opened < 0 ? errno : 0;
  return opened < 0 ? PLAT_INVALID_SOCKET : opened;
}

int32_t plat_socketSetNonBlocking(PLAT_SOCKET socket, bool on) {
  int flags = fcntl(socket, F_GETFL);
  if (flags < 0) return errno;
  // Only the O_NONBLOCK bit changes and the other status flags are carried over. When the socket
  // is already in the wanted mode, the second fcntl is skipped.
  int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && fcntl(socket, F_SETFL, wanted) != 0) return errno;
  return 0;
}

int32_t plat_socketConnect(PLAT_SOCKET socket, const struct sockaddr* address, uint32_t length) {
  if (connect(socket, address, length) == 0) return 0;
  // An interrupted connect must not simply be called again: the kernel keeps working on the first
  // attempt, and a repeat would report EALREADY.
  if (errno != EINTR) return errno;
  // The connect goes on in the background; a blocking caller waits for its end.
  int flags = fcntl(socket, F_GETFL);
  // A non-blocking caller gets the same answer as for a connect without a signal, and waits for
  // the outcome itself.
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) return EINPROGRESS;
  uint32_t ready = 0;
  // The socket becomes writable when the attempt ends, whether it succeeded or failed, so
  // readiness alone does not tell the outcome. The pending error read next does: 0 means
  // connected, ECONNREFUSED a refusal.
  int32_t result = plat_socketWait(socket, PLAT_WAIT_WRITE, -1, &ready);
  if (result != 0) return result;
  int32_t pending = 0;
  result = plat_socketPendingError(socket, &pending);
  return result != 0 ? result : pending;
}

int32_t plat_socketWait(PLAT_SOCKET socket, uint32_t events, int32_t timeoutMs, uint32_t* ready) {
  struct pollfd entry {};
  entry.fd = socket;
  entry.events = static_cast<short>(((events & PLAT_WAIT_READ) ? POLLIN : 0) |
                                    ((events & PLAT_WAIT_WRITE) ? POLLOUT : 0));
  // The deadline is fixed once, before the loop, so signals cannot stretch the wait. With a
  // timeout of 500 ms and a signal after 200 ms, the next poll gets 300. For a negative timeout
  // the value is not used.
  const int64_t deadline = timeoutMs < 0 ? 0 : monotonicMs() + timeoutMs;
  *ready = 0;
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      int64_t left = deadline - monotonicMs();
      // The time left cannot exceed timeoutMs, so the cast to int fits. Once the deadline has
      // passed, poll still runs with 0, which checks readiness one last time without sleeping.
      wait = left < 0 ? 0 : static_cast<int>(left);
    }
    int got = poll(&entry, 1, wait);
    if (got > 0) break;
    // A timeout counts as success; the caller tells it by *ready still being 0.
    if (got == 0) return 0;
    if (errno != EINTR) return errno;
  }
  if (entry.revents & POLLIN) *ready |= PLAT_WAIT_READ;
  if (entry.revents & POLLOUT) *ready |= PLAT_WAIT_WRITE;
  // poll reports these three conditions without being asked, so a wait can end with
  // PLAT_WAIT_ERROR alone. It can also come together with the read bit, for instance when a peer
  // hung up and data is still unread.
  if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) *ready |= PLAT_WAIT_ERROR;
  return 0;
}

int32_t plat_socketPendingError(PLAT_SOCKET socket, int32_t* pending) {
  int value = 0;
  socklen_t size = sizeof value;
  // On failure *pending is left as it was, so the caller must look at the return value first.
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &size) != 0) return errno;
  *pending = value;
  return 0;
}

int32_t plat_socketSetNoDelay(PLAT_SOCKET socket) {
  return setIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
}

int32_t plat_socketSetKeepAlive(PLAT_SOCKET socket) {
  return setIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
}

int32_t plat_socketSetKeepAliveTimes(PLAT_SOCKET socket, int32_t idleSeconds,
                                     int32_t intervalSeconds) {
  // The two options are set one after the other without rollback: when the second fails, the new
  // idle time stays in force.
  int32_t result = setIntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds);
  if (result != 0) return result;
  return setIntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds);
}

int64_t plat_socketSend(PLAT_SOCKET socket, const void* data, size_t length, bool dontWait,
                        int32_t* error) {
  const int flags = MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0);
  // MSG_DONTWAIT applies to this call alone and leaves the socket's own mode unchanged. The count
  // may be less than length; sending the rest is up to the caller.
  return plat_retriedCount([&] { return send(socket, data, length, flags); }, error);
}

int64_t plat_socketRecv(PLAT_SOCKET socket, void* buffer, size_t capacity, bool dontWait,
                        int32_t* error) {
  const int flags = dontWait ? MSG_DONTWAIT : 0;
  return plat_retriedCount([&] { return recv(socket, buffer, capacity, flags); }, error);
}

int32_t plat_socketShutdown(PLAT_SOCKET socket) {
  // This ends the traffic but keeps the descriptor, which still has to go through
  // plat_socketClose.
  return shutdown(socket, SHUT_RDWR) == 0 ? 0 : errno;
}

int32_t plat_socketClose(PLAT_SOCKET socket) {
  // Linux releases the descriptor even when close reports EINTR; never retry.
  return close(socket) == 0 ? 0 : errno;
}

size_t plat_socketAddressText(const struct sockaddr* address, uint32_t length, char* output,
                              size_t capacity) {
  if (capacity > 0) output[0] = '\0';
  // The upper limit keeps the later cast of capacity to socklen_t from cutting the value short.
  if (address == nullptr || capacity == 0 || capacity > INT_MAX) return 0;
  const void* bytes = nullptr;
  // The length is compared before the cast, so the address field is not read from a record too
  // short to hold it.
  if (address->sa_family == AF_INET && length >= PLAT_SOCKADDR_IN_SIZE) {
    bytes = &reinterpret_cast<const struct sockaddr_in*>(address)->sin_addr;
  } else if (address->sa_family == AF_INET6 && length >= PLAT_SOCKADDR_IN6_SIZE) {
    bytes = &reinterpret_cast<const struct sockaddr_in6*>(address)->sin6_addr;
  } else {
    return 0;
  }
  if (inet_ntop(address->sa_family, bytes, output, static_cast<socklen_t>(capacity)) == nullptr) {
    output[0] = '\0';
    return 0;
  }
  return std::strlen(output);
}

uint32_t plat_socketAddressMake(int32_t family, const uint8_t* bytes, uint32_t size, uint16_t port,
                                struct sockaddr_storage* address) {
  // Zeroing the whole record also clears fields not set below, such as the IPv6 flow information
  // and scope id.
  std::memset(address, 0, sizeof *address);
  if (family == AF_INET && size == 4) {
    auto* v4 = reinterpret_cast<struct sockaddr_in*>(address);
    v4->sin_family = AF_INET;
    // Only the port is converted, since the address bytes come in network order already. Port 80
    // is stored as the bytes 0x00 0x50.
    v4->sin_port = htons(port);
    std::memcpy(&v4->sin_addr, bytes, 4);
    return PLAT_SOCKADDR_IN_SIZE;
  }
  if (family == AF_INET6 && size == 16) {
    auto* v6 = reinterpret_cast<struct sockaddr_in6*>(address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    std::memcpy(&v6->sin6_addr, bytes, 16);
    return PLAT_SOCKADDR_IN6_SIZE;
  }
  return 0;
}

int32_t plat_getAddrInfo(const char* host, const char* service, const PLAT_ADDRINFO* hints,
                         PLAT_ADDRINFO** list) {
  *list = nullptr;
  // The result is a resolver code, not an errno value, so it does not belong in
  // plat_socketErrorKind.
  return getaddrinfo(host, service, hints, list);
}

void plat_freeAddrInfo(PLAT_ADDRINFO* list) {
  // The null test is needed because the standard does not promise that freeaddrinfo accepts null.
  if (list != nullptr) freeaddrinfo(list);
}
