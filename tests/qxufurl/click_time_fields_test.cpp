// The fields of a click-time query: service domains, the umid/rct/auth checks
// and the decoding of the url field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "qxuf_format_keys.h"
#include "qxufurl/qxuf_click_time.h"
#include "support/log_capture.h"

namespace {

// The umid check compares the length with exactly 36, so the tests below take one byte off or add
// one to reach the length error. The text has no dashes, which the check does not ask for.
const std::string kUmid = "0123456789abcdef0123456789abcdef0123";  // 36 bytes
const std::string kKey = std::string(40, 'a');
const std::string kMac = "0123456789abcdef0123456789abcdef01234567";
// 40 bytes, a '-' at index 40 and 40 more bytes make the 81 bytes the auth check wants. The second
// half is not the MAC of any query here, as this check looks at the form alone.
const std::string kAuth = kKey + "-" + kMac;

// A well-formed query; each test changes one part of it.
std::string query(const std::string& umid = "umid=" + kUmid,
                  const std::string& rct = "&rct=1700000000",
                  const std::string& auth = "&auth=" + kAuth) {
  // The rct and auth parts bring their own leading '&', so passing "" takes the field out together
  // with its separator. umid comes without one because the '&' stands in the url part.
  return "url=http%3a%2f%2fa.example%2f&" + umid + rct + auth;
}

// The length goes along with the pointer, so a NUL byte inside the text reaches the check instead
// of ending it.
bool check(const std::string& text) {
  return _packedUrlPathCheck(text.data(), static_cast<uint32_t>(text.size()));
}

TEST(ClickTimeServiceDomain, AcceptsOnlyLongerHostsEndingInASuffix) {
  const std::string one = QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_1;
  const std::string two = QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_2;
  // The cases rest on this dot: "ct" + one is a host below the suffix only if the suffix starts
  // with '.', and substr(1) must take off that dot and nothing else. "evil" + one.substr(1) then
  // ends in the same letters without a label boundary.
  ASSERT_EQ(one[0], '.');
  ASSERT_EQ(two[0], '.');
  struct Case {
    std::string host;
    bool service;
  };
  // Upper-casing both the label and the suffix shows that the comparison ignores case. The cast to
  // unsigned char is needed because toupper is undefined for negative values.
  std::string upper = "CT" + one;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases = {
      {"ct" + one, true},           {"a.b" + two, true},
      {upper, true},                {one, false},  // the suffix alone is not a host of it
      {one.substr(1), false},       {"evil" + one.substr(1), false},
      {"ct" + one + ".org", false}, {"ct" + one + ".", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_isServiceDomain(c.host.data(), static_cast<uint32_t>(c.host.size())), c.service)
        << c.host;
  }
  // A null host must be refused even though the length claims 10 bytes, so the pointer has to be
  // tested before any read.
  EXPECT_FALSE(_isServiceDomain(nullptr, 10));
  // Only the given length counts: the host text may go on behind it.
  std::string longer = "ct" + one + "x";
  // Leaving the last byte out of the length hides the 'x'. A check that read on to the terminator
  // would see a host that ends in 'x' and refuse it.
  EXPECT_TRUE(_isServiceDomain(longer.data(), static_cast<uint32_t>(longer.size() - 1)));
}

// A host that ends with a suffix but holds any byte other than a letter, a
// digit, '-' or '.' is not a host of the service: a browser would go where
// the bytes before such a byte lead ("evil.example#..." goes to evil.example).
TEST(ClickTimeServiceDomain, OnlyPlainHostNamesAreHostsOfTheService) {
  const std::string one = QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_1;
  const std::string two = QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_2;
  for (const std::string& suffix : {one, two}) {
    const std::string plain = "a-b.c9" + suffix;
    EXPECT_TRUE(_isServiceDomain(plain.data(), static_cast<uint32_t>(plain.size()))) << plain;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int byte = 0; byte < 256; ++byte) {
      const unsigned char c = static_cast<unsigned char>(byte);
      const bool plainByte = std::isalnum(c) || c == '-' || c == '.';
      // Built by count, so byte 0 gives a string of length 1; a C string holding it would be
      // empty.
      const std::string byteText(1, static_cast<char>(c));
      // The byte stands once between a foreign name and the suffix and once alone before the
      // suffix. For '.' both hosts hold two dots in a row and are still expected to pass, since
      // the rule is about bytes and not about empty labels.
      for (const std::string& host : {"evil.example" + byteText + suffix, byteText + suffix}) {
        EXPECT_EQ(_isServiceDomain(host.data(), static_cast<uint32_t>(host.size())), plainByte)
            << "byte " << byte;
      }
    }
    // The escapes are refused for their '%' itself, without being decoded. The last host holds the
    // two UTF-8 bytes of a non-ASCII letter, so international names pass only in their plain ASCII
    // form.
    for (const std::string& host : {"evil.example%23" + suffix, "evil.example%2f" + suffix,
                                    "user@ct" + suffix, "ct_x" + suffix, "b\xC3\xBC" + suffix}) {
      EXPECT_FALSE(_isServiceDomain(host.data(), static_cast<uint32_t>(host.size()))) << host;
    }
  }
}

TEST(ClickTimeFields, AcceptsWellFormedQueriesWithAndWithoutRct) {
  EXPECT_TRUE(check(query()));
  LogCapture log;
  EXPECT_TRUE(check(query("umid=" + kUmid, "")));
  // A missing rct is logged at level 3 like a missing umid or auth, but the query still passes:
  // rct is the one optional field of the three.
  EXPECT_TRUE(log.has("Doesn't contain find rct field.", 3));
  // Field order does not matter, and other parameters are ignored.
  EXPECT_TRUE(check("auth=" + kAuth + "&x=1&rct=-5&umid=" + kUmid + "&url=a"));
  // These are the two ends of the signed 64-bit range. The refusal table holds the values one step
  // beyond each. Here rct is also the first parameter, so a field must be found without a '&'
  // before it.
  EXPECT_TRUE(check("rct=9223372036854775807&umid=" + kUmid + "&auth=" + kAuth));
  EXPECT_TRUE(check("rct=-9223372036854775808&umid=" + kUmid + "&auth=" + kAuth));
}

TEST(ClickTimeFields, RefusesEachWrongField) {
  struct Case {
    std::string text;
    std::string line;
    int32_t level;
  };
  std::string nulUmid = kUmid;
  // The byte is replaced and not inserted, so the length stays 36. The length check passes and the
  // NUL check has to catch it.
  nulUmid[10] = '\0';
  // Each row spoils one field and names the line and level that must be logged, so a refusal for
  // another reason fails the test. The rows with '_' for '-' and with a final '%' keep auth at 81
  // bytes to get past the length check and reach the content check.
  const std::vector<Case> cases = {
      {query(""), "Can't find umid key in this URL.", 3},
      {query("xumid=" + kUmid), "Can't find umid key in this URL.", 3},  // not at a parameter's start
      {query("UMID=" + kUmid), "Can't find umid key in this URL.", 3},   // case counts
      {query("umid=" + kUmid.substr(1)), "The length of umid is invalid.", 3},
      {query("umid=" + kUmid + "0"), "The length of umid is invalid.", 3},
      {query("umid=" + nulUmid), "There is a invalid character null terminator in UMID.", 1},
      {query("umid=" + kUmid + "&umid=" + kUmid), "There is a duplicate umid key in this URL.", 3},
      {query("umid=" + kUmid, "&rct="), "The content of rct is invalid.", 1},
      {query("umid=" + kUmid, "&rct=12a"), "The content of rct is invalid.", 1},
      {query("umid=" + kUmid, "&rct=-"), "The content of rct is invalid.", 1},
      {query("umid=" + kUmid, "&rct= 1"), "The content of rct is invalid.", 1},
      {query("umid=" + kUmid, "&rct=9223372036854775808"), "The content of rct is invalid.", 1},
      {query("umid=" + kUmid, "&rct=-9223372036854775809"), "The content of rct is invalid.", 1},
      {query("umid=" + kUmid, "&rct=99999999999999999999999"), "The content of rct is invalid.", 1},
      {query("umid=" + kUmid, "&rct=1&rct=2"), "There is a duplicate rct key in this URL.", 3},
      {query("umid=" + kUmid, "&rct=1", ""), "Can't find auth key in this URL.", 3},
      {query("umid=" + kUmid, "&rct=1", "&auth=" + kAuth.substr(1)), "The length of auth is invalid.", 3},
      {query("umid=" + kUmid, "&rct=1", "&auth=" + kAuth + "0"), "The length of auth is invalid.", 3},
      {query("umid=" + kUmid, "&rct=1", "&auth=" + kKey + "_" + kMac), "The content of auth is invalid.", 3},
      {query("umid=" + kUmid, "&rct=1", "&auth=" + kKey + "-" + kMac.substr(1) + "%"),
       "The content of auth is invalid.", 3},
      {query("umid=" + kUmid, "&rct=1", "&auth=" + kAuth + "&auth=" + kAuth),
       "There is a duplicate auth key in this URL.", 3},
  };
  for (const Case& c : cases) {
    // A new capture for each row keeps a line logged for an earlier row from satisfying this one.
    LogCapture log;
    EXPECT_FALSE(check(c.text)) << c.text;
    EXPECT_TRUE(log.has(c.line, c.level)) << c.text;
  }
  LogCapture log;
  // Null text and zero length both end as a missing umid, with no error of their own.
  EXPECT_FALSE(_packedUrlPathCheck(nullptr, 5));
  EXPECT_FALSE(_packedUrlPathCheck("x", 0));
  EXPECT_TRUE(log.has("Can't find umid key in this URL.", 3));
}

// Decodes `text` with a result of `capacity` bytes; returns the code and fills
// `out` with what was written (the buffer is checked for writes past capacity).
uint32_t decode(const std::string& text, uint32_t capacity, std::string* out,
                uint32_t* size) {
  // The 16 spare '#' bytes act as a guard zone and keep data() usable for capacity 0.
  std::vector<char> buffer(capacity + 16, '#');
  *size = capacity;
  // size goes in as the capacity and comes back as the length of the decoded text, which may
  // exceed the capacity. That is why the copy into out is cut with min: at capacity 6 and size 7
  // it takes 6 bytes.
  uint32_t code = _findPackedUrlDoDecode(text.data(), static_cast<uint32_t>(text.size()),
                                         buffer.data(), size);
  for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "wrote past capacity";
  *out = std::string(buffer.data(), std::min<uint32_t>(*size, capacity));
  return code;
}

TEST(ClickTimeDecode, PercentDecodesTheUrlField) {
  struct Case {
    std::string value;
    std::string decoded;
  };
  // The decoded "%00x" needs an explicit length of 2, because a std::string made from the bare
  // literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"http%3a%2f%2fwww.example.com%2fa%20b", "http://www.example.com/a b"},
      {"%2F%2f%41", "//A"},                          // either case of hex digit
      {"a+b", "a+b"},                                // '+' stays '+'
      {"%zz%4", "%zz%4"},                            // incomplete escapes are copied
      {"%", "%"},
      {"%00x", std::string("\0x", 2)},
      {"%ff%80", "\xff\x80"},
  };
  for (const Case& c : cases) {
    std::string out;
    uint32_t size = 0;
    // The url field sits between two others, so this also shows that its value ends at the next
    // '&'.
    EXPECT_EQ(decode("umid=x&url=" + c.value + "&auth=y", 64, &out, &size), QXUF_CLICK_OK) << c.value;
    EXPECT_EQ(size, c.decoded.size()) << c.value;
    EXPECT_EQ(out, c.decoded) << c.value;
  }
}

TEST(ClickTimeDecode, SmallResultGivesTheSizeNeededWithoutOverrun) {
  std::string out;
  uint32_t size = 0;
  const std::string text = "url=abc%2fdef";
  // The nine bytes "abc%2fdef" decode to seven. Capacity 7 is enough, so no room is needed for a
  // terminator.
  EXPECT_EQ(decode(text, 7, &out, &size), QXUF_CLICK_OK);
  EXPECT_EQ(out, "abc/def");
  EXPECT_EQ(decode(text, 6, &out, &size), QXUF_CLICK_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 7u);
  // Set back to 0 because the call reads size as the capacity, and the call before left 7 in it. A
  // null result with a capacity above 0 would be a different question.
  size = 0;
  EXPECT_EQ(_findPackedUrlDoDecode(text.data(), static_cast<uint32_t>(text.size()), nullptr, &size),
            QXUF_CLICK_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 7u);
}

TEST(ClickTimeDecode, RefusesMissingEmptyAndRepeatedUrl) {
  struct Case {
    std::string text;
    std::string line;
  };
  // In the last row the second url is empty, yet the duplicate is what must be reported: the
  // repeat counts even when it has no value.
  const std::vector<Case> cases = {
      {"umid=x", "Can't find url key in this URL."},
      {"xurl=a", "Can't find url key in this URL."},
      {"URL=a", "Can't find url key in this URL."},
      {"url=&umid=x", "The url value is empty, it's invalid."},
      {"url=a&umid=x&url=b", "There is a duplicate url key in this URL."},
      {"url=a&url=", "There is a duplicate url key in this URL."},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::string out;
    uint32_t size = 0;
    EXPECT_EQ(decode(c.text, 64, &out, &size), QXUF_CLICK_MALFORMED) << c.text;
    EXPECT_TRUE(log.has(c.line, 1)) << c.text;
  }
  uint32_t size = 4;
  char buffer[4];
  EXPECT_EQ(_findPackedUrlDoDecode(nullptr, 4, buffer, &size), QXUF_CLICK_MALFORMED);
  // The text holds "url=", but with length 0 none of it may be read, so the url counts as missing.
  EXPECT_EQ(_findPackedUrlDoDecode("url=", 0, buffer, &size), QXUF_CLICK_MALFORMED);
}

}  // namespace
