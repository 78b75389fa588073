// Insert and lookup of the hash cache: record bytes, collisions, force,
// expiry, salts and hit counts.
#include "mhash/mhash_fixture.h"

namespace mhash_test {
namespace {

// Every test starts with an empty table of 1204 records with 28 data bytes each, and with two
// different keys that fall into one slot.
class Records : public MHashTest {
 protected:
  void SetUp() override {
    MHashTest::SetUp();
    makeTable(102400, 28, 0);
    findCollidingPair();
  }

  // Finds two keys of one slot with the oracle digest.
  void findCollidingPair() {
    std::vector<std::pair<uint32_t, std::string>> seen;
    // The loop needs no bound: the slots are finite, so a repeated one must turn up once there are
    // more keys than slots.
    for (int n = 0;; ++n) {
      std::string key = "host" + std::to_string(n) + ".example:80/";
      uint32_t slot = slotOf(key);
      for (const auto& [otherSlot, otherKey] : seen) {
        if (otherSlot == slot) {
          first = otherKey;
          second = key;
          return;
        }
      }
      seen.emplace_back(slot, key);
    }
  }

  std::string first;
  std::string second;
};

// Checks the memory layout byte by byte: the free-list head, then the slots of 4 bytes each, then
// the records. A record holds a link at offset 0, the hit count at 4, the expiry at 5, the
// signature at 9, the hash at 13 and the data from 17.
TEST_F(Records, InsertWritesTheRecordBytesAndSlot) {
  const std::string key = "www.example.com:80/index.html";
  uint32_t index = 99;
  ASSERT_EQ(put(key, 0x11223344, 3600, 0, "", &index), 0);
  EXPECT_EQ(index, 0u);  // head of a fresh free list
  // Taking record 0 moves the free-list head on to record 1.
  EXPECT_EQ(readU32(block.data()), 1u);
  OracleDigest digest = oracleDigest(key);
  // The slot stores the record's index and not its address, so the first insert leaves a 0 here.
  EXPECT_EQ(readU32(block.data() + 4 + 4 * slotOf(key)), 0u);
  const uint8_t* record = recordBytes(0);
  // A record in use is off the free list, so its link holds the end marker.
  EXPECT_EQ(readU32(record), 0xFFFFFFFFu);
  EXPECT_EQ(record[4], 0);
  // The expiry is stored as an absolute second, here 1700003600, not as the TTL.
  EXPECT_EQ(readU32(record + 5), 1700000000u + 3600u);
  EXPECT_EQ(readU32(record + 9), digest.signature);
  EXPECT_EQ(readU32(record + 13), digest.hash);
  EXPECT_EQ(readU32(record + 17), 0x11223344u);
}

// One step of a scenario: an insert, a lookup or a clock move.
struct Step {
  enum Kind { kInsert, kLookup, kAdvance } kind;
  int key;             // 0 first, 1 second (same slot)
  int32_t ttl;         // insert: TTL; advance: seconds
  uint8_t force;       // insert
  int32_t expect;      // result
  uint32_t value;      // insert: data; lookup: expected data on 0
  int32_t expectTtl;   // lookup on 0: remaining TTL, or -1 to skip
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  const char* line;    // a line the scenario must log (level, text), or null
  int32_t lineLevel;
};

Step ins(int key, int32_t ttl, uint8_t force, int32_t expect, uint32_t value) {
  return {Step::kInsert, key, ttl, force, expect, value, -1};
}
// By default the remaining TTL is not checked; a miss ignores both the value and the TTL.
Step look(int key, int32_t expect, uint32_t value = 0, int32_t ttl = -1) {
  return {Step::kLookup, key, 0, 0, expect, value, ttl};
}
// The seconds travel in the ttl field, which the runner adds to the clock for this kind of step.
Step wait(int32_t seconds) { return {Step::kAdvance, 0, seconds, 0, 0, 0, -1}; }

// A slot holds one record, so the second key can get in by force or after expiry, and the first is
// then gone. In the expiry row a TTL of 10 still hits at second 10 with 0 left and gives -3 at
// second 11. The repeated -3 shows that looking up an expired record does not remove it, since a
// removed one would give -2.
const Scenario kScenarios[] = {
    {"second key of a slot is refused while the first is valid",
     {ins(0, 60, 0, 0, 1), ins(1, 60, 0, -3, 2), look(0, 0, 1, 60), look(1, -2)},
     "Cached data still has TTL 60 seconds and force update flag is false", QXUF_LOG_DEBUG},
    {"force replaces the holder and the first key then collides",
     {ins(0, 60, 0, 0, 1), ins(1, 30, 1, 0, 2), look(1, 0, 2, 30), look(0, -2)},
     nullptr, 0},
    {"an expired holder is replaced without force",
     {ins(0, 10, 0, 0, 1), wait(11), ins(1, 10, 0, 0, 2), look(1, 0, 2, 10), look(0, -2)}, nullptr, 0},
    {"valid through its expiry second, expired one second later",
     {ins(0, 10, 0, 0, 1), wait(10), look(0, 0, 1, 0), wait(1), look(0, -3), look(0, -3)},
     nullptr, 0},
    {"after expiry the same key is stored again without force",
     {ins(0, 10, 0, 0, 1), wait(11), look(0, -3), ins(0, 20, 0, 0, 5), look(0, 0, 5, 20)}, nullptr, 0},
    {"re-insert of a valid key needs force",
     {ins(0, 10, 0, 0, 1), ins(0, 50, 0, -3, 2), look(0, 0, 1, 10), ins(0, 50, 1, 0, 3), look(0, 0, 3, 50)},
     nullptr, 0},
    {"a TTL of 0 is refused", {ins(0, 0, 0, -1, 1), look(0, -2)}, "[mhash] ERROR: invalid TTL seconds: 0",
     QXUF_LOG_ERROR},
    {"a negative TTL is refused", {ins(0, -5, 1, -1, 1)}, "[mhash] ERROR: invalid TTL seconds: -5",
     QXUF_LOG_ERROR},
};

TEST_F(Records, CollisionForceExpiryTable) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    // Table, clock and captured lines are all reset, so no scenario depends on the one before it.
    QX_MHAH_reset(&engine);
    g_now = 1700000000;
    logs.clear();
    for (size_t n = 0; n < scenario.steps.size(); ++n) {
      const Step& step = scenario.steps[n];
      SCOPED_TRACE("step " + std::to_string(n));
      const std::string& key = step.key == 0 ? first : second;
      if (step.kind == Step::kAdvance) {
        g_now += step.ttl;
      } else if (step.kind == Step::kInsert) {
        EXPECT_EQ(put(key, step.value, step.ttl, step.force), step.expect);
      } else {
        uint32_t value = 0;
        // A start value that no scenario expects, so a hit that fails to write the TTL is noticed.
        uint32_t ttl = 12345;
        EXPECT_EQ(get(key, &value, "", &ttl), step.expect);
        if (step.expect == 0) {
          EXPECT_EQ(value, step.value);
          if (step.expectTtl >= 0) {
            EXPECT_EQ(ttl, static_cast<uint32_t>(step.expectTtl));
          }
        }
      }
    }
    if (scenario.line != nullptr) {
      EXPECT_TRUE(logged(scenario.lineLevel, scenario.line));
    }
  }
}

TEST_F(Records, CollisionAndExpiryAreLogged) {
  ASSERT_EQ(put(first, 1, 10), 0);
  ASSERT_EQ(get(second), -2);
  char text[128];
  snprintf(text, sizeof text, "Collision detected: full signature mismatch SigCache=%08X, SigLookup=%08X",
           oracleDigest(first).signature, oracleDigest(second).signature);
  EXPECT_TRUE(logged(QXUF_LOG_WARN, text));
  // The record had 10 seconds, so after 15 it has been expired for 5, the number the log line must
  // show.
  g_now += 15;
  ASSERT_EQ(get(first), -3);
  snprintf(text, sizeof text, "HashIndex(%08X) DataIndex(0) is expired for 5 seconds", slotOf(first));
  EXPECT_TRUE(logged(QXUF_LOG_DEBUG, text));
}

TEST_F(Records, SaltsSeparateRecordsAndAnEmptySaltIsNone) {
  std::string key = "example.com:80/";
  std::vector<std::string> salts;
  // Starts with the unsalted slot so that the chosen salts avoid it as well. With three distinct
  // slots the inserts cannot refuse one another, and the unsalted lookup meets an empty slot.
  std::vector<uint32_t> slots{slotOf(key)};
  for (int n = 0; salts.size() < 2; ++n) {
    std::string salt = "salt" + std::to_string(n);
    uint32_t slot = slotOf(key, salt);
    if (std::find(slots.begin(), slots.end(), slot) != slots.end()) continue;
    slots.push_back(slot);
    salts.push_back(salt);
  }
  ASSERT_EQ(put(key, 10, 60, 0, salts[0]), 0);
  ASSERT_EQ(put(key, 20, 60, 0, salts[1]), 0);
  uint32_t value = 0;
  EXPECT_EQ(get(key, &value, salts[0]), 0);
  EXPECT_EQ(value, 10u);
  EXPECT_EQ(get(key, &value, salts[1]), 0);
  EXPECT_EQ(value, 20u);
  EXPECT_EQ(get(key), -2);
  // The slot follows MD5(salt, key), checked against the oracle.
  uint32_t index = 0;
  ASSERT_EQ(get(key, nullptr, salts[1], nullptr, &index), 0);
  EXPECT_EQ(readU32(block.data() + 4 + 4 * slotOf(key, salts[1])), index);
  // A salt of length 0 is no salt.
  uint32_t data[7] = {30};
  ASSERT_EQ(QX_MHAH_insert(&engine, key.data(), static_cast<uint32_t>(key.size()), data, 60, 0, nullptr,
                           "ignored", 0),
            0);
  // Found without a salt, so the text passed with length 0 had no part in the digest.
  EXPECT_EQ(get(key, &value), 0);
  EXPECT_EQ(value, 30u);
}

TEST_F(Records, HitCountRisesPerHitAndStopsAt255) {
  uint32_t index = 0;
  ASSERT_EQ(put(first, 1, 600, 0, "", &index), 0);
  // Points straight into the table's block, so it follows the counter as the lookups below change
  // it.
  const uint8_t* hits = recordBytes(index) + 4;
  EXPECT_EQ(*hits, 0);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(get(first), 0);
    EXPECT_EQ(*hits, n);
  }
  ASSERT_EQ(get(second), -2);  // a collision is no hit
  EXPECT_EQ(*hits, 3);
  // The count is already 3, so 300 more hits would make 303 and wrap a plain byte to 47.
  for (int n = 0; n < 300; ++n) ASSERT_EQ(get(first), 0);
  EXPECT_EQ(*hits, 255);
  ASSERT_EQ(get(first), 0);
  EXPECT_EQ(*hits, 255);
  g_now += 601;
  ASSERT_EQ(get(first), -3);  // an expired record gains no hit either
  // The expired record is replaced without force, and the same byte reads 0 again, so the new
  // record took the old one's place.
  ASSERT_EQ(put(first, 2, 600), 0);
  EXPECT_EQ(*hits, 0);  // a new record starts from 0
}

TEST_F(Records, LookupAndInsertArgumentChecks) {
  ASSERT_EQ(put(first, 1, 60), 0);
  // One byte less than the data size of 28, to test the exact limit.
  uint8_t small[27];
  EXPECT_EQ(QX_MHAH_lookup(&engine, first.data(), static_cast<int32_t>(first.size()), small, sizeof small,
                           nullptr, nullptr, nullptr, 0),
            -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[mhash] ERROR: insufficient data buffer: 27 bytes (at least: 28)"));
  // Without an output buffer a lookup only tells presence.
  EXPECT_EQ(QX_MHAH_lookup(&engine, first.data(), static_cast<int32_t>(first.size()), nullptr, 0, nullptr,
                           nullptr, nullptr, 0),
            0);
  // A missing key is reported as not found with -2 here, whereas an insert treats it as an
  // argument error with -1.
  EXPECT_EQ(QX_MHAH_lookup(&engine, nullptr, 5, nullptr, 0, nullptr, nullptr, nullptr, 0), -2);
  EXPECT_EQ(QX_MHAH_lookup(&engine, "k", 0, nullptr, 0, nullptr, nullptr, nullptr, 0), -2);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[mhash] NULL key string or invalud key length, nothing to search"));
  EXPECT_EQ(QX_MHAH_lookup(nullptr, "k", 1, nullptr, 0, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[mhash] ERROR: NULL mhash engine"));
  uint8_t data[28] = {};
  EXPECT_EQ(QX_MHAH_insert(&engine, nullptr, 1, data, 60, 0, nullptr, nullptr, 0), -1);
  EXPECT_EQ(QX_MHAH_insert(&engine, "k", 0, data, 60, 0, nullptr, nullptr, 0), -1);
  EXPECT_EQ(QX_MHAH_insert(&engine, "k", 1, nullptr, 60, 0, nullptr, nullptr, 0), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[mhash] ERROR: NULL hash key, invalid key length or NULL data buffer"));
  EXPECT_EQ(QX_MHAH_insert(nullptr, "k", 1, data, 60, 0, nullptr, nullptr, 0), -1);
}

// An index read from the table is checked against the record count before it is used, so a damaged
// slot gives a warning and -2 instead of an access outside the block.
TEST_F(Records, InvalidIndexEntryIsReportedNotFollowed) {
  ASSERT_EQ(put(first, 1, 60), 0);
  engine.pIndex[slotOf(first)] = 5000;  // beyond the 1204 records
  char text[96];
  snprintf(text, sizeof text, "Data index 5000 of hash index list %u is invalid (0~1203)", slotOf(first));
  EXPECT_EQ(get(first), -2);
  EXPECT_TRUE(logged(QXUF_LOG_WARN, text));
  // Even force does not overwrite the damaged slot.
  EXPECT_EQ(put(first, 2, 60, 1), -2);
}

TEST_F(Records, ExpirySaturatesInsteadOfWrapping) {
  // The sum 0xFFFFFF00 + 0x7FFFFFFF does not fit in 32 bits. Wrapped, it would be 0x7FFFFEFF,
  // which lies before the current time, and the record would be expired at once. Capped at
  // 0xFFFFFFFF it leaves 0xFF, or 255 seconds.
  g_now = 0xFFFFFF00ll;
  ASSERT_EQ(put(first, 1, 0x7FFFFFFF), 0);
  uint32_t ttl = 0;
  ASSERT_EQ(get(first, nullptr, "", &ttl), 0);
  EXPECT_EQ(ttl, 0xFFu);
}

}  // namespace
}  // namespace mhash_test
