// The socket platform layer: errno kinds, address texts (glibc's inet_pton
// as oracle), close-on-exec sockets, sends without SIGPIPE and waits that
// report readiness and time out (surviving signals: socket_threads_test.cpp).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/plat_socket.h"

namespace {

// Each row pairs one errno value with the kind a caller branches on. EAGAIN, EWOULDBLOCK and
// EINPROGRESS share a kind because all three mean that the operation could not finish yet. EINTR
// belongs to the remaining ones, so an interrupted call is not told apart from EBADF.
TEST(PlatSocket, ErrorKindsCoverTheErrnoValuesCallersTellApart) {
  struct Case {
    int error;
    PLAT_SOCKET_ERROR_KIND kind;
  } cases[] = {
      {0, PLAT_SOCKET_ERR_NONE},
      {EAGAIN, PLAT_SOCKET_ERR_WOULD_BLOCK},
      {EWOULDBLOCK, PLAT_SOCKET_ERR_WOULD_BLOCK},
      {EINPROGRESS, PLAT_SOCKET_ERR_WOULD_BLOCK},
      {ECONNREFUSED, PLAT_SOCKET_ERR_REFUSED},
      {EHOSTUNREACH, PLAT_SOCKET_ERR_UNREACHABLE},
      {ENETUNREACH, PLAT_SOCKET_ERR_UNREACHABLE},
      {ETIMEDOUT, PLAT_SOCKET_ERR_TIMED_OUT},
      {ECONNRESET, PLAT_SOCKET_ERR_RESET},
      {ECONNABORTED, PLAT_SOCKET_ERR_ABORTED},
      {EPIPE, PLAT_SOCKET_ERR_BROKEN_PIPE},
      {EBADF, PLAT_SOCKET_ERR_OTHER},
      {ENOBUFS, PLAT_SOCKET_ERR_OTHER},
      {EINTR, PLAT_SOCKET_ERR_OTHER},
  };
  for (const Case& c : cases) EXPECT_EQ(plat_socketErrorKind(c.error), c.kind) << std::strerror(c.error);
}

// Each text goes to bytes through inet_pton, into a socket address through plat_socketAddressMake
// and back to text, which must equal what inet_ntop prints for the same bytes.
TEST(PlatSocket, AddressesRoundTripThroughTheirText) {
  const char* texts[] = {"127.0.0.1", "0.0.0.0", "255.255.255.255", "::1", "::", "2001:db8::7:0:1",
                         "::ffff:10.1.2.3", "fe80::1"};
  for (const char* text : texts) {
    const int family = std::strchr(text, ':') != nullptr ? AF_INET6 : AF_INET;
    uint8_t bytes[16];
    ASSERT_EQ(inet_pton(family, text, bytes), 1) << text;
    sockaddr_storage address;
    const uint32_t size = family == AF_INET ? 4 : 16;
    const uint32_t length = plat_socketAddressMake(family, bytes, size, 4242, &address);
    // The returned length is that of the family's own structure, not of sockaddr_storage; 0 is
    // kept for failure.
    ASSERT_EQ(length, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)) << text;
    const uint16_t port = family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port;
    // The port is passed in host order and stored in network order.
    EXPECT_EQ(port, htons(4242));
    // The longest IPv6 text has 45 characters, so 46 bytes hold it with its terminator.
    char out[46];
    char expected[46];
    inet_ntop(family, bytes, expected, sizeof expected);
    EXPECT_EQ(plat_socketAddressText(reinterpret_cast<sockaddr*>(&address), length, out, sizeof out),
              std::strlen(expected));
    EXPECT_STREQ(out, expected);
    // Too short an address or too small an output gives nothing.
    EXPECT_EQ(plat_socketAddressText(reinterpret_cast<sockaddr*>(&address), length - 1, out, sizeof out), 0u);
    // The buffer still held the text of the call before, so an empty string shows that a failure
    // clears it.
    EXPECT_STREQ(out, "");
    EXPECT_EQ(plat_socketAddressText(reinterpret_cast<sockaddr*>(&address), length, out, std::strlen(expected)), 0u);
    EXPECT_STREQ(out, "");
  }
  sockaddr_storage address;
  const uint8_t bytes[16] = {};
  // The byte count must fit the family exactly, 4 for AF_INET and 16 for AF_INET6; another family
  // is refused even with a count of 4.
  EXPECT_EQ(plat_socketAddressMake(AF_INET, bytes, 16, 1, &address), 0u);
  EXPECT_EQ(plat_socketAddressMake(AF_INET6, bytes, 4, 1, &address), 0u);
  EXPECT_EQ(plat_socketAddressMake(AF_UNIX, bytes, 4, 1, &address), 0u);
  // The full storage size is passed, so the refusal rests on the family and not on the length.
  address.ss_family = AF_UNIX;
  char out[46];
  EXPECT_EQ(plat_socketAddressText(reinterpret_cast<sockaddr*>(&address), sizeof address, out, sizeof out), 0u);
  EXPECT_EQ(plat_socketAddressText(nullptr, 16, out, sizeof out), 0u);
}

TEST(PlatSocket, SocketsAreCloseOnExecAndBlocking) {
  // Starting at -1 shows that a successful open writes 0 itself.
  int error = -1;
  PLAT_SOCKET socket = plat_socketOpen(PLAT_AF_INET6, PLAT_SOCK_STREAM, PLAT_IPPROTO_TCP, &error);
  ASSERT_NE(socket, PLAT_INVALID_SOCKET);
  EXPECT_EQ(error, 0);
  EXPECT_NE(fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(plat_socketSetNonBlocking(socket, true), 0);
  EXPECT_NE(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(plat_socketSetNonBlocking(socket, false), 0);
  EXPECT_EQ(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(plat_socketClose(socket), 0);
  // The errno value is the return value here. EBADF holds only as long as nothing opens a
  // descriptor between the close and this call, since the number could be reused.
  EXPECT_EQ(plat_socketSetNonBlocking(socket, true), EBADF);
  EXPECT_EQ(plat_socketOpen(12345, PLAT_SOCK_STREAM, 0, &error), PLAT_INVALID_SOCKET);
  EXPECT_EQ(error, EAFNOSUPPORT);
}

TEST(PlatSocket, SendToAClosedPeerIsABrokenPipeWithoutSignal) {
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  // With SIGPIPE ignored or handled, a send that raises it would go unnoticed; under the default
  // action it would end the test process.
  ASSERT_EQ(current.sa_handler, SIG_DFL);
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  close(ends[1]);
  int error = 0;
  // Both values of the fourth argument must give the same failure, as the signal has to be
  // suppressed on either path.
  EXPECT_EQ(plat_socketSend(ends[0], "x", 1, false, &error), -1);
  EXPECT_EQ(plat_socketErrorKind(error), PLAT_SOCKET_ERR_BROKEN_PIPE);
  EXPECT_EQ(plat_socketSend(ends[0], "x", 1, true, &error), -1);
  EXPECT_EQ(error, EPIPE);
  char buffer[4];
  EXPECT_EQ(plat_socketRecv(ends[0], buffer, sizeof buffer, true, &error), 0) << "end of stream";
  close(ends[0]);
}

TEST(PlatSocket, WaitReportsReadinessAndTimesOut) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  uint32_t ready = 99;
  // A timeout is no error: the call returns 0 and tells of it by an empty ready mask, which
  // replaces the 99.
  EXPECT_EQ(plat_socketWait(ends[0], PLAT_WAIT_READ, 0, &ready), 0);
  EXPECT_EQ(ready, 0u);
  // Nothing has been sent yet, so there is room to write but nothing to read, and only the write
  // bit comes back.
  EXPECT_EQ(plat_socketWait(ends[0], PLAT_WAIT_READ | PLAT_WAIT_WRITE, 0, &ready), 0);
  EXPECT_EQ(ready, PLAT_WAIT_WRITE);
  ASSERT_EQ(write(ends[1], "z", 1), 1);
  // A timeout of -1 sets no limit; the byte written just before keeps this from blocking for good.
  EXPECT_EQ(plat_socketWait(ends[0], PLAT_WAIT_READ, -1, &ready), 0);
  EXPECT_EQ(ready, PLAT_WAIT_READ);
  close(ends[1]);
  char byte;
  int error = 0;
  // The byte queued before the close is still delivered. Taking it out first leaves the end of
  // stream as the only reason for the next wait to report reading.
  EXPECT_EQ(plat_socketRecv(ends[0], &byte, 1, false, &error), 1);
  EXPECT_EQ(plat_socketWait(ends[0], PLAT_WAIT_READ, 0, &ready), 0);
  EXPECT_NE(ready & PLAT_WAIT_READ, 0u) << "end of stream is readable";
  close(ends[0]);
}

}  // namespace
