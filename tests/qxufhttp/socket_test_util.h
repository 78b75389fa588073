// socket_test_util.h - helpers of the socket-layer tests: an owned socket
// handle, target records and closed loopback ports.
#ifndef QXUF_TESTS_QXUFHTTP_SOCKET_TEST_UTIL_H
#define QXUF_TESTS_QXUFHTTP_SOCKET_TEST_UTIL_H

#include <gtest/gtest.h>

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

}  // namespace qxuf_test

#endif
