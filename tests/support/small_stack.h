// small_stack.h - runs test work on a thread with a small stack, as a host's
// worker thread may have, inside a forked child: a stack overflow then ends
// the child, and the test sees the signal instead of losing the suite.
#ifndef QXUF_TESTS_SUPPORT_SMALL_STACK_H
#define QXUF_TESTS_SUPPORT_SMALL_STACK_H

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>

namespace qxuf_test {

// The stack of many hosts' worker threads.
constexpr size_t kSmallStackSize = 256 * 1024;

// What runOnSmallStack gives when the child could not run the work.
constexpr int kSmallStackNoThread = 99;

// Runs `work` in a forked child on a thread of `stackSize` bytes of stack.
// Returns what `work` returned (0 to 98), kSmallStackNoThread when the child
// or its thread could not be made, or minus the signal that ended the child.
inline int runOnSmallStack(const std::function<int()>& work, size_t stackSize = kSmallStackSize) {
  pid_t child = fork();
  if (child < 0) return kSmallStackNoThread;
  if (child == 0) {
    struct Run {
      const std::function<int()>* work;
      int result;
    } run = {&work, kSmallStackNoThread};
    auto body = [](void* argument) -> void* {
      auto* r = static_cast<Run*>(argument);
      r->result = (*r->work)();
      return nullptr;
    };
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, stackSize) != 0 ||
        pthread_create(&thread, &attributes, body, &run) != 0 || pthread_join(thread, nullptr) != 0) {
      _exit(kSmallStackNoThread);
    }
    _exit(run.result);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : kSmallStackNoThread;
}

}  // namespace qxuf_test

#endif
