// Clock readings of the hash cache lookup: the clock is read only when the
// key's slot holds a record of that key, once, and that reading decides
// expiry and the remaining TTL.
#include "mhash/mhash_fixture.h"

namespace mhash_test {
namespace {

std::atomic<int> g_readings{0};
int64_t countingClock() {
  g_readings.fetch_add(1);
  return g_now.load();
}

class ClockReadings : public MHashTest {
 protected:
  void SetUp() override {
    MHashTest::SetUp();
    qx_mhash_setClock(countingClock);
    makeTable(102400, 28, 0);
  }
  // Clock readings that `step` makes.
  template <typename Step>
  int readingsOf(Step step) {
    const int before = g_readings.load();
    step();
    return g_readings.load() - before;
  }
};

TEST_F(ClockReadings, OnlyAProbeThatMeetsItsKeyReadsTheClock) {
  const std::vector<std::string> keys = keysWithDistinctSlots(2, "stored");
  ASSERT_EQ(put(keys[0], 1, 100), 0);
  // An empty slot, then another key's record in the slot (a collision).
  const std::vector<std::string> absent = keysWithDistinctSlots(1, "absent", {slotOf(keys[0])});
  std::string collider;
  for (int n = 0; collider.empty(); ++n)
    if (std::string key = "collide" + std::to_string(n); slotOf(key) == slotOf(keys[0])) collider = key;
  EXPECT_EQ(readingsOf([&] { EXPECT_EQ(get(absent[0]), -2); }), 0);
  EXPECT_EQ(readingsOf([&] { EXPECT_EQ(get(collider), -2); }), 0);

  uint32_t ttl = 0;
  g_now += 40;
  EXPECT_EQ(readingsOf([&] { EXPECT_EQ(get(keys[0], nullptr, "", &ttl), 0); }), 1);
  EXPECT_EQ(ttl, 60u);
  g_now += 60;  // the last second of the record
  EXPECT_EQ(readingsOf([&] { EXPECT_EQ(get(keys[0], nullptr, "", &ttl), 0); }), 1);
  EXPECT_EQ(ttl, 0u);
  g_now += 1;
  EXPECT_EQ(readingsOf([&] { EXPECT_EQ(get(keys[0]), -3); }), 1);
}

}  // namespace
}  // namespace mhash_test
