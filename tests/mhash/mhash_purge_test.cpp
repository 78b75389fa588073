// Purging a full hash cache: expired records first, then the lowest hit
// counts by the histogram threshold, then a reset when that still fails.
#include "mhash/mhash_fixture.h"

namespace mhash_test {
namespace {

// 200 records of 4 data bytes with factor 2: 400 slots, purge count 18.
constexpr int32_t kMemSize = 4 + 200 * (4 + 17 + 8);

class Purge : public MHashTest {
 protected:
  void SetUp() override {
    MHashTest::SetUp();
    makeTable(kMemSize, 4, 2);
    ASSERT_EQ(engine.i32nHashData, 200);
    ASSERT_EQ(qx_mhash_purgeCountWhenFull(&engine), 18);
    keys = keysWithDistinctSlots(201, "k");
    spare = keys.back();
    keys.pop_back();
  }

  // Fills every record; the keys at `shortLived` get a 10-second TTL, the others an hour.
  void fill(const std::vector<size_t>& shortLived = {}) {
    for (size_t n = 0; n < keys.size(); ++n) {
      bool isShort = std::find(shortLived.begin(), shortLived.end(), n) != shortLived.end();
      ASSERT_EQ(put(keys[n], static_cast<uint32_t>(n), isShort ? 10 : 3600), 0) << n;
    }
    ASSERT_EQ(readU32(block.data()), 0xFFFFFFFFu);  // free list exhausted
  }

  void hit(size_t key, int times) {
    for (int n = 0; n < times; ++n) ASSERT_EQ(get(keys[key]), 0);
  }

  // Indexes of the keys that are no longer found.
  std::vector<size_t> missing() const {
    std::vector<size_t> gone;
    for (size_t n = 0; n < keys.size(); ++n)
      if (get(keys[n]) != 0) gone.push_back(n);
    return gone;
  }

  // Keys ordered by slot, as the purge scans them.
  std::vector<size_t> bySlot(std::vector<size_t> subset) const {
    std::sort(subset.begin(), subset.end(),
              [&](size_t a, size_t b) { return slotOf(keys[a]) < slotOf(keys[b]); });
    return subset;
  }

  std::vector<std::string> keys;
  std::string spare;
};

TEST_F(Purge, ExpiredRecordsGoFirstAndAllOfThem) {
  std::vector<size_t> expiring;
  for (size_t n = 0; n < 25; ++n) expiring.push_back(n * 7);
  fill(expiring);
  for (size_t n = 0; n < keys.size(); ++n) hit(n, 1);
  g_now += 11;
  ASSERT_EQ(put(spare, 999, 60), 0);
  EXPECT_TRUE(logged(QXUF_LOG_INFO, "Try to purge(18) record from cache data table"));
  EXPECT_TRUE(logged(QXUF_LOG_INFO, "Purge (25) expired record and (0) low hit count record"));
  EXPECT_EQ(missing(), expiring);
  EXPECT_EQ(get(spare), 0);
}

TEST_F(Purge, LowHitCountsFillTheRestByThresholdInSlotOrder) {
  std::vector<size_t> expiring{3, 50, 120, 160, 199};
  fill(expiring);
  // 10 records with no hit, 10 with one hit, the rest with five: after the 5
  // expired records 13 more are needed, and more than 13 records have at most
  // one hit (20) while only 10 have none, so the threshold is 1.
  std::vector<size_t> low;
  for (size_t n = 0; n < keys.size(); ++n) {
    if (std::find(expiring.begin(), expiring.end(), n) != expiring.end()) continue;
    if (low.size() < 20 && n % 3 == 0) {
      low.push_back(n);
      hit(n, low.size() <= 10 ? 0 : 1);
    } else {
      hit(n, 5);
    }
  }
  ASSERT_EQ(low.size(), 20u);
  g_now += 11;
  ASSERT_EQ(put(spare, 999, 60), 0);
  EXPECT_TRUE(logged(QXUF_LOG_INFO, "Purge (5) expired record and (13) low hit count record"));
  std::vector<size_t> expected = expiring;
  std::vector<size_t> ordered = bySlot(low);
  expected.insert(expected.end(), ordered.begin(), ordered.begin() + 13);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(missing(), expected);
}

TEST_F(Purge, ThresholdIsTheSmallestCountBeyondTheWantedNumber) {
  fill();
  // Hit counts: key n gets n % 4 hits. 50 records each have 0, 1, 2, 3 hits.
  for (size_t n = 0; n < keys.size(); ++n) hit(n, static_cast<int>(n % 4));
  // Wanting 60: 50 have count 0 (not more than 60), 100 have at most 1, so
  // h = 1 and the first 60 records by slot among counts 0 and 1 go.
  EXPECT_EQ(_deleteLowHit(&engine, 60), 60);
  std::vector<size_t> lowCounts;
  for (size_t n = 0; n < keys.size(); ++n)
    if (n % 4 <= 1) lowCounts.push_back(n);
  std::vector<size_t> expected = bySlot(lowCounts);
  expected.resize(60);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(missing(), expected);
}

// The threshold is the smallest count with MORE than n records at or below
// it: when exactly n records have no hit, the threshold is still 1, and the
// first n records by slot with at most one hit go, not the n without hits.
TEST_F(Purge, ExactlyTheWantedNumberAtACountDoesNotMakeItTheThreshold) {
  fill();
  std::vector<size_t> all(keys.size());
  for (size_t n = 0; n < all.size(); ++n) all[n] = n;
  std::vector<size_t> ordered = bySlot(all);
  // By slot: one hit, no hit, one hit, ... for the first 20, five hits after.
  for (size_t rank = 0; rank < ordered.size(); ++rank) hit(ordered[rank], rank >= 20 ? 5 : rank % 2 == 0 ? 1 : 0);
  EXPECT_EQ(_deleteLowHit(&engine, 10), 10);
  std::vector<size_t> expected(ordered.begin(), ordered.begin() + 10);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(missing(), expected);
}

TEST_F(Purge, NoQualifyingCountMeansThreshold255) {
  fill();
  for (size_t n = 0; n < keys.size(); ++n) hit(n, 300);
  EXPECT_EQ(_deleteLowHit(&engine, 1000), 200);
  EXPECT_EQ(missing().size(), 200u);
  EXPECT_EQ(_deleteLowHit(&engine, 5), 0);
}

TEST_F(Purge, PurgeByCountReportsShortfallWithoutReset) {
  fill({0, 1});
  g_now += 11;
  EXPECT_EQ(_purgeByCount(&engine, 2), 0);
  EXPECT_EQ(missing(), (std::vector<size_t>{0, 1}));
  // Every record has 0 hits, so low-hit deletion supplies the rest.
  EXPECT_EQ(_purgeByCount(&engine, 10), 0);
  EXPECT_EQ(missing().size(), 12u);
  // With the index emptied behind its back nothing can be found to delete.
  for (int32_t slot = 0; slot < engine.i32HashIndexSize; ++slot) engine.pIndex[slot] = QX_MHASH_NONE;
  EXPECT_EQ(_purgeByCount(&engine, 5), -1);
  EXPECT_TRUE(logged(QXUF_LOG_WARN, "Fail to purge given count 5"));
  EXPECT_NE(readU32(block.data()), 0u);  // free list not rebuilt
}

TEST_F(Purge, FailedPurgeOnInsertResetsTheTable) {
  fill();
  // Records that the index no longer reaches cannot be purged: the insert
  // repairs the table by emptying it and then stores the new key.
  for (int32_t slot = 0; slot < engine.i32HashIndexSize; ++slot) engine.pIndex[slot] = QX_MHASH_NONE;
  ASSERT_EQ(put(spare, 5, 60), 0);
  EXPECT_TRUE(logged(QXUF_LOG_WARN, "Fail to purge given count 18"));
  EXPECT_TRUE(logged(QXUF_LOG_INFO, "Cache table error detected: Try to fix the cache table back to correct state"));
  EXPECT_TRUE(logged(QXUF_LOG_INFO, "Cache table fixing completed"));
  EXPECT_EQ(get(spare), 0);
  EXPECT_EQ(readU32(block.data()), 1u);  // record 0 taken from the rebuilt free list
}

TEST_F(Purge, SmallTableFreesOnlyExpiredRecords) {
  makeTable(4 + 50 * 29, 4, 2);
  ASSERT_EQ(engine.i32nHashData, 50);
  ASSERT_EQ(qx_mhash_purgeCountWhenFull(&engine), 0);
  keys = keysWithDistinctSlots(52, "s");
  std::string extra = keys.back();
  keys.pop_back();
  spare = keys.back();
  keys.pop_back();
  fill({7});
  EXPECT_EQ(put(spare, 1, 60), -2);  // nothing expired, nothing to free
  EXPECT_TRUE(logged(QXUF_LOG_INFO, "Purge (0) expired record and (0) low hit count record"));
  g_now += 11;
  EXPECT_EQ(put(spare, 1, 60), 0);   // takes the expired record's place
  EXPECT_EQ(get(keys[7]), -2);
  EXPECT_EQ(put(extra, 2, 60), -2);
}

TEST_F(Purge, DeleteByIndexFreesTheRecordAndIgnoresEmptyOrInvalidSlots) {
  uint32_t index = 0;
  ASSERT_EQ(put(keys[0], 1, 60, 0, "", &index), 0);
  ASSERT_EQ(put(keys[1], 2, 60), 0);
  uint32_t head = readU32(block.data());
  _deleteByIndex(&engine, slotOf(keys[0]));
  EXPECT_EQ(get(keys[0]), -2);
  EXPECT_EQ(readU32(block.data()), index);
  EXPECT_EQ(readU32(recordBytes(index)), head);
  _deleteByIndex(&engine, slotOf(keys[0]));  // now empty: nothing changes
  EXPECT_EQ(readU32(block.data()), index);
  engine.pIndex[slotOf(keys[1])] = 777;
  _deleteByIndex(&engine, slotOf(keys[1]));
  EXPECT_EQ(engine.pIndex[slotOf(keys[1])], 777u);
  char text[96];
  snprintf(text, sizeof text, "Data index 777 of hash index list %u is invalid (0~199)", slotOf(keys[1]));
  EXPECT_TRUE(logged(QXUF_LOG_WARN, text));
}

}  // namespace
}  // namespace mhash_test
