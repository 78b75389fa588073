// Process ids, environment and debugger output on Linux.
#include "platform/plat_process.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<PLAT_DEBUG_OUTPUT_HOOK> g_debugHook{nullptr};
}

uint32_t plat_processId() { return static_cast<uint32_t>(getpid()); }

uint32_t plat_threadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

const char* plat_secureGetenv(const char* name) {
  if (name == nullptr) return nullptr;
  return secure_getenv(name);
}

bool plat_debuggerAttached() {
  // The kernel names the tracing process in /proc/self/status; 0 means none.
  FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return false;
  char line[256];
  bool attached = false;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      attached = std::strtol(line + 10, nullptr, 10) != 0;
      break;
    }
  }
  std::fclose(status);
  return attached;
}

void plat_debugOutput(const char* text) {
  if (text == nullptr) return;
  PLAT_DEBUG_OUTPUT_HOOK hook = g_debugHook.load(std::memory_order_acquire);
  if (hook != nullptr) {
    hook(text);
    return;
  }
  if (!plat_debuggerAttached()) return;
  // One write with the line feed, so lines of different threads do not interleave.
  char line[8192];
  size_t length = std::strlen(text);
  if (length > sizeof line - 2) length = sizeof line - 2;
  std::memcpy(line, text, length);
  if (length == 0 || line[length - 1] != '\n') line[length++] = '\n';
  ssize_t ignored = write(STDERR_FILENO, line, length);
  (void)ignored;
}

void plat_setDebugOutputHook(PLAT_DEBUG_OUTPUT_HOOK hook) {
  g_debugHook.store(hook, std::memory_order_release);
}
