// The URL engine's new-domain questions: host screening, the unknown-host
// decision, the known-host gate, the host-text helpers and every engine code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "marzelutils/qxuf_newdomain_lookup.h"
#include "support/marzel_store_fixture.h"
#include "support/test_util.h"

namespace {

using qxuf_test::LogCapture;
using qxuf_test::MarzelStoreFixture;

// zz a normal rule with force query, k.zz existing, mm a normal rule without
// force query, yy a wildcard rule with force query, ee.yy an exception rule
// with force query.
const MarzelStoreFixture::Records kRecords = {
    {"zz", "{\"f\":50}"}, {"k.zz", "{\"f\":1}"},  {"mm", "{\"f\":18}"},
    {"yy", "{\"f\":42}"}, {"ee.yy", "{\"f\":38}"}, {"ff.yy", "{\"f\":39}"},
};

// Each test gets its own fixture object and so its own store, filled again from kRecords. A test
// may therefore close the store, as Arguments does, without affecting the others.
class NewDomainLookup : public ::testing::Test {
 protected:
  void SetUp() override { store_.fill(kRecords); }
  // The length goes in as a signed 32-bit value, unlike in the known-host call, which is why a
  // length of -1 is an argument case for this function alone.
  int32_t unknown(const std::string& url, uint32_t options = 0) {
    return _unknownHostLookupNewDomain(store_.handle(), url.data(), static_cast<int32_t>(url.size()), options);
  }
  int32_t known(const std::string& pattern, const std::string& url, uint32_t resultCode, uint8_t score) {
    // Value-initialised, so every field besides the result code and the score is zero and cannot
    // influence a case.
    QX_UF_RATING_DATA_EX rating{};
    rating.u32ResultCode = resultCode;
    rating.u8Score = score;
    return _knownHostLookupNewDomain(store_.handle(), pattern.data(), static_cast<uint32_t>(pattern.size()),
                                     url.data(), static_cast<uint32_t>(url.size()), &rating, 0);
  }
  MarzelStoreFixture store_;
};

TEST_F(NewDomainLookup, UnknownHost) {
  struct Case {
    std::string url;
    int32_t result;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"http://a.n.zz/p?q", 1, "a.n.zz match normal public suffix but doesn't match existed domain, it's a new domain."},
      {"a.k.zz", -411, "URL(a.k.zz) is not a new domain"},
      {"http://a.b.yy/", 1, ""},
      {"b.yy", -411, "Can not exact domain from b.yy, it's not a new domain."},  // itself a public suffix
      {"x.ee.yy", 1, ""},
      {"ee.yy", -411, "ee.yy is public suffix, it's not a new domain."},
      {"x.ff.yy", -411, ""},
      {"a.qq", -411, "a.qq can't match any public suffix."},
      {"https://www.a.n.zz:8443/", 1, "Use host for new domain DB querying, host: a.n.zz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    LogCapture log;
    EXPECT_EQ(unknown(c.url), c.result);
    // An empty line means the row checks the result code alone.
    if (!c.line.empty()) {
      EXPECT_TRUE(log.contains(c.line));
    }
  }
}

TEST_F(NewDomainLookup, HostScreening) {
  struct Case {
    std::string url;
    int32_t result;
    std::string reason;  // "" for a normalizer failure
  };
  const std::vector<Case> cases = {
      {"http://1.2.3.4/", -303, "an IP address"},
      {"8.8.8.8:80/a", -303, "an IP address"},
      {"http://0x08080808/", -303, "an IP address"},
      {"http://[2001:db8::1]/", -303, "an invalid"},
      {"http://a_b.zz/", -303, "an invalid"},
      {"http://a-.zz/", -303, "an invalid"},
      {"http://10.0.0.1/", -308, ""},
      {"http://" + std::string(64, 'a') + ".zz/", -300, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Both entry points must screen alike, so each row runs through the unknown-host and the
    // known-host call with the same expected code.
    for (bool knownHost : {false, true}) {
      LogCapture log;
      // The known-host gate screens once its pattern conditions hold.
      EXPECT_EQ(knownHost ? known("zz:80/", c.url, 0x101, 81) : unknown(c.url), c.result);
      if (!c.reason.empty()) {
        EXPECT_TRUE(log.has("Failed to lookup new domain with URL (" + c.url + ") because the host is " + c.reason,
                            QXUF_LOG_DEBUG));
      }
      // Screening must end the call before the store is queried, so the line that announces the
      // query may not appear.
      EXPECT_FALSE(log.contains("Use host for new domain DB querying"));
    }
  }
}

// The host a.n.zz gives 1 under a fitting pattern and 0 when the pattern's own rating rules it
// out: result code 0x201 is not domain level, while 0x101 and 0x1101 are, and a score of 50 is
// malicious while 51 passes. Once the rating fits, a mismatch between pattern, suffix and host
// gives -411.
TEST_F(NewDomainLookup, KnownHostGate) {
  struct Case {
    std::string pattern, url;
    uint32_t resultCode;
    uint8_t score;
    int32_t result;
    std::string line;
  };
  // The port's value does not matter, as zz:80/ and zz:0/ both pass, but a pattern without a port
  // fails even when its text equals the suffix. For the wildcard, a.b.yy needs the pattern
  // b.yy:80/, because b.yy is the suffix and yy is just the rule's text. The last row shows that
  // an address is screened out with -303 although 3.4 is its textual tail.
  const std::vector<Case> cases = {
      {"zz:80/", "http://a.n.zz/x", 0x101, 81, 1,
       "Host(a.n.zz) match public suffix pattern with force query in new domain DB"},
      {"zz:80/", "a.k.zz", 0x101, 81, -411, "a.k.zz match normal public suffix and a existed domain, it's not a new domain."},
      {"zz:80/", "a.n.zz", 0x201, 81, 0,
       "The pattern (zz:80/) is not domain level rating, it couldn't be public suffix"},
      {"zz:80/", "a.n.zz", 0x101, 50, 0, "The pattern (zz:80/) is malicious"},
      {"zz:80/", "a.n.zz", 0x101, 51, 1, ""},
      {"zz:0/", "a.n.zz", 0x1101, 255, 1, ""},
      // The pattern's host must be shorter than the URL's (a domain cascade match).
      {"a.n.zz:80/", "a.n.zz", 0x101, 81, -411, "It is not a domain cascade match, the host is not a new domain"},
      // The public suffix must be the pattern's host.
      {"n.zz:80/", "a.n.zz", 0x101, 81, -411, "The public suffix doesn't equal the pattern, it's not a new domain"},
      {"zz", "a.n.zz", 0x101, 81, -411, "The public suffix doesn't equal the pattern, it's not a new domain"},
      // The rule must carry the force-query flag.
      {"mm:80/", "a.n.mm", 0x101, 81, -411,
       "Host(a.n.mm) doesn't match public suffix pattern with force query in new domain DB"},
      {"b.yy:80/", "a.b.yy", 0x101, 81, 1, ""},   // wildcard: the suffix is one label longer
      {"yy:80/", "a.b.yy", 0x101, 81, -411, "The public suffix doesn't equal the pattern, it's not a new domain"},
      {"ee.yy:80/", "x.ee.yy", 0x101, 81, 1, ""},  // exception: the rule's own text
      {"ff.yy:80/", "x.ff.yy", 0x101, 81, -411, ""},
      {"qq:80/", "a.qq", 0x101, 81, -411, "Failed to lookup host(a.qq) in new domain DB"},
      {"3.4:80/", "1.2.3.4", 0x101, 81, -303, ""},
  };
  for (const Case& c : cases) {
    // Several rows share a URL, so the trace needs the pattern as well to identify a failing row.
    SCOPED_TRACE(c.pattern + " " + c.url);
    LogCapture log;
    EXPECT_EQ(known(c.pattern, c.url, c.resultCode, c.score), c.result);
    if (!c.line.empty()) {
      EXPECT_TRUE(log.contains(c.line));
    }
  }
}

// Bad arguments give -1, which keeps them apart from the -411 of a store that is closed.
TEST_F(NewDomainLookup, Arguments) {
  QX_UF_RATING_DATA_EX rating{};
  // A rating that passes the gate, so a failure below comes from the argument under test and not
  // from the pattern's rating.
  rating.u32ResultCode = 0x101;
  rating.u8Score = 81;
  LogCapture log;
  EXPECT_EQ(_unknownHostLookupNewDomain(nullptr, "a.n.zz", 6, 0), -1);
  EXPECT_EQ(_knownHostLookupNewDomain(nullptr, "zz:80/", 6, "a.n.zz", 6, &rating, 0), -1);
  // The captured lines accumulate over the test, so this check and the later ones show that at
  // least one call so far logged the message, not that each did.
  EXPECT_TRUE(log.has("hPtn is NULL, please check.", QXUF_LOG_FATAL));
  EXPECT_EQ(_unknownHostLookupNewDomain(store_.handle(), nullptr, 6, 0), -1);
  EXPECT_EQ(_unknownHostLookupNewDomain(store_.handle(), "a.n.zz", 0, 0), -1);
  EXPECT_EQ(_unknownHostLookupNewDomain(store_.handle(), "a.n.zz", -1, 0), -1);
  EXPECT_EQ(_knownHostLookupNewDomain(store_.handle(), "zz:80/", 6, nullptr, 6, &rating, 0), -1);
  EXPECT_EQ(_knownHostLookupNewDomain(store_.handle(), "zz:80/", 6, "a.n.zz", 0, &rating, 0), -1);
  EXPECT_TRUE(log.has("pUrl can't be null or empty", QXUF_LOG_ERROR));
  EXPECT_EQ(_knownHostLookupNewDomain(store_.handle(), nullptr, 6, "a.n.zz", 6, &rating, 0), -1);
  EXPECT_EQ(_knownHostLookupNewDomain(store_.handle(), "zz:80/", 0, "a.n.zz", 6, &rating, 0), -1);
  EXPECT_TRUE(log.has("cszPattern can't be null and the length can't be zero.", QXUF_LOG_ERROR));
  // With an open store a missing rating is an argument error; the same call on the closed store
  // further down gives -411.
  EXPECT_EQ(_knownHostLookupNewDomain(store_.handle(), "zz:80/", 6, "a.n.zz", 6, nullptr, 0), -1);
  EXPECT_TRUE(log.has("pRatingDataEx can't be null.", QXUF_LOG_ERROR));
  // A closed store: not new, nothing logged.
  store_.close();
  // Dropping the earlier messages lets the final count of zero speak for the closed-store calls
  // alone.
  log.clear();
  EXPECT_EQ(_unknownHostLookupNewDomain(store_.handle(), "a.n.zz", 6, 0), -411);
  EXPECT_EQ(_knownHostLookupNewDomain(store_.handle(), "zz:80/", 6, "a.n.zz", 6, &rating, 0), -411);
  // The null rating gives -411 here and not -1, so the closed store is noticed before the rating
  // is checked.
  EXPECT_EQ(_knownHostLookupNewDomain(store_.handle(), "zz:80/", 6, "a.n.zz", 6, nullptr, 0), -411);
  EXPECT_EQ(log.count(), 0u);
}

// Storage failures must surface as their own codes and not as "not new": -6 for an I/O error,
// -3751 for a checksum mismatch and -13 when the lock cannot be taken.
TEST(NewDomainLookupStore, Codes) {
  MarzelStoreFixture::Records records = kRecords;
  for (int n = 0; n < 200; ++n) records["filler" + std::to_string(n) + ".zz"] = "{}";
  QX_UF_RATING_DATA_EX rating{};
  rating.u32ResultCode = 0x101;
  rating.u8Score = 81;
  {
    MarzelStoreFixture broken;
    // The order matters: the records are written first, then the tables are damaged, then the
    // special keys are written so that the damage does not reach them, and the store is opened
    // last.
    broken.write(records, true);
    // Without at least one broken table the lookups would succeed or miss normally, and the
    // expected codes would prove nothing.
    ASSERT_GT(qxuf_test::leveldbBreakTables(broken.path()), 0u);
    qxuf_test::marzelWriteSpecialKeysAfterDamage(broken.path());
    broken.open();
    LogCapture log;
    EXPECT_EQ(_unknownHostLookupNewDomain(broken.handle(), "a.b.c.d.zz", 10, 0), -6);
    EXPECT_EQ(_knownHostLookupNewDomain(broken.handle(), "zz:80/", 6, "a.b.c.d.zz", 10, &rating, 0), -6);
    EXPECT_TRUE(log.has("Failed to lookup since I/O error occurred", QXUF_LOG_FATAL));
  }
  MarzelStoreFixture verified(1);
  // This replaces the value of zz and keeps its flags at 50. The added text occurs in no other
  // record, so the byte flip can find it, and the damage sits in the very rule that a lookup of
  // a.n.zz has to read.
  records["zz"] = "{\"f\":50,\"pad\":\"checksum-target-value\"}";
  verified.write(records, true);
  ASSERT_TRUE(qxuf_test::leveldbFlipTableByte(verified.path(), "checksum-target-value"));
  qxuf_test::marzelWriteSpecialKeysAfterDamage(verified.path());
  verified.open();
  LogCapture log;
  EXPECT_EQ(_unknownHostLookupNewDomain(verified.handle(), "a.n.zz", 6, 0), -3751);
  EXPECT_EQ(_knownHostLookupNewDomain(verified.handle(), "zz:80/", 6, "a.n.zz", 6, &rating, 0), -3751);
  EXPECT_TRUE(log.has("Failed to lookup since the checksum of lookup data is incorrect in database", QXUF_LOG_FATAL));
  // The read lock not taken.
  QX_UF_RWLOCK* lock = verified.handle()->lock;
  // With the lock pointer cleared the result is -13 and not -3751, so the lock is tried before the
  // damaged record is read.
  verified.handle()->lock = nullptr;
  EXPECT_EQ(_unknownHostLookupNewDomain(verified.handle(), "a.n.zz", 6, 0), -13);
  EXPECT_EQ(_knownHostLookupNewDomain(verified.handle(), "zz:80/", 6, "a.n.zz", 6, &rating, 0), -13);
  // Put back before the fixture is destroyed, so that the handle is torn down with its own lock.
  verified.handle()->lock = lock;
}

// Covers the length limits, the allowed characters and the hyphen rules. A label may not start
// with a hyphen, and one that is followed by a dot may not end with one: ab-.zz fails while zz.ab-
// passes.
TEST(NewDomainHostText, ValidDomainName) {
  const std::string label63(63, 'a');
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + label63;
  // Four labels of 63 characters and three dots make 4 * 63 + 3 = 255, the longest name accepted,
  // with every label at its own limit too.
  ASSERT_EQ(longest.size(), 255u);
  struct Case {
    std::string host;
    bool valid;
  };
  // The empty host passes, and so does a single trailing dot, but an empty label at the start or
  // in the middle does not.
  const std::vector<Case> cases = {
      {"", true},          {"zz.ab-", true},     {"a", true},           {"a-b.c9", true},     {"A.Z", true},
      {longest, true},     {"a.", true},         {"ab-.zz", false},     {"-ab.zz", false},    {"a_b.zz", false},
      {"a-.zz", false},    {".a", false},        {"a..b", false},       {"-", false},         {"a b", false},
      {"a\xC3\xA4.zz", false},                   {label63 + "a.zz", false},                   {longest + "a", false},
      {std::string(256, 'a'), false},            {"[::1]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_isValidDomainName(c.host.data(), static_cast<uint32_t>(c.host.size())), c.valid) << c.host;
  }
}

TEST(NewDomainHostText, IpAddressText) {
  struct Case {
    std::string host;
    bool ip;
  };
  const std::vector<Case> cases = {
      {"1.2.3.4", true},     {"0x7f.1", true},  {"017700000001", true}, {"8", true},          {"[::1]", true},
      {"[2001:db8::1]", true}, {"[::]", true}, {"::1", false},         {"[1.2.3.4]", false}, {"[zz]", false},
      {"[]", false},         {"1.2.3.4.5", false}, {"a.zz", false},    {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_isIPAddressText(c.host.data(), c.host.size()), c.ip) << c.host;
  }
  // A null pointer is refused even with a non-zero length.
  EXPECT_FALSE(_isIPAddressText(nullptr, 4));
}

// The result is the index of the colon, and 0 stands for none. A colon at index 0 would leave an
// empty host, so it can share that value without ambiguity.
TEST(NewDomainHostText, PortColon) {
  EXPECT_EQ(_findPortColon("a.b:80/", 7), 3u);
  // The first colon counts: index 3 is the port's, while the one at index 8 belongs to the path.
  EXPECT_EQ(_findPortColon("a.b:80/x:y", 10), 3u);
  EXPECT_EQ(_findPortColon("a.b/x", 5), 0u);
  EXPECT_EQ(_findPortColon(":80/", 4), 0u);
  EXPECT_EQ(_findPortColon("a.b:80", 3), 0u);  // only within the length
  EXPECT_EQ(_findPortColon(nullptr, 3), 0u);
}

}  // namespace
