// vkt_random.h - the core runtime's source of random bytes, VKT_Random.
//
// Bytes come from the kernel (getrandom). When the kernel source is missing at
// creation, or a draw fails, the source falls back to a process-wide
// pseudo-random generator seeded once with the time in seconds; the fallback
// is logged once per source at level 1. Fallback values are not fit for keys.
//
// Thread safety: VKT_Random_get may be called from any thread on one source;
// create, init, cleanup and destroy must not race with other use of the source.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_RANDOM_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_RANDOM_H

#include <atomic>
#include <cstdint>

#include "basalt_core/runtime/vkt_pool.h"

struct VKT_Random {
  VKT_Pool* pool;        // always NULL for created sources (heap)
  uint8_t ready;         // 1 while usable
  uint8_t hasProvider;   // 1 when the kernel source answered at set-up
  uint32_t provider;     // getrandom flags used for draws (0: block until seeded)
  std::atomic<uint8_t> fallbackLogged;  // 1 once the fallback has been logged
};

// Allocates a source from the heap whatever `pool` is, sets it up and sets
// `*out`. Returns 0, -1 for a NULL `out`, -2 without memory.
int32_t VKT_Random_create(VKT_Pool* pool, VKT_Random** out);

// Writes exactly 4 random bytes to `out`. Returns 0, -1 when `random` or `out`
// is NULL, the source is not ready, or `out` + 4 would wrap the address space.
int32_t VKT_Random_get(VKT_Random* random, uint8_t* out);

// Clears `ready`, frees the source and clears `*random`. Returns 0, -1 for a
// NULL pointer or object.
int32_t VKT_Random_destroy(VKT_Random** random);

// Sets up a source that the caller provides. Returns 0, -1 for NULL.
int32_t VKT_Random_init(VKT_Random* random);

// Releases a source that the caller provides (clears `ready`). Returns 0, -1 for NULL.
int32_t VKT_Random_cleanup(VKT_Random* random);

#endif
