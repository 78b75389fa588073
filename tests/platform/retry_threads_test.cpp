// The platform layer's retry of system calls that a signal interrupts, on
// real reads: a reader thread blocked in the call, cut by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/plat_fs.h"
#include "platform/plat_socket.h"
#include "support/blocked_thread.h"
#include "support/net_peers.h"

namespace {

std::atomic<int> g_signals{0};
void countSignal(int) { g_signals.fetch_add(1); }

// Whether the thread `tid` sits in the system call `number`.
bool inSystemCall(pid_t tid, long number) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long current = -1;
  return in >> current && current == number;
}

// A blocking read of one byte from `fd` through the platform layer.
struct BlockingRead {
  const char* name;
  long systemCall;  // the call the reader waits in
  std::function<int64_t(int fd, char* byte)> read;
};

// Reads one byte on a thread, interrupts the read with a signal whose handler
// does not ask for a restart, and only then sends the byte: the read must
// come back with it.
void readAcrossASignal(const BlockingRead& reader, int readEnd, int writeEnd) {
  struct sigaction handler {};
  handler.sa_handler = countSignal;  // no SA_RESTART: the call fails with EINTR
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &saved), 0);
  g_signals = 0;
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  int64_t result = -2;
  char byte = 0;
  std::thread thread([&] {
    tid = qxuf_test::currentThreadId();
    result = reader.read(readEnd, &byte);
    done = true;
  });
  // The byte goes out in any case, so that the reader ends however a check fails.
  struct Release {
    std::thread* thread;
    int fd;
    void now() {
      if (!thread->joinable()) return;
      EXPECT_EQ(write(fd, "k", 1), 1);
      thread->join();
    }
    ~Release() { now(); }
  } release{&thread, writeEnd};
  ASSERT_TRUE(qxuf_test::waitUntil([&] { return tid != 0 && inSystemCall(tid, reader.systemCall); }))
      << reader.name;
  pthread_kill(thread.native_handle(), SIGUSR1);
  ASSERT_TRUE(qxuf_test::waitUntil([&] { return g_signals == 1; })) << reader.name;
  // Back in the read after the handler, or (when not retried) finished.
  EXPECT_TRUE(qxuf_test::waitUntil([&] { return done || inSystemCall(tid, reader.systemCall); })) << reader.name;
  EXPECT_FALSE(done) << reader.name << ": the signal ended the read";
  release.now();
  EXPECT_EQ(result, 1) << reader.name;
  EXPECT_EQ(byte, 'k') << reader.name;
  sigaction(SIGUSR1, &saved, nullptr);
}

TEST(PlatRetryThreads, ReadsResumeAfterASignal) {
  const BlockingRead readers[] = {
      {"plat_fsRead on a pipe", SYS_read, [](int fd, char* byte) { return plat_fsRead(fd, byte, 1); }},
      {"plat_socketRecv on a socket pair", SYS_recvfrom,
       [](int fd, char* byte) {
         int32_t error = 0;
         return plat_socketRecv(fd, byte, 1, false, &error);
       }},
  };
  for (const BlockingRead& reader : readers) {
    int ends[2];
    if (reader.systemCall == SYS_read) {
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    } else {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    }
    readAcrossASignal(reader, ends[0], ends[1]);
    close(ends[0]);
    close(ends[1]);
  }
}

}  // namespace
