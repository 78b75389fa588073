// Monotonic clock from clock_gettime(2).
#include "platform/plat_clock.h"

#include <ctime>

int64_t plat_monotonicMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widens before multiplying; the division drops the partial millisecond: 1,999,999 ns adds 1.
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
