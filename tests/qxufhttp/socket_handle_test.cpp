// The socket handle's life cycle: settings checked and stored, caller
// memory or allocated, closing, and the TLS context calls.
#include <gtest/gtest.h>

#include <cstring>

#include "qxufhttp/qxuf_socket.h"
#include "socket_test_util.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::LoopbackListener;
using qxuf_test::OwnedSocket;

// Drives a socket handle through its life: settings are checked and stored, a loopback connection
// is opened, updated and closed, and a TLS context is attached and removed. The tests read the
// handle's fields directly, so they depend on what each call leaves there: an invalid socket, an
// empty peer address and the plain send and receive operations once closed. Refused settings must
// return the parameter error, log the bad value and store nothing. Leaks are found by counting the
// process's open descriptors before and after.
TEST(SocketHandle, InitChecksEverySetting) {
  struct Case {
    int32_t connectTimeout;
    int32_t transmitTimeout;
    uint32_t family;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {-1, -1, 0, nullptr},
      {0, 0, 4, nullptr},
      {30, 120, 3, nullptr},
      {-2, 5, 0, "Invalid connect timeout value - -2 !"},
      {5, -2, 0, "Invalid transmit timeout value - -2 !"},
      {5, 5, 5, "Invalid socket family type - 5 !"},
      {INT32_MIN, 5, 0, "Invalid connect timeout value - -2147483648 !"},
  };
  // The memcmp below compares the whole record, the three zero bytes in the middle included, so
  // all of it has to be copied into the handle.
  const QX_UF_TCP_KEEPALIVE keepAlive{1, {0, 0, 0}, 10, 2, 4};
  for (const Case& c : cases) {
    LogCapture log;
    // A non-null start value, never dereferenced, so that finding nullptr after a refused setting
    // proves that init cleared it.
    QX_UF_SOCKET_HANDLE* handle = reinterpret_cast<QX_UF_SOCKET_HANDLE*>(8);
    int32_t result = qx_uf_initSocketHandle(&handle, c.connectTimeout, c.transmitTimeout, c.family, nullptr,
                                            &keepAlive);
    if (c.message != nullptr) {
      EXPECT_EQ(result, QX_UF_ERR_PARAM) << c.message;
      EXPECT_EQ(handle, nullptr);
      EXPECT_TRUE(log.has(c.message)) << c.message;
      // A refused init leaves no handle behind, so there are no fields to look at and nothing to
      // free.
      continue;
    }
    ASSERT_EQ(result, 1);
    EXPECT_EQ(handle->hSocket, PLAT_INVALID_SOCKET);
    EXPECT_EQ(handle->i32ConnectTimeout, c.connectTimeout);
    EXPECT_EQ(handle->i32TransmitTimeout, c.transmitTimeout);
    EXPECT_EQ(handle->u32SocketFamily, c.family);
    EXPECT_EQ(handle->hResolver, nullptr);
    EXPECT_STREQ(handle->szPeerAddress, "");
    EXPECT_EQ(handle->pTLSContext, nullptr);
    EXPECT_EQ(handle->fnSend, qx_uf_sendData);
    EXPECT_EQ(handle->fnRecv, qx_uf_recvData);
    EXPECT_EQ(std::memcmp(&handle->keepAlive, &keepAlive, sizeof keepAlive), 0);
    EXPECT_EQ(qx_uf_uninitSocketHandle(&handle), 1);
    EXPECT_EQ(handle, nullptr);
  }
  EXPECT_EQ(qx_uf_initSocketHandle(nullptr, 5, 5, 0, nullptr, nullptr), QX_UF_ERR_PARAM);
}

// The handle lives in a local variable here, so it must be ended with the Ex form of uninit, not
// with the one that pairs with an allocated handle.
TEST(SocketHandle, InitExUsesTheCallersMemory) {
  QX_UF_SOCKET_HANDLE memory;
  // With every byte set to 0x5A beforehand, a zero or null field afterwards can only come from
  // init itself, not from memory that happened to be clear.
  std::memset(&memory, 0x5A, sizeof memory);
  QX_UF_SOCKET_HANDLE* handle = nullptr;
  ASSERT_EQ(qx_uf_initSocketHandleEx(&handle, &memory, 7, 9, 2, nullptr, nullptr), 1);
  EXPECT_EQ(handle, &memory);
  EXPECT_EQ(memory.keepAlive.u8Enabled, 0) << "cleared when no settings are given";
  EXPECT_EQ(memory.keepAlive.i32KeepIdle, 0);
  EXPECT_EQ(memory.pTLSContext, nullptr);
  EXPECT_EQ(memory.hSocket, PLAT_INVALID_SOCKET);
  EXPECT_EQ(qx_uf_uninitSocketHandleEx(&handle), 1);
  EXPECT_EQ(handle, nullptr);
  LogCapture log;
  EXPECT_EQ(qx_uf_initSocketHandleEx(&handle, nullptr, 7, 9, 2, nullptr, nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_initSocketHandleEx(nullptr, &memory, 7, 9, 2, nullptr, nullptr), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("Error! Get a null socket handle!"));
  // A refused setting leaves the memory as it was.
  std::memset(&memory, 0x5A, sizeof memory);
  EXPECT_EQ(qx_uf_initSocketHandleEx(&handle, &memory, -3, 9, 2, nullptr, nullptr), QX_UF_ERR_PARAM);
  // Four untouched bytes of 0x5A read as this int32_t, so the -3 was refused before the field was
  // written.
  EXPECT_EQ(memory.i32ConnectTimeout, 0x5A5A5A5A);
  // Ending a null handle counts as success, unlike init, which treats a null output pointer as a
  // parameter error.
  EXPECT_EQ(qx_uf_uninitSocketHandleEx(nullptr), 1);
  EXPECT_EQ(qx_uf_uninitSocketHandle(nullptr), 1);
}

TEST(SocketHandle, UpdateKeepsTheConnection) {
  LoopbackListener listener("127.0.0.1", 0);
  OwnedSocket handle(5, 5, QX_UF_SOCKET_FAMILY_AUTO);
  ASSERT_EQ(qx_uf_establishConnectionEx(handle.get(), "127.0.0.1", std::to_string(listener.port()).c_str(), nullptr), 1);
  // Kept to show that the update leaves the same descriptor in place instead of reconnecting.
  const PLAT_SOCKET socket = handle->hSocket;
  const QX_UF_TCP_KEEPALIVE keepAlive{1, {0, 0, 0}, 60, 6, 2};
  int unused = 0;
  // The resolver is just the address of a local int, good for comparing pointers; nothing may be
  // called through it.
  auto* resolver = reinterpret_cast<QX_UF_RES_HANDLE*>(&unused);
  EXPECT_EQ(qx_uf_updateSocketAttr(handle.get(), 11, -1, 4, resolver, &keepAlive), 1);
  EXPECT_EQ(handle->hSocket, socket);
  EXPECT_EQ(handle->i32ConnectTimeout, 11);
  EXPECT_EQ(handle->i32TransmitTimeout, -1);
  EXPECT_EQ(handle->u32SocketFamily, 4u);
  EXPECT_EQ(handle->hResolver, resolver);
  EXPECT_EQ(handle->keepAlive.i32KeepIdle, 60);
  // Without settings the stored keep-alive stays; refused values change nothing.
  EXPECT_EQ(qx_uf_updateSocketAttr(handle.get(), 12, 3, 1, nullptr, nullptr), 1);
  EXPECT_EQ(handle->keepAlive.i32KeepIdle, 60);
  LogCapture log;
  EXPECT_EQ(qx_uf_updateSocketAttr(handle.get(), 12, 3, 9, nullptr, nullptr), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("Invalid socket family type - 9 !"));
  // Family 1 was stored by the update before, so seeing it again shows that the refused 9 did not
  // reach the handle.
  EXPECT_EQ(handle->u32SocketFamily, 1u);
  EXPECT_EQ(qx_uf_updateSocketAttr(nullptr, 12, 3, 1, nullptr, nullptr), QX_UF_ERR_PARAM);
}

// Both fakes serve as addresses that differ from the plain operations; the tests put them into the
// handle and check that a close replaces them.
int32_t fakeSend(QX_UF_SOCKET_HANDLE*, const void*, uint32_t) { return 99; }
int32_t fakeRecv(QX_UF_SOCKET_HANDLE*, void*, uint32_t) { return 99; }

TEST(SocketHandle, CloseReleasesTheSocketAndRestoresThePlainOperations) {
  LoopbackListener listener("127.0.0.1", 0);
  OwnedSocket handle(5, 5, QX_UF_SOCKET_FAMILY_AUTO);
  // Taken while the listener is already open. Connecting and accepting then add two descriptors
  // and the close takes one back, which gives the before + 1 expected below.
  const int before = qxuf_test::openDescriptorCount();
  ASSERT_EQ(qx_uf_establishConnectionEx(handle.get(), "127.0.0.1", std::to_string(listener.port()).c_str(), nullptr), 1);
  int peer = listener.accept(5000);
  ASSERT_GE(peer, 0);
  // The close overwrites hSocket, so the number has to be saved now for the log line that names
  // it.
  const PLAT_SOCKET socket = handle->hSocket;
  handle->fnSend = fakeSend;
  handle->fnRecv = fakeRecv;
  LogCapture log;
  EXPECT_EQ(qx_uf_closeConnection(handle.get()), 1);
  EXPECT_TRUE(log.has("Close a socket (" + std::to_string(socket) + ")"));
  EXPECT_EQ(handle->hSocket, PLAT_INVALID_SOCKET);
  EXPECT_STREQ(handle->szPeerAddress, "");
  EXPECT_FALSE(qx_uf_isAlive(handle.get()));
  EXPECT_EQ(handle->fnSend, qx_uf_sendData);
  EXPECT_EQ(handle->fnRecv, qx_uf_recvData);
  EXPECT_EQ(qxuf_test::openDescriptorCount(), before + 1) << "only the test's accepted end is open";
  EXPECT_EQ(qxuf_test::readBytes(peer, 1, 5000), "") << "the peer sees the close";
  close(peer);
  // Closing again changes only the operations.
  handle->fnSend = fakeSend;
  // The first close has logged its line; clearing the log lets the zero count below speak for the
  // second close alone.
  log.clear();
  EXPECT_EQ(qx_uf_closeConnection(handle.get()), 1);
  EXPECT_EQ(handle->fnSend, qx_uf_sendData);
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(qx_uf_closeConnection(nullptr), QX_UF_ERR_PARAM);
  EXPECT_FALSE(qx_uf_isAlive(nullptr));
  EXPECT_TRUE(log.has("hSocketHandle is NULL, please check."));
}

TEST(SocketHandle, UninitClosesAnOpenConnection) {
  LoopbackListener listener("127.0.0.1", 0);
  const int before = qxuf_test::openDescriptorCount();
  // A raw pointer instead of OwnedSocket, because the uninit is itself under test and the
  // descriptors must be counted after it, within the test.
  QX_UF_SOCKET_HANDLE* handle = nullptr;
  ASSERT_EQ(qx_uf_initSocketHandle(&handle, 5, 5, 0, nullptr, nullptr), 1);
  ASSERT_EQ(qx_uf_establishConnectionEx(handle, "127.0.0.1", std::to_string(listener.port()).c_str(), nullptr), 1);
  // The connection is never accepted; the kernel completes it in the listener's queue. It
  // therefore adds one descriptor here, not two as in the close test.
  EXPECT_EQ(qxuf_test::openDescriptorCount(), before + 1);
  EXPECT_EQ(qx_uf_uninitSocketHandle(&handle), 1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(qxuf_test::openDescriptorCount(), before);
}

// The order matters: the handshake without a context comes first, then the context is made, made
// again, used on a closed handle and removed.
TEST(SocketHandle, TlsContextCalls) {
  OwnedSocket handle(5, 5, QX_UF_SOCKET_FAMILY_AUTO);
  LogCapture log;
  EXPECT_EQ(qx_uf_createSocketTLSContext(handle.get(), nullptr), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("Error! Get a null TLS container!"));
  EXPECT_EQ(qx_uf_createSocketTLSContext(nullptr, nullptr), QX_UF_ERR_PARAM);
  // Without a context the handshake is a success that changes nothing.
  EXPECT_EQ(qx_uf_handShake(handle.get(), "localhost"), 1);
  EXPECT_EQ(handle->fnSend, qx_uf_sendData);
  EXPECT_EQ(qx_uf_handShake(handle.get(), nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_handShake(nullptr, "localhost"), QX_UF_ERR_PARAM);

  // A context is made once on the container and kept until it is removed.
  QX_UF_TLS_CONTAINER* container = nullptr;
  ASSERT_EQ(qx_uf_lazyInitContainer(&container), 1);
  ASSERT_EQ(qx_uf_createSocketTLSContext(handle.get(), container), 1);
  QX_UF_TLS_CONTEXT* made = handle->pTLSContext;
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->pContainer, container);
  // A second create still returns 1, but it only logs and keeps the first context, which the
  // pointer comparison confirms.
  EXPECT_EQ(qx_uf_createSocketTLSContext(handle.get(), container), 1);
  EXPECT_TRUE(log.has("TLSContext already exists in this socketHandle"));
  EXPECT_EQ(handle->pTLSContext, made);
  // A closed handle has no socket to bind: the handshake fails before any I/O.
  EXPECT_LT(qx_uf_handShake(handle.get(), "localhost"), 0);
  // The failed handshake must leave the plain send in place, or later data would go through a TLS
  // session that was never set up.
  EXPECT_EQ(handle->fnSend, qx_uf_sendData);
  EXPECT_EQ(qx_uf_removeSocketTLSContext(handle.get()), 1);
  EXPECT_EQ(handle->pTLSContext, nullptr);
  // Removing twice is a success as well, so cleanup code need not know whether a context exists.
  EXPECT_EQ(qx_uf_removeSocketTLSContext(handle.get()), 1);
  EXPECT_EQ(qx_uf_removeSocketTLSContext(nullptr), QX_UF_ERR_PARAM);
  // The container goes last because the context holds a pointer to it.
  qx_uf_uninitTLSContainer(&container);
}

// Start and stop may each be repeated; the two starts are matched by two stops, so the test leaves
// the library balanced for others.
TEST(SocketLibrary, StartsAndStops) {
  EXPECT_TRUE(qx_uf_startupSocket());
  EXPECT_TRUE(qx_uf_startupSocket());
  EXPECT_TRUE(qx_uf_cleanupSocket());
  EXPECT_TRUE(qx_uf_cleanupSocket());
}

}  // namespace
