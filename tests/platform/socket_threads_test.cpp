// The socket platform layer across threads: a wait survives a signal that
// another thread sends while it is blocked, and waits for the time left.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/plat_socket.h"
#include "support/net_peers.h"

namespace {

using Clock = std::chrono::steady_clock;

void ignoreSignal(int) {}

TEST(PlatSocketThreads, WaitResumesAfterASignalForTheTimeLeft) {
  struct sigaction handler {};
  handler.sa_handler = ignoreSignal;  // no SA_RESTART: poll returns EINTR
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &saved), 0);
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const pid_t waiter = qxuf_test::currentThreadId();
  const pthread_t self = pthread_self();
  bool blocked = false;
  std::thread interrupter([&] {
    blocked = qxuf_test::threadBlockedInPoll(waiter);
    pthread_kill(self, SIGUSR1);
  });
  uint32_t ready = 99;
  auto start = Clock::now();
  int32_t result = plat_socketWait(ends[0], PLAT_WAIT_READ, 1000, &ready);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  interrupter.join();
  ASSERT_TRUE(blocked);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ready, 0u);
  EXPECT_GE(elapsed, 980) << "the signal cut the wait short";
  EXPECT_LE(elapsed, 3000);
  sigaction(SIGUSR1, &saved, nullptr);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
