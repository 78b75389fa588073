// The URL engine's Marzel lookup: the cascade as the engine reaches it
// through the normalizer, the mapping of a hit into the rating record, the
// cascade level and TTL, the match detail, and every engine code. Stores are
// filled straight through LevelDB with keys computed by OpenSSL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "marzelutils/qxuf_marzel_lookup.h"
#include "qxufurl/qxuf_url_options.h"
#include "support/marzel_store_fixture.h"
#include "support/test_util.h"

namespace {

using qxuf_test::LogCapture;
using qxuf_test::MarzelStoreFixture;

// A rating record as the engine resets it before a lookup.
QX_UF_RATING_DATA_EX freshRating(uint32_t resultCode = 0) {
  QX_UF_RATING_DATA_EX rating;
  // The filler byte is the same in each fresh record, so two of them compare equal field by field.
  // That lets OtherRatingFieldsStay tell whether a lookup wrote a field it has no value for.
  std::memset(&rating, 0xA5, sizeof rating);
  rating.u32ResultCode = resultCode;
  rating.u32CategoryCount = 0;
  // An unused category slot reads 255, which is also what the lookup leaves in a slot whose
  // category it refuses.
  std::memset(rating.au8Category, 255, sizeof rating.au8Category);
  rating.u8Score = 255;
  return rating;
}

// One lookup's outputs.
struct Outcome {
  int32_t result;
  QX_UF_RATING_DATA_EX rating;
  QX_UF_CASCADE_TTL cascade;
  std::string detail;
};

// Every output starts with a value that no hit in these tests is expected to give, so an output
// the lookup did not write can be told from a written one. The detail buffer is two bytes above
// the URL maximum because a key of N bytes is copied only when N + 1 is below the size.
Outcome lookup(MarzelDBHandle* handle, const std::string& url, uint32_t options = 0, uint32_t resultCode = 0) {
  Outcome out{0, freshRating(resultCode), {99, 99}, ""};
  char detail[QX_UF_MARZEL_URL_MAX + 2] = "untouched";
  out.result = qx_uf_lookupMarzel(handle, url.data(), static_cast<int32_t>(url.size()), &out.rating, &out.cascade,
                                  options, detail, sizeof detail);
  // Reads up to the first zero byte. After a miss this is still "untouched", which StoreCodes
  // relies on.
  out.detail = detail;
  return out;
}

// Looks `url` up in a new store that holds `records` only.
Outcome lookupIn(const MarzelStoreFixture::Records& records, const std::string& url, uint32_t options = 0,
                 uint32_t resultCode = 0) {
  // The store lives only for this call. The Outcome holds its own copies, so it stays valid after
  // the store is gone.
  MarzelStoreFixture store;
  store.fill(records);
  return lookup(store.handle(), url, options, resultCode);
}

TEST(MarzelEngineLookup, CandidatesOfTheNoPortForm) {
  // Every candidate holds a readable record; after each hit the hit's record
  // is made unreadable, so the next lookup meets the next candidate. The
  // normalizer adds the scheme's default port.
  struct Case {
    std::string url;
    // The keys in the order the cascade must try them: the order is what the test proves, not just
    // the set.
    std::vector<std::string> candidates;
  };
  // For "w.x.y/p/q/f.html?k=v" the order is the full path with its query, the path without it,
  // each directory from the deepest up to the root, then the host's ":0/" key. Each parent domain
  // follows with its root key and its ":0/" key, down to the last label. A URL without a query or
  // without a file name starts further down the same list, and https puts 443 where http puts 80.
  const std::vector<Case> cases = {
      {"w.x.y/p/q/f.html?k=v",
       {"w.x.y:80/p/q/f.html?k=v", "w.x.y:80/p/q/f.html", "w.x.y:80/p/q/", "w.x.y:80/p/", "w.x.y:80/", "w.x.y:0/",
        "x.y:80/", "x.y:0/", "y:80/", "y:0/"}},
      {"http://w.x.y/p/q/f.html",
       {"w.x.y:80/p/q/f.html", "w.x.y:80/p/q/", "w.x.y:80/p/", "w.x.y:80/", "w.x.y:0/", "x.y:80/", "x.y:0/", "y:80/",
        "y:0/"}},
      {"https://w.x.y/p/q/",
       {"w.x.y:443/p/q/", "w.x.y:443/p/", "w.x.y:443/", "w.x.y:0/", "x.y:443/", "x.y:0/", "y:443/", "y:0/"}},
      {"w.x.y/f.html?k", {"w.x.y:80/f.html?k", "w.x.y:80/f.html", "w.x.y:80/", "w.x.y:0/", "x.y:80/", "x.y:0/", "y:80/", "y:0/"}},
      {"w.x.y", {"w.x.y:80/", "w.x.y:0/", "x.y:80/", "x.y:0/", "y:80/", "y:0/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    MarzelStoreFixture store;
    MarzelStoreFixture::Records records;
    for (const std::string& key : c.candidates) records[key] = "{\"f\":1}";
    store.write(records);
    // The store is reopened in each round because the records are changed from outside the handle.
    // By round n the n - 1 keys ahead of the expected one are still present but hold no JSON, so
    // the cascade has to pass over them and not stop at the first key it finds.
    for (const std::string& key : c.candidates) {
      store.open();
      Outcome out = lookup(store.handle(), c.url);
      ASSERT_EQ(out.result, QX_UF_OK);
      EXPECT_EQ(out.detail, key);
      store.write({{key, "unreadable"}});
    }
    store.open();
    // With every candidate unreadable the answer is a plain miss, not an error.
    EXPECT_EQ(lookup(store.handle(), c.url).result, QX_UF_ERR_NOT_FOUND);
  }
}

TEST(MarzelEngineLookup, ResultCodeBits) {
  struct Case {
    std::string key;
    uint32_t f;
    // The code in the rating before the lookup and after it. A hit adds its bits to those already
    // there: 0x300 with 0x201 gives 0x301, as the last case shows.
    uint32_t before, after;
  };
  const std::string url = "w.x.y/p/f.html";
  const std::vector<Case> cases = {
      {"w.x.y:80/p/f.html", 0, 0, 0x201},
      {"w.x.y:80/p/f.html", 1, 0, 0x1201},
      {"w.x.y:80/p/f.html", 2, 0, 0x20201},
      {"w.x.y:80/p/f.html", 3, 0, 0x21201},
      {"w.x.y:80/p/", 3, 0, 0x21201},
      {"w.x.y:80/", 1, 0, 0x1101},
      {"w.x.y:0/", 1, 0, 0x1101},
      {"x.y:80/", 3, 0, 0x21101},
      {"y:0/", 1, 0x40000000, 0x40001101},   // bits already set stay
      {"w.x.y:80/p/f.html", 0, 0x300, 0x301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " f=" + std::to_string(c.f));
    // The bits add up from the key and from "f". A key with a path gives 0x201 and a host's root
    // or ":0/" key 0x101; an "f" of 1 adds 0x1000, 2 adds 0x20000 and 3 adds both. So
    // "w.x.y:80/p/" with 3 gives 0x201 + 0x1000 + 0x20000 = 0x21201.
    Outcome out = lookupIn({{c.key, "{\"f\":" + std::to_string(c.f) + "}"}}, url, 0, c.before);
    ASSERT_EQ(out.result, QX_UF_OK);
    EXPECT_EQ(out.rating.u32ResultCode, c.after);
  }
  // The domain-level flag of an exact hit: only the host's root key.
  EXPECT_EQ(lookupIn({{"h.z:80/", "{\"f\":0}"}}, "h.z").rating.u32ResultCode, 0x101u);
  EXPECT_EQ(lookupIn({{"h.z:80/p", "{\"f\":0}"}}, "h.z/p").rating.u32ResultCode, 0x201u);
  // A root URL with a query: its exact key is no domain-level key, its query
  // cascade's key "h:80/" is.
  EXPECT_EQ(lookupIn({{"h:80/?k=v", "{\"f\":0}"}}, "h/?k=v").rating.u32ResultCode, 0x201u);
  // The same URL as the line before, but the hit comes one step later, after the exact key with
  // its query has missed. The bits follow the key that matched, not the URL that was asked for.
  EXPECT_EQ(lookupIn({{"h:80/", "{\"f\":0}"}}, "h/?k=v").rating.u32ResultCode, 0x101u);
}

// A category is judged by its low seven bits, and the cases put the highest valid value at 99: 227
// gives 99 and counts, 228 gives 100 and does not. A valid category is stored with its high bit,
// so 200 stays 200. A value above one byte is judged the same way: 356 gives 100 and is refused.
TEST(MarzelEngineLookup, Categories) {
  struct Case {
    std::string r;
    uint8_t categories[4];
    // The number of valid categories, not the index after the last one. For "[255,1]" it is 1
    // while the category stands in the second slot, so a reader has to look at all four slots.
    uint32_t count;
  };
  const std::vector<Case> cases = {
      {"[5,200,255,7]", {5, 200, 255, 7}, 3},  // 200 & 0x7F = 72 is valid, 255 & 0x7F = 127 is not
      {"[100,99,227,128]", {255, 99, 227, 128}, 3},
      {"[255,1]", {255, 1, 255, 255}, 1},      // a valid category after an invalid one keeps its place
      {"[0,127,228,356]", {0, 255, 255, 255}, 1},
      {"[79]", {79, 255, 255, 255}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    Outcome out = lookupIn({{"w.x:80/", "{\"r\":" + c.r + "}"}}, "w.x");
    ASSERT_EQ(out.result, QX_UF_OK);
    EXPECT_EQ(std::vector<uint8_t>(out.rating.au8Category, out.rating.au8Category + 4),
              std::vector<uint8_t>(c.categories, c.categories + 4));
    EXPECT_EQ(out.rating.u32CategoryCount, c.count);
  }
}

// The level has four outcomes: a score of exactly 71 gives 0, 50 or less gives 1, 81 or more gives
// 3, and the rest between 51 and 80 gives 2. The comparison is signed, so -1 and 4294967295 both
// end at level 1 with a score byte of 255. A score of 300 is stored as 300 - 256 = 44 but still
// has level 3.
TEST(MarzelEngineLookup, ScoreAndCredibility) {
  struct Case {
    // Kept as text so that the number reaches the JSON exactly as written, even where it does not
    // fit a signed 32-bit integer.
    std::string s;
    uint8_t score;
    uint32_t credibility;
  };
  const std::vector<Case> cases = {
      {"71", 71, 0}, {"50", 50, 1}, {"0", 0, 1},   {"51", 51, 2},   {"70", 70, 2},       {"72", 72, 2},
      {"80", 80, 2}, {"81", 81, 3}, {"254", 254, 3}, {"300", 44, 3}, {"-1", 255, 1}, {"4294967295", 255, 1},
      {"327", 71, 3},  // the level comes from the whole score, not its low byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    Outcome out = lookupIn({{"w.x:80/", "{\"s\":" + c.s + "}"}}, "w.x");
    ASSERT_EQ(out.result, QX_UF_OK);
    EXPECT_EQ(out.rating.u8Score, c.score);
    EXPECT_EQ(out.rating.u32CredibilityLevel, c.credibility);
  }
}

TEST(MarzelEngineLookup, OtherRatingFieldsStay) {
  // Built like the record that lookupIn hands to the lookup, so it stands for the state before the
  // call.
  QX_UF_RATING_DATA_EX before = freshRating();
  Outcome out = lookupIn({{"w.x:80/", "{\"s\":81}"}}, "w.x");
  ASSERT_EQ(out.result, QX_UF_OK);
  EXPECT_EQ(out.rating.u32RegisterTime, before.u32RegisterTime);
  EXPECT_EQ(out.rating.u32MessageID, before.u32MessageID);
  EXPECT_EQ(std::memcmp(out.rating.szRealIP, before.szRealIP, sizeof before.szRealIP), 0);
  EXPECT_EQ(std::memcmp(out.rating.ai8Factor, before.ai8Factor, sizeof before.ai8Factor), 0);
  EXPECT_EQ(std::memcmp(out.rating.au8Reserved, before.au8Reserved, sizeof before.au8Reserved), 0);
}

// The level counts the directories of the matched key: 2 for "/p/q/f.html", 1 for "/p/", and 0 for
// a root key. The case with an "f" of 2 gets -1 although its key matches at depth 2, while 1 and 3
// give the depth, so the lowest bit of "f" decides whether a level is reported.
TEST(MarzelEngineLookup, CascadeLevelAndTtl) {
  struct Case {
    std::string key;
    std::string json;
    std::string url;
    int8_t level;
    // A record without "t" gives 2100, while an explicit 0 is kept as 0. The largest 32-bit value
    // passes through unchanged.
    uint32_t ttl;
  };
  // 257 directory levels: the level is the low 8 bits of the matched depth.
  std::string deep = "w.x";
  for (int n = 0; n < 257; ++n) deep += "/d";
  // The matched key is this URL with ":80" put in after the three bytes of the host. Its 257
  // directories leave 257 - 256 = 1 as the level.
  deep += "/f";
  const std::vector<Case> cases = {
      {"w.x.y:80/p/q/f.html", "{\"f\":1,\"t\":123}", "w.x.y/p/q/f.html", 2, 123},
      {"w.x.y:80/p/", "{\"f\":1,\"t\":0}", "w.x.y/p/q/f.html", 1, 0},
      {"w.x.y:80/", "{\"f\":3}", "w.x.y/p/q/f.html", 0, 2100},
      {"x.y:0/", "{\"f\":1,\"t\":4294967295}", "w.x.y/p/q/f.html", 0, 4294967295u},
      {"w.x.y:80/p/q/f.html", "{\"f\":2,\"t\":9}", "w.x.y/p/q/f.html", -1, 9},
      {"w.x:80" + deep.substr(3), "{\"f\":1}", deep, 1, 2100},
  };
  for (const Case& c : cases) {
    // Cut to 40 bytes because the key of the deep case is more than 500 bytes long.
    SCOPED_TRACE(c.key.substr(0, 40) + " " + c.json);
    Outcome out = lookupIn({{c.key, c.json}}, c.url);
    ASSERT_EQ(out.result, QX_UF_OK);
    EXPECT_EQ(out.cascade.i8CascadeLevel, c.level);
    EXPECT_EQ(out.cascade.u32TTL, c.ttl);
  }
  // Without a cascade record the rating is written all the same.
  MarzelStoreFixture store;
  store.fill({{"w.x:80/", "{\"s\":90}"}});
  QX_UF_RATING_DATA_EX rating = freshRating();
  EXPECT_EQ(qx_uf_lookupMarzel(store.handle(), "w.x", 3, &rating, nullptr, 0, nullptr, 0), QX_UF_OK);
  EXPECT_EQ(rating.u8Score, 90);
}

TEST(MarzelEngineLookup, MatchDetailCopiedOnlyWhenItFits) {
  // The key "ab.cd:80/x" has 10 bytes: it is copied when 11 is below the size.
  MarzelStoreFixture store;
  // An empty JSON object is a readable record, so it is enough for a hit.
  store.fill({{"ab.cd:80/x", "{}"}});
  struct Case {
    uint32_t size;
    bool copied;
  };
  for (const Case& c : std::vector<Case>{{0, false}, {10, false}, {11, false}, {12, true}, {64, true}}) {
    SCOPED_TRACE(c.size);
    // The filler shows both a copy that should not have happened and a write past the end of the
    // copied key.
    std::string buffer(64, '#');
    QX_UF_RATING_DATA_EX rating = freshRating();
    ASSERT_EQ(qx_uf_lookupMarzel(store.handle(), "ab.cd/x", 7, &rating, nullptr, 0, buffer.data(), c.size),
              QX_UF_OK);
    if (c.copied) {
      // The explicit length of 11 takes the terminating zero into the comparison: 10 bytes of key
      // and the zero. The other 64 - 11 = 53 bytes must still be filler.
      EXPECT_EQ(buffer.substr(0, 11), std::string("ab.cd:80/x", 11));
      EXPECT_EQ(buffer.substr(11), std::string(53, '#'));
    } else {
      EXPECT_EQ(buffer, std::string(64, '#'));
    }
  }
  // A null buffer means no detail is wanted. The size beside it is then ignored and the hit is
  // still reported.
  QX_UF_RATING_DATA_EX rating = freshRating();
  EXPECT_EQ(qx_uf_lookupMarzel(store.handle(), "ab.cd/x", 7, &rating, nullptr, 0, nullptr, 64), QX_UF_OK);
}

TEST(MarzelEngineLookup, ArgumentsAndClosedStore) {
  // The fixture is neither filled nor opened here, so its handle exists while its store is closed.
  // The argument checks have to answer before the closed store does, or these calls would give a
  // plain miss.
  MarzelStoreFixture store;
  QX_UF_RATING_DATA_EX rating = freshRating();
  LogCapture log;
  EXPECT_EQ(qx_uf_lookupMarzel(nullptr, "w.x", 3, &rating, nullptr, 0, nullptr, 0), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("hPtn is NULL, please check.", QXUF_LOG_FATAL));
  EXPECT_EQ(qx_uf_lookupMarzel(store.handle(), nullptr, 3, &rating, nullptr, 0, nullptr, 0), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_lookupMarzel(store.handle(), "w.x", 3, nullptr, nullptr, 0, nullptr, 0), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("cpszURL or pRatingDataEx can't be null", QXUF_LOG_ERROR));
  // Cleared so that the count below covers only the lookup in the closed store.
  log.clear();
  // A closed store has no match and says nothing.
  EXPECT_EQ(qx_uf_lookupMarzel(store.handle(), "w.x", 3, &rating, nullptr, 0, nullptr, 0), QX_UF_ERR_NOT_FOUND);
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(rating.u32ResultCode, 0u);
}

TEST(MarzelEngineLookup, UrlLengthLimit) {
  MarzelStoreFixture store;
  store.fill({});
  QX_UF_RATING_DATA_EX rating = freshRating();
  LogCapture log;
  // 2317 bytes are looked up (the normalizer then judges the URL); 2318 are refused.
  std::string url = "w.x/" + std::string(2313, 'p');
  ASSERT_EQ(url.size(), 2317u);
  // Only the length check is tested here, so any result other than the size error will do.
  EXPECT_NE(qx_uf_lookupMarzel(store.handle(), url.data(), 2317, &rating, nullptr, 0, nullptr, 0),
            QX_UF_ERR_TOO_SMALL);
  EXPECT_FALSE(log.contains("Internal buffer"));
  url += "p";
  EXPECT_EQ(qx_uf_lookupMarzel(store.handle(), url.data(), 2318, &rating, nullptr, 0, nullptr, 0),
            QX_UF_ERR_TOO_SMALL);
  EXPECT_TRUE(log.has("Internal buffer(2318) too small for URL (2318): '" + url + "'", QXUF_LOG_FATAL));
  const std::string huge = "w.x/" + std::string(100000, 'p');
  EXPECT_EQ(qx_uf_lookupMarzel(store.handle(), huge.data(), static_cast<int32_t>(huge.size()), &rating, nullptr, 0,
                               nullptr, 0),
            QX_UF_ERR_TOO_SMALL);
  log.clear();
  // A negative length is refused like one that is too long. The log shows an empty URL for it, so
  // no byte is taken from the pointer.
  EXPECT_EQ(qx_uf_lookupMarzel(store.handle(), url.data(), -1, &rating, nullptr, 0, nullptr, 0),
            QX_UF_ERR_TOO_SMALL);
  EXPECT_TRUE(log.has("Internal buffer(2318) too small for URL (-1): ''", QXUF_LOG_FATAL));
  // A URL of 0 bytes reaches the normalizer, which refuses it.
  EXPECT_EQ(qx_uf_lookupMarzel(store.handle(), url.data(), 0, &rating, nullptr, 0, nullptr, 0),
            QX_UF_ERR_URL_INVALID);
}

TEST(MarzelEngineLookup, NormalizerFailures) {
  MarzelStoreFixture store;
  store.fill({});
  struct Case {
    std::string url;
    uint32_t options;
    // The code the lookup returns, and the normalizer's own code as the log shows it. Several
    // normalizer codes map to fewer engine codes; 0 here means that the case does not check the
    // logged code.
    int32_t result, normalizerCode;
  };
  // The long host has a label of 64 bytes, one above the DNS limit of 63, and the port 99999 is
  // above 65535. Both end as an invalid URL, while a private or short host keeps a code of its
  // own.
  const std::vector<Case> cases = {
      {"http://10.1.2.3/", 0, QX_UF_ERR_URL_PRIVATE_HOST, -1013},
      {"http://secret@192.168.0.1/a", QXUF_URL_OPT_USERINFO | QXUF_URL_OPT_USERINFO_TRIM,
       QX_UF_ERR_URL_PRIVATE_HOST, -1013},
      {"http://notatld/", QXUF_URL_OPT_SHORT_HOST_TLD, QX_UF_ERR_URL_SHORT_HOST, -1012},
      {"http://" + std::string(64, 'a') + ".com/", 0, QX_UF_ERR_URL_INVALID, -1011},
      {"http://w.x:99999/", 0, QX_UF_ERR_URL_INVALID, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    LogCapture log;
    QX_UF_RATING_DATA_EX rating = freshRating();
    EXPECT_EQ(qx_uf_lookupMarzel(store.handle(), c.url.data(), static_cast<int32_t>(c.url.size()), &rating, nullptr,
                                 c.options, nullptr, 0),
              c.result);
    // Stops at the opening quote because the URL after it may be redacted. The length is that of
    // the URL as it was passed in.
    EXPECT_TRUE(log.contains("Fail to normalize URL (" + std::to_string(c.url.size()) + ") '"));
    if (c.normalizerCode != 0) {
      EXPECT_TRUE(log.contains("', err=" + std::to_string(c.normalizerCode)));
    }
    // Log lines never show user information.
    for (const std::string& text : log.texts()) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

TEST(MarzelEngineLookup, StoreCodes) {
  MarzelStoreFixture::Records records;
  for (int n = 0; n < 200; ++n) records["filler" + std::to_string(n) + ".zz:80/"] = "{}";
  {
    MarzelStoreFixture broken;
    broken.write(records, true);
    // The steps depend on their order: the records are written, the tables damaged, the special
    // keys written, and only then the store is opened. LevelDB takes new writes into its log and
    // not into existing tables, so the special keys do not land in the damaged ones.
    ASSERT_GT(qxuf_test::leveldbBreakTables(broken.path()), 0u);
    qxuf_test::marzelWriteSpecialKeysAfterDamage(broken.path());
    broken.open();
    LogCapture log;
    // A failed read has to come back as an I/O error. Taken for a miss, it would let the cascade
    // run on and report a URL as unknown.
    EXPECT_EQ(lookup(broken.handle(), "a.b.c.d.zz/p/q/f").result, QX_UF_ERR_IO);
    EXPECT_TRUE(log.has("Failed to lookup since I/O error occurred", QXUF_LOG_FATAL));
  }
  {
    MarzelStoreFixture verified(1);
    // The "q" text is there to be found in the table file, so that the flipped byte falls inside
    // this record's value. The lookup must then give the checksum code and not the general I/O
    // error.
    records["w.x.zz:80/"] = "{\"f\":1,\"q\":\"checksum-target-value\"}";
    verified.write(records, true);
    ASSERT_TRUE(qxuf_test::leveldbFlipTableByte(verified.path(), "checksum-target-value"));
    qxuf_test::marzelWriteSpecialKeysAfterDamage(verified.path());
    verified.open();
    LogCapture log;
    EXPECT_EQ(lookup(verified.handle(), "w.x.zz").result, QX_UF_ERR_MARZEL_CHECKSUM);
    EXPECT_TRUE(log.has("Failed to lookup since the checksum of lookup data is incorrect in database", QXUF_LOG_FATAL));
  }
  LogCapture log;
  Outcome out = lookupIn({}, "http://secret@w.x/p", QXUF_URL_OPT_USERINFO | QXUF_URL_OPT_USERINFO_TRIM);
  EXPECT_EQ(out.result, QX_UF_ERR_NOT_FOUND);
  // A miss leaves the outputs as they were: the result code is still 0 and the detail still holds
  // its starting text.
  EXPECT_EQ(out.rating.u32ResultCode, 0u);
  EXPECT_EQ(out.detail, "untouched");
  EXPECT_TRUE(log.has("Failed to lookup URL(http://***@w.x/p) in database", QXUF_LOG_DEBUG));
  EXPECT_TRUE(log.has("Use normalized URL for DB querying, URL: w.x:80/p", QXUF_LOG_DEBUG));
  // The 19 is the length of the URL as passed, with "secret" in it. The redacted text that follows
  // has only 16 bytes.
  EXPECT_TRUE(log.has("Try to normalize URL: (19) 'http://***@w.x/p'", QXUF_LOG_DEBUG));
  // Without trimming, the '@' stays in the normalized host; its lines are redacted too.
  log.clear();
  EXPECT_EQ(lookupIn({}, "http://secret@w.x/p").result, QX_UF_ERR_NOT_FOUND);
  EXPECT_TRUE(log.has("Use normalized URL for DB querying, URL: ***@w.x:80/p", QXUF_LOG_DEBUG));
  for (const std::string& text : log.texts()) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST(MarzelEngineLookup, ReadLockNotTaken) {
  MarzelStoreFixture store;
  store.fill({{"w.x:80/", "{}"}});
  QX_UF_RATING_DATA_EX rating = freshRating();
  QX_UF_RWLOCK* lock = store.handle()->lock;
  // Without a lock object the read lock cannot be taken, which brings out the lock error without a
  // second thread.
  store.handle()->lock = nullptr;
  LogCapture log;
  EXPECT_EQ(qx_uf_lookupMarzel(store.handle(), "w.x", 3, &rating, nullptr, 0, nullptr, 0), QX_UF_ERR_LOCK);
  // Put back before the fixture is destroyed, since closing a store takes this lock.
  store.handle()->lock = lock;
  EXPECT_TRUE(log.has("Fail to lock read-lock", QXUF_LOG_ERROR));
  EXPECT_EQ(rating.u32ResultCode, 0u);
}

TEST(MarzelEngineConfig, Settings) {
  MarzelDBHandle* handle = nullptr;
  ASSERT_EQ(qx_uf_initMarzelDBHandle(&handle, 0, 0, 0), QX_UF_OK);
  // The two settings get different values, so reading the wrong one for an id would show.
  handle->bLookupWithIPWhenKnown.store(1);
  handle->bLookupWithIPWhenUnknown.store(0);
  struct Case {
    int32_t id;
    uint32_t size;
    int32_t result;
    // A wrong size is answered with the size needed, 1. An unknown id leaves the size alone, and
    // it is checked first: id 2 with size 7 gives the id error and keeps 7.
    uint32_t sizeAfter;
    uint8_t data;
  };
  const std::vector<Case> cases = {
      {0, 1, QX_UF_OK, 1, 1},
      {1, 1, QX_UF_OK, 1, 0},
      {1, 4, QX_UF_ERR_OPTION_SIZE, 1, 0xEE},
      {0, 0, QX_UF_ERR_OPTION_SIZE, 1, 0xEE},
      {2, 1, QX_UF_ERR_OPTION_ID, 1, 0xEE},
      {2, 7, QX_UF_ERR_OPTION_ID, 7, 0xEE},
      {-1, 1, QX_UF_ERR_OPTION_ID, 1, 0xEE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A marker that neither setting holds, so a failed call that wrote data anyway would be
    // noticed.
    uint8_t data = 0xEE;
    uint32_t size = c.size;
    LogCapture log;
    EXPECT_EQ(qx_uf_getMarzelConfig(handle, c.id, &data, &size), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    EXPECT_EQ(data, c.data);
    if (c.result == QX_UF_ERR_OPTION_ID) {
      EXPECT_TRUE(log.has("Invalid config ID - " + std::to_string(c.id) + "!", QXUF_LOG_WARN));
    }
  }
  LogCapture log;
  uint8_t data = 0;
  uint32_t size = 1;
  EXPECT_EQ(qx_uf_getMarzelConfig(nullptr, 0, &data, &size), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("hPtn is NULL, please check.", QXUF_LOG_FATAL));
  EXPECT_EQ(qx_uf_getMarzelConfig(handle, 0, nullptr, &size), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_getMarzelConfig(handle, 0, &data, nullptr), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("NULL data buffer/size is not acceptable!", QXUF_LOG_FATAL));
  // The handle was made without a fixture, so the test has to release it itself.
  EXPECT_EQ(qx_uf_uninitMarzelDBHandle(&handle), QX_UF_OK);
}

}  // namespace
