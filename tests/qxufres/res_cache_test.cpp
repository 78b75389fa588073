// The answer cache on its own: keys, the expiry second, the TTL arithmetic
// of live and stale copies, and the slot-choice walks for new and late
// answers, each as a table over prepared slots.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qxufres/qxuf_res_cache.h"

namespace {

// Exercises the cache functions directly on an array of slots, with times passed in as plain
// numbers, so no clock or network is involved. makeSlots() prepares the array, keyOf() the key and
// answerWithTtls() the records that a fill stores. The lookups return a slot index or -1, and the
// two slot-choice functions return the index the next fill should use. Expiry follows from the
// saving time and the smallest TTL, and it drives both the lookups and the choice of slot.
struct Slots {
  QX_UF_RES_CACHE_SLOT slot[QX_UF_RES_CACHE_SLOTS];
};

// A slot description: in use, name, type, expiry (free when name is empty).
struct SlotSpec {
  std::string name;
  uint32_t type;
  int64_t expiry;
};

// Entry i describes slot i, and slots past the list stay free. The list must not be longer than
// the array, and each name must fit szName with its terminator, since strcpy checks neither.
std::unique_ptr<Slots> makeSlots(const std::vector<SlotSpec>& specs) {
  auto slots = std::make_unique<Slots>();
  std::memset(slots.get(), 0, sizeof(Slots));
  for (size_t i = 0; i < specs.size(); ++i) {
    // An empty name leaves a free slot at its own index, which lets a table place gaps between
    // used slots.
    if (specs[i].name.empty()) continue;
    QX_UF_RES_CACHE_SLOT& slot = slots->slot[i];
    slot.bInUse = 1;
    std::strcpy(slot.szName, specs[i].name.c_str());
    slot.u32NameLength = uint32_t(specs[i].name.size());
    slot.u32QueryType = specs[i].type;
    slot.i64SavedTime = specs[i].expiry - 100;
    slot.i64ExpiryTime = specs[i].expiry;
  }
  return slots;
}

// `name` is a literal, so the key never outlives its text.
QX_UF_RES_CACHE_KEY keyOf(const char* name, uint32_t type) {
  return QX_UF_RES_CACHE_KEY{name, uint32_t(std::strlen(name)), type};
}

QX_UF_RES_QUERY_DATA answerWithTtls(const std::vector<uint32_t>& ttls) {
  QX_UF_RES_QUERY_DATA answer{};
  for (uint32_t ttl : ttls) {
    // The count is raised while the record is picked, so rdata[3] below holds the record's number
    // starting from 1. The merge test uses that mark to tell old records from new ones.
    QX_UF_RES_RECORD& record = answer.records[answer.u16Count++];
    record.u32Type = 1;
    record.u32TTL = ttl;
    record.u16RDLength = 4;
    record.rdata[3] = uint8_t(answer.u16Count);
  }
  return answer;
}

std::vector<uint32_t> ttlsOf(const QX_UF_RES_QUERY_DATA& answer) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < answer.u16Count; ++i) out.push_back(answer.records[i].u32TTL);
  return out;
}

constexpr int64_t kSaved = 1700000000;

// A copied TTL is the stored TTL plus expiry minus now, kept between 0 and 0xFFFFFFFF. With {60,
// 30, 90} the expiry is 30 seconds after saving; at second 40 the difference is -10, which gives
// {50, 20, 80}. A slot is live while now is not past its expiry.
TEST(ResolverCache, TtlArithmeticOfLiveAndStaleCopies) {
  struct Case {
    std::vector<uint32_t> stored;
    int64_t after;  // seconds after saving
    bool live;
    std::vector<uint32_t> copied;
  } cases[] = {
      {{60}, 0, true, {120}},            // the whole lifetime is added
      {{60}, 10, true, {110}},           // 60 + the 50 seconds left, not 50
      {{60}, 60, true, {60}},            // still valid in its expiry second
      {{60}, 61, false, {59}},           // one second later: expired
      {{60}, 65, false, {55}},           // stale: 5 seconds after expiry
      {{60}, 120, false, {0}},           // 60 seconds after expiry: 0
      {{60}, 500, false, {0}},           // never below 0
      {{60, 30, 90}, 10, true, {80, 50, 110}},  // expiry from the smallest TTL
      {{60, 30, 90}, 40, false, {50, 20, 80}},
      {{0}, 0, true, {0}},               // TTL 0: valid in the second it was saved
      {{0}, 1, false, {0}},
      {{0xFFFFFFF0u}, 5, true, {0xFFFFFFFFu}},  // kept within 32 bits
  };
  for (const Case& c : cases) {
    auto slots = makeSlots({});
    const QX_UF_RES_CACHE_KEY key = keyOf("ttl.test", 1);
    // Slot 2 is filled rather than slot 0, so the lookups must really search to return 2.
    qx_uf_resCacheFill(&slots->slot[2], key, kSaved, answerWithTtls(c.stored), false);
    const int64_t now = kSaved + c.after;
    EXPECT_EQ(qx_uf_resCacheFindLive(slots->slot, key, now), c.live ? 2 : -1) << c.after;
    EXPECT_EQ(qx_uf_resCacheFindAny(slots->slot, key), 2);
    auto copy = std::make_unique<QX_UF_RES_QUERY_DATA>();
    qx_uf_resCacheCopyAnswer(slots->slot[2], now, copy.get());
    EXPECT_EQ(ttlsOf(*copy), c.copied) << c.after;
    // The adjustment may touch the copy only. If it were written back to the slot, each hit would
    // shift the TTLs of the next one.
    EXPECT_EQ(ttlsOf(slots->slot[2].answer), c.stored) << "the slot keeps its TTLs";
  }
}

TEST(ResolverCache, KeyComparesNameWithoutCaseAndTheTypeAndFlag) {
  auto slots = makeSlots({{"Example.COM", 1, kSaved + 50}});
  EXPECT_EQ(qx_uf_resCacheFindLive(slots->slot, keyOf("example.com", 1), kSaved), 0);
  EXPECT_EQ(qx_uf_resCacheFindLive(slots->slot, keyOf("EXAMPLE.com", 1), kSaved), 0);
  EXPECT_EQ(qx_uf_resCacheFindLive(slots->slot, keyOf("example.com", 28), kSaved), -1);
  // A name that is a prefix of the stored one, or one character longer, is a different key, so the
  // lengths must agree as well.
  EXPECT_EQ(qx_uf_resCacheFindLive(slots->slot, keyOf("example.co", 1), kSaved), -1);
  EXPECT_EQ(qx_uf_resCacheFindLive(slots->slot, keyOf("example.comm", 1), kSaved), -1);
  // A slot whose flag is set no longer matches, although its name, type and expiry still do.
  slots->slot[0].u32Flag = 1;
  EXPECT_EQ(qx_uf_resCacheFindLive(slots->slot, keyOf("example.com", 1), kSaved), -1);
}

// The walk stops at the first free slot or at an expired slot of the same name and type. An
// expired slot of the name with another type is only remembered, and the walk goes on. If nothing
// of that kind turns up, the slot with the earliest expiry is taken, the lower index on ties. A
// live slot of the key gets no preference and competes by its expiry like the others.
TEST(ResolverCache, SlotForANewAnswer) {
  const int64_t start = kSaved;
  const SlotSpec none{"", 0, 0};
  struct Case {
    const char* what;
    std::vector<SlotSpec> slots;
    uint32_t expected;
  } cases[] = {
      {"all free", {}, 0},
      {"the first free slot", {{"a.test", 1, start + 9}, {"b.test", 1, start + 9}, none}, 2},
      {"a free slot ends the walk before an expired one of the name",
       {{"a.test", 1, start + 9}, none, {"k.test", 1, start - 5}}, 1},
      {"earliest expiry, the first on ties",
       {{"a.test", 1, start + 50}, {"b.test", 1, start + 20}, {"c.test", 1, start + 40},
        {"d.test", 1, start + 20}, {"e.test", 1, start + 90}},
       1},
      {"expired slots of other names count by their expiry",
       {{"a.test", 1, start + 50}, {"b.test", 1, start - 3}, {"c.test", 1, start - 9}, {"d.test", 1, start + 5},
        {"e.test", 1, start + 90}},
       2},
      {"an expired slot of the name and type ends the walk",
       {{"a.test", 1, start + 5}, {"k.test", 1, start - 1}, {"K.TEST", 28, start - 1}, {"d.test", 1, start + 1},
        {"e.test", 1, start + 9}},
       1},
      {"a later expired slot of the name replaces an earlier one",
       {{"k.test", 28, start - 1}, {"b.test", 1, start + 5}, {"k.test", 16, start - 9}, {"d.test", 1, start + 1},
        {"e.test", 1, start + 9}},
       2},
      {"the walk goes on past the name's other types to its type",
       {{"k.test", 28, start - 1}, {"b.test", 1, start + 5}, {"k.test", 16, start - 9}, {"k.test", 1, start - 2},
        {"k.test", 6, start - 4}},
       3},
      {"a live slot of the key is not chosen",
       {{"k.test", 1, start + 8}, {"b.test", 1, start + 5}, {"c.test", 1, start + 6}, {"d.test", 1, start + 7},
        {"e.test", 1, start + 9}},
       1},
      {"a slot expiring in the start second is live",
       {{"a.test", 1, start - 50}, {"k.test", 1, start}, {"c.test", 1, start + 6}, {"d.test", 1, start + 7},
        {"e.test", 1, start + 9}},
       0},
  };
  for (const Case& c : cases) {
    auto slots = makeSlots(c.slots);
    // The key is always k.test with type 1, so K.TEST with type 28 in the table matches by name
    // but not by type.
    EXPECT_EQ(qx_uf_resCacheSlotForAnswer(slots->slot, keyOf("k.test", 1), start), c.expected) << c.what;
  }
}

// Here all slots are weighed before one is chosen, in this order: the live slot of the key, its
// last expired slot, the last expired slot of the name, the last free slot, then the earliest
// expiry. Only the first choice asks for a merge. A free slot thus does not end the walk: with the
// key expired in slots 1 and 3 and slot 2 free, slot 3 wins.
TEST(ResolverCache, SlotForLateAnswers) {
  const int64_t now = kSaved;
  const SlotSpec none{"", 0, 0};
  struct Case {
    const char* what;
    std::vector<SlotSpec> slots;
    uint32_t expected;
    bool merge;
  } cases[] = {
      {"the live slot of the key", {none, {"a.test", 1000, now + 9}, {"k.test", 1000, now + 9}, none}, 2, true},
      {"the last expired slot of the key",
       {{"a.test", 1, now + 9}, {"k.test", 1000, now - 1}, none, {"K.test", 1000, now - 7}, {"b.test", 1, now + 9}},
       3, false},
      {"an expired slot of the key before one of the name",
       {{"k.test", 1, now - 1}, {"a.test", 1, now + 9}, {"k.test", 1000, now - 5}, {"k.test", 28, now - 2}, none},
       2, false},
      {"the last expired slot of the name before a free slot",
       {{"k.test", 1, now - 1}, none, {"k.test", 28, now - 5}, {"a.test", 1, now + 9}, none}, 2, false},
      {"the last free slot", {{"a.test", 1, now + 9}, none, {"b.test", 1, now - 9}, none, {"c.test", 1, now + 9}}, 3,
       false},
      {"earliest expiry, the first on ties",
       {{"a.test", 1, now + 9}, {"b.test", 1, now + 4}, {"c.test", 1, now - 9}, {"d.test", 1, now - 9},
        {"e.test", 1, now + 9}},
       2, false},
      {"a slot of the key expiring now is neither live nor expired",
       {{"a.test", 1, now + 9}, {"k.test", 1000, now}, none, {"b.test", 1, now + 2}, {"c.test", 1, now + 9}}, 2,
       false},
      {"a slot of the name expiring now is no expired slot of the name",
       {{"a.test", 1, now - 5}, {"k.test", 1, now}, {"b.test", 1, now + 1}, {"c.test", 1, now + 2},
        {"d.test", 1, now + 9}},
       0, false},
  };
  for (const Case& c : cases) {
    auto slots = makeSlots(c.slots);
    // Starting from the opposite value proves that the function sets the flag in both directions
    // instead of leaving it alone.
    bool merge = !c.merge;
    EXPECT_EQ(qx_uf_resCacheSlotForLateAnswer(slots->slot, keyOf("k.test", 1000), now, &merge), c.expected) << c.what;
    EXPECT_EQ(merge, c.merge) << c.what;
  }
}

TEST(ResolverCache, FillReplacesOrMergesAndRecomputesTheExpiry) {
  auto slots = makeSlots({});
  const QX_UF_RES_CACHE_KEY key = keyOf("merge.test", 1000);
  std::vector<uint32_t> ten(10, 300);
  ten[4] = 200;
  qx_uf_resCacheFill(&slots->slot[0], key, kSaved, answerWithTtls(ten), false);
  // The fifth record's 200 is the smallest TTL and sets the expiry for the whole slot, not the 300
  // of the others.
  EXPECT_EQ(slots->slot[0].i64ExpiryTime, kSaved + 200);
  EXPECT_STREQ(slots->slot[0].szName, "merge.test");
  // Late answers are appended until the slot holds 16; the older records count for the expiry.
  qx_uf_resCacheFill(&slots->slot[0], key, kSaved + 50, answerWithTtls(std::vector<uint32_t>(10, 400)), true);
  // Ten stored and ten late records would make 20; the first six late ones fit and the remaining
  // four are dropped.
  ASSERT_EQ(slots->slot[0].answer.u16Count, 16);
  EXPECT_EQ(slots->slot[0].i64SavedTime, kSaved + 50);
  // A merge restarts the lifetime from the new saving time. The older record's 200 counts in full,
  // without the 50 seconds already passed, so the expiry moves from second 200 to second 250.
  EXPECT_EQ(slots->slot[0].i64ExpiryTime, kSaved + 50 + 200);
  // Record 9 still carries mark 10 from the first fill, and record 10 carries mark 1 from the
  // second: late records go behind the old ones and overwrite none.
  EXPECT_EQ(slots->slot[0].answer.records[9].rdata[3], 10);
  EXPECT_EQ(slots->slot[0].answer.records[10].u32TTL, 400u);
  EXPECT_EQ(slots->slot[0].answer.records[10].rdata[3], 1);
  // A replacement drops them all.
  qx_uf_resCacheFill(&slots->slot[0], key, kSaved + 60, answerWithTtls({30}), false);
  EXPECT_EQ(slots->slot[0].answer.u16Count, 1);
  EXPECT_EQ(slots->slot[0].i64ExpiryTime, kSaved + 90);
}

}  // namespace
