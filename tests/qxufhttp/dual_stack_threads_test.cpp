// Dual-stack failover on several threads: one failover status shared by the
// connections of eight threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dual_stack_fixture.h"
#include "qxufhttp/qxuf_socket.h"
#include "socket_test_util.h"

namespace {

using dual_stack_test::DualStack;
using dual_stack_test::kRetryWait;
using qxuf_test::calendarNow;
using qxuf_test::OwnedSocket;

TEST_F(DualStack, DualStackFailoverThreadsShareOneStatus) {
  const std::string portText = prepare(true, false, kRetryWait, 512);
  ASSERT_NE(portText, "");
  QX_UF_DUAL_STACK_FAILOVER_STATUS* status = status_;
  constexpr int kThreads = 8;
  constexpr int kConnects = 16;
  std::atomic<int> good{0};
  std::atomic<int> ready{0};
  const uint32_t start = calendarNow();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread connects with its own handle, so the failover status is the only library object
    // the threads share.
    threads.emplace_back([&] {
      OwnedSocket handle(5, 5, QX_UF_SOCKET_FAMILY_DUAL_IPV6);
      // The thread reports itself ready and spins until all eight have done so; without this gate
      // the first could finish its connects before the last one starts, and the writes to the
      // status would hardly overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kConnects; ++i) {
        if (qx_uf_establishConnectionEx(handle.get(), "both.test", portText.c_str(), status) == 1 &&
            std::string(handle->szPeerAddress) == "127.0.0.1") {
          good.fetch_add(1);
        }
        qx_uf_closeConnection(handle.get());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const uint32_t end = calendarNow();
  EXPECT_EQ(good.load(), kThreads * kConnects);
  // Every writer stored now + wait; none enabled the family (no failover connect failed).
  const uint32_t until = status->u32DisabledUntil.load();
  // start was read before the first thread ran and end after the last was joined, so whichever
  // thread stored last, its now + wait lies between these two bounds.
  EXPECT_GE(until, start + kRetryWait);
  EXPECT_LE(until, end + kRetryWait);
  EXPECT_EQ(status->u32RetryWait.load(), kRetryWait);
}

}  // namespace
