// vkt_time.h - the core runtime's clock, VKT_Time.
//
// Thread safety: VKT_Time_now may be called from any thread.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_TIME_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_TIME_H

#include <cstdint>

struct VKT_Time {
  uint32_t seconds;       // since 1970-01-01 00:00:00 UTC
  uint32_t microseconds;  // the clock's milliseconds times 1000
};

// Fills `out` from the system clock (UTC). Returns 0, -1 for a NULL `out`.
int32_t VKT_Time_now(VKT_Time* out);

#endif
