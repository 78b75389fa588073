// The engine cache: the 28-byte record, lookups and updates with their
// cascade levels and the no-cascading extensions, purge records and purge
// commands, resizes, the host's inserts and the main table's cache file.
#include "qxufeng/qxuf_engine_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/plat_fs.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_rating_result.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "support/log_capture.h"
#include "support/sync_fault.h"
#include "support/temp_dir.h"

namespace {

// Drives an engine cache handle through its C calls and compares the answers with values worked
// out by hand. The fixture starts the engine options, makes a 1 MiB cache and a no-cascading list,
// and frees them in reverse order. Stores go in as processed URL records, while lookups hand over
// the raw URL string and leave the processing to the cache. The memory hash reads a fixed clock,
// so a TTL comes back as exactly the seconds stored. The file tests build on the same fixture:
// they store 200 ratings first, then carry them to second handles through a file in a temporary
// directory.
constexpr uint32_t kSize = 0x100000;
constexpr int64_t kNow = 1700000000;
// Stored keys must be processed with the same flags that the lookup applies to its raw string.
// With other flags the same URL could give two different keys, and stored records would look like
// misses.
constexpr uint32_t kFixedFlags = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE | QXUF_URL_OPT_SHORT_HOST_TLD;

// Time stands still for the whole test, so a TTL of 600 reads back as 600 however slowly the test
// runs.
int64_t fixedClock() { return kNow; }

// A URL that cannot be processed is reported with EXPECT, because ASSERT cannot be used in a
// function that returns a value; the test then goes on with whatever the record holds. Purge tests
// pass flags 0 instead of the default.
NormalizedURLData processed(const std::string& url, uint32_t flags = kFixedFlags) {
  NormalizedURLData record;
  EXPECT_EQ(qx_uf_processURLEx_Raw(flags, url.data(), uint32_t(url.size()), &record), 1) << url;
  return record;
}

// A service rating: categories, credibility, score, message ID and factors.
QX_UF_RATING_DATA_EX rating(std::vector<uint8_t> categories, uint32_t resultCode = 0x1, uint8_t score = 60) {
  QX_UF_RATING_DATA_EX result;
  _resetRatingData(&result);
  result.u32ResultCode = resultCode;
  result.u32CategoryCount = uint32_t(categories.size());
  // The copy stops at four categories, the number of category bytes in the cache record.
  for (size_t n = 0; n < categories.size() && n < 4; ++n) result.au8Category[n] = categories[n];
  result.u32CredibilityLevel = 3;
  result.u8Score = score;
  // Four different bytes, so that a wrong byte order would show in the packed record, where they
  // stand as D4 C3 B2 A1.
  result.u32MessageID = 0xA1B2C3D4;
  return result;
}

// Everything one lookup gives back: the return code, the outcome and the two output records.
struct Lookup {
  int32_t status = 0;
  // 99 is no outcome code, so a lookup that forgot to write the outcome cannot pass for a miss,
  // which is 0.
  uint32_t outcome = 99;
  QX_UF_RATING_DATA_EX result{};
  QX_UF_CASCADE_TTL words{};
};

// Each test gets a handle of its own, so the purge version starts at 0 and no record carries over
// from another test.
class EngineCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes in before the cache is made, so no entry is stamped with real time; the
    // teardown puts the default back after the cache is gone.
    qx_mhash_setClock(&fixedClock);
    ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_NORMAL), 1);
    ASSERT_EQ(qx_uf_initCache(&cache_, kSize, 0, 0), 1);
    ASSERT_EQ(qx_uf_initMatchList(&noCascade_, true), 1);
    const char list[] = ".exe, .sys, .dll";
    // The size less 1 leaves out the terminating NUL. The entries carry their dot and are
    // separated by a comma and a space.
    ASSERT_EQ(qx_uf_buildSimpleMatchList(noCascade_, list, sizeof list - 1, "test"), 1);
  }
  void TearDown() override {
    qx_uf_uninitMatchList(&noCascade_);
    qx_uf_uninitCache(&cache_);
    qx_uf_uninitEngineOptions();
    qx_mhash_setClock(nullptr);
  }
  // A null list means no extension check, and a null cache means the fixture's own handle; the
  // file tests pass a second handle here. The status is handed back, not asserted, because a miss
  // also has to be told apart from an error.
  Lookup lookup(const std::string& url, QX_UF_MATCH_LIST* list = nullptr, QX_UF_CACHE_HANDLE* cache = nullptr) {
    Lookup out;
    _resetRatingData(&out.result);
    out.words = {QX_UF_CASCADE_NONE, 0};
    out.status = qx_uf_lookupCache(cache ? cache : cache_, url.data(), uint32_t(url.size()), &out.result,
                                   &out.words, &out.outcome, list, 0);
    return out;
  }
  // Processes the URL with the fixed flags and stores the rating under that key. The matched level
  // is what the service reported, with -1 for none, and it counts when the result code has the
  // cascade bit 0x1000. The TTL is in seconds.
  int32_t update(const std::string& url, const QX_UF_RATING_DATA_EX& result, int8_t matched = -1,
                 uint32_t ttl = 600) {
    const NormalizedURLData record = processed(url);
    return qx_uf_updateCache(cache_, &record, matched, ttl, &result);
  }
  QX_UF_CACHE_INFO info() {
    QX_UF_CACHE_INFO out{};
    EXPECT_EQ(qx_uf_getCacheInfo(cache_, &out), 1);
    return out;
  }

  QX_UF_CACHE_HANDLE* cache_ = nullptr;
  QX_UF_MATCH_LIST* noCascade_ = nullptr;
};

// The record's bytes against a layout written out by hand.
TEST(EngineCacheRecord, PacksTheRatingAsItsBytesSay) {
  // The low byte 0x55 differs from the 2 that packing writes over it, while 0x00ABCD in the upper
  // bytes has to survive.
  QX_UF_RATING_DATA_EX result = rating({39, 5}, 0x00ABCD55, 49);
  // Four bits hold 0 to 15, so after adding 5 the factors from -5 to 10 fit. The row has both ends
  // of that range and the two values just outside it, 11 and -6, which wrap round. The first
  // factor of a pair takes the high half of its byte.
  const int8_t factors[8] = {-5, 10, 0, 1, 11, -6, 3, -1};
  std::memcpy(result.ai8Factor, factors, sizeof factors);
  result.ai8Factor[8] = 7;  // beyond the eight the record holds
  QX_UF_CACHE_RECORD record;
  qx_uf_packCacheRecord(&result, 0x01020304, &record);
  const uint8_t expected[28] = {
      0x02, 0xCD, 0xAB, 0x00,  // result code, low byte 2
      39, 5, 255, 255,         // categories beyond the count: 255
      3, 0, 0, 0,              // credibility
      49, 0, 0, 0,             // score, 3 reserved bytes
      0xD4, 0xC3, 0xB2, 0xA1,  // message ID
      0x0F, 0x56, 0x0F, 0x84,  // factor + 5 as nibbles: (0,15) (5,6) (16&15=0,-1&15=15) (8,4)
      0x04, 0x03, 0x02, 0x01,  // cache version
  };
  // All 28 bytes are compared, so the three reserved bytes must come out as 0 as well.
  EXPECT_EQ(std::memcmp(&record, expected, sizeof expected), 0);
  // Unpacked into a reset record: -5 and 10 survive, 11 comes back as -5 and
  // -6 as 10; what the record does not hold stays as the reset left it.
  QX_UF_RATING_DATA_EX back;
  _resetRatingData(&back);
  qx_uf_unpackCacheRecord(&record, &back);
  const int8_t read[8] = {-5, 10, 0, 1, -5, 10, 3, -1};
  EXPECT_EQ(std::memcmp(back.ai8Factor, read, sizeof read), 0);
  EXPECT_EQ(back.ai8Factor[8], 0);
  EXPECT_EQ(back.u32ResultCode, 0x00ABCD02u);
  // The record has no count field. Unpacking counts the category bytes below 255: 39 and 5 give 2.
  EXPECT_EQ(back.u32CategoryCount, 2u);
  EXPECT_EQ(back.au8Category[0], 39);
  EXPECT_EQ(back.au8Category[1], 5);
  EXPECT_EQ(back.au8Category[2], 255);
  EXPECT_EQ(back.u32CredibilityLevel, 3u);
  EXPECT_EQ(back.u8Score, 49);
  EXPECT_EQ(back.u32MessageID, 0xA1B2C3D4u);
  EXPECT_EQ(back.u32RegisterTime, 0u);
  // A gap keeps its slot: each category below 255 goes to its own place.
  record.au8Category[0] = 255;
  record.au8Category[2] = 77;
  // Without this second reset, slot 0 could still show the 39 from the first unpacking and hide
  // whether 255 is skipped.
  _resetRatingData(&back);
  qx_uf_unpackCacheRecord(&record, &back);
  // The bytes are now 255, 5, 77, 255. The count is 2 although slot 2 is in use, so a reader that
  // walks just the first two slots would meet 255 and 5 and miss 77.
  EXPECT_EQ(back.u32CategoryCount, 2u);
  EXPECT_EQ(back.au8Category[0], 255);
  EXPECT_EQ(back.au8Category[1], 5);
  EXPECT_EQ(back.au8Category[2], 77);
}

TEST_F(EngineCache, AStoredRatingIsFoundWithItsTtl) {
  QX_UF_RATING_DATA_EX result = rating({12, 44});
  // 10 is the highest factor that survives packing.
  result.ai8Factor[0] = 10;
  ASSERT_EQ(update("http://shop.example/a/b.html", result, -1, 600), 1);
  const Lookup hit = lookup("http://shop.example/a/b.html");
  EXPECT_EQ(hit.status, 1);
  EXPECT_EQ(hit.outcome, QX_UF_CACHE_OUTCOME_HIT);
  EXPECT_EQ(hit.result.u32CategoryCount, 2u);
  EXPECT_EQ(hit.result.au8Category[1], 44);
  EXPECT_EQ(hit.result.ai8Factor[0], 10);
  EXPECT_EQ(hit.result.u32ResultCode, 0x2u) << "the low byte marks a cached result";
  EXPECT_EQ(hit.words.i8CascadeLevel, -1) << "an exact record";
  EXPECT_EQ(hit.words.u32TTL, 600u);
  // The sibling lies in the same directory, but the stored result code 0x1 lacks the cascade bit,
  // so the record answers for its own URL alone.
  EXPECT_EQ(lookup("http://shop.example/a/c.html").outcome, QX_UF_CACHE_OUTCOME_MISS);
  // The key is processed with the fixed flags: "www." and the path's case stay.
  EXPECT_EQ(lookup("http://www.shop.example/a/b.html").outcome, QX_UF_CACHE_OUTCOME_MISS);
  EXPECT_EQ(lookup("http://shop.example/A/b.html").outcome, QX_UF_CACHE_OUTCOME_MISS);
  // A TTL below 1 is the default 300 seconds.
  LogCapture log;
  // The store still succeeds with a TTL of 0; the replacement shows in an info message and in the
  // TTL of the hit.
  ASSERT_EQ(update("http://shop.example/t.html", result, -1, 0), 1);
  EXPECT_TRUE(log.has("TTL(0) is invalid, use default TTL(300) instead.", QXUF_LOG_INFO));
  EXPECT_EQ(lookup("http://shop.example/t.html").words.u32TTL, 300u);
}

// The level a service rating is stored at, seen as the level of a hit on a
// URL deep below it.
TEST_F(EngineCache, UpdatesStoreTheirCascadeLevel) {
  // One row stores a rating and then asks for another URL. In these tables outcome 2 is a hit and
  // 0 a miss; the expected level is checked for hits only.
  struct Case {
    const char* stored;
    uint32_t resultCode;
    int8_t matched;
    const char* asked;
    uint32_t outcome;
    int8_t level;
  };
  // The stored level is the smallest of the matched level, the URL's own directory level and 3,
  // where a matched -1 sets no bound. For /1/2/3/4/5/x.html, at directory level 5, a match of -1
  // gives 3, 1 gives 1 and 7 gives 3. The asked URLs share just that many directories: level 3
  // covers /1/2/3/, level 1 covers /1/.
  const Case cases[] = {
      // Directory level 5, matched -1: at most the limit of 3.
      {"http://a.example/1/2/3/4/5/x.html", 0x1001, -1, "http://a.example/1/2/3/z/y.html", 2, 3},
      {"http://b.example/1/2/3/4/5/x.html", 0x1001, 1, "http://b.example/1/q/r.html", 2, 1},
      {"http://c.example/1/2/3/4/5/x.html", 0x1001, 7, "http://c.example/1/2/3/w.html", 2, 3},
      // The URL's own directory level bounds the matched one.
      {"http://d.example/1/x.html", 0x1001, 3, "http://d.example/1/y.html", 2, 1},
      {"http://e.example/x.html", 0x1001, -1, "http://e.example/deep/y.html", 2, 0},
      // Without the cascade bit the record is exact.
      {"http://f.example/1/2/x.html", 0x0001, 1, "http://f.example/1/y.html", 0, -1},
      {"http://f.example/1/2/x.html", 0x0001, 1, "http://f.example/1/2/x.html", 2, -1},
  };
  // All rows fill the same cache, so different hosts keep one row's record from answering for
  // another. The two rows on f.example share a host because they ask about the same stored record.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.stored);
    ASSERT_EQ(update(test.stored, rating({5}, test.resultCode), test.matched), 1);
    const Lookup found = lookup(test.asked);
    // A miss is an answer and not an error: the status is 1 for both, and the outcome tells them
    // apart.
    EXPECT_EQ(found.status, 1);
    EXPECT_EQ(found.outcome, test.outcome);
    if (test.outcome == QX_UF_CACHE_OUTCOME_HIT) {
      EXPECT_EQ(found.words.i8CascadeLevel, test.level);
    }
  }
}

TEST_F(EngineCache, NoCascadingExtensionsRefuseCascadedMatches) {
  // The cascade bit with a matched level of 0 stores the rating for the whole host, so it can
  // answer for any path below it.
  ASSERT_EQ(update("http://soft.example/index.html", rating({5}, 0x1001), 0), 1);
  struct Case {
    const char* url;
    bool withList;
    uint32_t outcome;
  };
  // The level 0 record covers every row, so a miss here comes from the extension list alone.
  // Letter case does not matter, and the end of the query counts as well, as driver.sys shows. A
  // URL without an extension, or with nothing after its dot, is not held back.
  const Case cases[] = {
      {"http://soft.example/get/setup.exe", true, 0},
      {"http://soft.example/get/SETUP.EXE", true, 0},
      {"http://soft.example/get/setup.exe", false, 2},
      {"http://soft.example/get/readme.txt", true, 2},
      {"http://soft.example/get/x?f=driver.sys", true, 0},
      {"http://soft.example/get/noext", true, 2},
      {"http://soft.example/get/dot.", true, 2},
      {"http://soft.example/index.html", true, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    EXPECT_EQ(lookup(test.url, test.withList ? noCascade_ : nullptr).outcome, test.outcome);
  }
  // The check itself: the extension after the last '.', unless a '/' comes first.
  const auto list = reinterpret_cast<uintptr_t>(noCascade_);
  // 0 refuses the cascaded match and UINT32_MAX lets it stand. In a.b.dll the last dot gives .dll,
  // which is listed; in a.exe.txt it gives .txt, which is not. Empty text, or a list of 0, refuses
  // nothing.
  EXPECT_EQ(_checkCascadingCallback("a.exe", 5, list), 0u);
  EXPECT_EQ(_checkCascadingCallback("a.exe/b", 7, list), UINT32_MAX);
  EXPECT_EQ(_checkCascadingCallback("a.b.dll", 7, list), 0u);
  EXPECT_EQ(_checkCascadingCallback("a.exe.txt", 9, list), UINT32_MAX);
  EXPECT_EQ(_checkCascadingCallback("", 0, list), UINT32_MAX);
  EXPECT_EQ(_checkCascadingCallback("a.exe", 5, 0), UINT32_MAX);
}

TEST_F(EngineCache, ACacheOfSizeZeroStoresNothing) {
  // The fixture's handle is released first because the next call writes a new one into the same
  // slot; the teardown then frees the new one.
  qx_uf_uninitCache(&cache_);
  LogCapture log;
  ASSERT_EQ(qx_uf_initCache(&cache_, 0, 0, 0), 1);
  EXPECT_TRUE(log.has("The cache size is 0, disable cache lookup", QXUF_LOG_INFO));
  // A disabled cache reports success for stores too, so callers need no special case for it; the
  // lookup below shows that nothing was kept.
  EXPECT_EQ(update("http://z.example/a.html", rating({5})), 1);
  const Lookup missed = lookup("http://z.example/a.html");
  EXPECT_EQ(missed.status, 1);
  EXPECT_EQ(missed.outcome, QX_UF_CACHE_OUTCOME_MISS);
  const NormalizedURLData record = processed("http://z.example/a.html");
  const QX_UF_RATING_DATA_EX result = rating({5});
  EXPECT_EQ(qx_uf_insertCacheRecord(cache_, &record, 60, &result), 1);
  TempDir dir;
  const std::u16string path = std::filesystem::path(dir.path() / "c.bin").u16string();
  EXPECT_EQ(qx_uf_flushCacheToFile(cache_, path.c_str()), 1);
  // The load succeeds even though the flush made no file, because without a table there is nothing
  // to read into.
  EXPECT_EQ(qx_uf_loadCacheFromFile(cache_, path.c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "c.bin")) << "nothing is dumped";
  EXPECT_EQ(info().u32CacheSize, 0u);
}

TEST_F(EngineCache, PurgeRecordsAndTheirVersions) {
  ASSERT_EQ(update("http://p.example/dir/a.html", rating({5})), 1);
  ASSERT_EQ(update("http://p.example/dir/sub/b.html", rating({5})), 1);
  ASSERT_EQ(update("http://p.example/other/c.html", rating({5})), 1);
  // One URL, exact: that record is purged, the others stay.
  const NormalizedURLData one = processed("http://p.example/dir/a.html", 0);
  // Level -1 names this one URL, 5 is the purge version and 600 the record's life in seconds. The
  // ratings stored so far carry version 0, below 5, so a match in the purge list overrides them.
  // The purge key is made with flags 0 and the cached key with the fixed flags, yet the lookup
  // matches both.
  ASSERT_EQ(qx_uf_addPurgeRecord(cache_, &one, -1, 5, 600), 1);
  EXPECT_EQ(info().u32PurgeVersion, 5u);
  EXPECT_EQ(lookup("http://p.example/dir/a.html").outcome, QX_UF_CACHE_OUTCOME_PURGED);
  EXPECT_EQ(lookup("http://p.example/dir/sub/b.html").outcome, QX_UF_CACHE_OUTCOME_HIT);
  // A purge command with the cascade flag covers the directory of its URL.
  const std::string url = "http://p.example/dir/x.html";
  VKT_Base64* base64 = g_qxufEngineOptions.pBase64;
  uint8_t text[256];
  // The length goes in as the room in the buffer and comes back as the number of characters
  // written. The codec belongs to the engine options, so these must be started first.
  uint32_t length = sizeof text;
  ASSERT_EQ(VKT_Base64_codec(base64, reinterpret_cast<const uint8_t*>(url.data()), uint32_t(url.size()), text,
                             &length, 1),
            0);
  // A command has three fields: the cascade flag, the purge version and the URL in Base64url. Here
  // the flag is 1 and the version 7.
  const std::string command = "1,7," + std::string(reinterpret_cast<char*>(text), length);
  ASSERT_EQ(qx_uf_simplePurgeURL(cache_, command.data(), uint32_t(command.size()), 600, 0), 1);
  EXPECT_EQ(info().u32PurgeVersion, 7u);
  // The command's URL lies in /dir/, so /dir/sub/ falls under it while /other/ does not.
  EXPECT_EQ(lookup("http://p.example/dir/sub/b.html").outcome, QX_UF_CACHE_OUTCOME_PURGED);
  EXPECT_EQ(lookup("http://p.example/other/c.html").outcome, QX_UF_CACHE_OUTCOME_HIT);
  // A record stored afterwards carries version 7 and is a hit.
  ASSERT_EQ(update("http://p.example/dir/sub/b.html", rating({6})), 1);
  const Lookup after = lookup("http://p.example/dir/sub/b.html");
  EXPECT_EQ(after.outcome, QX_UF_CACHE_OUTCOME_HIT);
  EXPECT_EQ(after.result.au8Category[0], 6);
  // A lower version does not lower the handle's.
  ASSERT_EQ(qx_uf_addPurgeRecord(cache_, &one, -1, 3, 600), 1);
  EXPECT_EQ(info().u32PurgeVersion, 7u);
  // The reset empties the list and sets the version to 0: nothing is purged.
  ASSERT_EQ(qx_uf_cleanPurgeList(cache_), 1);
  EXPECT_EQ(info().u32PurgeVersion, 0u);
  // This URL was not stored again after its purge. A purge record leaves the rating in the main
  // table and just overrides it at lookup, so emptying the list brings the old rating back.
  EXPECT_EQ(lookup("http://p.example/dir/a.html").outcome, QX_UF_CACHE_OUTCOME_HIT);
}

TEST_F(EngineCache, PurgeCommandRefusals) {
  struct Case {
    const char* name;
    std::string command;
  };
  // The rows fail at successive stages: the two commas, the Base64url text, then the URL inside.
  // The row cut short has 23 characters, so its last group of four lacks one. Decoded text with a
  // NUL inside is refused as a whole and not shortened at the NUL.
  const Case cases[] = {
      {"empty", ""},
      {"no comma", "17"},
      {"one comma", "1,7aHR0cDovL3guZXhhbXBsZS8"},
      {"no URL", "1,7,"},
      {"not Base64url", "1,7,aHR0cDovL3guZXhh+/=="},
      {"standard alphabet", "1,7,aHR0cDovL3g/Lg=="},
      {"no URL inside", "1,7,aHR0cDovL1s6OjEveA=="},  // "http://[::1/x"
      {"a group cut short", "1,7,aHR0cDovL3guZXhhbXBsZS8"},
      {"a NUL inside", "1,7,aHR0cDovL3guZXhhbXBsZS8AYS5odG1s"},  // "http://x.example/\0a.html"
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(qx_uf_simplePurgeURL(cache_, test.command.data(), uint32_t(test.command.size()), 600, 0), -17);
  }
  // The null handle is noticed before the command is examined, so the answer is -607 although the
  // one-letter URL field would give -17.
  EXPECT_EQ(qx_uf_simplePurgeURL(nullptr, "1,1,x", 5, 600, 0), -607);
  // Several of the refused commands name version 7, so a version taken over before the URL was
  // checked would show here.
  EXPECT_EQ(info().u32PurgeVersion, 0u);
}

TEST_F(EngineCache, ResizeAndPurgeEmptyTheMainTableOnly) {
  ASSERT_EQ(update("http://r.example/a.html", rating({5})), 1);
  const NormalizedURLData record = processed("http://r.example/b.html", 0);
  ASSERT_EQ(qx_uf_addPurgeRecord(cache_, &record, -1, 4, 600), 1);
  // This empties the main table but keeps its size, unlike a resize.
  ASSERT_EQ(qx_uf_purgeCache(cache_), 1);
  EXPECT_EQ(lookup("http://r.example/a.html").outcome, QX_UF_CACHE_OUTCOME_MISS);
  EXPECT_EQ(info().u32CacheSize, kSize);
  EXPECT_EQ(info().u32PurgeVersion, 4u) << "the purge list stays";
  // Size 0 is a valid request that switches the cache off; updates go on returning 1 and store
  // nothing.
  ASSERT_EQ(qx_uf_resizeCache(cache_, 0), 1);
  EXPECT_EQ(info().u32CacheSize, 0u);
  EXPECT_EQ(update("http://r.example/a.html", rating({5})), 1);
  EXPECT_EQ(lookup("http://r.example/a.html").outcome, QX_UF_CACHE_OUTCOME_MISS);
  // A cache that was switched off can be given a table again on the same handle. The new table
  // starts empty, so the rating has to be stored once more.
  ASSERT_EQ(qx_uf_resizeCache(cache_, 2 * kSize), 1);
  EXPECT_EQ(info().u32CacheSize, 2 * kSize);
  ASSERT_EQ(update("http://r.example/a.html", rating({5})), 1);
  EXPECT_EQ(lookup("http://r.example/a.html").outcome, QX_UF_CACHE_OUTCOME_HIT);
  // A size the URL cache refuses leaves no table and the size 0.
  LogCapture log;
  // The old table is already gone when the new size is refused. A caller that wants to go on
  // caching must resize again with a size that is accepted.
  EXPECT_EQ(qx_uf_resizeCache(cache_, 1000), -607);
  EXPECT_TRUE(log.has("Can not initialize the cache!", QXUF_LOG_FATAL));
  EXPECT_EQ(info().u32CacheSize, 0u);
  EXPECT_EQ(qx_uf_resizeCache(nullptr, kSize), -607);
  EXPECT_EQ(qx_uf_purgeCache(nullptr), -607);
}

TEST_F(EngineCache, HostInsertsAreExactAndMarked) {
  const NormalizedURLData page = processed("http://h.example/dir/page.html");
  // Traced through the insert, 0x1234FF01 has its low byte set to 2, its second byte FF cleared
  // and its upper half kept, which gives 0x12340002 before the host's bit is added. The cleared
  // byte contains the cascade bit 0x1000, so a host's record cannot cover other URLs.
  QX_UF_RATING_DATA_EX result = rating({5}, 0x1234FF01);
  ASSERT_EQ(qx_uf_insertCacheRecord(cache_, &page, 0, &result), 1);
  const Lookup hit = lookup("http://h.example/dir/page.html");
  EXPECT_EQ(hit.outcome, QX_UF_CACHE_OUTCOME_HIT);
  EXPECT_EQ(hit.result.u32ResultCode, 0x12340002u | QX_UF_CACHE_HOST_RECORD) << "byte 1 cleared, the host's bit";
  EXPECT_EQ(hit.words.u32TTL, 300u);
  EXPECT_EQ(hit.words.i8CascadeLevel, -1);
  EXPECT_EQ(lookup("http://h.example/dir/other.html").outcome, QX_UF_CACHE_OUTCOME_MISS);
  // A URL with neither file name nor query is left out.
  LogCapture log;
  const NormalizedURLData folder = processed("http://h.example/dir/");
  // The call returns 1 although nothing is stored, so the log message is the only sign the host
  // gets.
  ASSERT_EQ(qx_uf_insertCacheRecord(cache_, &folder, 60, &result), 1);
  EXPECT_TRUE(log.has("Detected specified URL as a directory level URL. Ignore inserting this URL.", QXUF_LOG_INFO));
  EXPECT_EQ(lookup("http://h.example/dir/").outcome, QX_UF_CACHE_OUTCOME_MISS);
  const NormalizedURLData query = processed("http://h.example/dir/?q=1");
  // The same folder with a query is accepted: one of the two, file name or query, is enough.
  ASSERT_EQ(qx_uf_insertCacheRecord(cache_, &query, 120, &result), 1);
  EXPECT_EQ(lookup("http://h.example/dir/?q=1").words.u32TTL, 120u);
}

TEST_F(EngineCache, ArgumentsAndMaking) {
  // The three error codes are kept apart: -607 for a handle that cannot be used, -1 for a missing
  // argument and -17 for a URL that cannot be processed.
  Lookup out;
  const std::string url = "http://a.example/";
  EXPECT_EQ(qx_uf_lookupCache(nullptr, url.data(), uint32_t(url.size()), &out.result, &out.words, &out.outcome,
                              nullptr, 0),
            -607);
  EXPECT_EQ(qx_uf_lookupCache(cache_, url.data(), uint32_t(url.size()), &out.result, &out.words, nullptr, nullptr, 0),
            -1);
  EXPECT_EQ(qx_uf_lookupCache(cache_, url.data(), 0, &out.result, &out.words, &out.outcome, nullptr, 0), -1);
  EXPECT_EQ(qx_uf_lookupCache(cache_, url.data(), uint32_t(url.size()), nullptr, &out.words, &out.outcome, nullptr, 0),
            -1);
  LogCapture log;
  const std::string bad = "http://[::1/x";
  EXPECT_EQ(qx_uf_lookupCache(cache_, bad.data(), uint32_t(bad.size()), &out.result, &out.words, &out.outcome,
                              nullptr, 0),
            -17);
  // 13 is the length of the URL in characters, and the text is logged as the caller gave it.
  EXPECT_TRUE(log.contains("Fail to normalize url (13) 'http://[::1/x', err="));
  const QX_UF_RATING_DATA_EX result = rating({5});
  // Handle and record are both null here, and -607 shows that the handle is checked first.
  EXPECT_EQ(qx_uf_updateCache(nullptr, nullptr, -1, 60, &result), -607);
  EXPECT_EQ(qx_uf_updateCache(cache_, nullptr, -1, 60, &result), -1);
  EXPECT_EQ(qx_uf_getCacheInfo(cache_, nullptr), -1);
  // Making: a null slot, a shared cache, a lock that cannot be made.
  EXPECT_EQ(qx_uf_initCache(nullptr, kSize, 0, 0), -1);
  // A value that is neither null nor a real handle, so that the null found afterwards proves the
  // failed call wrote to the slot.
  QX_UF_CACHE_HANDLE* other = reinterpret_cast<QX_UF_CACHE_HANDLE*>(0x1);
  EXPECT_EQ(qx_uf_initCache(&other, kSize, 0, 1), -607);
  EXPECT_EQ(other, nullptr);
  {
    // The fault lives in this block alone, so the mutexes made by the later calls are not
    // affected.
    SyncFault fault(PLAT_SYNC_CALL_MUTEX_INIT, 1);
    EXPECT_EQ(qx_uf_initCache(&other, kSize, 0, 0), -604);
  }
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(qx_uf_initCache(&other, 1000, 0, 0), -607) << "a size the URL cache refuses";
  // Releasing after a failed making, or through a null slot, counts as success, so clean-up code
  // can call this without testing first.
  EXPECT_EQ(qx_uf_uninitCache(&other), 1);
  EXPECT_EQ(qx_uf_uninitCache(nullptr), 1);
  // The failed attempts used another slot; the fixture's handle must still show the values it was
  // made with.
  const QX_UF_CACHE_INFO made = info();
  EXPECT_EQ(made.u32CacheSize, kSize);
  EXPECT_EQ(made.u32PurgeListSize, 102400u);
  EXPECT_EQ(made.u32PurgeVersion, 0u);
  EXPECT_EQ(made.bShared, 0);
}

// Adds 200 ratings on 200 hosts to the fixture's cache, which the tests then write to one file
// path.
class EngineCacheFile : public EngineCache {
 protected:
  void SetUp() override {
    EngineCache::SetUp();
    path_ = std::filesystem::path(dir_.path() / "UrlCache.bin").u16string();
    for (int n = 0; n < 200; ++n) {
      // The remainder by 90 keeps the category below 255, the mark of an unused slot, and can be
      // worked out again from the host's number when the rating is read back.
      ASSERT_EQ(update("http://f" + std::to_string(n) + ".example/p.html", rating({uint8_t(n % 90)})), 1);
    }
  }
  std::vector<char> bytes() {
    std::ifstream in(std::filesystem::path(path_), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::vector<char>& data) {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the next load opens it.
    std::ofstream(std::filesystem::path(path_), std::ios::binary | std::ios::trunc).write(data.data(), data.size());
  }
  // The keys of the file that a cache answers, each with its own rating.
  int placed(QX_UF_CACHE_HANDLE* cache) {
    // Misses are skipped, so the result is the number of keys that hit. A hit with another key's
    // category fails the test but is still counted.
    int count = 0;
    for (int n = 0; n < 200; ++n) {
      const Lookup found = lookup("http://f" + std::to_string(n) + ".example/p.html", nullptr, cache);
      EXPECT_EQ(found.status, 1);
      if (found.outcome != QX_UF_CACHE_OUTCOME_HIT) continue;
      EXPECT_EQ(found.result.au8Category[0], n % 90) << n;
      ++count;
    }
    return count;
  }

  TempDir dir_;
  std::u16string path_;
};

TEST_F(EngineCacheFile, FlushThenLoadGivesTheSameLookups) {
  ASSERT_EQ(qx_uf_flushCacheToFile(cache_, path_.c_str()), 1);
  const std::vector<char> file = bytes();
  // Checked with ASSERT because the next lines read at fixed offsets.
  ASSERT_GT(file.size(), 21u);
  EXPECT_EQ(std::string(file.data(), 21), "qx_fh_urlcache_091106");
  uint32_t header = 0;
  // The signature fills bytes 0 to 20 and a 4-byte header size bytes 21 to 24, so the caller
  // header starts at 25. The bytes are copied because that offset is not aligned for a 32-bit
  // read.
  std::memcpy(&header, file.data() + 25, 4);
  EXPECT_EQ(header, kSize) << "the caller header holds the cache size";
  QX_UF_CACHE_HANDLE* fresh = nullptr;
  ASSERT_EQ(qx_uf_initCache(&fresh, kSize, 0, 0), 1);
  // The second handle knows none of the keys yet, so the 200 hits after the load can come from the
  // file alone.
  EXPECT_EQ(placed(fresh), 0);
  const QX_UF_RATING_DATA_EX result = rating({88});
  const NormalizedURLData resident = processed("http://resident.example/r.html");
  // A record whose key is not in the file, to show whether a load replaces the table or adds to
  // it.
  ASSERT_EQ(qx_uf_updateCache(fresh, &resident, -1, 600, &result), 1);
  ASSERT_EQ(qx_uf_loadCacheFromFile(fresh, path_.c_str()), 1);
  EXPECT_EQ(placed(fresh), 200);
  EXPECT_EQ(lookup("http://resident.example/r.html", nullptr, fresh).outcome, QX_UF_CACHE_OUTCOME_HIT)
      << "a load merges";
  qx_uf_uninitCache(&fresh);
  EXPECT_EQ(qx_uf_loadCacheFromFile(cache_, nullptr), -1);
  EXPECT_EQ(qx_uf_flushCacheToFile(cache_, u""), -1);
  EXPECT_EQ(qx_uf_loadCacheFromFile(nullptr, path_.c_str()), -607);
}

// A bad header, a size mismatch or a file cut short anywhere: -606, and the
// cache as it was.
TEST_F(EngineCacheFile, RefusedFilesLeaveTheCacheUnchanged) {
  ASSERT_EQ(qx_uf_flushCacheToFile(cache_, path_.c_str()), 1);
  const std::vector<char> good = bytes();
  struct Case {
    std::string name;
    std::vector<char> file;
  };
  std::vector<Case> cases;
  std::vector<char> signature = good;
  signature[3] = 'X';
  cases.push_back({"signature", signature});
  std::vector<char> callerHeader = good;
  // Byte 21 is the low byte of the caller header's size, so the file now claims 8 bytes instead of
  // 4.
  callerHeader[21] = 8;
  cases.push_back({"caller header size", callerHeader});
  std::vector<char> dataSize = good;
  dataSize[29] = 4;  // records of 4 bytes: another cache's file
  cases.push_back({"data size", dataSize});
  // The cuts go from an empty file, through the signature (10) and the data size field (30), to a
  // file that lacks just its last byte.
  for (size_t cut : {size_t(0), size_t(10), size_t(30), size_t(45), good.size() / 2, good.size() - 1}) {
    cases.push_back({"cut at " + std::to_string(cut), std::vector<char>(good.begin(), good.begin() + cut)});
  }
  QX_UF_CACHE_HANDLE* other = nullptr;
  // The handle has the same size as the one that wrote the file, so a refusal is due to the damage
  // and not to a differing cache size.
  ASSERT_EQ(qx_uf_initCache(&other, kSize, 0, 0), 1);
  const QX_UF_RATING_DATA_EX result = rating({88});
  const NormalizedURLData resident = processed("http://resident.example/r.html");
  ASSERT_EQ(qx_uf_updateCache(other, &resident, -1, 600, &result), 1);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    write(test.file);
    LogCapture log;
    EXPECT_EQ(qx_uf_loadCacheFromFile(other, path_.c_str()), -606);
    EXPECT_TRUE(log.contains("load the internal cache from file "));
    // This holds for the file without its last byte too, so the shortage has to be noticed before
    // the first record is placed. A load that checked while placing would leave some of the 200
    // behind.
    EXPECT_EQ(placed(other), 0);
    EXPECT_EQ(lookup("http://resident.example/r.html", nullptr, other).outcome, QX_UF_CACHE_OUTCOME_HIT);
  }
  qx_uf_uninitCache(&other);
}

// A read that fails part-way gives -606; what was placed before it stays,
// each record with its own rating.
TEST_F(EngineCacheFile, AReadFailingInTheRecordsKeepsWhatWasPlaced) {
  ASSERT_EQ(qx_uf_flushCacheToFile(cache_, path_.c_str()), 1);
  // Static because the hook is a plain function pointer: its lambda can capture nothing and
  // reaches the counter this way.
  static int readsLeft;
  bool partial = false;
  // Allows no read at all, then one, then two, until a load succeeds, so the failure moves through
  // every read the load makes. Each round has a new cache, or earlier rounds would add to the
  // count.
  for (int allowed = 0;; ++allowed) {
    QX_UF_CACHE_HANDLE* other = nullptr;
    ASSERT_EQ(qx_uf_initCache(&other, kSize, 0, 0), 1);
    readsLeft = allowed;
    plat_fsSetCallHook([](PLAT_FS_CALL call, int, uint64_t) -> int {
      if (call != PLAT_FS_CALL_READ) return 0;
      // 0 lets the read go on and an error number makes it fail. With 2 allowed, the first two
      // reads pass and the third and later ones give EIO.
      return readsLeft-- > 0 ? 0 : EIO;
    });
    const int32_t result = qx_uf_loadCacheFromFile(other, path_.c_str());
    // The hook is process-wide, so it is removed before anything else may read a file.
    plat_fsSetCallHook(nullptr);
    const int count = placed(other);
    qx_uf_uninitCache(&other);
    if (result == 1) {
      EXPECT_EQ(count, 200);
      break;
    }
    ASSERT_EQ(result, -606) << allowed;
    partial = partial || (count > 0 && count < 200);
    // Ends the test if the load keeps failing for another reason; the loop itself has no limit.
    ASSERT_LT(allowed, 10000);
  }
  EXPECT_TRUE(partial) << "some failed read came between the records";
}

}  // namespace
