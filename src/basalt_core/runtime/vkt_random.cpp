// The core runtime's random bytes: the kernel source with a logged fallback.
#include "basalt_core/runtime/vkt_random.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "basalt_core/runtime/vkt_status.h"
#include "basalt_core/runtime/vkt_time.h"
#include "platform/plat_random.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Process-wide linear congruential generator, seeded once; values below 32768.
std::once_flag g_fallbackSeeded;
std::atomic<uint32_t> g_fallbackState{0};

// Advances the shared state one step and returns 15 bits of it. From state 0 the next state is
// 2531011, and 2531011 >> 16 gives 38.
uint32_t fallbackNext() {
  std::call_once(g_fallbackSeeded, [] {
    VKT_Time now{};
    VKT_Time_now(&now);
    g_fallbackState.store(now.seconds, std::memory_order_relaxed);
  });
  uint32_t state = g_fallbackState.load(std::memory_order_relaxed);
  uint32_t next;
  // A failed exchange reloads `state`, so `next` is recomputed and two threads cannot both take
  // the same step.
  do {
    next = state * 214013u + 2531011u;
  } while (!g_fallbackState.compare_exchange_weak(state, next, std::memory_order_relaxed));
  return (next >> 16) & 0x7FFF;
}

void logFallbackOnce(VKT_Random* random, const char* why) {
  // The atomic exchange lets just one of several racing threads see 0 and log.
  if (random->fallbackLogged.exchange(1) == 0)
    QXUF_LOG(QXUF_LOG_ERROR, "%s; using the pseudo-random fallback", why);
}

}  // namespace

int32_t VKT_Random_init(VKT_Random* random) {
  if (random == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  random->provider = 0;
  random->fallbackLogged.store(0);
  uint8_t probe[4];
  // The probe bytes are discarded; only whether the draw succeeded matters.
  random->hasProvider = plat_randomBytes(probe, sizeof probe) ? 1 : 0;
  if (!random->hasProvider) {
    logFallbackOnce(random, "kernel random source unavailable");
    fallbackNext();  // seeds the generator now, as a missing provider would
  }
  // Set even without a provider, since VKT_Random_get can then serve from the fallback.
  random->ready = 1;
  return VKT_STATUS_OK;
}

int32_t VKT_Random_cleanup(VKT_Random* random) {
  if (random == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  random->ready = 0;
  random->hasProvider = 0;
  return VKT_STATUS_OK;
}

int32_t VKT_Random_create(VKT_Pool* /*pool*/, VKT_Random** out) {
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  *out = nullptr;
  auto* random = static_cast<VKT_Random*>(VKT_Pool_alloc(nullptr, sizeof(VKT_Random)));
  if (random == nullptr) return VKT_STATUS_NO_MEMORY;
  // The block is raw memory, so the atomic member has to be constructed before init stores to it.
  new (random) VKT_Random{};
  // Init fails only for NULL, which is ruled out above, so its status needs no check.
  VKT_Random_init(random);
  *out = random;
  return VKT_STATUS_OK;
}

int32_t VKT_Random_get(VKT_Random* random, uint8_t* out) {
  if (random == nullptr || out == nullptr || !random->ready ||
      reinterpret_cast<uintptr_t>(out) > UINTPTR_MAX - 4) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  // Draw into a local buffer so that a failed draw leaves nothing half-written.
  uint8_t bytes[4];
  // A failed draw leaves `hasProvider` at 1, so the next call tries the kernel again.
  if (random->hasProvider && plat_randomBytes(bytes, sizeof bytes)) {
    for (int i = 0; i < 4; ++i) out[i] = bytes[i];
    return VKT_STATUS_OK;
  }
  // Without a provider, init has already logged the fallback.
  if (random->hasProvider) logFallbackOnce(random, "kernel random source failed");
  uint32_t value = fallbackNext();
  // The value has 15 bits, so two bytes hold it, low byte first: 0x1234 is written as 34 12 00 00.
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = 0;
  out[3] = 0;
  return VKT_STATUS_OK;
}

int32_t VKT_Random_destroy(VKT_Random** random) {
  if (random == nullptr || *random == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  // The destructor is called by hand to match the placement new in create, and must run before the
  // memory is freed.
  VKT_Random_cleanup(*random);
  (*random)->~VKT_Random();
  std::free(*random);
  *random = nullptr;
  return VKT_STATUS_OK;
}
