// Random bytes from getrandom(2) on Linux.
#include "platform/plat_random.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <sys/random.h>

#include "platform/plat_retry.h"

namespace {
std::atomic<PLAT_RANDOM_HOOK> g_randomHook{nullptr};
}

bool plat_randomBytes(void* buffer, size_t length) {
  if (buffer == nullptr) return length == 0;
  PLAT_RANDOM_HOOK hook = g_randomHook.load(std::memory_order_acquire);
  if (hook != nullptr) return hook(buffer, length);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t filled = 0;
  // Blocks only until the kernel's pool is first initialised; large requests
  // may come back short, and signals may interrupt.
  while (filled < length) {
    ssize_t count = plat_retryOnSignal([&] { return getrandom(out + filled, length - filled, 0); });
    if (count < 0) return false;
    filled += static_cast<size_t>(count);
  }
  return true;
}

void plat_setRandomHook(PLAT_RANDOM_HOOK hook) { g_randomHook.store(hook, std::memory_order_release); }
