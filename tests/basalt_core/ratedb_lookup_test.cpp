// Lookup of the rating database: one small database of each info kind
// answers a table of keys, stage by stage, with every field of the result;
// def and hash answer exact keys only; filled databases of the five kinds
// dump, load and dump to the same bytes and the loaded ones answer the same.
// Lookups on several threads at once are in ratedb_lookup_concurrency_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "ratedb_fixture.h"
#include "ratedb_lookup_table.h"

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

using namespace ratedb_lookup_test;  // the table and its flags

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
    // The class-2 rows need a host that notes class 2 below it and not class 1.
    ASSERT_EQ(ratedb_test::entryFlagsOf(holder.db, "c2.com/"),
              VKT_RATEDB_ENTRY_PLACEHOLDER | VKT_RATEDB_ENTRY_URLS_BELOW | VKT_RATEDB_ENTRY_CLASS2_BELOW);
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

}  // namespace
