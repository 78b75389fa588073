// plat_clock.h - a monotonic clock for time budgets (never set back, not
// changed by wall-clock adjustments).
//
// Thread safety: may be called from any thread.
#ifndef QXUF_PLATFORM_PLAT_CLOCK_H
#define QXUF_PLATFORM_PLAT_CLOCK_H

#include <cstdint>

// Returns milliseconds of the system's monotonic clock (CLOCK_MONOTONIC).
int64_t plat_monotonicMs();

#endif
