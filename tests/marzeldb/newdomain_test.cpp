// The new-domain store: its JSON record, the key lookup, the public-suffix
// walk and the new-domain decision on a store of normal, wildcard and
// exception rules and existing domains written straight through LevelDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "marzeldb/marzeldb_key.h"
#include "marzeldb/newdomain_db.h"
#include "support/marzel_store_fixture.h"
#include "support/test_util.h"

namespace {

using qxuf_test::LogCapture;
using qxuf_test::MarzelStoreFixture;

// Both fields default to 1: an object without "a" or "f", and even an array, parses with result 0
// and leaves the defaults in place, while a bare number such as 18 is refused. A field that is
// present must be an integer, so 1.5, a quoted "18", null and true all give -1.
TEST(NewDomainRecord, JsonForms) {
  struct Case {
    std::string json;
    int32_t result;
    uint32_t a, f;
  };
  const std::vector<Case> cases = {
      {"{}", 0, 1, 1},
      {"{\"f\":18}", 0, 1, 18},
      {"{\"a\":2,\"f\":6,\"x\":\"ignored\"}", 0, 2, 6},
      {"[1,2]", 0, 1, 1},
      {"{\"f\":4294967313}", 0, 1, 17},  // low 32 bits
      {"{\"a\":-1}", 0, 0xFFFFFFFF, 1},
      {"{\"f\":1.5}", -1, 1, 1},
      {"{\"f\":\"18\"}", -1, 1, 1},
      {"{\"a\":null,\"f\":2}", -1, 1, 1},
      {"{\"a\":3,\"f\":true}", -1, 3, 1},  // "a" read before the refused "f"
      {"not json", -1, 1, 1},
      {"18", -1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The record starts at 7, a value no case expects, so a field that reads 1 afterwards was set
    // by the parser and not left over.
    NewDomainData record{7, 7};
    ASSERT_EQ(NewDomainDB_Json2RateData(c.json.data(), c.json.size(), &record), c.result);
    // A refused object still has its fields compared, because parsing writes as it goes:
    // {"a":3,"f":true} returns -1 but leaves a at 3 and f at its default. For refused texts that
    // are no object, nothing is said about the record.
    if (c.result == 0 || c.json[0] == '{') {
      EXPECT_EQ(record.a, c.a);
      EXPECT_EQ(record.f, c.f);
    }
  }
}

TEST(NewDomainRecord, RefusedTexts) {
  LogCapture log;
  NewDomainData record;
  EXPECT_EQ(NewDomainDB_Json2RateData(nullptr, 2, &record), -1);
  EXPECT_EQ(NewDomainDB_Json2RateData("{}", 0, &record), -1);
  EXPECT_EQ(NewDomainDB_Json2RateData("{}", 2, nullptr), -1);
  EXPECT_TRUE(log.has("Invalid parameters", QXUF_LOG_ERROR));
  // The head {"f":16 is 7 characters, then come 2310 spaces and the closing brace: 7 + 2310 + 1 =
  // 2318, the greatest length accepted. One more space is refused by length alone, since the JSON
  // itself would still be valid.
  std::string longest = "{\"f\":16" + std::string(2318 - 8, ' ') + "}";
  ASSERT_EQ(longest.size(), 2318u);
  EXPECT_EQ(NewDomainDB_Json2RateData(longest.data(), longest.size(), &record), 0);
  EXPECT_EQ(record.f, 16u);
  std::string tooLong = longest + " ";
  EXPECT_EQ(NewDomainDB_Json2RateData(tooLong.data(), tooLong.size(), &record), -1);
  EXPECT_TRUE(log.has("The json string is too long to parse", QXUF_LOG_ERROR));
  EXPECT_EQ(NewDomainDB_Json2RateData("{\"f\":", 5, &record), -1);
  EXPECT_TRUE(log.has("Error when parsing json string", QXUF_LOG_ERROR));
  EXPECT_EQ(NewDomainDB_Json2RateData("{\"f\":[]}", 8, &record), -1);
  EXPECT_TRUE(log.has("Invailed data type of key \"f\" in the Json string \"{\"f\":[]}\"", QXUF_LOG_WARN));
  // The text is read within its length: bytes behind it are not JSON.
  EXPECT_EQ(NewDomainDB_Json2RateData("{\"f\":8}garbage", 7, &record), 0);
  // Length 7 ends exactly at the closing brace, so the letters behind it are never seen; 8 also
  // replaces the 16 read earlier.
  EXPECT_EQ(record.f, 8u);
  _initNewDomainData(&record);
  EXPECT_EQ(record.a, 1u);
  EXPECT_EQ(record.f, 1u);
}

// The store of the examples: zz a normal rule, k.zz an existing domain, yy
// a wildcard rule, ee.yy an exception rule, and further records per case.
MarzelStoreFixture::Records exampleRecords() {
  // The flags read as bits: 18, 10 and 6 share bit 2, which marks a rule, and add 16 for normal, 8
  // for wildcard or 4 for exception. Bit 1 marks an existing domain, so 7 is an exception rule
  // whose text also exists. "ww" has the rule bit without a kind, "mm" gets flag 1 by default, and
  // "uu" and "k2.zz" cannot be parsed.
  return {{"zz", "{\"f\":18}"},      {"k.zz", "{\"f\":1}"},      {"yy", "{\"f\":10}"},
          {"ee.yy", "{\"f\":6}"},    {"c.b.yy", "{\"f\":1}"},    {"ff.yy", "{\"f\":7}"},
          {"uu", "not json"},        {"k2.zz", "{\"f\":\"1\"}"}, {"ww", "{\"f\":2}"},
          {"mm", "{}"},              {"a.mm", "{\"f\":18}"}};
}

class NewDomainWalk : public ::testing::Test {
 protected:
  void SetUp() override { store_.fill(exampleRecords()); }

  // Fills info_ as a side effect; the checks that follow read it there, so they hold only for the
  // latest walk and only when it returned 0.
  int32_t walk(const std::string& host) {
    return GetDomainByPublicSuffix(store_.handle(), host.data(), static_cast<uint32_t>(host.size()), &info_);
  }
  // A null pointer becomes nullopt, so a missing registrable domain cannot pass for an empty one.
  static std::optional<std::string> part(const char* text, uint32_t length) {
    if (text == nullptr) return std::nullopt;
    return std::string(text, length);
  }

  MarzelStoreFixture store_;
  PublicSuffixInfo info_;
};

// Each host is decided twice: in two steps, by the walk and then _decideNewDomain on its result,
// and in one call of NewDomainDB_IsNewDomain. Both ways must give the same decision and the same
// log line.
TEST_F(NewDomainWalk, DecisionTable) {
  struct Case {
    std::string host;
    int32_t walk;
    std::string suffix;
    std::optional<std::string> registrable;
    // Flags of the rule's record and of the names one and two labels longer, 0 where no readable
    // record exists. The rule's kind picks which one tells of an existing domain: oneUp for a
    // normal rule, twoUp for a wildcard, the rule's own bit 1 for an exception. For d.c.b.yy the
    // rule is yy, b.yy has no record (oneUp 0) and c.b.yy has flag 1 (twoUp 1), so the host is not
    // new.
    uint32_t rule, oneUp, twoUp;
    // 0 means new and -2 not new; a walk that finds no usable rule also ends as -2, so such hosts
    // are never reported as new.
    int32_t decision;
    std::string message;  // the decision's line, "%.*s" filled with the host
  };
  const std::vector<Case> cases = {
      // An existing registrable domain under a normal rule.
      {"a.k.zz", 0, "zz", "k.zz", 18, 1, 0, -2, "a.k.zz match normal public suffix and a existed domain, it's not a new domain."},
      {"k.zz", 0, "zz", "k.zz", 18, 1, 0, -2, "k.zz match normal public suffix and a existed domain, it's not a new domain."},
      // A new one under a normal rule.
      {"a.n.zz", 0, "zz", "n.zz", 18, 0, 0, 0,
       "a.n.zz match normal public suffix but doesn't match existed domain, it's a new domain."},
      // A host that is itself a public suffix.
      {"zz", 0, "zz", std::nullopt, 18, 0, 0, -2, "Can not exact domain from zz, it's not a new domain."},
      // Under a wildcard rule: one label more is the suffix.
      {"a.b.yy", 0, "b.yy", "a.b.yy", 10, 0, 0, 0,
       "a.b.yy match wildcard public suffix but doesn't match existed domain, it's a new domain."},
      {"d.c.b.yy", 0, "b.yy", "c.b.yy", 10, 0, 1, -2,
       "d.c.b.yy match wildcard public suffix and a existed domain, it's not a new domain."},
      {"b.yy", 0, "yy", std::nullopt, 10, 0, 0, -2, "Can not exact domain from b.yy, it's not a new domain."},
      {"yy", 0, "yy", std::nullopt, 10, 0, 0, -2, "Can not exact domain from yy, it's not a new domain."},
      // Under an exception rule: the rule's own text is suffix and registrable domain.
      {"x.ee.yy", 0, "ee.yy", "ee.yy", 6, 0, 0, 0,
       "x.ee.yy match exception public suffix but doesn't match existed domain, it's a new domain."},
      {"x.ff.yy", 0, "ff.yy", "ff.yy", 7, 0, 0, -2,
       "x.ff.yy match exception public suffix and a existed domain, it's not a new domain."},
      // A host equal to an exception text is not new.
      {"ee.yy", 0, "ee.yy", "ee.yy", 6, 0, 0, -2, "ee.yy is public suffix, it's not a new domain."},
      // The longest rule wins: the walk stops at a.mm before it reads mm.
      {"b.a.mm", 0, "a.mm", "b.a.mm", 18, 0, 0, 0,
       "b.a.mm match normal public suffix but doesn't match existed domain, it's a new domain."},
      // Unreadable records count as absent, also where they would be rules.
      {"a.k2.zz", 0, "zz", "k2.zz", 18, 0, 0, 0,
       "a.k2.zz match normal public suffix but doesn't match existed domain, it's a new domain."},
      {"a.uu", -2, "", std::nullopt, 0, 0, 0, -2, ""},
      // No rule at all: no implicit "*" rule.
      {"a.qq", -2, "", std::nullopt, 0, 0, 0, -2, ""},
      // A stopping record of no rule kind.
      {"x.ww", -2, "", std::nullopt, 0, 0, 0, -2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    LogCapture log;
    ASSERT_EQ(walk(c.host), c.walk);
    EXPECT_TRUE(log.has("Try to lookup the host " + c.host, QXUF_LOG_INFO));
    if (c.walk == 0) {
      EXPECT_EQ(part(info_.host, info_.hostLength), c.host);
      EXPECT_EQ(part(info_.publicSuffix, info_.publicSuffixLength), c.suffix);
      EXPECT_EQ(part(info_.registrableDomain, info_.registrableDomainLength), c.registrable);
      EXPECT_EQ(info_.ruleFlags, c.rule);
      EXPECT_EQ(info_.flagsOneUp, c.oneUp);
      EXPECT_EQ(info_.flagsTwoUp, c.twoUp);
      // Drops the walk's own lines, so that the count of 1 below covers the decision alone.
      log.clear();
      EXPECT_EQ(_decideNewDomain(&info_), c.decision);
      ASSERT_EQ(log.count(), 1u);
      EXPECT_EQ(log.lines()[0].text, c.message);
      EXPECT_EQ(log.lines()[0].function, "_decideNewDomain");
    }
    // Without this the line logged by the direct call above could be found again and hide a
    // missing one.
    log.clear();
    EXPECT_EQ(NewDomainDB_IsNewDomain(store_.handle(), c.host.data(), static_cast<uint32_t>(c.host.size())),
              c.decision);
    if (!c.message.empty()) {
      auto lines = log.lines();
      auto line = std::find_if(lines.begin(), lines.end(), [&](const CapturedLine& l) { return l.text == c.message; });
      ASSERT_NE(line, lines.end());
      // The decision's line is logged under the name of the function that was called from outside:
      // the same text carries _decideNewDomain when that is called directly.
      EXPECT_EQ(line->function, "NewDomainDB_IsNewDomain");
    }
  }
}

// The full list for a.k.zz shows the order of the walk: it starts at the whole host and drops the
// first label each time. Names without a record leave no line, k.zz with flag 1 is noted but does
// not stop it, and zz with flag 18 does.
TEST_F(NewDomainWalk, WalkMessages) {
  LogCapture log;
  ASSERT_EQ(walk("a.k.zz"), 0);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Try to lookup the host a.k.zz",
                                                   "k.zz matches a pattern with flag 1.",
                                                   "zz matches a pattern with flag 18.",
                                                   "a.k.zz match normal rule public suffix."}));
  log.clear();
  ASSERT_EQ(walk("zz"), 0);
  EXPECT_TRUE(log.has("zz is a public suffix.", QXUF_LOG_INFO));
  log.clear();
  ASSERT_EQ(walk("b.yy"), 0);
  EXPECT_TRUE(log.has("b.yy match wildcard rule public suffix.", QXUF_LOG_INFO));
  EXPECT_TRUE(log.has("b.yy is a public suffix.", QXUF_LOG_INFO));
  log.clear();
  ASSERT_EQ(walk("x.ee.yy"), 0);
  EXPECT_TRUE(log.has("ee.yy match exception rule public suffix.", QXUF_LOG_INFO));
  log.clear();
  ASSERT_EQ(walk("a.qq"), -2);
  EXPECT_TRUE(log.has("a.qq can't match any public suffix.", QXUF_LOG_INFO));
  log.clear();
  // Flag 2 has the rule bit, so the walk stops at ww, but no kind bit, so none of the rule
  // branches takes it.
  ASSERT_EQ(walk("x.ww"), -2);
  EXPECT_TRUE(log.has("Return failure because host did not match above conditions. It shouldn't happen!"));
}

// The log must hold the refusal and nothing else: the "Try to lookup the host" line is absent, so
// the walk had not begun. The result is -2, the same as for a host under no rule.
TEST_F(NewDomainWalk, HostsRefusedBeforeAnyRead) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".a.zz", ".a.zz starts or ends with dot, it's not a new domain."},
      {"a.zz.", "a.zz. starts or ends with dot, it's not a new domain."},
      {".", ". starts or ends with dot, it's not a new domain."},
      {"a..zz", "a..zz has two consecutive dots."},
  };
  for (const auto& [host, message] : cases) {
    LogCapture log;
    EXPECT_EQ(walk(host), -2) << host;
    EXPECT_EQ(log.texts(), std::vector<std::string>{message});
  }
}

TEST_F(NewDomainWalk, Arguments) {
  LogCapture log;
  EXPECT_EQ(GetDomainByPublicSuffix(nullptr, "a.zz", 4, &info_), -1);
  EXPECT_EQ(GetDomainByPublicSuffix(store_.handle(), nullptr, 4, &info_), -1);
  EXPECT_EQ(GetDomainByPublicSuffix(store_.handle(), "a.zz", 0, &info_), -1);
  EXPECT_EQ(GetDomainByPublicSuffix(store_.handle(), "a.zz", 4, nullptr), -1);
  EXPECT_EQ(NewDomainDB_IsNewDomain(store_.handle(), "a.zz", 0), -1);
  EXPECT_TRUE(log.has("Invalid parameters", QXUF_LOG_ERROR));
  // A missing result counts as not new (-2), not as a bad argument (-1).
  EXPECT_EQ(_decideNewDomain(nullptr), -2);
  // The handle outlives its database: after closing, the same valid arguments give -3, which
  // callers can tell from "not found".
  store_.close();
  log.clear();
  EXPECT_EQ(walk("a.n.zz"), -3);
  EXPECT_EQ(NewDomainDB_IsNewDomain(store_.handle(), "a.n.zz", 6), -3);
  EXPECT_TRUE(log.has("Lookup new domain with an uninit database", QXUF_LOG_ERROR));
}

// One hasher, made and released by the caller, serves all lookups here. An absent record and an
// unreadable one both give -2, which is why the walk passes over both alike.
TEST_F(NewDomainWalk, KeyLookup) {
  VKT_Digest* hasher = nullptr;
  ASSERT_EQ(MarzelDB_init_hasher(&hasher), 0);
  MarzelDB* db = store_.handle()->pDB.load();
  NewDomainData record;
  EXPECT_EQ(key_lookup(db, "ee.yy", 5, &record, hasher), 0);
  EXPECT_EQ(record.f, 6u);
  EXPECT_EQ(key_lookup(db, "nn.yy", 5, &record, hasher), -2);
  EXPECT_EQ(key_lookup(db, "uu", 2, &record, hasher), -2);  // unreadable
  EXPECT_EQ(key_lookup(nullptr, "ee.yy", 5, &record, hasher), -3);
  LogCapture log;
  EXPECT_EQ(key_lookup(db, nullptr, 5, &record, hasher), -1);
  EXPECT_EQ(key_lookup(db, "ee.yy", 5, nullptr, hasher), -1);
  EXPECT_EQ(key_lookup(db, "ee.yy", 5, &record, nullptr), -1);
  EXPECT_TRUE(log.has("Invalid parameters", QXUF_LOG_ERROR));
  // An empty key gets past the pointer checks and fails at hashing, hence the different message
  // with the same -1.
  EXPECT_EQ(key_lookup(db, "ee.yy", 0, &record, hasher), -1);
  EXPECT_TRUE(log.has("Failed to get hash of key ", QXUF_LOG_WARN));
  EXPECT_EQ(MarzelDB_uninit_hasher(&hasher), 0);
}

// A failed read must end the walk with its own code. Were it taken for an absent record, a damaged
// store would answer -2 for hosts it could not look up.
TEST(NewDomainStoreFailures, EndTheWalk) {
  MarzelStoreFixture::Records records = exampleRecords();
  for (int n = 0; n < 200; ++n) records["filler" + std::to_string(n) + ".zz"] = "{}";
  {
    MarzelStoreFixture broken;
    broken.write(records, true);
    // Damage comes after writing and before opening, and at least one table must have been hit, or
    // the -5 below would prove nothing.
    ASSERT_GT(qxuf_test::leveldbBreakTables(broken.path()), 0u);
    qxuf_test::marzelWriteSpecialKeysAfterDamage(broken.path());
    broken.open();
    PublicSuffixInfo info;
    LogCapture log;
    EXPECT_EQ(GetDomainByPublicSuffix(broken.handle(), "a.b.c.d.zz", 10, &info), -5);
    EXPECT_TRUE(log.has("Failed to lookup URL since database error, the error code is (-5)", QXUF_LOG_ERROR));
    EXPECT_EQ(NewDomainDB_IsNewDomain(broken.handle(), "a.b.c.d.zz", 10), -5);
  }
  MarzelStoreFixture verified(1);
  // The extra "pad" member is ignored by the parser; it puts a findable text into the rule's own
  // record, so the flipped byte lies in data the walk for a.n.zz has to read.
  records["zz"] = "{\"f\":18,\"pad\":\"checksum-target-value\"}";
  verified.write(records, true);
  ASSERT_TRUE(qxuf_test::leveldbFlipTableByte(verified.path(), "checksum-target-value"));
  qxuf_test::marzelWriteSpecialKeysAfterDamage(verified.path());
  verified.open();
  // The flipped byte surfaces as -4, distinct from the -5 of the broken tables, and
  // NewDomainDB_IsNewDomain passes it on unchanged.
  EXPECT_EQ(NewDomainDB_IsNewDomain(verified.handle(), "a.n.zz", 6), -4);
}

}  // namespace
