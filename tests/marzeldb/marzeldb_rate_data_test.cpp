// The Marzel rate record read from JSON: defaults, every member's type rule,
// the length limit, and the action reader.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "marzeldb/marzeldb_rate_data.h"
#include "support/test_util.h"

namespace {

using qxuf_test::LogCapture;

// A default-constructed value holds what "{}" must give, so a case states only the members its
// text changes. The order of the members matters, because one case fills them all from a brace
// list.
struct Expected {
  uint32_t a = 1, f = 2, t = 2100;
  std::array<uint8_t, 4> r{79, 255, 255, 255};
  uint32_t s = 49;
  std::string q;
  uint32_t ql = 0;
};

// Uses EXPECT throughout, so one run reports every member that differs. The text is compared as a
// C string: it must be terminated, and bytes after the terminator are not checked.
void expectRecord(const MarzelRateData& record, const Expected& expected) {
  EXPECT_EQ(record.a, expected.a);
  EXPECT_EQ(record.f, expected.f);
  EXPECT_EQ(record.t, expected.t);
  // The raw array is copied into a vector so that the elements are compared, not the address of
  // the array.
  EXPECT_EQ(std::vector<uint8_t>(record.r, record.r + 4),
            std::vector<uint8_t>(expected.r.begin(), expected.r.end()));
  EXPECT_EQ(record.s, expected.s);
  EXPECT_EQ(std::string(record.q), expected.q);
  EXPECT_EQ(record.ql, expected.ql);
}

// A record that differs from the defaults in every field, to see what a read overwrites.
MarzelRateData dirtyRecord() {
  MarzelRateData record;
  std::memset(&record, 0xAB, sizeof record);
  // The fill leaves no zero byte in the text, so this terminator bounds the string compare even if
  // a read never touches it.
  record.q[sizeof record.q - 1] = '\0';
  return record;
}

// Starting from the 0xAB fill, a member the initialiser skipped would show up as a wrong value
// instead of passing by luck.
TEST(MarzelRateData, DefaultsAreSetWhole) {
  MarzelRateData record = dirtyRecord();
  _initMarzelRateData(&record);
  expectRecord(record, Expected{});
}

struct ReadCase {
  const char* name;
  std::string json;
  Expected expected;
};

TEST(MarzelRateData, ReadsEveryMember) {
  // Builds an expectation from the defaults plus one change, so each row shows only its
  // difference.
  auto with = [](auto change) {
    Expected e;
    change(e);
    return e;
  };
  // Integers keep their low bits: 4294967297 is 2^32 + 1 and reads as 1, -2 reads as 0xFFFFFFFE,
  // and category 300 is 256 + 44 and reads as 44. Categories that are not given stay 255.
  const std::vector<ReadCase> cases = {
      {"empty object", "{}", Expected{}},
      {"all members", R"({"a":2,"f":3,"t":60,"r":[1,2,3,4],"s":81,"q":"note","ql":7})",
       with([](Expected& e) { e = {2, 3, 60, {1, 2, 3, 4}, 81, "note", 7}; })},
      {"unknown keys ignored", R"({"x":"y","s":71,"z":[1]})", with([](Expected& e) { e.s = 71; })},
      {"one category", R"({"r":[5]})", with([](Expected& e) { e.r = {5, 255, 255, 255}; })},
      {"extra categories ignored", R"({"r":[1,2,3,4,5]})", with([](Expected& e) { e.r = {1, 2, 3, 4}; })},
      {"extra category of any type", R"({"r":[1,2,3,4,"x"]})", with([](Expected& e) { e.r = {1, 2, 3, 4}; })},
      {"category low 8 bits", R"({"r":[300,-1]})", with([](Expected& e) { e.r = {44, 255, 255, 255}; })},
      {"low 32 bits", R"({"t":4294967297,"s":-1,"ql":-2})",
       with([](Expected& e) { e.t = 1, e.s = 0xFFFFFFFF, e.ql = 0xFFFFFFFE; })},
      {"top-level array", "[1,2]", Expected{}},
      {"empty array", "[]", Expected{}},
      {"nested objects ignored", R"({"o":{"a":5},"a":2})", with([](Expected& e) { e.a = 2; })},
      {"white space", " \n{ \"a\" : 2 }\t", with([](Expected& e) { e.a = 2; })},
      {"duplicate key, last wins", R"({"a":2,"a":3})", with([](Expected& e) { e.a = 3; })},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dirty record for each case proves that the read itself sets the defaults, with
    // nothing carried over from the case before.
    MarzelRateData record = dirtyRecord();
    ASSERT_EQ(MarzelDB_Json2RateData(c.json.data(), c.json.size(), &record), 0);
    expectRecord(record, c.expected);
  }
}

TEST(MarzelRateData, TextIsCutTo2048Bytes) {
  std::string q(2300, 'q');  // the longest that fits a record of 2318 bytes is 2310
  std::string json = "{\"q\":\"" + q + "\"}";
  // The wrapper adds 8 bytes, giving 2308, so the text passes the length limit and only the cut to
  // the field's size is tested.
  ASSERT_LE(json.size(), MARZEL_JSON_MAX);
  MarzelRateData record = dirtyRecord();
  ASSERT_EQ(MarzelDB_Json2RateData(json.data(), json.size(), &record), 0);
  EXPECT_EQ(std::strlen(record.q), 2048u);
  EXPECT_EQ(std::string(record.q), q.substr(0, 2048));
}

struct WrongTypeCase {
  std::string json;
  const char* key;
};

// The rule goes by JSON type, not value: 1.0 is refused although it is whole. An empty "r" is
// refused although one category is enough, and each of the first four categories must be an
// integer.
TEST(MarzelRateData, WrongTypesAreRefusedNamingTheKey) {
  const std::vector<WrongTypeCase> cases = {
      {R"({"a":1.0})", "a"},      {R"({"a":"1"})", "a"},       {R"({"f":true})", "f"},
      {R"({"t":null})", "t"},     {R"({"s":[49]})", "s"},      {R"({"ql":{}})", "ql"},
      {R"({"r":[]})", "r"},       {R"({"r":5})", "r"},         {R"({"r":[1,"2"]})", "r"},
      {R"({"r":[1,2,3,4.5]})", "r"}, {R"({"q":5})", "q"},      {R"({"q":null})", "q"},
  };
  for (const WrongTypeCase& c : cases) {
    SCOPED_TRACE(c.json);
    LogCapture log;
    MarzelRateData record = dirtyRecord();
    EXPECT_EQ(MarzelDB_Json2RateData(c.json.data(), c.json.size(), &record), -1);
    EXPECT_TRUE(log.has("Invailed data type of key \"" + std::string(c.key) + "\" in the Json string \"" +
                            c.json + "\"",
                        QXUF_LOG_WARN));
    // Reading stops at the first wrong member, so there is exactly one warning.
    EXPECT_EQ(log.count(), 1u);
  }
}

TEST(MarzelRateData, MembersBeforeAWrongOneKeepTheirValues) {
  // Read in the order a, f, t, r, s, q, ql: those before "s" are set, the rest stay defaults.
  std::string json = R"({"ql":9,"q":"x","s":"bad","r":[7],"t":5,"f":0,"a":2})";
  // The text lists the members in reverse. A reader that followed the text would set "ql" and "q"
  // before failing at "s", and would never reach "a".
  MarzelRateData record = dirtyRecord();
  EXPECT_EQ(MarzelDB_Json2RateData(json.data(), json.size(), &record), -1);
  Expected expected;
  expected.a = 2, expected.f = 0, expected.t = 5, expected.r = {7, 255, 255, 255};
  expectRecord(record, expected);
}

TEST(MarzelRateData, ParseFaults) {
  // A bare scalar is refused at the top level, while an array is accepted. The last two texts are
  // a byte order mark before valid JSON and a string that is not valid UTF-8.
  for (const std::string json : {"5", "\"text\"", "true", "null", "{", "{\"a\":1", "{} {}", "{}x", "{'a':1}",
                                 "\xEF\xBB\xBF{}", "{\"q\":\"\xC0\xAF\"}"}) {
    SCOPED_TRACE(json);
    LogCapture log;
    MarzelRateData record = dirtyRecord();
    EXPECT_EQ(MarzelDB_Json2RateData(json.data(), json.size(), &record), -1);
    EXPECT_TRUE(log.has("Error when parsing json string", QXUF_LOG_ERROR));
    // Defaults are written only after the text has parsed, whereas a wrong type leaves a record
    // already reset to them.
    EXPECT_EQ(record.a, 0xABABABABu);  // untouched
  }
}

TEST(MarzelRateData, LengthLimitAndArguments) {
  // A text of 2318 bytes is read; one of 2319 is refused before parsing.
  std::string json = "{\"q\":\"\"}";
  // Index 6 lies between the two quotes of the empty value. The frame takes 8 bytes, so 2310
  // letters bring the text to 2318.
  json.insert(6, std::string(2318 - json.size(), 'q'));
  ASSERT_EQ(json.size(), 2318u);
  MarzelRateData record;
  EXPECT_EQ(MarzelDB_Json2RateData(json.data(), json.size(), &record), 0);
  json.insert(6, "q");
  LogCapture log;
  EXPECT_EQ(MarzelDB_Json2RateData(json.data(), json.size(), &record), -1);
  EXPECT_TRUE(log.has("The json string is too long to parse", QXUF_LOG_ERROR));
  uint32_t action = 0;
  // The action reader keeps the same length limit.
  EXPECT_EQ(MarzelDB_GetActionFromJson(json.data(), json.size(), &action), -1);

  // Drops the length errors, so that the count below covers just the six argument faults. A length
  // of zero is one of them, not a parse error.
  log.clear();
  EXPECT_EQ(MarzelDB_Json2RateData(nullptr, 2, &record), -1);
  EXPECT_EQ(MarzelDB_Json2RateData("{}", 2, nullptr), -1);
  EXPECT_EQ(MarzelDB_Json2RateData("{}", 0, &record), -1);
  EXPECT_EQ(MarzelDB_GetActionFromJson(nullptr, 2, &action), -1);
  EXPECT_EQ(MarzelDB_GetActionFromJson("{}", 2, nullptr), -1);
  EXPECT_EQ(MarzelDB_GetActionFromJson("{}", 0, &action), -1);
  EXPECT_EQ(log.count(), 6u);
  for (const std::string& text : log.texts()) EXPECT_EQ(text, "Invalid parameters");
}

TEST(MarzelRateData, ReadsOnlyTheGivenBytes) {
  // The text is counted, not terminated: bytes after the length do not count.
  const char buffer[] = "{\"a\":2}{\"a\":";
  MarzelRateData record;
  ASSERT_EQ(MarzelDB_Json2RateData(buffer, 7, &record), 0);
  EXPECT_EQ(record.a, 2u);
  // Six bytes leave out the closing brace. It still follows in the buffer, so reading past the
  // length would wrongly succeed.
  EXPECT_EQ(MarzelDB_Json2RateData(buffer, 6, &record), -1);
}

TEST(MarzelRateData, ActionReader) {
  struct Case {
    std::string json;
    int32_t result;
    uint32_t action;
  };
  // Without an "a", or with an array on top, the action is the default 1. 4294967298 is 2^32 + 2
  // and reads as 2.
  const std::vector<Case> cases = {
      {"{}", 0, 1},           {R"({"a":2})", 0, 2},         {"[2]", 0, 1},
      {R"({"s":"x","a":2})", 0, 2},  // only "a" is read
      {R"({"a":4294967298})", 0, 2}, {R"({"a":"2"})", -1, 7},  {"5", -1, 7}, {"{", -1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    LogCapture log;
    // No successful case expects 7, so success shows that the reader wrote the action, the default
    // included.
    uint32_t action = 7;
    EXPECT_EQ(MarzelDB_GetActionFromJson(c.json.data(), c.json.size(), &action), c.result);
    // After a failure only the result is checked, and the 7 in those rows is never compared.
    if (c.result == 0) {
      EXPECT_EQ(action, c.action);
    }
    if (c.json == R"({"a":"2"})") {
      EXPECT_TRUE(log.has("Invailed data type of key \"a\" in the Json string \"{\"a\":\"2\"}\"", QXUF_LOG_WARN));
    }
  }
}

}  // namespace
