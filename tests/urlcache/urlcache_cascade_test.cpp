// Cascaded lookups and inserts of the URL cache: the lookup order as a table
// of cases, the callback, expiry, salts, the insert codes and the argument
// refusals with their log lines.
#include <algorithm>
#include <functional>

#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "urlcache/urlcache_fixture.h"

namespace urlcache_test {
namespace {

// Callback behaviours, chosen through the callback parameter.
enum CheckKind : uint64_t { kNoCheck, kRefuseJpg, kRefuseQuery, kRefuseAll };

std::atomic<int> g_checkCalls{0};

// Returning 0 refuses the lookup and anything else lets it go on. The cache passes the file name
// and the query in separate calls, so each kind looks only for the part it cares about and accepts
// the other.
uint32_t testCheck(const char* text, uint32_t length, uint64_t parameter) {
  g_checkCalls.fetch_add(1);
  std::string part(text, length);
  switch (parameter) {
    case kRefuseJpg:
      // The size test comes first because compare() throws when the start position lies beyond the
      // text: for "x.jpg" it compares from position 1, while a name shorter than four characters
      // would wrap around.
      return part.size() >= 4 && part.compare(part.size() - 4, 4, ".jpg") == 0 ? 0 : 1;
    case kRefuseQuery:
      // rfind with position 0 can match only at the start, so this asks whether the part is a
      // query, which arrives with its '?'.
      return part.rfind('?', 0) == 0 ? 0 : 1;
    case kRefuseAll:
      return 0;
    default:
      return 1;
  }
}

// One record to insert before the lookup. Levels count the '/' characters of the key from 0:
// "a.example:80/" is level 0 and "a.example:80/x/" level 1.
struct Stored {
  const char* text;
  int8_t level;  // -1 exact
  // 1 lets the record answer for keys in folders below its own; 0 normally limits it to keys
  // directly in its folder.
  uint8_t cascade;
  uint32_t value;
};

// One lookup against a freshly filled cache. `result` is 0 for a hit, -2 for a miss and -3 for a
// key without any '/'.
struct CascadeCase {
  const char* name;
  std::vector<Stored> stored;
  const char* lookup;
  bool parents;
  CheckKind check;
  int32_t result;
  // An exact hit reports 255, which is the exact level -1 stored in an unsigned byte.
  uint8_t level;   // of a hit
  uint32_t value;  // of a hit
};

// The expected order is the exact text, then the deepest level of the key, then the levels from
// the cascade number (3 here) down to 0, then the same for parent domains if asked. For
// "a.example:80/1/2/3/4/5/z.html" the probes are level 5 and then 3, 2, 1, 0, so a record at level
// 4 is missed and gives -2. The deepest probe accepts records without the cascade byte, and so
// does level 3 in this example; the lower levels need the byte.
const CascadeCase kCascadeCases[] = {
    {"ExactHit", {{"a.example:80/x/page.html", -1, 0, 1}}, "a.example:80/x/page.html", false, kNoCheck, 0, 255, 1},
    {"ExactBeforeLevels",
     {{"a.example:80/x/page.html", -1, 0, 1}, {"a.example:80/x/", 1, 1, 2}},
     "a.example:80/x/page.html", false, kNoCheck, 0, 255, 1},
    {"CascadingDirectoryAnswersBelowIt", {{"a.example:80/x/", 1, 1, 2}}, "a.example:80/x/y/z.html", false, kNoCheck,
     0, 1, 2},
    {"NonCascadingDirectoryDoesNotAnswerBelowIt", {{"a.example:80/x/", 1, 0, 2}}, "a.example:80/x/y/z.html", false,
     kNoCheck, -2, 0, 0},
    {"NonCascadingDirectoryAnswersItsOwnFiles", {{"a.example:80/x/", 1, 0, 2}}, "a.example:80/x/page.html", false,
     kNoCheck, 0, 1, 2},
    {"DeepestCascadingLevelFirst",
     {{"a.example:80/", 0, 1, 1}, {"a.example:80/x/", 1, 1, 2}},
     "a.example:80/x/y/z.html", false, kNoCheck, 0, 1, 2},
    {"NonCascadingLevelIsPassedOver",
     {{"a.example:80/", 0, 1, 1}, {"a.example:80/x/", 1, 0, 2}},
     "a.example:80/x/y/z.html", false, kNoCheck, 0, 0, 1},
    {"DeepestLevelBeyondCascadeNumber", {{"a.example:80/1/2/3/4/5/", 5, 1, 5}}, "a.example:80/1/2/3/4/5/z.html",
     false, kNoCheck, 0, 5, 5},
    {"LevelsBetweenCascadeNumberAndDeepestAreNotProbed", {{"a.example:80/1/2/3/4/", 4, 0, 4}},
     "a.example:80/1/2/3/4/5/z.html", false, kNoCheck, -2, 0, 0},
    {"CascadeNumberLevelTakesAnyHitBelowDeeperKey", {{"a.example:80/1/2/3/", 3, 0, 3}},
     "a.example:80/1/2/3/4/5/z.html", false, kNoCheck, 0, 3, 3},
    {"SlashEndingKeyIsFoundAsItsLevel", {{"a.example:80/x/", 1, 0, 2}}, "a.example:80/x/", false, kRefuseAll, 0, 1,
     2},
    {"CallbackRefusesFileName", {{"a.example:80/", 0, 1, 1}}, "a.example:80/x.jpg", false, kRefuseJpg, -2, 0, 0},
    {"CallbackAllowsOtherFileName", {{"a.example:80/", 0, 1, 1}}, "a.example:80/x.png", false, kRefuseJpg, 0, 0, 1},
    {"CallbackDoesNotStopExactHit", {{"a.example:80/x.jpg", -1, 0, 9}}, "a.example:80/x.jpg", false, kRefuseJpg, 0,
     255, 9},
    {"CallbackRefusesQuery", {{"a.example:80/", 0, 1, 1}}, "a.example:80/p?ad=1", false, kRefuseQuery, -2, 0, 0},
    {"CallbackRefusalAlsoStopsParentDomains", {{"example.com:80/", 0, 1, 1}}, "www.example.com:80/x.jpg", true,
     kRefuseJpg, -2, 0, 0},
    {"ParentDomain", {{"example.com:80/", 0, 1, 1}}, "www.example.com:80/a", true, kNoCheck, 0, 0, 1},
    {"ParentDomainsOff", {{"example.com:80/", 0, 1, 1}}, "www.example.com:80/a", false, kNoCheck, -2, 0, 0},
    {"ParentDomainNeedsCascadeByte", {{"example.com:80/", 0, 0, 1}}, "www.example.com:80/a", true, kNoCheck, -2, 0,
     0},
    {"SecondParentDomain", {{"com:80/", 0, 1, 7}}, "www.example.com:80/a", true, kNoCheck, 0, 0, 7},
    {"NearestParentDomainFirst",
     {{"example.com:80/", 0, 1, 1}, {"com:80/", 0, 1, 7}},
     "www.example.com:80/a", true, kNoCheck, 0, 0, 1},
    {"OwnHostBeforeParentDomains",
     {{"example.com:80/", 0, 1, 1}, {"www.example.com:80/", 0, 0, 3}},
     "www.example.com:80/a", true, kNoCheck, 0, 0, 3},
    {"QueryCountsForLevels", {{"a.example:80/p?u=/x/", 1, 1, 6}}, "a.example:80/p?u=/x/q", false, kNoCheck, 0, 1, 6},
    {"KeyWithoutSlash", {}, "nohost", false, kNoCheck, -3, 0, 0},
};

// Every case runs on its own fixture object, so records of one case cannot answer the lookup of
// another.
class CascadeLookup : public UrlCacheTest, public ::testing::WithParamInterface<CascadeCase> {};

TEST_P(CascadeLookup, FollowsTheCascadeOrder) {
  const CascadeCase& c = GetParam();
  makeCache();
  // ASSERT rather than EXPECT: a record that was not stored would make the lookup result below
  // meaningless.
  for (const Stored& stored : c.stored)
    ASSERT_EQ(put(stored.text, stored.value, stored.level, stored.cascade), 0) << stored.text;
  // kNoCheck passes a null callback instead of one that always agrees, so these cases also cover
  // lookups without a callback.
  Hit hit = get(c.lookup, c.parents, c.check == kNoCheck ? nullptr : testCheck, c.check);
  ASSERT_EQ(hit.result, c.result);
  if (c.result == 0) {
    EXPECT_EQ(hit.level, c.level);
    EXPECT_EQ(hit.value, c.value);
    // The whole lifetime is left because the test clock g_now is not moved between insert and
    // lookup.
    EXPECT_EQ(hit.ttl, 600u);
  } else {
    // 77 can survive only if the lookup writes no level when it finds nothing.
    EXPECT_EQ(hit.level, 77) << "level untouched on a miss";
  }
}

// The case name becomes part of the test name, so it must be unique and made of letters and digits
// as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Cases, CascadeLookup, ::testing::ValuesIn(kCascadeCases),
                         [](const ::testing::TestParamInfo<CascadeCase>& info) { return info.param.name; });

TEST_F(UrlCacheTest, CallbackIsAskedAboutFileNameThenQueryOnlyAfterExactMiss) {
  makeCache();
  std::vector<std::string> seen;
  // A lambda can turn into a plain function pointer only without captures, so it reaches the local
  // vector through this static pointer, which is set again on each run.
  static std::vector<std::string>* sink;
  sink = &seen;
  auto record = [](const char* text, uint32_t length, uint64_t) -> uint32_t {
    sink->emplace_back(text, length);
    return 1;
  };
  ASSERT_EQ(put("a.example:80/d/f.html?q=1", 1, -1, 0), 0);
  EXPECT_EQ(get("a.example:80/d/f.html?q=1", false, record).result, 0);
  EXPECT_TRUE(seen.empty()) << "an exact hit asks nothing";
  // Nothing is stored under "/d/" or "/", so the lookup goes through both questions and all levels
  // before it misses.
  EXPECT_EQ(get("a.example:80/d/g.html?q=2", false, record).result, -2);
  // The order counts as well as the content: file name first, then the query with its '?'.
  EXPECT_EQ(seen, (std::vector<std::string>{"g.html", "?q=2"}));
  seen.clear();
  EXPECT_EQ(get("a.example:80/d/", false, record).result, -2);
  EXPECT_TRUE(seen.empty()) << "a key ending in '/' skips the exact probe and the callback";
}

TEST_F(UrlCacheTest, LevelBeyondCascadeNumberIsStoredWithoutCascadeByte) {
  makeCache();
  // put() takes the value before the level: value 5, level 5, cascade byte requested.
  ASSERT_EQ(put("a.example:80/1/2/3/4/5/", 5, 5, 1), 0);
  ASSERT_EQ(put("a.example:80/1/2/3/", 3, 3, 1), 0);
  ASSERT_EQ(put("a.example:80/exact.html", 9, -1, 1), 0);
  // Level 5 exceeds the cascade number 3, so the requested byte is dropped. Level 3 equals it and
  // keeps the byte, which fixes the limit as inclusive.
  EXPECT_EQ(cache.pCascade[recordOf("a.example:80/1/2/3/4/5/")], 0);
  EXPECT_EQ(cache.pCascade[recordOf("a.example:80/1/2/3/")], 1);
  EXPECT_EQ(cache.pCascade[recordOf("a.example:80/exact.html")], 0) << "exact keys never cascade";
  // The record still answers because level 5 is the deepest level of this key, and that probe
  // needs no cascade byte.
  Hit hit = get("a.example:80/1/2/3/4/5/z.html");
  EXPECT_EQ(hit.result, 0);
  EXPECT_EQ(hit.level, 5);
}

TEST_F(UrlCacheTest, ExpiredRecordsAreMissesAndTheCascadeGoesOn) {
  makeCache();
  // With T as the time of insertion, the page expires at T+10 and its folder at T+100; the steps
  // below move the clock to T+10, T+11 and T+101.
  ASSERT_EQ(put("a.example:80/x/page.html", 1, -1, 0, 10), 0);
  ASSERT_EQ(put("a.example:80/x/", 2, 1, 1, 100), 0);
  g_now += 10;
  Hit hit = get("a.example:80/x/page.html");
  EXPECT_EQ(hit.level, 255) << "valid through its expiry second";
  EXPECT_EQ(hit.ttl, 0u);
  // At T+11 the page is one second past its expiry, so the folder record takes over with 100 - 11
  // = 89 seconds left.
  g_now += 1;
  hit = get("a.example:80/x/page.html");
  ASSERT_EQ(hit.result, 0);
  EXPECT_EQ(hit.level, 1);
  EXPECT_EQ(hit.ttl, 89u);
  // T+101 is one second past the folder's expiry too, so no record is left to answer.
  g_now += 90;
  EXPECT_EQ(get("a.example:80/x/page.html").result, -2);
  // An expired record gives way to a new insert without force.
  EXPECT_EQ(put("a.example:80/x/", 3, 1, 1, 100), 0);
  // The value 3 shows that the new record is found and not the expired one with 2.
  EXPECT_EQ(get("a.example:80/x/page.html").value, 3u);
}

TEST_F(UrlCacheTest, SaltSeparatesKeys) {
  makeCache();
  // The salt is part of what identifies a record: the same text is missed both without a salt and
  // with a different one.
  ASSERT_EQ(put("a.example:80/", 1, 0, 1, 600, 0, "second-key"), 0);
  EXPECT_EQ(get("a.example:80/p", false, nullptr, 0, "second-key").value, 1u);
  EXPECT_EQ(get("a.example:80/p").result, -2);
  EXPECT_EQ(get("a.example:80/p", false, nullptr, 0, "other").result, -2);
}

TEST_F(UrlCacheTest, InsertCodes) {
  makeCache();
  // "a.example:80/" has 13 characters, so this key is 4096 long, one more than the longest
  // accepted key of 4095.
  std::string longKey = "a.example:80/" + std::string(4096 - 13, 'p');
  ASSERT_EQ(longKey.size(), 4096u);
  EXPECT_EQ(put(longKey, 1, -1, 0), -3);
  EXPECT_EQ(put(longKey.substr(0, 4095), 1, -1, 0), 0);
  // The only '/' of this key is level 0. A key without any '/' fails with the same code even for
  // level 0.
  EXPECT_EQ(put("a.example:80/", 1, 1, 0), -4) << "no level 1";
  EXPECT_EQ(put("nohost", 1, 0, 0), -4);
  EXPECT_EQ(put("a.example:80/x", 1, -1, 0), 0);
  // An unexpired record is not replaced unless force is set. The lookup that follows proves the
  // refused insert left the old value in place.
  EXPECT_EQ(put("a.example:80/x", 2, -1, 0), -6);
  EXPECT_EQ(get("a.example:80/x").value, 1u);
  // The last argument is the force flag, after the lifetime of 600 seconds.
  EXPECT_EQ(put("a.example:80/x", 2, -1, 0, 600, 1), 0);
  EXPECT_EQ(get("a.example:80/x").value, 2u);
  // A key of 128 levels has level 127; the 129th '/' is not counted.
  std::string deep = "a.example:80/";
  // Together with the one in the host part this makes 131 '/', more than an int8_t level can
  // number, since its highest value is 127.
  for (int n = 0; n < 130; ++n) deep += "d/";
  EXPECT_EQ(put(deep, 1, 127, 0), 0);
  // 13 characters reach the '/' of level 0 and each further level adds the two of "d/", so the
  // prefix for level 127 is 13 + 254 = 267 characters long.
  recordOf(deep.substr(0, 13 + 2 * 127));  // stored as its 128-'/' prefix
}

TEST_F(UrlCacheTest, LookupOfUnterminatedRecordIsRefused) {
  makeCache();
  std::unique_ptr<NormalizedURLData> key = keyOf("a.example:80/");
  // Fills the whole array so that no NUL is left. The lookup must notice this within the array's
  // size instead of reading on, and reports it with the code for an unusable key.
  std::memset(key->szNormalizedURL, 'a', sizeof key->szNormalizedURL);
  uint8_t data[28];
  EXPECT_EQ(QX_URLCACHE_lookup(&cache, key.get(), data, 28, nullptr, 1, nullptr, nullptr, 0, nullptr, 0), -3);
}

// A record whose part pointers leave its own text (copied byte for byte, so
// they point into the original, which may be gone) is refused before the
// callback or anything else follows them.
TEST_F(UrlCacheTest, LookupOfRecordWithForeignPartPointersIsRefused) {
  makeCache();
  // Stores the cascading level 1 record "a.example:80/d/", which would answer every lookup below.
  // A refusal therefore comes from the pointers and not from a missing record.
  ASSERT_EQ(put("a.example:80/d/f.html?q=1", 1, 1, 1), 0);
  static int calls;
  // The counter is static so that the captureless lambda can reach it, and so it needs a reset
  // when the test is repeated in one process.
  calls = 0;
  auto count = [](const char*, uint32_t, uint64_t) -> uint32_t {
    ++calls;
    return 1;
  };
  // A byte copy points into the original record: once that is freed, into
  // freed memory. The original is kept here so that no later allocation
  // takes its place and makes the stale pointers look right by chance.
  std::unique_ptr<NormalizedURLData> original = keyOf("a.example:80/d/g.html?q=2");
  auto copied = std::make_unique<NormalizedURLData>();
  std::memcpy(copied.get(), original.get(), sizeof *copied);
  // Each damage changes one thing in an otherwise good record. The text has 25 characters, so the
  // file name at offset 40 is still inside the array but behind the NUL: lying within the record
  // is not enough.
  struct Case {
    const char* name;
    std::function<void(NormalizedURLData*)> damage;
  } cases[] = {
      {"copied by memcpy", [&](NormalizedURLData* key) { std::memcpy(key, copied.get(), sizeof *key); }},
      {"query beyond the text", [](NormalizedURLData* key) { key->ui32QueryLen += 1; }},
      {"file name behind the NUL", [](NormalizedURLData* key) { key->pszFileName = key->szNormalizedURL + 40; }},
      {"host before the text", [](NormalizedURLData* key) { key->pszHost = key->szNormalizedURL - 1; }},
      {"port length too long", [](NormalizedURLData* key) {
         // Offset 10 is where "80" really starts, so only the length is wrong. A check that adds
         // it to the pointer could wrap around and let it pass.
         key->pszPort = key->szNormalizedURL + 10;
         key->ui32PortLen = 0xFFFFFFFFu;
       }},
      {"path outside", [](NormalizedURLData* key) { key->pszPath = reinterpret_cast<char*>(key + 1); }},
  };
  for (const Case& c : cases) {
    // A new record per case keeps the damage of one from reaching the next.
    std::unique_ptr<NormalizedURLData> key = keyOf("a.example:80/d/g.html?q=2");
    c.damage(key.get());
    uint8_t data[28];
    // Without this the message of an earlier case would satisfy the check for a later one.
    logs.clear();
    EXPECT_EQ(QX_URLCACHE_lookup(&cache, key.get(), data, 28, nullptr, 1, nullptr, count, 0, nullptr, 0), -1)
        << c.name;
    EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[urlcache] ERROR: normalized URL part points outside its text")) << c.name;
  }
  // The callback receives pointers from the record, so it must not have been asked in any of the
  // refused cases.
  EXPECT_EQ(calls, 0);
  // The same text with its own pointers is looked up and asks the callback.
  std::unique_ptr<NormalizedURLData> key = keyOf("a.example:80/d/g.html?q=2");
  // Sets the host to the first 9 characters, "a.example", to show that a part pointer into the
  // record's own text is accepted.
  key->pszHost = key->szNormalizedURL;
  key->ui32HostLen = 9;
  uint8_t data[28];
  EXPECT_EQ(QX_URLCACHE_lookup(&cache, key.get(), data, 28, nullptr, 1, nullptr, count, 0, nullptr, 0), 0);
  // One call for "g.html" and one for "?q=2", both made after the exact probe missed and before
  // level 1 answered.
  EXPECT_EQ(calls, 2);
}

TEST_F(UrlCacheTest, EmptyKeyIsProbedExactlyThenRefusedForWantOfSlash) {
  makeCache();
  // The exact probe only misses; the result -3 comes from the level search, which finds no '/' in
  // the key.
  EXPECT_EQ(get("").result, -3);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[mhash] NULL key string or invalud key length, nothing to search"))
      << "the exact probe of an empty text is made and refused by mhash";
}

TEST_F(UrlCacheTest, FullSmallTableReportsNoRoom) {
  // 1000-byte records: fewer than 100 fit, so a full table purges nothing.
  makeCache(102400, 1000);
  // By the layout worked out in InitLaysOutCascadeSectionThenHashMemory, a record costs 1000 + 17
  // + 40 = 1057 bytes, which leaves room for 96.
  ASSERT_LT(cache.mhash.i32nHashData, 100);
  int32_t result = 0;
  int stored = 0;
  // Every key has a different host, so no insert fails as a duplicate. The bound of 10000 only
  // ends the loop if -5 never comes.
  for (int n = 0; n < 10000 && result != -5; ++n) {
    result = put("k" + std::to_string(n) + ".example:80/", 1, 0, 0);
    if (result == 0) ++stored;
  }
  EXPECT_EQ(result, -5);
  // The first refusal must come exactly when all record slots are in use, not earlier.
  EXPECT_EQ(stored, cache.mhash.i32nHashData);
}

// Arguments for one refused initialisation, and the log line that tells which check refused it,
// since all of them return -1.
struct InitCase {
  const char* name;
  int32_t memSize;
  uint32_t dataSize;
  int8_t cascadeNumber;
  const char* line;
};

// The sizes lie next to their limits: 102399 is one below the 102400 bytes other tests use, and
// 0x20000001 is one above 512 MiB. With 102400-byte records the estimate is 0 records, the cascade
// section shrinks to its minimum of 4 bytes, and 102400 - 4 = 102396 is the number in the message.
const InitCase kInitRefusals[] = {
    {"TooSmall", 102399, 28, 3, "[urlcache] ERROR: invalid memory size: 102399 bytes"},
    {"TooLarge", 0x20000001, 28, 3, "[urlcache] ERROR: invalid memory size: 536870913 bytes"},
    {"NegativeCascadeNumber", 102400, 28, -1, "[urlcache] ERROR: invalid cascading number: -1"},
    {"RecordLargerThanHashMemory", 102400, 102400, 3, "[urlcache] working memory too small: 102396 bytes\n"},
    {"ZeroDataSize", 102400, 0, 3, "[urlcache] ERROR: init mhash failed"},
};

class InitRefusal : public UrlCacheTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitRefusal, LogsAndHoldsNoBlock) {
  const InitCase& c = GetParam();
  EXPECT_EQ(QX_URLCACHE_init(&cache, c.memSize, c.dataSize, 0, c.cascadeNumber), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, c.line)) << c.line;
  // Some refusals come only after the sizes have been worked out, so the engine is checked to hold
  // neither a block nor its size afterwards.
  EXPECT_EQ(cache.pBlock, nullptr);
  EXPECT_EQ(cache.i32BlockSize, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, InitRefusal, ::testing::ValuesIn(kInitRefusals),
                         [](const ::testing::TestParamInfo<InitCase>& info) { return info.param.name; });

TEST_F(UrlCacheTest, InitLaysOutCascadeSectionThenHashMemory) {
  // r = 102396 / (28 + 17 + 40) = 1204; cascade (1204 / 4) * 4 + 4 = 1208;
  // hash memory 101192 bytes: (101192 - 4) / 85 = 1190 records.
  makeCache();
  EXPECT_EQ(cache.i32BlockSize, 102400);
  EXPECT_EQ(cache.u32CascadeSize, 1208u);
  EXPECT_EQ(cache.pCascade, cache.pBlock);
  EXPECT_EQ(cache.pHashMemory, cache.pBlock + 1208);
  EXPECT_EQ(cache.i32HashMemSize, 101192);
  EXPECT_EQ(cache.mhash.pMemory, cache.pHashMemory);
  EXPECT_EQ(cache.mhash.i32nHashData, 1190);
  // Each record takes 28 + 17 = 45 bytes; what remains is divided into 4-byte index slots: (101188
  // - 53550) / 4 = 11909, about ten slots per record.
  EXPECT_EQ(cache.mhash.i32HashIndexSize, (101192 - 4 - 1190 * 45) / 4);
  EXPECT_EQ(cache.i8CascadeNumber, 3);
  // Covers the whole section, including the bytes beyond the last record that come from rounding.
  EXPECT_TRUE(std::all_of(cache.pCascade, cache.pCascade + 1208, [](uint8_t b) { return b == 0; }));
  // The purge list: 4-byte records.
  QX_URLCACHE_ENGINE purge{};
  makeCache(102400, 4, 3, &purge);
  // 4 + 17 + 40 = 61 bytes per record gives 102396 / 61 = 1678, rounded down to 1676, plus 4 =
  // 1680 bytes.
  EXPECT_EQ(purge.u32CascadeSize, 102396u / 61 / 4 * 4 + 4);
  // This engine is a local variable, so the test releases its block itself.
  QX_URLCACHE_uninit(&purge);
  EXPECT_EQ(purge.pBlock, nullptr);
  EXPECT_EQ(QX_URLCACHE_uninit(nullptr), 0);
}

TEST_F(UrlCacheTest, NullEngineIsRefusedEverywhere) {
  uint8_t data[28] = {};
  std::unique_ptr<NormalizedURLData> key = keyOf("a.example:80/");
  EXPECT_EQ(QX_URLCACHE_init(nullptr, 102400, 28, 0, 3), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[urlcache] ERROR: NULL engine pointer"));
  EXPECT_EQ(QX_URLCACHE_lookup(nullptr, key.get(), data, 28, nullptr, 0, nullptr, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(QX_URLCACHE_insert(nullptr, "a.example:80/", data, 28, -1, 0, 0, 60, nullptr, 0), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[urlcache] ERROR: NULL urlcache engine"));
  // The calls above have already logged, so silence is shown by an unchanged number of lines.
  size_t before = logs.lines().size();
  EXPECT_EQ(QX_URLCACHE_load(nullptr, u"x", data, 4), -1);
  EXPECT_EQ(QX_URLCACHE_save(nullptr, u"x", data, 4), -1);
  EXPECT_EQ(logs.lines().size(), before) << "load and save refuse a null engine silently";
}

TEST_F(UrlCacheTest, ArgumentRefusalsAreLogged) {
  makeCache();
  uint8_t data[28] = {};
  std::unique_ptr<NormalizedURLData> key = keyOf("a.example:80/");
  struct Case {
    int32_t result;
    const char* line;
  };
  // All calls run while this array is being filled, and the loop looks at their results and log
  // lines afterwards. Two rows may share a line; there the result is what tells them apart.
  const Case cases[] = {
      {QX_URLCACHE_lookup(&cache, nullptr, data, 28, nullptr, 0, nullptr, nullptr, 0, nullptr, 0),
       "[urlcache] ERROR: NULL normalized URL info"},
      {QX_URLCACHE_lookup(&cache, key.get(), nullptr, 28, nullptr, 0, nullptr, nullptr, 0, nullptr, 0),
       "[urlcache] ERROR: null return buffer pointer"},
      {QX_URLCACHE_lookup(&cache, key.get(), data, 27, nullptr, 0, nullptr, nullptr, 0, nullptr, 0),
       "[urlcache] ERROR: data size does not match (27/28)"},
      {QX_URLCACHE_insert(&cache, nullptr, data, 28, -1, 0, 0, 60, nullptr, 0),
       "[urlcache] ERROR: NULL url or url data"},
      {QX_URLCACHE_insert(&cache, "a.example:80/", nullptr, 28, -1, 0, 0, 60, nullptr, 0),
       "[urlcache] ERROR: NULL url or url data"},
      {QX_URLCACHE_insert(&cache, "a.example:80/", data, 4, -1, 0, 0, 60, nullptr, 0),
       "[urlcache] ERROR: data size does not match (4/28)"},
      {QX_URLCACHE_insert(&cache, "a.example:80/", data, 28, -1, 0, 0, 0, nullptr, 0),
       "[urlcache] ERROR: invalid TTL seconds: 0"},
      {QX_URLCACHE_insert(&cache, "a.example:80/", data, 28, -1, 0, 0, -5, nullptr, 0),
       "[urlcache] ERROR: invalid TTL seconds: -5"},
      {QX_URLCACHE_insert(&cache, "a.example:80/", data, 28, -1, 0, 0, 60, "s", 0x80000000u),
       "[urlcache] ERROR: invalid salt length: 2147483648"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, -1) << c.line;
    EXPECT_TRUE(logged(QXUF_LOG_ERROR, c.line)) << c.line;
  }
}

TEST_F(UrlCacheTest, UninitialisedCacheFailsCleanly) {
  uint8_t data[28] = {};
  std::unique_ptr<NormalizedURLData> key = keyOf("a.example:80/p");
  // No cache was made, so a data size of 0 gets past the size comparison and the call reaches
  // mhash, whose own check must then refuse it.
  EXPECT_EQ(QX_URLCACHE_lookup(&cache, key.get(), data, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(QX_URLCACHE_insert(&cache, "a.example:80/p", data, 0, -1, 0, 0, 60, nullptr, 0), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[mhash] ERROR: mhash engine is not initialized"));
}

TEST_F(UrlCacheTest, OperationTableHoldsTheSixFunctions) {
  EXPECT_EQ(g_qxUrlCacheOps.init, &QX_URLCACHE_init);
  EXPECT_EQ(g_qxUrlCacheOps.uninit, &QX_URLCACHE_uninit);
  EXPECT_EQ(g_qxUrlCacheOps.lookup, &QX_URLCACHE_lookup);
  EXPECT_EQ(g_qxUrlCacheOps.insert, &QX_URLCACHE_insert);
  EXPECT_EQ(g_qxUrlCacheOps.load, &QX_URLCACHE_load);
  EXPECT_EQ(g_qxUrlCacheOps.save, &QX_URLCACHE_save);
  makeCache();
  std::vector<uint8_t> data = dataOf(5);
  // Inserts through the table but looks up through the fixture, which shows that both work on the
  // same engine.
  ASSERT_EQ(g_qxUrlCacheOps.insert(&cache, "a.example:80/", data.data(), 28, 0, 1, 0, 60, nullptr, 0), 0);
  EXPECT_EQ(get("a.example:80/x/y").value, 5u);
}

}  // namespace
}  // namespace urlcache_test

namespace urlcache_test {
namespace {

// Keys made by the URL processing wrappers, as the engine makes them.
TEST_F(UrlCacheTest, RecordsFromTheUrlWrappersAreKeys) {
  makeCache();
  auto record = std::make_unique<NormalizedURLData>();
  const char url[] = "http://www.Example.com/dir/Page.html?x=1";
  // sizeof counts the terminating NUL, hence the - 1. The wrapper returns 1 on success, not 0 as
  // the cache functions do.
  ASSERT_EQ(qx_uf_processURLEx_Raw(QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE | QXUF_URL_OPT_SHORT_HOST_TLD,
                                   url, sizeof url - 1, record.get()),
            1);
  ASSERT_STREQ(record->szNormalizedURL, "www.example.com:80/dir/Page.html?x=1");
  std::vector<uint8_t> data = dataOf(4);
  // The record itself is an insert key (its text comes first).
  ASSERT_EQ(QX_URLCACHE_insert(&cache, record.get(), data.data(), 28, 0, 1, 0, 600, nullptr, 0), 0);
  // Static because the callback has to be a lambda without captures; cleared for repeated runs.
  static std::vector<std::string> seen;
  seen.clear();
  auto remember = [](const char* text, uint32_t length, uint64_t) -> uint32_t {
    seen.emplace_back(text, length);
    return 1;
  };
  uint8_t out[28] = {};
  uint8_t level = 0;
  ASSERT_EQ(QX_URLCACHE_lookup(&cache, record.get(), out, 28, &level, 0, nullptr, remember, 0, nullptr, 0), 0);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 28), data);
  EXPECT_EQ(seen, (std::vector<std::string>{"Page.html", "?x=1"}));
  // A record made from domain, port and path finds the parent domain's record.
  ASSERT_EQ(put("example.com:80/", 8, 0, 1), 0);
  char composed[QX_UF_COMPOSED_URL_SIZE];
  // Reuses the record, so its earlier parts must be fully replaced. Port 0 has to come out as 80,
  // because the record stored above is "example.com:80/".
  ASSERT_EQ(qx_uf_processURLEx2(QXUF_URL_OPT_KEEP_WWW, "cdn.example.com", 15, 0, "/a/b", 4, record.get(), composed), 1);
  // The sixth argument turns on parent domains. Nothing is stored for cdn.example.com, so the
  // answer comes from example.com, whose level 0 record has the cascade byte that this needs.
  ASSERT_EQ(QX_URLCACHE_lookup(&cache, record.get(), out, 28, &level, 1, nullptr, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(readU32(out), 8u);
}

}  // namespace
}  // namespace urlcache_test
