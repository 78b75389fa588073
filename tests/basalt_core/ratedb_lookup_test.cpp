// Lookup of the rating database: one small database of each info kind
// answers a table of keys, stage by stage, with every field of the result;
// def and hash answer exact keys only; filled databases of the five kinds
// dump, load and dump to the same bytes and the loaded ones answer the same;
// eight threads look up one database at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ratedb_fixture.h"

namespace {

using qxuf_test::LogCapture;
using ratedb_test::addKey;
using ratedb_test::dumpDB;
using ratedb_test::infoDB;
using ratedb_test::kClass1;
using ratedb_test::kClass2;
using ratedb_test::kNoCascade;
using ratedb_test::loadDB;
using ratedb_test::RateDBHolder;
using ratedb_test::rateData;

constexpr uint32_t kInfo = 1;
constexpr uint32_t kInfoEx = 2;
constexpr uint32_t kRe = 4;
constexpr uint32_t kAllInfo = kInfo | kInfoEx | kRe;

constexpr uint32_t C = VKT_RATEDB_LOOKUP_CASCADE;
constexpr uint32_t R = VKT_RATEDB_LOOKUP_REGEXP;
constexpr uint32_t A = VKT_RATEDB_LOOKUP_ASN;

// What a lookup gave, with positions as offsets into the key.
struct Outcome {
  int32_t ret;
  int32_t score = -1;
  int32_t begin = -1;
  int32_t end = -1;
  int32_t level = 0;
  uint32_t offset = 0;
  int32_t parent = 0;
  int32_t domain = 0;
  uint32_t labels = 0;
  std::string further = "";
  std::vector<uint16_t> asn = {};
  int32_t pharm = 0;

  auto tie() const { return std::tie(ret, score, begin, end, level, offset, parent, domain, labels, further, asn, pharm); }
  bool operator==(const Outcome& other) const { return tie() == other.tie(); }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "{ret " << o.ret << " score " << o.score << " match " << o.begin << ".." << o.end << " level " << o.level
      << " offset " << o.offset << " parent " << o.parent << " domain " << o.domain << " labels " << o.labels
      << " further '" << o.further << "' asn";
  for (uint16_t v : o.asn) out << " " << v;
  return out << " pharm " << o.pharm << "}";
}

Outcome lookup(VKT_RateDB* db, const std::string& key, uint32_t flags) {
  VKT_RateDBResult result;
  std::memset(&result, 0xA5, sizeof result);
  Outcome o;
  o.ret = VKT_RateDB_lookup(&db, flags, key.data(), int32_t(key.size()), &result);
  if (o.ret != 0) return o;
  EXPECT_EQ(result.dataSize, 20u);
  o.score = static_cast<const VKT_Rating*>(result.info)->score;
  o.begin = int32_t(result.matchBegin - key.data());
  o.end = int32_t(result.matchEnd - key.data());
  o.level = result.matchLevel;
  o.offset = result.cascadeOffset;
  o.parent = result.parentDomain;
  o.domain = result.domainLevel;
  o.labels = result.labelCount;
  if (result.furtherKey != nullptr) {
    EXPECT_GE(result.furtherKey, key.data());
    EXPECT_LE(result.furtherKey + result.furtherKeyLen, key.data() + key.size());
    o.further.assign(result.furtherKey, result.furtherKeyLen);
  } else {
    EXPECT_EQ(result.furtherKeyLen, 0u);
  }
  if (result.asnList != nullptr) o.asn.assign(result.asnList, result.asnList + result.asnCount);
  o.pharm = result.doPharm;
  return o;
}

const std::vector<uint16_t> kAsns = {100, 64512};

// The records of the table's database, one host per situation.
void fill(VKT_RateDB* db) {
  struct Record {
    const char* key;
    uint32_t categories;
    uint8_t score;
  };
  const Record records[] = {
      {"d0.com/", kClass1, 10},           {"n0.com/", kNoCascade, 11},       {"dir.com/x/", kClass1, 20},
      {"dir.com/other.html", kNoCascade, 21}, {"dir.com/nc/", kNoCascade, 22}, {"file.com/f.html", kNoCascade, 30},
      {"exact.com/f.html?q=1", kNoCascade, 40}, {"b.c/", kClass1, 50},     {"deep.com/x/", kClass1, 60},
      {"deep.com/x/y/", kClass2, 61},     {"fb.com/", kClass1, 70},          {"fb.com/u.html", kNoCascade, 71},
      {"nf.com/", kNoCascade, 72},        {"nf.com/u.html", kNoCascade, 73}, {"asn.com/", kNoCascade, 90},
      {"asn.com/p.html", kNoCascade, 91},
  };
  for (const Record& r : records) {
    const VKT_RateData data = rateData(r.categories, r.score);
    ASSERT_EQ(addKey(db, VKT_RATEDB_ACT_ADD, r.key, &data), 0) << r.key;
  }
  VKT_RateData asn = rateData(0xFFFFFFFF, 255, VKT_RATING_FLAG_PHARM);
  asn.asnCount = uint16_t(kAsns.size());
  asn.asnList = reinterpret_cast<const uint8_t*>(kAsns.data());
  ASSERT_EQ(addKey(db, VKT_RATEDB_ACT_ADD | VKT_RATEDB_ACT_ASN, "asn.com/", &asn), 0);
  for (uint8_t digit : {uint8_t(1), uint8_t(2)}) {
    VKT_RateData re = rateData(kNoCascade, uint8_t(80 + digit));
    re.regExp = "u=([a-z]+)";
    re.regExpLength = 10;
    re.regExpDigit = digit;
    ASSERT_EQ(addKey(db, VKT_RATEDB_ACT_ADD, digit == 1 ? "re.com/r" : "re.com/s", &re), 0);
  }
}

struct Row {
  const char* key;
  uint32_t flags;
  uint32_t kinds;
  Outcome expected;
};

// Outcomes: {ret, score, begin, end, level, offset, parent, domain, labels,
// further, asn, pharm}.
const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      // Keys without host end.
      {"nohost", C, kAllInfo, {-1}},
      {"a?b/c", C, kAllInfo, {-1}},
      // Stage 0: the host's own rating; one that does not cascade only for
      // keys without a directory.
      {"d0.com/x/y.html", C, kAllInfo, {0, 10, 0, 6, 0, 1, 0, 1, 2}},
      {"d0.com/", C, kAllInfo, {0, 10, 0, 6, 0, 0, 0, 1, 2}},
      {"n0.com/y.html", C, kAllInfo, {0, 11, 0, 6, -1, 0, 0, 1, 2}},
      {"n0.com/x/y.html", C, kAllInfo, {-4}},
      // Stage 1: the exact key with its query.
      {"exact.com/f.html?q=1", C, kAllInfo, {0, 40, 0, 19, -1, 0, 0, 0, 2}},
      // Stage 2: the key without its query; matchEnd at the 'l'.
      {"file.com/f.html?q=1", C, kAllInfo, {0, 30, 0, 14, -1, 0, 0, 0, 2}},
      {"file.com/f.html", C, kAllInfo, {0, 30, 0, 14, -1, 0, 0, 0, 2}},
      // Stage 3: the file's directory, cascading or not.
      {"dir.com/x/z.html", C, kAllInfo, {0, 20, 0, 9, 1, 0, 0, 0, 2}},
      {"dir.com/nc/z.html", C, kAllInfo, {0, 22, 0, 10, -1, 0, 0, 0, 2}},
      // Stage 4: the directory cascade from the start level of the classes
      // noted below the host; non-cascading directories are skipped.
      {"dir.com/x/y/z.html", C, kAllInfo, {0, 20, 0, 9, 1, 1, 0, 0, 2}},
      {"dir.com/x/y/z/w.html", C, kAllInfo, {0, 20, 0, 9, 1, 2, 0, 0, 2}},
      {"dir.com/nc/y/z.html", C, kAllInfo, {-4}},
      {"deep.com/x/y/z/w.html", C, kAllInfo, {0, 61, 0, 12, 2, 1, 0, 0, 2}},
      {"deep.com/x/q/w.html", C, kAllInfo, {0, 60, 0, 10, 1, 1, 0, 0, 2}},
      // The fall-back to the host's own rating.
      {"fb.com/q/r.html", C, kAllInfo, {0, 70, 0, 6, 0, 1, 0, 1, 2}},
      {"nf.com/zz.html", C, kAllInfo, {0, 72, 0, 6, -1, 0, 0, 1, 2}},
      {"nf.com/q/zz.html", C, kAllInfo, {-4}},
      // Stage 5: the parent domains, down to the largest label count of a
      // cascading host rating (2).
      {"x.y.a.b.c/p", C, kAllInfo, {0, 50, 6, 9, 0, 0, 1, 1, 2}},
      {"a.b.c/p/q/", C, kAllInfo, {0, 50, 2, 5, 0, 2, 1, 1, 2}},
      {"x.d0.com/", C, kAllInfo, {0, 10, 2, 8, 0, 0, 1, 1, 2}},
      {"x.y.q.com/p", C, kAllInfo, {-4}},
      {"localhost/p", C, kAllInfo, {-4}},
      // Without the cascade flag only the exact key is tried, and a
      // placeholder is not a rating.
      {"dir.com/x/", 0, kAllInfo, {0, 20, 0, 9, 1, 0, 0, 0, 2}},
      {"d0.com/", 0, kAllInfo, {0, 10, 0, 6, 0, 0, 0, 1, 2}},
      {"dir.com/", 0, kAllInfo, {-4}},
      {"file.com/f.html?q=1", 0, kAllInfo, {-4}},
      {"d0.com/x/y.html", 0, kAllInfo, {-4}},
      {"dir.com/x/z.html", A | R, kAllInfo, {-4}},
      // The host's ASN list and doPharm, from the host's own rating found in
      // stage 0 whatever stage matches; only infoEx and re keep lists.
      {"asn.com/p.html", C | A, kInfoEx | kRe, {0, 91, 0, 13, -1, 0, 0, 0, 2, "", kAsns, 1}},
      {"asn.com/p.html", C, kInfoEx | kRe, {0, 91, 0, 13, -1, 0, 0, 0, 2, "", {}, 1}},
      {"asn.com/", C | A, kInfoEx | kRe, {0, 90, 0, 7, -1, 0, 0, 1, 2, "", kAsns, 1}},
      {"asn.com/", A, kInfoEx | kRe, {0, 90, 0, 7, -1, 0, 0, 1, 2}},
      {"asn.com/p.html", C | A, kInfo, {0, 91, 0, 13, -1, 0, 0, 0, 2}},
      // The expression on the query string, re kind with flags 1 and 2.
      {"re.com/r?u=xyz", C | R, kRe, {0, 81, 0, 7, -1, 0, 0, 0, 2, "xyz"}},
      {"re.com/r?v=1&u=ab", C | R, kRe, {0, 81, 0, 7, -1, 0, 0, 0, 2, "ab"}},
      {"re.com/r?u=xyz", C | R, kInfo | kInfoEx, {0, 81, 0, 7, -1, 0, 0, 0, 2}},
      {"re.com/r?u=xyz", C, kAllInfo, {0, 81, 0, 7, -1, 0, 0, 0, 2}},
      {"re.com/r?u=XYZ", C | R, kRe, {0, 81, 0, 7, -1, 0, 0, 0, 2, "XYZ"}},  // caseless
      {"re.com/s?u=xyz", C | R, kAllInfo, {0, 82, 0, 7, -1, 0, 0, 0, 2}},    // no group 2
      {"re.com/r?u=9", C | R, kAllInfo, {0, 81, 0, 7, -1, 0, 0, 0, 2}},      // no match
      {"re.com/r?", C | R, kAllInfo, {0, 81, 0, 7, -1, 0, 0, 0, 2}},         // empty query
      {"re.com/r?u=\xff\xfe", C | R, kAllInfo, {0, 81, 0, 7, -1, 0, 0, 0, 2}},  // not UTF-8
  };
  return rows;
}

uint32_t kindBit(uint32_t flag) { return flag == VKT_RATEDB_FLAG_INFO ? kInfo : flag == VKT_RATEDB_FLAG_INFOEX ? kInfoEx : kRe; }

const uint32_t kInfoFlags[] = {VKT_RATEDB_FLAG_INFO, VKT_RATEDB_FLAG_INFOEX, VKT_RATEDB_FLAG_RE};

TEST(RateDBLookup, StagesOfEveryInfoKind) {
  for (uint32_t flag : kInfoFlags) {
    SCOPED_TRACE(flag);
    RateDBHolder holder;
    holder.db = infoDB(flag);
    fill(holder.db);
    const auto* info = static_cast<VKT_RateDBInfo*>(holder.db);
    ASSERT_EQ(info->cascade.class1Depth, 1);
    ASSERT_EQ(info->cascade.class2Depth, 2);
    ASSERT_EQ(info->cascade.labelCount, 2);
    for (const Row& row : table()) {
      if ((row.kinds & kindBit(flag)) == 0) continue;
      SCOPED_TRACE(std::string(row.key) + " flags " + std::to_string(row.flags));
      EXPECT_EQ(lookup(holder.db, row.key, row.flags), row.expected);
      // Without a result record the verdict is the same.
      EXPECT_EQ(VKT_RateDB_lookup(&holder.db, row.flags, row.key, int32_t(std::strlen(row.key)), nullptr),
                row.expected.ret);
    }
  }
}

TEST(RateDBLookup, MessagesAndArgumentFaults) {
  RateDBHolder holder;
  holder.db = infoDB(VKT_RATEDB_FLAG_INFO);
  LogCapture log;
  EXPECT_EQ(lookup(holder.db, "nohost", C).ret, -1);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"parse an URL without domain end: 'nohost'",
                                                   "parse url failed: 'nohost'"}));
  log.clear();
  EXPECT_EQ(VKT_RateDB_lookup(nullptr, C, "a/", 2, nullptr), -1);
  VKT_RateDB* none = nullptr;
  EXPECT_EQ(VKT_RateDB_lookup(&none, C, "a/", 2, nullptr), -1);
  EXPECT_EQ(VKT_RateDB_lookup(&holder.db, C, "a/", 0, nullptr), -1);
  EXPECT_EQ(VKT_RateDB_lookup(&holder.db, C, nullptr, 2, nullptr), -1);
  EXPECT_EQ(log.count(), 4u);
  EXPECT_TRUE(log.has("invalid parameters", QXUF_LOG_ERROR));
  log.clear();
  EXPECT_EQ(lookup(holder.db, "a.b/c", C).ret, VKT_RATEDB_NOT_FOUND);
  EXPECT_EQ(log.count(), 0u);
}

// A record id that names no record (a damaged database) fails the stage
// that reads it, with the stage's message.
TEST(RateDBLookup, AMissingRecordFailsTheStage) {
  RateDBHolder holder;
  holder.db = infoDB(VKT_RATEDB_FLAG_INFOEX);
  ASSERT_EQ(VKT_URLHash_add(&holder.db->index, "h.e/", 4, 300, 0), 0);
  ASSERT_EQ(VKT_URLHash_add(&holder.db->index, "g.e/f.html", 10, VKT_RATEDB_EXT_DATA_ID | 5, 0), 0);
  LogCapture log;
  EXPECT_EQ(lookup(holder.db, "h.e/x", C).ret, -1);
  EXPECT_TRUE(log.has("failed to get rating data info of domain part of url: 'h.e/'"));
  EXPECT_EQ(lookup(holder.db, "g.e/f.html", 0).ret, -1);
  EXPECT_TRUE(log.has("failed to get exceptional rating data info of url: 'g.e/f.html'"));
}

// Cascades longer than the keys a lookup hashes ahead (twelve): the
// directory levels and parent domains past them are probed one by one, in
// the same order, with the same answers.
TEST(RateDBLookup, CascadesLongerThanTheKeysHashedAhead) {
  auto path = [](char letter, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += letter + std::to_string(i) + "/";
    return text;
  };
  auto labels = [](char letter, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += letter + std::to_string(i) + ".";
    return text;
  };
  const std::string host = labels('c', 6) + "h.com";  // 8 labels
  const std::string many = labels('a', 15);            // 17 labels with p.com
  const int32_t hostEnd = int32_t(host.size());
  struct Case {
    std::string key;
    Outcome expected;
  };
  const Case cases[] = {
      // Start level 14: fourteen cuts, the hit at level 1 the last of them.
      {host + "/" + path('d', 15) + "f.html", {0, 3, 0, hostEnd + 3, 1, 14, 0, 0, 8}},
      // No cut matches, the host has no rating: seven parent domains down to
      // h.com, after fourteen cuts.
      {host + "/" + path('e', 15) + "f.html", {0, 1, hostEnd - 5, hostEnd, 0, 15, 1, 1, 2}},
      // An unknown host of 17 labels: fifteen parent domains down to p.com.
      {many + "p.com/x", {0, 5, int32_t(many.size()), int32_t(many.size()) + 5, 0, 0, 1, 1, 2}},
      {many + "r.com/x", {-4}},
  };
  for (uint32_t flag : kInfoFlags) {
    SCOPED_TRACE(flag);
    RateDBHolder holder;
    holder.db = infoDB(flag);
    struct Record {
      std::string key;
      uint8_t score;
    };
    const Record records[] = {
        {"h.com/", 1},
        {host + "/" + path('z', 14), 2},  // a cascading directory at depth 14
        {host + "/d1/", 3},
        {labels('b', 18) + "q.com/", 4},  // a cascading host rating of 20 labels
        {"p.com/", 5},
    };
    for (const Record& r : records) {
      const VKT_RateData data = rateData(kClass1, r.score);
      ASSERT_EQ(addKey(holder.db, VKT_RATEDB_ACT_ADD, r.key, &data), 0) << r.key;
    }
    const auto* info = static_cast<VKT_RateDBInfo*>(holder.db);
    ASSERT_EQ(info->cascade.class1Depth, 14);
    ASSERT_EQ(info->cascade.labelCount, 20);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      EXPECT_EQ(lookup(holder.db, c.key, C | A), c.expected);
    }
  }
}

// Def and hash look up the whole key only, whatever the flags.
TEST(RateDBLookup, DefAndHashAnswerExactKeysOnly) {
  for (uint32_t flag : {VKT_RATEDB_FLAG_DEF, VKT_RATEDB_FLAG_HASH}) {
    SCOPED_TRACE(flag);
    RateDBHolder holder;
    const VKT_RateDBOpt opt = {flag, 0, 0, 100, 0, 0, 0};
    ASSERT_EQ(VKT_RateDB_init(&holder.db, 16, &opt), 0);
    ASSERT_EQ(VKT_RateDB_add(&holder.db, VKT_RATEDB_ACT_ADD, "a.b.c/", 6, "host", 4), 0);
    ASSERT_EQ(VKT_RateDB_add(&holder.db, VKT_RATEDB_ACT_ADD, "a.b.c/x/", 8, "directory", 9), 0);
    for (uint32_t flags : {0u, 1u, 7u}) {
      VKT_RateDBResult result;
      EXPECT_EQ(VKT_RateDB_lookup(&holder.db, flags, "a.b.c/x/y.html", 14, &result), VKT_RATEDB_NOT_FOUND);
      EXPECT_EQ(VKT_RateDB_lookup(&holder.db, flags, "x.a.b.c/", 8, &result), VKT_RATEDB_NOT_FOUND);
      ASSERT_EQ(VKT_RateDB_lookup(&holder.db, flags, "a.b.c/x/", 8, &result), 0);
      EXPECT_EQ(std::string(static_cast<const char*>(result.info), result.dataSize), "directory");
      EXPECT_EQ(result.matchBegin, nullptr);
      EXPECT_EQ(result.matchLevel, 0);
      EXPECT_EQ(VKT_RateDB_lookup(&holder.db, flags, "nohost", 6, &result), VKT_RATEDB_NOT_FOUND);
    }
  }
}

// A filled database of each kind: dump, load and dump give the same bytes,
// and the loaded database answers the table as the one dumped.
TEST(RateDBLookup, FilledDatabasesRoundTripThroughTheirDumps) {
  for (uint32_t flag : kInfoFlags) {
    SCOPED_TRACE(flag);
    RateDBHolder holder;
    holder.db = infoDB(flag);
    fill(holder.db);
    const std::string dump = dumpDB(holder.db);
    RateDBHolder loaded;
    ASSERT_EQ(loadDB(&loaded, dump), 0);
    EXPECT_EQ(dumpDB(loaded.db), dump);
    for (const Row& row : table()) {
      SCOPED_TRACE(row.key);
      for (uint32_t flags : {row.flags, 0u, 7u}) {
        EXPECT_EQ(lookup(loaded.db, row.key, flags), lookup(holder.db, row.key, flags));
      }
    }
  }
  for (uint32_t flag : {VKT_RATEDB_FLAG_DEF, VKT_RATEDB_FLAG_HASH}) {
    for (int32_t dataSize : {0, 8}) {
      SCOPED_TRACE(std::to_string(flag) + " " + std::to_string(dataSize));
      RateDBHolder holder;
      const VKT_RateDBOpt opt = {flag, 0, dataSize, 1000, 0, 0, 0};
      ASSERT_EQ(VKT_RateDB_init(&holder.db, 16, &opt), 0);
      for (int i = 0; i < 30; ++i) {
        const std::string key = "key" + std::to_string(i);
        const std::string record = std::string(size_t(i % 5), 'r') + "rec" + std::to_string(i % 7) + "xxxxxxxx";
        ASSERT_EQ(VKT_RateDB_add(&holder.db, VKT_RATEDB_ACT_ADD, key.data(), int32_t(key.size()), record.data(),
                                 int32_t(record.size())),
                  0);
      }
      const std::string dump = dumpDB(holder.db);
      RateDBHolder loaded;
      ASSERT_EQ(loadDB(&loaded, dump), 0);
      EXPECT_EQ(dumpDB(loaded.db), dump);
      for (int i = 0; i < 32; ++i) {
        const std::string key = "key" + std::to_string(i);
        VKT_RateDBResult before;
        VKT_RateDBResult after;
        const int32_t found = VKT_RateDB_lookup(&holder.db, 0, key.data(), int32_t(key.size()), &before);
        ASSERT_EQ(VKT_RateDB_lookup(&loaded.db, 0, key.data(), int32_t(key.size()), &after), found);
        if (found != 0) continue;
        ASSERT_EQ(after.dataSize, before.dataSize);
        EXPECT_EQ(std::memcmp(after.info, before.info, before.dataSize), 0);
      }
    }
  }
}

// Lookups only read the database: eight threads running the table at once
// all see the answers of one thread alone.
TEST(RateDBLookupConcurrency, EightReadersSeeTheSameAnswers) {
  RateDBHolder holder;
  holder.db = infoDB(VKT_RATEDB_FLAG_RE);
  fill(holder.db);
  std::vector<Outcome> expected;
  for (const Row& row : table()) expected.push_back(lookup(holder.db, row.key, row.flags | A));
  const std::string dump = dumpDB(holder.db);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();  // start together
      for (int round = 0; round < 50; ++round) {
        size_t i = 0;
        for (const Row& row : table()) {
          VKT_RateDBResult result;
          const int32_t ret = VKT_RateDB_lookup(&holder.db, row.flags | A, row.key, int32_t(std::strlen(row.key)), &result);
          const bool same = ret == expected[i].ret &&
                            (ret != 0 || (static_cast<const VKT_Rating*>(result.info)->score == expected[i].score &&
                                          result.asnCount == expected[i].asn.size() &&
                                          result.furtherKeyLen == expected[i].further.size()));
          if (!same) mismatches.fetch_add(1);
          ++i;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(dumpDB(holder.db), dump);  // nothing was written
}

}  // namespace
