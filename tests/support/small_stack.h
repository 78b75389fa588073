// small_stack.h - runs test work on a thread with a small stack, as a host's
// worker thread may have, inside a forked child: a stack overflow then ends
// the child, and the test sees the signal instead of losing the suite.
//
// The thread runs on memory of the helper's own, below which a page without
// access catches an overflow. glibc puts a thread's control block and static
// TLS at the top of its stack, and the sanitizers' TLS is large (under
// ThreadSanitizer it takes most of a stack of 256 KiB), so the helper first
// measures what a thread's start takes off the top and adds that: the work
// gets the stack size asked for, whatever the build.
#ifndef QXUF_TESTS_SUPPORT_SMALL_STACK_H
#define QXUF_TESTS_SUPPORT_SMALL_STACK_H

#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace qxuf_test {

// The stack of many hosts' worker threads.
constexpr size_t kSmallStackSize = 256 * 1024;

// What runOnSmallStack gives when the child could not run the work.
constexpr int kSmallStackNoThread = 99;

namespace small_stack_detail {

struct Run {
  const std::function<int()>* work;  // null: measure only
  uintptr_t top;                     // one past the thread's stack
  size_t used;                       // bytes above the thread body's frame
  int result;
};

inline void* body(void* argument) {
  auto* run = static_cast<Run*>(argument);
  char here = 0;
  run->used = run->top - reinterpret_cast<uintptr_t>(&here);
  if (run->work != nullptr) run->result = (*run->work)();
  return nullptr;
}

// Runs `run` on a thread whose stack is `size` bytes of fresh memory above a
// page without access. Returns false when the thread could not be made.
inline bool runThread(Run* run, size_t size) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  size = (size + page - 1) / page * page;
  void* memory = mmap(nullptr, page + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return false;
  char* stack = static_cast<char*>(memory) + page;
  run->top = reinterpret_cast<uintptr_t>(stack + size);
  pthread_attr_t attributes;
  pthread_t thread;
  bool done = mprotect(memory, page, PROT_NONE) == 0 && pthread_attr_init(&attributes) == 0 &&
              pthread_attr_setstack(&attributes, stack, size) == 0 &&
              pthread_create(&thread, &attributes, body, run) == 0 && pthread_join(thread, nullptr) == 0;
  munmap(memory, page + size);
  return done;
}

}  // namespace small_stack_detail

// Runs `work` in a forked child on a thread with `stackSize` bytes of stack
// below the frame that calls it. Returns what `work` returned (0 to 98),
// kSmallStackNoThread when the child or its thread could not be made, or
// minus the signal that ended the child.
inline int runOnSmallStack(const std::function<int()>& work, size_t stackSize = kSmallStackSize) {
  pid_t child = fork();
  if (child < 0) return kSmallStackNoThread;
  if (child == 0) {
    small_stack_detail::Run probe = {nullptr, 0, 0, 0};
    if (!small_stack_detail::runThread(&probe, 4 * 1024 * 1024)) _exit(kSmallStackNoThread);
    small_stack_detail::Run run = {&work, 0, 0, kSmallStackNoThread};
    if (!small_stack_detail::runThread(&run, probe.used + stackSize)) _exit(kSmallStackNoThread);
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
