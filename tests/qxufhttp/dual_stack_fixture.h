// The fixture of the dual-stack failover tests: the fake name service
// answers the test names with IPv4 and IPv6 loopback addresses, and each test
// opens listeners on 127.0.0.1:P and [::1]:P and a fresh failover status.
#ifndef QXUF_TESTS_QXUFHTTP_DUAL_STACK_FIXTURE_H
#define QXUF_TESTS_QXUFHTTP_DUAL_STACK_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "qxufhttp/qxuf_socket.h"
#include "socket_test_util.h"
#include "support/fake_name_service.h"

namespace dual_stack_test {

using qxuf_test::LoopbackListener;

// The retry wait of the statuses the tests make (seconds).
inline constexpr uint32_t kRetryWait = 77;

class DualStack : public ::testing::Test {
 protected:
  void SetUp() override {
    names_.add("both.test", {"127.0.0.1", "::1"});
    names_.add("both6.test", {"::1", "127.0.0.1"});
    names_.add("v4only.test", {"127.0.0.1"});
    names_.add("v6only.test", {"::1"});
  }
  void TearDown() override { qx_uf_uninitSocketDualStackFailoverStatus(&status_); }

  // Opens 127.0.0.1:P and [::1]:P, each listening or refusing, and a fresh
  // status with `retryWait`. Returns P as text ("" on failure).
  std::string prepare(bool ipv4Up, bool ipv6Up, uint32_t retryWait = kRetryWait, int backlog = 16) {
    v4_.reset();
    v6_.reset();
    qx_uf_uninitSocketDualStackFailoverStatus(&status_);
    const uint16_t port = qxuf_test::listenDualStack(&v4_, &v6_, ipv4Up, ipv6Up, backlog);
    if (port == 0 || qx_uf_initSocketDualStackFailoverStatus(&status_, retryWait) != 1) return "";
    return std::to_string(port);
  }

  qxuf_test::FakeNameService names_;
  std::unique_ptr<LoopbackListener> v4_;
  std::unique_ptr<LoopbackListener> v6_;
  QX_UF_DUAL_STACK_FAILOVER_STATUS* status_ = nullptr;
};

}  // namespace dual_stack_test

#endif
