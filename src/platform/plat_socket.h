// plat_socket.h - TCP sockets, readiness waits and the system resolver.
//
// Sockets are opened close-on-exec and are blocking unless switched; waits
// use poll(2), never select(2), because a host process may hold descriptors
// beyond FD_SETSIZE. Sends pass MSG_NOSIGNAL, so a peer that has gone away
// gives EPIPE instead of a SIGPIPE: the library lives in its host's process
// and never touches the process's signal dispositions. Calls interrupted by a
// signal are resumed (waits with the time that is left). Failures return the
// errno value; plat_socketErrorKind sorts it for the callers' status codes.
//
// The address records are the system resolver's own (struct addrinfo and the
// socket address structures), so lists built by the library and lists from
// getaddrinfo(3) look alike to their users.
//
// Thread safety: every function may be called from any thread; a socket is
// used by one thread at a time.
#ifndef QXUF_PLATFORM_PLAT_SOCKET_H
#define QXUF_PLATFORM_PLAT_SOCKET_H

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// A socket descriptor; PLAT_INVALID_SOCKET when there is none.
using PLAT_SOCKET = int;
constexpr PLAT_SOCKET PLAT_INVALID_SOCKET = -1;

// One entry of an address list.
using PLAT_ADDRINFO = struct addrinfo;

// Families, socket types and protocols as the address records hold them.
constexpr int32_t PLAT_AF_UNSPEC = AF_UNSPEC;
constexpr int32_t PLAT_AF_INET = AF_INET;
constexpr int32_t PLAT_AF_INET6 = AF_INET6;
constexpr int32_t PLAT_SOCK_STREAM = SOCK_STREAM;
constexpr int32_t PLAT_IPPROTO_TCP = IPPROTO_TCP;

// Sizes of the socket addresses of the two families.
constexpr uint32_t PLAT_SOCKADDR_IN_SIZE = sizeof(struct sockaddr_in);    // 16
constexpr uint32_t PLAT_SOCKADDR_IN6_SIZE = sizeof(struct sockaddr_in6);  // 28

// Resolver results (getaddrinfo's codes) that the library itself returns.
constexpr int32_t PLAT_RESOLVE_OK = 0;
constexpr int32_t PLAT_RESOLVE_HOST_NOT_FOUND = EAI_NONAME;
constexpr int32_t PLAT_RESOLVE_NO_MEMORY = EAI_MEMORY;
constexpr int32_t PLAT_RESOLVE_FAILED = EAI_FAIL;         // non-recoverable failure
constexpr int32_t PLAT_RESOLVE_BAD_SERVICE = EAI_SERVICE;  // service (port) not supported

// What a socket error means to the callers.
enum PLAT_SOCKET_ERROR_KIND : int32_t {
  PLAT_SOCKET_ERR_NONE = 0,     // 0: no error
  PLAT_SOCKET_ERR_WOULD_BLOCK,  // EAGAIN, EWOULDBLOCK, EINPROGRESS
  PLAT_SOCKET_ERR_REFUSED,      // ECONNREFUSED
  PLAT_SOCKET_ERR_UNREACHABLE,  // EHOSTUNREACH, ENETUNREACH
  PLAT_SOCKET_ERR_TIMED_OUT,    // ETIMEDOUT
  PLAT_SOCKET_ERR_RESET,        // ECONNRESET
  PLAT_SOCKET_ERR_ABORTED,      // ECONNABORTED
  PLAT_SOCKET_ERR_BROKEN_PIPE,  // EPIPE
  PLAT_SOCKET_ERR_OTHER,        // anything else
};

// Returns the kind of the errno value `error`.
PLAT_SOCKET_ERROR_KIND plat_socketErrorKind(int32_t error);

// Readiness bits of plat_socketWait.
enum : uint32_t {
  PLAT_WAIT_READ = 0x1,
  PLAT_WAIT_WRITE = 0x2,
  PLAT_WAIT_ERROR = 0x4,  // error or hang-up reported (only in the result)
};

// Starts the socket library; POSIX needs no such step. Returns true.
bool plat_socketStartup();

// Stops the socket library; POSIX needs no such step. Returns true.
bool plat_socketCleanup();

// Opens a blocking, close-on-exec socket. Returns it, or PLAT_INVALID_SOCKET
// with *error (required) set to errno.
PLAT_SOCKET plat_socketOpen(int32_t family, int32_t type, int32_t protocol, int32_t* error);

// Switches the socket between non-blocking (`on`) and blocking mode. Returns 0 or errno.
int32_t plat_socketSetNonBlocking(PLAT_SOCKET socket, bool on);

// Starts (non-blocking socket) or makes (blocking socket) a connection to
// `address` of `length` bytes. Returns 0 when connected, EINPROGRESS while a
// non-blocking connect is under way, or errno. A blocking connect interrupted
// by a signal is waited for to its end.
int32_t plat_socketConnect(PLAT_SOCKET socket, const struct sockaddr* address, uint32_t length);

// Waits until the socket is ready for any of `events` (PLAT_WAIT_READ and/or
// PLAT_WAIT_WRITE), at most `timeoutMs` milliseconds (negative: no limit).
// Returns 0 with *ready set to the ready bits (0: timed out, PLAT_WAIT_ERROR
// for an error or hang-up), or errno of the wait.
int32_t plat_socketWait(PLAT_SOCKET socket, uint32_t events, int32_t timeoutMs, uint32_t* ready);

// Reads and clears the socket's pending error into *pending (0: none). Returns
// 0, or errno when the query itself fails.
int32_t plat_socketPendingError(PLAT_SOCKET socket, int32_t* pending);

// Turns Nagle's algorithm off (TCP_NODELAY 1). Returns 0 or errno.
int32_t plat_socketSetNoDelay(PLAT_SOCKET socket);

// Turns TCP keep-alive probes on (SO_KEEPALIVE). Returns 0 or errno.
int32_t plat_socketSetKeepAlive(PLAT_SOCKET socket);

// Sets the idle time before the first keep-alive probe and the interval
// between probes (TCP_KEEPIDLE, TCP_KEEPINTVL), in seconds. Returns 0 or errno.
int32_t plat_socketSetKeepAliveTimes(PLAT_SOCKET socket, int32_t idleSeconds,
                                     int32_t intervalSeconds);

// One send of up to `length` bytes, without SIGPIPE; with `dontWait` it never
// blocks. Returns the count sent, or -1 with *error (required) set to errno.
int64_t plat_socketSend(PLAT_SOCKET socket, const void* data, size_t length, bool dontWait,
                        int32_t* error);

// One receive of up to `capacity` bytes; with `dontWait` it never blocks.
// Returns the count (0: the peer closed), or -1 with *error (required) set.
int64_t plat_socketRecv(PLAT_SOCKET socket, void* buffer, size_t capacity, bool dontWait,
                        int32_t* error);

// Shuts both directions of the connection down. Returns 0 or errno.
int32_t plat_socketShutdown(PLAT_SOCKET socket);

// Closes the socket. Returns 0 or errno (the descriptor is released either way).
int32_t plat_socketClose(PLAT_SOCKET socket);

// Writes the numeric text of the IPv4 or IPv6 socket address `address`
// (`length` bytes) into `output` of `capacity` bytes (46 hold any). Returns
// the text's length, or 0 (output emptied when it has room) for another
// family, a short address or a text that does not fit.
size_t plat_socketAddressText(const struct sockaddr* address, uint32_t length, char* output,
                              size_t capacity);

// Fills `address` (zeroed first) with the socket address of family
// PLAT_AF_INET (4 bytes) or PLAT_AF_INET6 (16 bytes) for `bytes` (network
// order) and `port` (host order). Returns the address's size, or 0 for
// another family or a size that does not match it.
uint32_t plat_socketAddressMake(int32_t family, const uint8_t* bytes, uint32_t size, uint16_t port,
                                struct sockaddr_storage* address);

// Asks the system resolver for `host` and `service` under `hints`. Returns
// PLAT_RESOLVE_OK with *list set (free it with plat_freeAddrInfo), or the
// resolver's code (EAI_*; EAI_SYSTEM's errno is not kept).
int32_t plat_getAddrInfo(const char* host, const char* service, const PLAT_ADDRINFO* hints,
                         PLAT_ADDRINFO** list);

// Frees a list that plat_getAddrInfo made; null does nothing.
void plat_freeAddrInfo(PLAT_ADDRINFO* list);

#endif
