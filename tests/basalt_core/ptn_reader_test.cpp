// Delta pattern text records: the parser's table of accepted and refused
// records with every field it fills, the in-place ASN list, the bounds of
// the buffer it may read, and the rating-key check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "basalt_core/PatternUtils/vkt_ptn_reader.h"
#include "support/log_capture.h"

namespace {

// Parses `text` from an exactly sized copy (AddressSanitizer sees any read
// past it). `used` receives the consumed length on success.
int32_t parse(const std::string& text, VKT_RecInfo* rec, std::vector<char>* buffer, uint64_t* used = nullptr) {
  // The caller owns the buffer because the parser fills `rec` with pointers into it: key,
  // expression and ASN list stay valid only as long as the buffer is unchanged. It must be
  // writable as well, since the ASN list is converted inside it.
  buffer->assign(text.begin(), text.end());
  // The length goes both ways: the bytes available on entry, the bytes consumed after success.
  uint64_t length = text.size();
  const int32_t result = VKT_TextBufToRecInfo(rec, buffer->data(), &length);
  if (used != nullptr) *used = length;
  return result;
}

std::vector<uint16_t> asnValues(const VKT_RecInfo& rec) {
  std::vector<uint16_t> out;
  for (uint32_t i = 0; i < rec.data.asnCount; ++i) {
    uint16_t value = 0;
    // The list may begin at an odd address, so a value is copied bytewise and not read through a
    // uint16_t pointer.
    std::memcpy(&value, rec.data.asnList + 2 * i, sizeof value);
    out.push_back(value);
  }
  return out;
}

struct Accepted {
  const char* name;
  std::string text;
  // PA, PU and PD give 1, 2 and 3; HA, HU and HD give 4, 5 and 6.
  uint32_t action;
  std::string key;
  // One byte for each slot, the first category lowest, with the top bit set: 5:9 becomes 0x85 and
  // 0x89, and unused slots are 0xFF. The third digit of the four-digit field clears bit 31 when it
  // is 1, hence 0x7FFF8985.
  uint32_t categories;
  // In the four-digit field of a path record the first digit gives 0x01 and the second 0x04; the
  // fourth is the level. So 1012 means flag 0x01, cascade and level 2, and 0100 means flag 0x04
  // and level 0. A host record has one digit there, which gives 0x02.
  uint8_t flags;
  uint8_t level;
  uint8_t score;
  uint32_t ttl;
  uint8_t categoryCount;
  uint8_t factorCount;
  // Each factor takes four bits as its value plus 5, the first one lowest: -5:10 gives 0xF0. Eight
  // factors fill the word, so 0 to 6 and then -1 give 0x4BA98765.
  uint32_t factors;
  std::string regExp;
  uint8_t digit;
  std::vector<uint16_t> asns;
  uint64_t used;  // 0: the whole text
};

TEST(PtnReader, AcceptedRecordsFillEveryField) {
  const Accepted cases[] = {
      {"the 25-byte path record", "PA\t3\tabc\t1012\t50\t3600\t\t\t\n", 1, "abc", 0x7FFFFFFF, 0x01, 2, 50, 3600, 0, 0,
       0, "", 0, {}, 25},
      {"two categories keep the top bits", "PA\t3\tabc\t1012\t50\t3600\t5:9\t\t\n", 1, "abc", 0x7FFF8985, 0x01, 2, 50,
       3600, 2, 0, 0, "", 0, {}, 0},
      {"no cascade sets bit 31", "PU\t3\tabc\t0100\t0\t0\t0:99:1:2\t\t\n", 2, "abc", 0x8281E380, 0x04, 0, 0, 0, 4, 0,
       0, "", 0, {}, 0},
      {"factors -5 and 10", "PD\t3\tabc\t1012\t50\t3600\t\t-5:10\t\n", 3, "abc", 0x7FFFFFFF, 0x01, 2, 50, 3600, 0, 2,
       0xF0, "", 0, {}, 0},
      {"eight factors", "PA\t1\tk\t0013\t255\t604800\t\t0:1:2:3:4:5:6:-1\t\n", 1, "k", 0x7FFFFFFF, 0, 3, 255, 604800, 0,
       8, 0x4BA98765, "", 0, {}, 0},
      {"an expression", "PA\t3\tabc\t1012\t50\t3600\t\t\t3\t4\tab.c\n", 1, "abc", 0x7FFFFFFF, 0x01, 2, 50, 3600, 0, 0,
       0, "ab.c", 3, {}, 0},
      {"an expression of 256 bytes", "PA\t3\tabc\t0000\t1\t2\t\t\t9\t256\t" + std::string(256, 'x') + "\n", 1, "abc",
       0xFFFFFFFF, 0, 0, 1, 2, 0, 0, 0, std::string(256, 'x'), 9, {}, 0},
      {"blanks, signs and leading zeros in numbers", "PA\t +3\tabc\t101 2\t0050\t000000000000000000000003600\t\t\t\n",
       1, "abc", 0x7FFFFFFF, 0x01, 2, 50, 3600, 0, 0, 0, "", 0, {}, 0},
      {"the key may hold any byte", std::string("PA\t4\ta\tb\n\t1012\t50\t1\t\t\t\n"), 1, "a\tb\n", 0x7FFFFFFF, 1, 2,
       50, 1, 0, 0, 0, "", 0, {}, 0},
      {"bytes after the record are not read", "PA\t3\tabc\t1012\t50\t3600\t\t\t\ntrailing", 1, "abc", 0x7FFFFFFF, 0x01,
       2, 50, 3600, 0, 0, 0, "", 0, {}, 25},
      {"a host delete", "HD\t7\tabc.com\t0\t\n", 6, "abc.com", 0xFFFFFFFF, 0, 3, 255, 0, 0, 0, 0, "", 0, {}, 0},
      {"a host with two ASNs", "HA\t7\tabc.com\t1\t100:64512\n", 4, "abc.com", 0xFFFFFFFF, 0x02, 3, 255, 0, 0, 0, 0,
       "", 0, {100, 64512}, 0},
      {"a host update with the ASN limits", "HU\t1\th\t0\t1:65534:7\n", 5, "h", 0xFFFFFFFF, 0, 3, 255, 0, 0, 0, 0, "",
       0, {1, 65534, 7}, 0},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    VKT_RecInfo rec;
    std::vector<char> buffer;
    uint64_t used = 0;
    ASSERT_EQ(parse(c.text, &rec, &buffer, &used), 0);
    // The consumed length differs from the text when bytes follow the record: with "trailing"
    // after it, 25 is still expected.
    EXPECT_EQ(used, c.used != 0 ? c.used : c.text.size());
    // The consumed length includes the line feed, so the next record would start right at that
    // offset.
    EXPECT_EQ(buffer[used - 1], '\n');
    EXPECT_EQ(rec.action, c.action);
    // The length is asserted first, so that a wrong one does not lead to reading past the buffer
    // below.
    ASSERT_EQ(rec.keyLength, c.key.size());
    // The key is a pointer into the caller's line and not a copy.
    EXPECT_GE(rec.key, buffer.data());
    EXPECT_EQ(std::string(rec.key, rec.keyLength), c.key);
    const VKT_Rating& r = rec.data.rating;
    EXPECT_EQ(r.categories, c.categories);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.credLevel, c.level);
    EXPECT_EQ(r.score, c.score);
    EXPECT_EQ(r.ttl, c.ttl);
    EXPECT_EQ(rec.categoryCount, c.categoryCount);
    EXPECT_EQ(r.factorCount, c.factorCount);
    EXPECT_EQ(r.factors, c.factors);
    // The reserved bytes are joined with OR, so a single check proves that none of them was left
    // unset.
    EXPECT_EQ(r.reserved1[0] | r.reserved1[1] | r.reserved1[2] | r.reserved2, 0);
    if (c.regExp.empty()) {
      // A record without an expression has a null pointer and not a pointer to an empty text, so
      // callers can test the pointer alone.
      EXPECT_EQ(rec.data.regExp, nullptr);
      EXPECT_EQ(rec.data.regExpLength, 0);
    } else {
      ASSERT_NE(rec.data.regExp, nullptr);
      EXPECT_EQ(std::string(rec.data.regExp, rec.data.regExpLength), c.regExp);
      // The expression lies in the same line behind the key, so it too points into the buffer.
      EXPECT_GT(rec.data.regExp, rec.key);
    }
    EXPECT_EQ(rec.data.regExpDigit, c.digit);
    EXPECT_EQ(asnValues(rec), c.asns);
    if (c.asns.empty()) {
      // The same holds for the ASN list: no values means a null pointer.
      EXPECT_EQ(rec.data.asnList, nullptr);
    }
  }
}

// The ASN list is written over the line from the TAB before it, each value
// over text already read; the rest of the line stays as it was.
TEST(PtnReader, TheAsnListIsConvertedInPlace) {
  const std::string text = "HA\t7\tabc.com\t1\t100:64512\n";
  VKT_RecInfo rec;
  std::vector<char> buffer;
  ASSERT_EQ(parse(text, &rec, &buffer), 0);
  // The list starts at the TAB before the first digit, here offset 14. A value has at least one
  // digit and a separator, so the two bytes written for it never overtake the text still to be
  // read.
  const size_t tab = text.find("\t100");
  EXPECT_EQ(reinterpret_cast<const char*>(rec.data.asnList), buffer.data() + tab);
  EXPECT_EQ(std::string(buffer.data(), tab), text.substr(0, tab));
  const std::string converted(buffer.data() + tab, 4);
  // The values are stored low byte first: 100 is 64 00 and 64512 (0xFC00) is 00 FC. The length 4
  // is given because the bytes contain zeros, which would end a plain string.
  EXPECT_EQ(converted, std::string("\x64\x00\x00\xfc", 4));
  // Four bytes were written; the digits after them are still the old text, so the line cannot be
  // parsed a second time.
  EXPECT_EQ(std::string(buffer.data() + tab + 4, text.size() - tab - 4), text.substr(tab + 4));
  // At an odd address too: the list's values are read bytewise.
  const std::string odd = "HA\t2\tab\t0\t9:8:7\n";
  // In this record the TAB before the list is at offset 9, which puts the 16-bit values at odd
  // positions in the buffer.
  ASSERT_EQ(parse(odd, &rec, &buffer), 0);
  EXPECT_EQ((reinterpret_cast<const char*>(rec.data.asnList) - buffer.data()) % 2, 1);
  EXPECT_EQ(asnValues(rec), (std::vector<uint16_t>{9, 8, 7}));
}

TEST(PtnReader, AHostListOfTheMostAsns) {
  std::string text = "HA\t1\th\t1\t";
  // The values run from 1 to 65534 and then start again at 1, so they stay within the accepted
  // range however long the list is.
  for (uint32_t i = 0; i < VKT_REC_MAX_ASN_COUNT; ++i) text += (i == 0 ? "" : ":") + std::to_string(i % 65534 + 1);
  VKT_RecInfo rec;
  std::vector<char> buffer;
  ASSERT_EQ(parse(text + "\n", &rec, &buffer), 0);
  ASSERT_EQ(rec.data.asnCount, VKT_REC_MAX_ASN_COUNT);
  std::vector<uint16_t> values = asnValues(rec);
  EXPECT_EQ(values.front(), 1);
  EXPECT_EQ(values[65533], 65534);
  // One more value than the maximum makes the whole record fail; the list is not cut short.
  EXPECT_EQ(parse(text + ":5\n", &rec, &buffer), -1);
}

TEST(PtnReader, MalformedRecordsAreRefused) {
  const std::string good = "PA\t3\tabc\t1012\t50\t3600\t\t\t\n";
  // Most entries change the good record below or a valid host record in one place. Several sit
  // next to a limit: 101 and 254 as scores, although 255 is accepted, 604801 as a ttl, factors of
  // -6 and 11, and ASNs of 0 and 65535.
  const std::string cases[] = {
      "XA\t3\tabc\t1012\t50\t3600\t\t\t\n",
      "PX\t3\tabc\t1012\t50\t3600\t\t\t\n",
      "PA 3\tabc\t1012\t50\t3600\t\t\t\n",
      "PA\t0\tabc\t1012\t50\t3600\t\t\t\n",
      "PA\t-3\tabc\t1012\t50\t3600\t\t\t\n",
      "PA\t\tabc\t1012\t50\t3600\t\t\t\n",  // an empty number
      "PA\t4\tabc\t1012\t50\t3600\t\t\t\n",  // the key runs into its TAB
      "PA\t99999999999999999999999\tabc\t1012\t50\t3600\t\t\t\n",  // overflow
      "PA\t2147483648\tabc\t1012\t50\t3600\t\t\t\n",
      "PA\t3\tabc\t2012\t50\t3600\t\t\t\n",
      "PA\t3\tabc\t1x12\t50\t3600\t\t\t\n",
      "PA\t3\tabc\t1014\t50\t3600\t\t\t\n",
      "PA\t3\tabc\t101-1\t50\t3600\t\t\t\n",
      "PA\t3\tabc\t1012\t101\t3600\t\t\t\n",
      "PA\t3\tabc\t1012\t254\t3600\t\t\t\n",
      "PA\t3\tabc\t1012\t-1\t3600\t\t\t\n",
      "PA\t3\tabc\t1012\t50\t604801\t\t\t\n",
      "PA\t3\tabc\t1012\t50\t-1\t\t\t\n",
      "PA\t3\tabc\t1012\t50\t3600\t100\t\t\n",
      "PA\t3\tabc\t1012\t50\t3600\t1:2:3:4:5\t\t\n",
      "PA\t3\tabc\t1012\t50\t3600\t1:\t\t\n",
      "PA\t3\tabc\t1012\t50\t3600\t1;2\t\t\n",
      "PA\t3\tabc\t1012\t50\t3600\t\t-6\t\n",
      "PA\t3\tabc\t1012\t50\t3600\t\t11\t\n",
      "PA\t3\tabc\t1012\t50\t3600\t\t1:1:1:1:1:1:1:1:1\t\n",
      "PA\t3\tabc\t1012\t50\t3600\t\t\t10\t4\tab.c\n",
      "PA\t3\tabc\t1012\t50\t3600\t\t\t3\t0\t\n",
      "PA\t3\tabc\t1012\t50\t3600\t\t\t3\t257\t" + std::string(257, 'x') + "\n",
      "PA\t3\tabc\t1012\t50\t3600\t\t\t3\t5\tab.c\n",  // runs past the end
      "PA\t3\tabc\t1012\t50\t3600\t\t\t3\t4\tab.cX\n",
      "PA\t3\tabc\t1012\t50\t3600\t\t\t\r\n",
      "PA\t3\tabc\t1012\t50\t3600\t\t\t",  // no LF
      "HA\t7\tabc.com\t2\t\n",
      "HA\t7\tabc.com\t1\n",
      "HA\t7\tabc.com\t1\t0\n",
      "HA\t7\tabc.com\t1\t65535\n",
      "HA\t7\tabc.com\t1\t100:\n",
      "HA\t7\tabc.com\t1\t100,2\n",
      "HA\t7\tabc.com\t1\t100",
      "HA\t7\tabc.com\t1\t99999999999999999999\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    VKT_RecInfo rec;
    std::vector<char> buffer;
    LogCapture log;
    EXPECT_EQ(parse(text, &rec, &buffer), -1);
    // A malformed record is refused silently, in contrast to bad arguments, which the parser does
    // log.
    EXPECT_EQ(log.count(), 0u);  // the caller logs
  }
  VKT_RecInfo rec;
  std::vector<char> buffer;
  EXPECT_EQ(parse(good, &rec, &buffer), 0);
  // A record cut anywhere before its LF is refused, reading only its bytes.
  for (size_t cut = 10; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(parse(good.substr(0, cut), &rec, &buffer), -1);
  }
}

TEST(PtnReader, DefaultsAndArgumentFaults) {
  VKT_RecInfo rec;
  std::vector<char> buffer;
  LogCapture log;
  // Below ten bytes the length itself is refused, and this is logged, unlike a malformed record.
  EXPECT_EQ(parse("PA\t1\tk\t1\n", &rec, &buffer), -1);  // nine bytes
  EXPECT_EQ(log.texts(), std::vector<std::string>{"invalid parameters"});
  uint64_t length = 10;
  // This is a writable array because the parser takes a buffer it may change. Its ten bytes are
  // exactly the smallest length that is accepted.
  char text[] = "HD\t1\th\t0\t\n";
  EXPECT_EQ(VKT_TextBufToRecInfo(nullptr, text, &length), -1);
  EXPECT_EQ(VKT_TextBufToRecInfo(&rec, nullptr, &length), -1);
  EXPECT_EQ(VKT_TextBufToRecInfo(&rec, text, nullptr), -1);
  // One message comes from the short text above and three from the null arguments. The refused
  // calls must leave `length` at 10, as the next call uses it again.
  EXPECT_EQ(log.count(), 4u);
  // A host record leaves the rating at its defaults.
  ASSERT_EQ(VKT_TextBufToRecInfo(&rec, text, &length), 0);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(rec.action, VKT_REC_HOST_DELETE);
  // These are the values a host record leaves in place: no category in any slot, no score and
  // level 3.
  EXPECT_EQ(rec.data.rating.categories, 0xFFFFFFFFu);
  EXPECT_EQ(rec.data.rating.score, 255);
  EXPECT_EQ(rec.data.rating.credLevel, 3);
  EXPECT_EQ(rec.data.rating.ttl, 0u);
  EXPECT_EQ(rec.data.rating.factorCount, 0);
  EXPECT_EQ(rec.data.rating.factors, 0u);
  EXPECT_EQ(rec.categoryCount, 0);
  EXPECT_EQ(rec.data.asnCount, 0);
  EXPECT_EQ(rec.data.regExp, nullptr);
}

TEST(PtnReader, RatingKeyCheck) {
  struct Case {
    std::string key;
    bool valid;
  };
  // TAB, CR, LF and a zero byte make a key invalid, while blanks, 0x7F and bytes above it are
  // accepted. The key with the zero byte needs its length of 3, or it would end after the first
  // letter.
  const Case cases[] = {
      {"abc/def?x=1", true}, {"a b/", true},   {"\x7f\xff/", true},       {"ab\tc", false},
      {"ab\rc", false},      {"ab\nc", false}, {std::string("a\0c", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(VKT_isVaildURLForRating(c.key.data(), int32_t(c.key.size())), c.valid);
  }
  // The capture starts after the table, so the two messages come from the null key and the zero
  // length alone.
  LogCapture log;
  EXPECT_FALSE(VKT_isVaildURLForRating(nullptr, 3));
  EXPECT_FALSE(VKT_isVaildURLForRating("abc", 0));
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Invalid parameters", "Invalid parameters"}));
}

}  // namespace
