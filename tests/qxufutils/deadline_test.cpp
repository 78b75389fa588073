// Deadlines on the monotonic clock: none, passed, earlier of two, and the
// wait that remains (checked against the platform clock itself).
#include <gtest/gtest.h>

#include <climits>

#include "platform/plat_clock.h"
#include "qxufutils/qxuf_deadline.h"

namespace {

TEST(Deadline, NoneMeansNoLimit) {
  EXPECT_EQ(qxuf_deadlineIn(-1), QXUF_NO_DEADLINE);
  EXPECT_EQ(qxuf_deadlineIn(INT32_MIN), QXUF_NO_DEADLINE);
  EXPECT_EQ(qxuf_deadlineWaitMs(QXUF_NO_DEADLINE), -1);
}

TEST(Deadline, TimeOutOfZeroHasPassedAtOnce) {
  const int64_t now = qxuf_deadlineIn(0);
  EXPECT_NE(now, QXUF_NO_DEADLINE);
  EXPECT_EQ(qxuf_deadlineWaitMs(now), 0);
  EXPECT_EQ(qxuf_deadlineWaitMs(plat_monotonicMs() - 1), 0);
}

TEST(Deadline, WaitIsWhatRemains) {
  const int64_t before = plat_monotonicMs();
  const int64_t deadline = qxuf_deadlineIn(5);
  EXPECT_GE(deadline, before + 5000);
  EXPECT_LE(deadline, plat_monotonicMs() + 5000);
  const int32_t wait = qxuf_deadlineWaitMs(deadline);
  EXPECT_GT(wait, 0);
  EXPECT_LE(wait, 5000);
  // Far deadlines are cut to what one wait can take.
  EXPECT_EQ(qxuf_deadlineWaitMs(plat_monotonicMs() + int64_t(INT32_MAX) * 4), INT32_MAX);
  EXPECT_EQ(qxuf_deadlineWaitMs(qxuf_deadlineIn(INT32_MAX)), INT32_MAX);
}

TEST(Deadline, EarlierOfTwo) {
  struct Case {
    int64_t a;
    int64_t b;
    int64_t earlier;
  };
  const Case cases[] = {
      {QXUF_NO_DEADLINE, QXUF_NO_DEADLINE, QXUF_NO_DEADLINE},
      {QXUF_NO_DEADLINE, 7, 7},
      {7, QXUF_NO_DEADLINE, 7},
      {7, 9, 7},
      {9, 7, 7},
  };
  for (const Case& test : cases) EXPECT_EQ(qxuf_earlierDeadline(test.a, test.b), test.earlier);
}

}  // namespace
