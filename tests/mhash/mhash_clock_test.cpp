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

// Lookups that share one QX_MHASH_NOW read the clock once between them, at
// the first that meets its key's record, and judge expiry and TTL at that
// reading; a reading the caller made is used as it stands.
TEST_F(ClockReadings, LookupsSharingAReadingReadTheClockOnce) {
  const std::vector<std::string> keys = keysWithDistinctSlots(3, "shared");
  ASSERT_EQ(put(keys[0], 1, 100), 0);
  ASSERT_EQ(put(keys[1], 2, 50), 0);
  const std::vector<std::string> absent = keysWithDistinctSlots(1, "none", {slotOf(keys[0]), slotOf(keys[1])});
  auto lookupAt = [&](const std::string& key, QX_MHASH_NOW* now, uint32_t* ttl) {
    return QX_MHAH_lookupAt(&engine, key.data(), static_cast<int32_t>(key.size()), nullptr, 0, nullptr, ttl,
                            nullptr, 0, now);
  };
  g_now += 30;
  QX_MHASH_NOW now{};
  uint32_t ttl = 0;
  EXPECT_EQ(readingsOf([&] {
              EXPECT_EQ(lookupAt(absent[0], &now, &ttl), -2);
              EXPECT_FALSE(now.taken) << "an empty slot takes no reading";
              EXPECT_EQ(lookupAt(keys[0], &now, &ttl), 0);
              EXPECT_EQ(ttl, 70u);
              g_now += 25;  // the shared reading stands for the whole lookup
              EXPECT_EQ(lookupAt(keys[1], &now, &ttl), 0);
              EXPECT_EQ(ttl, 20u);
            }),
            1);
  EXPECT_TRUE(now.taken);
  EXPECT_EQ(now.seconds, 1700000030u);

  // A reading the caller already holds: no clock, expiry judged at it.
  QX_MHASH_NOW given{true, 1700000000u + 51};
  EXPECT_EQ(readingsOf([&] {
              EXPECT_EQ(lookupAt(keys[1], &given, &ttl), -3);
              EXPECT_EQ(lookupAt(keys[0], &given, &ttl), 0);
            }),
            0);
  EXPECT_EQ(ttl, 49u);
  // A null reading is one of the lookup's own, as QX_MHAH_lookup takes.
  EXPECT_EQ(readingsOf([&] { EXPECT_EQ(lookupAt(keys[0], nullptr, &ttl), 0); }), 1);
  EXPECT_EQ(ttl, 45u);
}

}  // namespace
}  // namespace mhash_test
