// qxuf_deadline.h - the deadline of a call on the monotonic clock: one end
// for every wait of the call, so that a peer that answers a little at a
// time cannot stretch the call past its time-out. A deadline is a value of
// plat_monotonicMs(); QXUF_NO_DEADLINE stands for none.
//
// Thread safety: all functions may be called from any thread.
#ifndef QXUF_QXUFUTILS_QXUF_DEADLINE_H
#define QXUF_QXUFUTILS_QXUF_DEADLINE_H

#include <cstdint>

constexpr int64_t QXUF_NO_DEADLINE = 0;

// Returns the deadline `seconds` from now; none for negative `seconds` (no
// limit). Never QXUF_NO_DEADLINE for `seconds` of 0 or more.
int64_t qxuf_deadlineIn(int32_t seconds);

// Returns the earlier of two deadlines (none is later than any other).
int64_t qxuf_earlierDeadline(int64_t a, int64_t b);

// Returns the milliseconds a wait may take before `deadline`: -1 (no limit)
// for none, 0 once it has passed, at most INT32_MAX.
int32_t qxuf_deadlineWaitMs(int64_t deadline);

#endif
