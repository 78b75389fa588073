// socket_test_util.h - helpers of the socket-layer tests: an owned socket
// handle, a handle connected to a listener whose accepted end the test
// holds, target records and closed loopback ports.
#ifndef QXUF_TESTS_QXUFHTTP_SOCKET_TEST_UTIL_H
#define QXUF_TESTS_QXUFHTTP_SOCKET_TEST_UTIL_H

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/plat_time.h"
#include "qxufhttp/qxuf_socket.h"
#include "support/net_peers.h"

namespace qxuf_test {

// A socket handle made by qx_uf_initSocketHandle and freed at scope end.
class OwnedSocket {
 public:
  OwnedSocket(int32_t connectTimeout, int32_t transmitTimeout, uint32_t family,
              const QX_UF_TCP_KEEPALIVE* keepAlive = nullptr) {
    EXPECT_EQ(qx_uf_initSocketHandle(&handle_, connectTimeout, transmitTimeout, family, nullptr, keepAlive), 1);
  }
  ~OwnedSocket() { qx_uf_uninitSocketHandle(&handle_); }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  QX_UF_SOCKET_HANDLE* get() const { return handle_; }
  QX_UF_SOCKET_HANDLE* operator->() const { return handle_; }

 private:
  QX_UF_SOCKET_HANDLE* handle_ = nullptr;
};

inline QX_UF_HOST_INFO hostInfo(const std::string& host, uint16_t port) {
  QX_UF_HOST_INFO info{};
  std::strncpy(info.szHost, host.c_str(), sizeof info.szHost - 1);
  std::strncpy(info.szPort, std::to_string(port).c_str(), sizeof info.szPort - 1);
  std::strncpy(info.szHttpHost, host.c_str(), sizeof info.szHttpHost - 1);
  return info;
}


// Seconds since 1970, the clock the failover status keeps.
inline uint32_t calendarNow() { return static_cast<uint32_t>(plat_calendarSeconds()); }

// A handle connected to a listener whose accepted end the test holds.
class Connected {
 public:
  explicit Connected(int32_t transmitTimeout, const char* host = "127.0.0.1")
      : listener_(host, 0), handle_(5, transmitTimeout, QX_UF_SOCKET_FAMILY_AUTO) {
    EXPECT_TRUE(listener_.ok());
    EXPECT_EQ(qx_uf_establishConnectionEx(handle_.get(), host, std::to_string(listener_.port()).c_str(), nullptr), 1);
    peer_ = listener_.accept(5000);
    EXPECT_GE(peer_, 0);
  }
  ~Connected() { closePeer(); }
  QX_UF_SOCKET_HANDLE* handle() const { return handle_.get(); }
  int peer() const { return peer_; }
  void closePeer(bool reset = false) {
    if (peer_ < 0) return;
    if (reset) {
      linger hard{1, 0};
      setsockopt(peer_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close(peer_);
    peer_ = -1;
  }
  // Waits until the handle's socket reports `events` (the peer's FIN or RST has arrived).
  bool handleSees(short events) const {
    pollfd entry{handle_->hSocket, events, 0};
    return poll(&entry, 1, 5000) == 1 && (entry.revents & events) != 0;
  }

 private:
  LoopbackListener listener_;
  OwnedSocket handle_;
  int peer_ = -1;
};

}  // namespace qxuf_test

#endif
