// The Marzel URL lookup cascade: the candidate texts of a normalized URL in
// their order, the hit of each candidate kind with its levels, flags and
// matched depth, and the store failures that end a lookup. Stores are
// filled straight through LevelDB with keys computed by OpenSSL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "marzeldb/marzeldb_lookup.h"
#include "support/marzel_store_fixture.h"
#include "support/test_util.h"

namespace {

using qxuf_test::LogCapture;
using qxuf_test::MarzelStoreFixture;

// A normalized URL record built by hand: "host:port" + path + query. The
// record points into its own text, so copies build it anew.
class UrlRecord {
 public:
  // The path brings its leading '/' and the query its leading '?', since build() adds nothing but
  // the ':' before the port.
  UrlRecord(std::string host, std::string port, std::string path, std::string query = "")
      : host_(std::move(host)), port_(std::move(port)), path_(std::move(path)), query_(std::move(query)) {
    build();
  }
  // Copies the four strings and leaves url_ to build(): a memberwise copy would keep pointers into
  // the other record's buffer. Changes made through operator-> are therefore not carried into a
  // copy.
  UrlRecord(const UrlRecord& other)
      : host_(other.host_), port_(other.port_), path_(other.path_), query_(other.query_) {
    build();
  }
  // The case tables and the vector of broken records need copy construction alone. As the copy
  // constructor is declared, no implicit move exists, and a move builds the record anew as well.
  UrlRecord& operator=(const UrlRecord&) = delete;

  // Gives tests write access to single fields, so that they can damage a built record; the four
  // strings stay as they were.
  NormalizedUrlParts* operator->() { return &url_; }
  const NormalizedUrlParts* get() const { return &url_; }
  const char* text() const { return url_.szNormalizedURL; }

 private:
  // Lays the parts out as pointers into one text. There is no length check here, so the text and
  // its terminating zero must fit szNormalizedURL.
  void build() {
    url_ = NormalizedUrlParts{};
    const std::string text = host_ + ":" + port_ + path_ + query_;
    // The extra byte is the terminating zero, which text() and the strchr in the hit test rely on.
    std::memcpy(url_.szNormalizedURL, text.c_str(), text.size() + 1);
    url_.ui64NormalizedURLLen = text.size();
    url_.pszHost = url_.szNormalizedURL;
    url_.ui64HostLen = host_.size();
    // The 1 steps over the ':'. In "w.x:80/" the host takes offsets 0 to 2, the port starts at 4
    // and the path at 6.
    url_.pszPort = url_.szNormalizedURL + host_.size() + 1;
    url_.ui64PortLen = port_.size();
    url_.pszPath = url_.pszPort + port_.size();
    url_.ui64PathLen = path_.size();
    // No query means a null pointer and length 0. Otherwise the pointer rests on the '?', which
    // the length counts: "?k=v" is 4 bytes.
    url_.pszQuery = query_.empty() ? nullptr : url_.pszPath + path_.size();
    url_.ui64QueryLen = query_.size();
  }

  std::string host_, port_, path_, query_;
  NormalizedUrlParts url_;
};

using Candidates = std::vector<std::pair<std::string, uint32_t>>;

// Drains the candidate generator into a list. The position lives in the state, and state.kind is
// read after each call because it then belongs to the text just written.
Candidates allCandidates(const UrlRecord& url) {
  Candidates out;
  MarzelCandidateState state;
  _initLookupCandidates(url.get(), &state);
  char text[MARZEL_KEY_TEXT_SIZE];
  uint32_t length = 0;
  while (_nextLookupCandidate(url.get(), &state, text, &length) == 0) {
    // Holds only if the text is terminated right at the reported length and has no zero byte
    // before it.
    EXPECT_EQ(std::strlen(text), length);
    out.emplace_back(std::string(text, length), state.kind);
    // Stops after 65 candidates, so a generator that never ends shows up as a failed comparison
    // and not as a hanging test.
    if (out.size() > 64) break;
  }
  return out;
}

// Kind 1 is the whole text, 7 cuts at the '#', 2 drops the query, 3 the file name and 4 one more
// directory at a time. Kind 6 puts port 0 in place of the real one, and 5 drops the leftmost host
// label. Path cuts come first, then port 0 for the full host, then a pair of 5 and 6 for each
// parent domain.
TEST(MarzelCandidates, OrderOfEveryKind) {
  struct Case {
    UrlRecord url;
    Candidates expected;
  };
  const std::vector<Case> cases = {
      {UrlRecord("w.x.y", "80", "/p/q/f.html", "?k=v"),
       {{"w.x.y:80/p/q/f.html?k=v", 1}, {"w.x.y:80/p/q/f.html", 2}, {"w.x.y:80/p/q/", 3}, {"w.x.y:80/p/", 4},
        {"w.x.y:80/", 4}, {"w.x.y:0/", 6}, {"x.y:80/", 5}, {"x.y:0/", 6}, {"y:80/", 5}, {"y:0/", 6}}},
      // Without query: no kind 2.
      {UrlRecord("w.x.y", "80", "/p/q/f.html"),
       {{"w.x.y:80/p/q/f.html", 1}, {"w.x.y:80/p/q/", 3}, {"w.x.y:80/p/", 4}, {"w.x.y:80/", 4}, {"w.x.y:0/", 6},
        {"x.y:80/", 5}, {"x.y:0/", 6}, {"y:80/", 5}, {"y:0/", 6}}},
      // Without file name: no kind 3.
      {UrlRecord("w.x.y", "80", "/a/b/"),
       {{"w.x.y:80/a/b/", 1}, {"w.x.y:80/a/", 4}, {"w.x.y:80/", 4}, {"w.x.y:0/", 6}, {"x.y:80/", 5},
        {"x.y:0/", 6}, {"y:80/", 5}, {"y:0/", 6}}},
      // Without directories: a file at the root cuts to the root once.
      {UrlRecord("w.x", "8080", "/f.html", "?q"),
       {{"w.x:8080/f.html?q", 1}, {"w.x:8080/f.html", 2}, {"w.x:8080/", 3}, {"w.x:0/", 6}, {"x:8080/", 5},
        {"x:0/", 6}}},
      // A query with a fragment: kind 7 before kind 2.
      {UrlRecord("w.x", "80", "/p/f", "?k=v#frag"),
       {{"w.x:80/p/f?k=v#frag", 1}, {"w.x:80/p/f?k=v", 7}, {"w.x:80/p/f", 2}, {"w.x:80/p/", 3}, {"w.x:80/", 4},
        {"w.x:0/", 6}, {"x:80/", 5}, {"x:0/", 6}}},
      // A query without '#' has no kind 7; the root path has no levels.
      {UrlRecord("w.x", "80", "/", "?a#"),
       {{"w.x:80/?a#", 1}, {"w.x:80/?a", 7}, {"w.x:80/", 2}, {"w.x:0/", 6}, {"x:80/", 5}, {"x:0/", 6}}},
      {UrlRecord("h", "80", "/"), {{"h:80/", 1}, {"h:0/", 6}}},
      // An IPv4 host yields parent candidates; a bracketed IPv6 host does not.
      {UrlRecord("1.2.3.4", "80", "/"),
       {{"1.2.3.4:80/", 1}, {"1.2.3.4:0/", 6}, {"2.3.4:80/", 5}, {"2.3.4:0/", 6}, {"3.4:80/", 5}, {"3.4:0/", 6},
        {"4:80/", 5}, {"4:0/", 6}}},
      {UrlRecord("[::1]", "443", "/a/b"),
       {{"[::1]:443/a/b", 1}, {"[::1]:443/a/", 3}, {"[::1]:443/", 4}, {"[::1]:0/", 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.text());
    EXPECT_EQ(allCandidates(c.url), c.expected);
    // At most 3 + path depth + twice the labels.
    MarzelUrlInfo info;
    ASSERT_EQ(_init_url_info(&info, c.url.text(), static_cast<int32_t>(c.url.get()->ui64NormalizedURLLen)), 0);
    // "w.x:80/p/f?k=v#frag" reaches the bound: depth 1 and 2 labels give 3 + 1 + 4 = 8, and it has
    // 8 candidates. The first case stays one below its 11, as it has no fragment.
    EXPECT_LE(c.expected.size(), 3 + info.pathDepth + 2 * info.labelCount);
  }
}

TEST(MarzelCandidates, LongestUrlFitsTheCandidateRoom) {
  // A 2317-byte text (the normalizer's longest) and its port-0 candidate of
  // a long host: every candidate is terminated within the room.
  std::string host = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c');
  // The host is 191 bytes. Taken off 2317 are also 6 for ":65535", 1 for the first '/' and 8 for
  // "/f.html?", which leaves 2111 times 'p'.
  std::string path = "/" + std::string(2317 - host.size() - 6 - 1 - 8, 'p') + "/f.html?";
  // The '?' moves from the end of the path into the query, so the total length stays 2317.
  UrlRecord url(host, "65535", path.substr(0, path.size() - 1), "?");
  ASSERT_EQ(url->ui64NormalizedURLLen, 2317u);
  Candidates candidates = allCandidates(url);
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front().first.size(), 2317u);
  EXPECT_EQ(candidates.back(), std::make_pair(std::string(63, 'c') + ":0/", 6u));
}

// Labels are the dots before the first '/' plus one. Depth counts the slashes after that first one
// up to a '?': "/p/q/f.html" has three slashes and so depth 2. A text with no '/' ahead of its '?'
// is refused.
TEST(MarzelCandidates, UrlScan) {
  struct Case {
    std::string text;
    int32_t result;
    uint32_t labels, depth;
  };
  const std::vector<Case> cases = {
      {"w.x.y:80/p/q/f.html?k=v/z", 0, 3, 2},  // '/' after '?' do not count
      {"h:80/", 0, 1, 0},
      {"a.b:80/x?y.z/w", 0, 2, 0},
      {"a.b:80/x/y?z", 0, 2, 1},
      {"1.2.3.4:80/a/b/c/", 0, 4, 3},
      {"h:80", -1, 0, 0},
      {"h:80?a/b", -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MarzelUrlInfo info;
    ASSERT_EQ(_init_url_info(&info, c.text.data(), static_cast<int32_t>(c.text.size())), c.result);
    // The zeros in the refused rows are fillers; what the scan leaves in info after a failure is
    // not checked.
    if (c.result != 0) continue;
    EXPECT_EQ(info.labelCount, c.labels);
    EXPECT_EQ(info.pathDepth, c.depth);
    EXPECT_EQ(info.domainEnd, c.text.data() + c.text.find('/'));
  }
}

// Each test gets a fresh store_, which stays closed until fill() or open(), so a lookup before
// that meets a closed handle.
class MarzelLookup : public ::testing::Test {
 protected:
  int32_t lookup(const UrlRecord& url) { return MarzelDB_lookup(store_.handle(), url.get(), &out_); }
  // Looks `url` up in a new store that holds `records` only.
  int32_t lookupIn(const MarzelStoreFixture::Records& records, const UrlRecord& url) {
    // This store is gone when the function returns. The tests can still read out_, because its
    // matched key pointers lead into its own keyText.
    MarzelStoreFixture store;
    store.fill(records);
    return MarzelDB_lookup(store.handle(), url.get(), &out_);
  }

  MarzelStoreFixture store_;
  MarzelLookupResult out_;
};

// Each row stores a single record, so the lookup must walk past all earlier candidates to reach
// it. This ties the reported levels, flags and depth to one candidate kind.
TEST_F(MarzelLookup, HitOfEachKind) {
  const UrlRecord deep("w.x.y", "80", "/p/q/f.html", "?k=v");
  const UrlRecord fragment("w.x.y", "80", "/p/f.html", "?k=v#frag");
  const UrlRecord rootQuery("w.x", "80", "/", "?k");
  const UrlRecord rootFile("w.x", "80", "/f.html");
  const UrlRecord root("h.z", "80", "/");
  const UrlRecord rootKeyValue("h", "80", "/", "?k=v");
  struct Case {
    const UrlRecord* url;
    std::string key;
    uint32_t f;
    uint32_t levels;
    uint8_t domainCascade, domainLevel;
    uint32_t depth;
  };
  // Without flag bit 0 the exact, query and file kinds still hit, but the depth is
  // MARZEL_DEPTH_NONE. Levels counts the directories cut by kind 4: "/p/" is 1 and "/" is 2 for
  // "/p/q/f.html", and the port and domain hits after it keep the 2. domainCascade is 1 for port 0
  // and parent domains, domainLevel for keys that end at their first '/'.
  const std::vector<Case> cases = {
      {&deep, "w.x.y:80/p/q/f.html?k=v", 1, 0, 0, 0, 2},
      {&deep, "w.x.y:80/p/q/f.html?k=v", 2, 0, 0, 0, MARZEL_DEPTH_NONE},
      {&root, "h.z:80/", 1, 0, 0, 1, 0},
      // An exact hit on a root URL with a query is no domain-level key: the
      // text goes on behind its first '/', though the path is only "/".
      {&rootKeyValue, "h:80/?k=v", 1, 0, 0, 0, 0},
      {&rootKeyValue, "h:80/?k=v", 0, 0, 0, 0, MARZEL_DEPTH_NONE},
      {&fragment, "w.x.y:80/p/f.html?k=v", 1, 0, 0, 0, 1},
      {&deep, "w.x.y:80/p/q/f.html", 1, 0, 0, 0, 2},
      {&rootQuery, "w.x:80/", 3, 0, 0, 1, 0},
      {&deep, "w.x.y:80/p/q/", 1, 0, 0, 0, 2},
      {&deep, "w.x.y:80/p/q/", 0, 0, 0, 0, MARZEL_DEPTH_NONE},
      {&rootFile, "w.x:80/", 1, 0, 0, 1, 0},
      {&deep, "w.x.y:80/p/", 1, 1, 0, 0, 1},
      {&deep, "w.x.y:80/", 1, 2, 0, 1, 0},
      {&deep, "w.x.y:0/", 1, 2, 1, 1, 0},
      {&deep, "x.y:80/", 3, 2, 1, 1, 0},
      {&deep, "x.y:0/", 1, 2, 1, 1, 0},
      {&deep, "y:80/", 1, 2, 1, 1, 0},
      {&deep, "y:0/", 1, 2, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " f=" + std::to_string(c.f));
    LogCapture log;
    ASSERT_EQ(lookupIn({{c.key, "{\"f\":" + std::to_string(c.f) + ",\"s\":77,\"t\":5,\"r\":[1,2]}"}}, *c.url),
              MARZELDB_OK);
    EXPECT_EQ(std::string(out_.keyText), c.key);
    EXPECT_EQ(out_.keyLength, c.key.size());
    EXPECT_EQ(out_.matchedKeyBegin, out_.keyText);
    // Begin and end form a half-open range over the whole key text, with the end on the
    // terminating zero.
    EXPECT_EQ(out_.matchedKeyEnd, out_.keyText + c.key.size());
    EXPECT_EQ(out_.levels, c.levels);
    EXPECT_EQ(out_.domainCascade, c.domainCascade);
    EXPECT_EQ(out_.domainLevel, c.domainLevel);
    EXPECT_EQ(out_.matchedDepth, c.depth);
    EXPECT_EQ(out_.rateData.f, c.f);
    EXPECT_EQ(out_.rateData.s, 77u);
    EXPECT_EQ(out_.rateData.r[1], 2);
    const char* text = c.url->text();
    // The labels are those of the URL looked up, not of the matched key: a hit on "y:80/" still
    // reports 3 for "w.x.y".
    EXPECT_EQ(out_.hostLabelCount, std::count(text, std::strchr(text, '/'), '.') + 1);
    auto texts = log.texts();
    // A hit logs one match line; candidates tried before it must not log any.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find(" is matched by ") != std::string::npos; }),
              1);
  }
}

// The number in brackets is the length of the matched key, not of the URL. Kinds 1, 7, 2 and 3
// have a colon after it and kinds 4, 6 and 5 do not, so the expected lines differ in this too.
TEST_F(MarzelLookup, HitLogLines) {
  const UrlRecord url("w.x.y", "80", "/p/q/f.html", "?k=v#f");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"w.x.y:80/p/q/f.html?k=v#f", "The URL(25):\"w.x.y:80/p/q/f.html?k=v#f\" is matched by exactly match"},
      {"w.x.y:80/p/q/f.html?k=v",
       "The URL(23):\"w.x.y:80/p/q/f.html?k=v\" is matched by cascaded query string cascaded match"},
      {"w.x.y:80/p/q/f.html", "The URL(19):\"w.x.y:80/p/q/f.html\" is matched by query string cascaded match"},
      {"w.x.y:80/p/q/", "The URL(13):\"w.x.y:80/p/q/\" is matched by file cascaded match"},
      {"w.x.y:80/p/", "The URL(11)\"w.x.y:80/p/\" is matched by file level cascaded match"},
      {"w.x.y:0/", "The URL(8)\"w.x.y:0/\" is matched by port cascaded match"},
      {"x.y:80/", "The URL(7)\"x.y:80/\" is matched by domain cascaded match"},
  };
  for (const auto& [key, line] : cases) {
    LogCapture log;
    ASSERT_EQ(lookupIn({{key, "{\"f\":1}"}}, url), MARZELDB_OK) << key;
    EXPECT_TRUE(log.has(line, QXUF_LOG_INFO)) << key;
  }
}

TEST_F(MarzelLookup, CascadedKindsNeedFlagBitZero) {
  // Records without flag bit 0 under the last seven candidates are passed
  // over; the lookup ends without a hit and the last candidate's text.
  const UrlRecord url("w.x.y", "80", "/p/q/f.html", "?k=v");
  // The values 0, 2 and 6 all have bit 0 clear, and a record without "f" is passed over in the
  // same way. The first three candidates have no record at all.
  store_.fill({{"w.x.y:80/p/", "{\"f\":2}"},
               {"w.x.y:80/", "{\"f\":0}"},
               {"w.x.y:0/", "{\"f\":2}"},
               {"x.y:80/", "{\"f\":2}"},
               {"x.y:0/", "{}"},
               {"y:80/", "{\"f\":6}"},
               {"y:0/", "{\"f\":2}"}});
  LogCapture log;
  ASSERT_EQ(lookup(url), MARZELDB_NOT_FOUND);
  EXPECT_TRUE(log.has("The URL(w.x.y:80/p/q/f.html?k=v) is not matched in the lookup flow", QXUF_LOG_INFO));
  // After a miss keyText still holds the last text tried, so it is no sign of a hit; the return
  // code and the null matchedKeyBegin are.
  EXPECT_STREQ(out_.keyText, "y:0/");
  EXPECT_EQ(out_.rateData.f, 2u);  // defaults
  EXPECT_EQ(out_.rateData.t, 2100u);
  EXPECT_EQ(out_.matchedKeyBegin, nullptr);
}

// Text that is not JSON and a string where "s" needs a number count alike as unreadable, and the
// lookup goes on to the next candidate. The third record has no "f", which a kind 3 hit does not
// need.
TEST_F(MarzelLookup, UnreadableRecordIsSkipped) {
  const UrlRecord url("w.x.y", "80", "/p/q/f.html", "?k=v");
  store_.fill({{"w.x.y:80/p/q/f.html?k=v", "not json"},
               {"w.x.y:80/p/q/f.html", "{\"s\":\"x\"}"},
               {"w.x.y:80/p/q/", "{\"s\":12}"}});
  LogCapture log;
  ASSERT_EQ(lookup(url), MARZELDB_OK);
  EXPECT_STREQ(out_.keyText, "w.x.y:80/p/q/");
  EXPECT_EQ(out_.rateData.s, 12u);
  auto texts = log.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Failed to parse Json string of matched URL"), 2);
}

// All three records would hit by themselves; "s" tells which one was taken. The directory cut
// comes before the parent domains.
TEST_F(MarzelLookup, FirstCandidateWins) {
  const UrlRecord url("w.x.y", "80", "/p/q/f.html");
  store_.fill({{"w.x.y:80/p/", "{\"f\":1,\"s\":1}"}, {"x.y:80/", "{\"f\":1,\"s\":2}"}, {"y:0/", "{\"f\":1,\"s\":3}"}});
  ASSERT_EQ(lookup(url), MARZELDB_OK);
  EXPECT_EQ(out_.rateData.s, 1u);
}

TEST_F(MarzelLookup, Arguments) {
  const UrlRecord url("w.x", "80", "/");
  LogCapture log;
  // The store is still closed here, yet the null URL and null result give MARZELDB_FAILED and not
  // MARZELDB_NO_STORE: arguments are checked first.
  EXPECT_EQ(MarzelDB_lookup(nullptr, url.get(), &out_), MARZELDB_FAILED);
  EXPECT_EQ(MarzelDB_lookup(store_.handle(), nullptr, &out_), MARZELDB_FAILED);
  EXPECT_EQ(MarzelDB_lookup(store_.handle(), url.get(), nullptr), MARZELDB_FAILED);
  EXPECT_TRUE(log.has("Invalid parameters", QXUF_LOG_ERROR));
  log.clear();
  EXPECT_EQ(lookup(url), MARZELDB_NO_STORE);  // closed handle
  EXPECT_TRUE(log.has("Lookup URL with an uninit database", QXUF_LOG_ERROR));
  // Opens an empty store, so that a well-formed record gives MARZELDB_NOT_FOUND and
  // MARZELDB_FAILED below can come from the record check alone.
  store_.fill({});
  // Records whose parts do not lie in their text in the normalizer's order.
  std::vector<UrlRecord> broken(7, url);
  // A length equal to the whole buffer would leave no room for the terminating zero.
  broken[0]->ui64NormalizedURLLen = sizeof url.get()->szNormalizedURL;
  broken[1]->pszHost = nullptr;
  // Offset 2 lies inside the host, ahead of the port at offset 4.
  broken[2]->pszPath = broken[2]->szNormalizedURL + 2;
  // The path starts at offset 6, so 40 bytes run far beyond the 7-byte text.
  broken[3]->ui64PathLen = 40;
  // Puts the query on top of the path, though it has to start where the path ends.
  broken[4]->pszQuery = broken[4]->pszPath;
  broken[4]->ui64QueryLen = 1;
  broken[5]->szNormalizedURL[3] = '.';  // no ':' before the port
  broken[6]->szNormalizedURL[6] = 'x';  // a path not beginning with '/'
  for (const UrlRecord& record : broken) EXPECT_EQ(lookup(record), MARZELDB_FAILED) << record.text();
  // The untouched original passes the same check, which shows that the damage caused the failures
  // above.
  EXPECT_EQ(lookup(url), MARZELDB_NOT_FOUND);
}

// A failed read ends the lookup with the store's error, unlike an unreadable record, which is
// skipped. Both halves keep one order: write the records, damage the tables, write the special
// keys, then open.
TEST_F(MarzelLookup, StoreFailuresEndTheLookup) {
  const UrlRecord url("w.x.y", "80", "/p/q/f.html");
  // Fillers spread the table's key range over nearly every candidate's key.
  MarzelStoreFixture::Records records;
  for (int n = 0; n < 200; ++n) records["filler" + std::to_string(n) + ":80/"] = "{}";
  {
    MarzelStoreFixture broken;
    records["w.x.y:80/p/"] = "{\"f\":1}";
    broken.write(records, true);
    ASSERT_GT(qxuf_test::leveldbBreakTables(broken.path()), 0u);
    qxuf_test::marzelWriteSpecialKeysAfterDamage(broken.path());
    broken.open();
    LogCapture log;
    EXPECT_EQ(MarzelDB_lookup(broken.handle(), url.get(), &out_), MARZELDB_IO);
    EXPECT_TRUE(log.has("Failed to lookup URL since database error, the error code is (-5)", QXUF_LOG_ERROR));
  }
  MarzelStoreFixture verified(1);
  // The marker text in "q" is how the byte to flip is found in the table, so it must match the
  // string passed to leveldbFlipTableByte.
  const std::string value = "{\"f\":1,\"s\":64,\"q\":\"checksum-target-value\"}";
  records["x.y:80/"] = value;
  verified.write(records, true);
  ASSERT_TRUE(qxuf_test::leveldbFlipTableByte(verified.path(), "checksum-target-value"));
  qxuf_test::marzelWriteSpecialKeysAfterDamage(verified.path());
  verified.open();
  // LevelDB keeps one checksum per block, so the flipped byte also spoils reads of other keys in
  // that block. The "w.x.y:80/p/" record from the first half is still stored and comes earlier in
  // the cascade, yet the expected result is the checksum error and not a hit on it.
  EXPECT_EQ(MarzelDB_lookup(verified.handle(), url.get(), &out_), MARZELDB_CHECKSUM);
}

}  // namespace
