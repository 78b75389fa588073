// Deadlines on the monotonic clock.
#include "qxufutils/qxuf_deadline.h"

#include <climits>

#include "platform/plat_clock.h"

// Turns a time-out in seconds into an absolute end on the monotonic clock, picks the nearer of two
// ends, and converts an end back into a millisecond wait.
int64_t qxuf_deadlineIn(int32_t seconds) {
  if (seconds < 0) return QXUF_NO_DEADLINE;
  const int64_t at = plat_monotonicMs() + int64_t(seconds) * 1000;
  // A sum of 0 would read as no deadline, so it becomes 1.
  return at > QXUF_NO_DEADLINE ? at : QXUF_NO_DEADLINE + 1;
}

int64_t qxuf_earlierDeadline(int64_t a, int64_t b) {
  if (a == QXUF_NO_DEADLINE) return b;
  if (b == QXUF_NO_DEADLINE) return a;
  return a < b ? a : b;
}

int32_t qxuf_deadlineWaitMs(int64_t deadline) {
  if (deadline == QXUF_NO_DEADLINE) return -1;
  const int64_t left = deadline - plat_monotonicMs();
  if (left <= 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
}
