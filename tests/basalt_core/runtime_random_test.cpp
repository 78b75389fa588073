// Random bytes (the kernel source, and the logged fallback when it fails)
// and the clock.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <set>

#include "basalt_core/runtime/vkt_random.h"
#include "basalt_core/runtime/vkt_status.h"
#include "basalt_core/runtime/vkt_time.h"
#include "basalt_core/runtime_test_support.h"
#include "platform/plat_random.h"

namespace {

// A failing kernel source that scribbles on the buffer first, as a provider
// that fails half-way might.
bool failingSource(void* buffer, size_t length) {
  std::memset(buffer, 0xAA, length);
  return false;
}

class RuntimeRandom : public ::testing::Test {
 protected:
  void TearDown() override {
    plat_setRandomHook(nullptr);
    if (random_ != nullptr) {
      EXPECT_EQ(VKT_Random_destroy(&random_), 0);
    }
  }
  int fallbackLogLines(const qxuf_test::LogCapture& capture) {
    int count = 0;
    for (const qxuf_test::LogLine& line : capture.lines())
      if (line.level == 1 && line.text.find("pseudo-random fallback") != std::string::npos) ++count;
    return count;
  }
  VKT_Random* random_ = nullptr;
};

TEST_F(RuntimeRandom, WritesExactlyFourKernelBytes) {
  ASSERT_EQ(VKT_Random_create(nullptr, &random_), 0);
  EXPECT_EQ(random_->ready, 1);
  EXPECT_EQ(random_->hasProvider, 1);
  uint8_t buffer[12];
  std::set<uint32_t> values;
  bool upperBytesSeen = false;
  for (int i = 0; i < 200; ++i) {
    std::memset(buffer, 0x5C, sizeof buffer);
    ASSERT_EQ(VKT_Random_get(random_, buffer + 4), 0);
    for (int k : {0, 1, 2, 3, 8, 9, 10, 11}) ASSERT_EQ(buffer[k], 0x5C) << "byte " << k << " touched";
    uint32_t value;
    std::memcpy(&value, buffer + 4, 4);
    values.insert(value);
    upperBytesSeen |= (value >> 16) != 0;
  }
  EXPECT_GT(values.size(), 190u);
  EXPECT_TRUE(upperBytesSeen) << "kernel bytes fill all four bytes, the fallback only two";
}

TEST_F(RuntimeRandom, RefusesBadArguments) {
  ASSERT_EQ(VKT_Random_create(nullptr, &random_), 0);
  uint8_t out[4];
  EXPECT_EQ(VKT_Random_get(nullptr, out), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_Random_get(random_, nullptr), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_Random_get(random_, reinterpret_cast<uint8_t*>(UINTPTR_MAX - 2)), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_Random_create(nullptr, nullptr), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_Random_destroy(nullptr), VKT_STATUS_FAILED);

  VKT_Random local{};
  EXPECT_EQ(VKT_Random_get(&local, out), VKT_STATUS_FAILED) << "not ready";
  EXPECT_EQ(VKT_Random_init(&local), 0);
  EXPECT_EQ(VKT_Random_get(&local, out), 0);
  EXPECT_EQ(VKT_Random_cleanup(&local), 0);
  EXPECT_EQ(VKT_Random_get(&local, out), VKT_STATUS_FAILED);
}

// A failed draw falls back instead of handing out what the source left in
// the buffer, and says so once at level 1.
TEST_F(RuntimeRandom, FailedDrawFallsBackAndLogsOnce) {
  qxuf_test::LogCapture capture;
  ASSERT_EQ(VKT_Random_create(nullptr, &random_), 0);
  ASSERT_EQ(random_->hasProvider, 1);
  plat_setRandomHook(failingSource);
  for (int i = 0; i < 5; ++i) {
    uint8_t out[4] = {0x11, 0x11, 0x11, 0x11};
    ASSERT_EQ(VKT_Random_get(random_, out), 0);
    EXPECT_NE(out[0] == 0xAA && out[1] == 0xAA, true) << "the failed source's bytes came through";
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_LT(out[1], 0x80) << "fallback values lie below 32768";
  }
  EXPECT_EQ(fallbackLogLines(capture), 1);
  plat_setRandomHook(nullptr);
  uint8_t out[4];
  EXPECT_EQ(VKT_Random_get(random_, out), 0) << "the kernel source is used again";
}

TEST_F(RuntimeRandom, MissingSourceAtCreationUsesTheFallback) {
  qxuf_test::LogCapture capture;
  plat_setRandomHook(failingSource);
  ASSERT_EQ(VKT_Random_create(nullptr, &random_), 0);
  EXPECT_EQ(random_->ready, 1);
  EXPECT_EQ(random_->hasProvider, 0);
  plat_setRandomHook(nullptr);
  std::set<uint32_t> values;
  for (int i = 0; i < 50; ++i) {
    uint8_t out[4];
    ASSERT_EQ(VKT_Random_get(random_, out), 0);
    EXPECT_EQ(out[2] | out[3], 0);
    values.insert(out[0] | (out[1] << 8));
  }
  EXPECT_GT(values.size(), 40u);
  EXPECT_EQ(fallbackLogLines(capture), 1);
}

TEST(RuntimeTime, NowIsUtcSecondsWithMilliseconds) {
  // The bounds come from the same clock the runtime reads: time(2) reads a
  // coarser clock that can lag the fine one by a second.
  timespec before{}, after{};
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &before), 0);
  VKT_Time now{};
  ASSERT_EQ(VKT_Time_now(&now), 0);
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &after), 0);
  EXPECT_GE(static_cast<time_t>(now.seconds), before.tv_sec);
  EXPECT_LE(static_cast<time_t>(now.seconds), after.tv_sec);
  if (before.tv_sec == after.tv_sec) {
    // Same second on both sides: the milliseconds lie between theirs too.
    EXPECT_GE(now.microseconds / 1000, static_cast<uint32_t>(before.tv_nsec / 1000000));
    EXPECT_LE(now.microseconds / 1000, static_cast<uint32_t>(after.tv_nsec / 1000000));
  }
  EXPECT_LT(now.microseconds, 1000000u);
  EXPECT_EQ(now.microseconds % 1000, 0u);
  EXPECT_EQ(VKT_Time_now(nullptr), VKT_STATUS_FAILED);
}

}  // namespace
