// The platform layer's retry of system calls that a signal interrupts: the
// helpers on scripted calls (the real reads a signal cuts are in
// retry_threads_test.cpp).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/plat_retry.h"

namespace {

// One result of a scripted call: what it returns and the errno it leaves.
struct Step {
  int64_t result;
  int error;
};

struct ScriptCase {
  const char* name;
  std::vector<Step> steps;
  int64_t result;  // of plat_retryOnSignal; plat_retriedCount gives the same
  int error;       // errno after a failure (0 after a success)
  size_t calls;
};

const ScriptCase kScripts[] = {
    {"success at once", {{7, 0}}, 7, 0, 1},
    {"zero is a success", {{0, 0}}, 0, 0, 1},
    {"interrupted twice, then a count", {{-1, EINTR}, {-1, EINTR}, {5, 0}}, 5, 0, 3},
    {"another failure ends it", {{-1, EAGAIN}, {9, 0}}, -1, EAGAIN, 1},
    {"interrupted, then another failure", {{-1, EINTR}, {-1, EPIPE}, {9, 0}}, -1, EPIPE, 2},
};

// A call that plays `steps` one per call.
struct ScriptedCall {
  const std::vector<Step>* steps;
  size_t* calls;
  int64_t operator()() const {
    const Step& step = (*steps)[(*calls)++];
    errno = step.error;
    return step.result;
  }
};

TEST(PlatRetry, RetriesOnlyWhileASignalInterrupts) {
  for (const ScriptCase& c : kScripts) {
    size_t calls = 0;
    errno = 0;
    const int64_t result = plat_retryOnSignal(ScriptedCall{&c.steps, &calls});
    const int error = errno;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

TEST(PlatRetry, CountCarriesTheErrorOut) {
  for (const ScriptCase& c : kScripts) {
    size_t calls = 0;
    int32_t error = -5;
    EXPECT_EQ(plat_retriedCount(ScriptedCall{&c.steps, &calls}, &error), c.result) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

}  // namespace
