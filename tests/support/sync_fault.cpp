/*
 * Keeps the fault's settings in process-wide atomics, because the hook is a plain function without
 * an object: the constructor fills them and installs the hook, which counts matching calls, and
 * the destructor removes it.
 */
#include "support/sync_fault.h"

#include <atomic>
#include <cerrno>

namespace {

std::atomic<uint32_t> g_call{0};
std::atomic<uint32_t> g_nth{0};
std::atomic<const void*> g_object{nullptr};
std::atomic<uint32_t> g_seen{0};

int failNth(PLAT_SYNC_CALL call, const void* object) {
  if (call != g_call.load()) return 0;
  const void* wanted = g_object.load();
  if (wanted != nullptr && wanted != object) return 0;
  // fetch_add gives the old count, so with n = 1 the first match computes 0 + 1 and fails; 0 lets
  // a call run.
  return g_seen.fetch_add(1) + 1 == g_nth.load() ? EINVAL : 0;
}

}  // namespace

SyncFault::SyncFault(PLAT_SYNC_CALL call, uint32_t nth, const void* object) {
  g_call = call;
  g_nth = nth;
  g_object = object;
  g_seen = 0;
  // Installed last, when the settings and the zeroed count are in place.
  plat_syncSetCallHook(failNth);
}

SyncFault::~SyncFault() { plat_syncSetCallHook(nullptr); }

uint32_t SyncFault::seen() const { return g_seen.load(); }

bool SyncFault::fired() const { return g_seen.load() >= g_nth.load(); }
