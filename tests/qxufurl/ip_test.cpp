// IP address helpers: the Part's forms as tables, and glibc's inet_aton,
// inet_pton and inet_ntop as oracles over generated corpora.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qxufurl/qxuf_ip.h"

namespace {

// Addresses are compared as text rather than with memcmp, so that a failed check prints both
// addresses in readable form.
std::string dotted(const uint8_t a[4]) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

// The size is passed along with the pointer, so the parser gets the counted text and not a C
// string. Tests that need another capacity or a null output call _convertIPv4AddrImpl directly.
bool parse4(const std::string& text, uint8_t out[4]) {
  return _convertIPv4AddrImpl(text.data(), text.size(), out, 4);
}

// The last part fills all the bytes that the parts before it leave free. In "1.256" the 256
// spreads over three bytes as 0.1.0, and "1.2.65535" ends in 255.255, while 65536 no longer fits
// two bytes and is refused. A leading 0 means octal, so "010" is 8 and "08" is refused.
TEST(IPv4Parse, ClassicForms) {
  struct Case {
    const char* text;
    const char* address;  // nullptr: refused
  } cases[] = {
      {"192.168.1.1", "192.168.1.1"}, {"10.1", "10.0.0.1"},         {"0x7f.1", "127.0.0.1"},
      {"0x7F.1", "127.0.0.1"},        {"3232235777", "192.168.1.1"}, {"1.2.3.4.", "1.2.3.4"},
      {"1.2.3", "1.2.0.3"},           {"1.256", "1.0.1.0"},          {"010.1.1.1", "8.1.1.1"},
      {"0", "0.0.0.0"},               {"1.", "0.0.0.1"},             {"1.2.3.", "1.2.0.3"},
      {"4294967294", "255.255.255.254"},
      {"0377.0377.0377.0377", "255.255.255.255"},
      {"1.2.65535", "1.2.255.255"},   {"1.16777215", "1.255.255.255"},
      // Refused forms.
      {"4294967295", nullptr},        {"0xffffffff", nullptr},       {"1.2.3.4.5", nullptr},
      {"256.1.1.1", nullptr},         {"1.2.65536", nullptr},        {"1.16777216", nullptr},
      {"1.2.3.256", nullptr},         {"08.1.1.1", nullptr},         {"0x", nullptr},
      {"0x.1", nullptr},              {"", nullptr},                 {".", nullptr},
      {"1..2", nullptr},              {"1.2.3.4..", nullptr},        {" 1.2.3.4", nullptr},
      {"1.2.3.4 ", nullptr},          {"+1.2.3.4", nullptr},         {"a.b.c.d", nullptr},
      {"1.2.3.4.example", nullptr},   {"0000000000000000001", "0.0.0.1"},
      // Leading zeros do not decide: the text's length is no rule.
      {"00000000000000000001", "0.0.0.1"},
      {"0xff.0xff.0xff.0xff.", "255.255.255.255"},
  };
  for (const Case& c : cases) {
    uint8_t out[4] = {9, 9, 9, 9};
    bool ok = parse4(c.text, out);
    EXPECT_EQ(ok, c.address != nullptr) << c.text;
    // Both conditions are needed: a refused row has a null address, which must not reach the
    // string comparison. A wrong verdict has already been reported above.
    if (ok && c.address) {
      EXPECT_EQ(dotted(out), c.address) << c.text;
    }
    // With a null output and size 0 the parser gives only its verdict, which must be the same as
    // when it writes the bytes.
    EXPECT_EQ(_convertIPv4AddrImpl(c.text, strlen(c.text), nullptr, 0), c.address != nullptr)
        << c.text;
  }
  uint8_t small[4];
  // The text is valid, but three bytes cannot hold an address, so the capacity alone causes the
  // refusal.
  EXPECT_FALSE(_convertIPv4AddrImpl("1.2.3.4", 7, small, 3));
  // A NUL inside the counted text is no part of an address.
  EXPECT_FALSE(_convertIPv4AddrImpl("1.2.3.4\0", 8, nullptr, 0));
  // The length 14 counts nine address characters, the NUL and four letters. A parser that stopped
  // at the NUL would wrongly accept this.
  EXPECT_FALSE(_convertIPv4AddrImpl("127.0.0.1\0evil", 14, nullptr, 0));
}

// The single-part value 0xFFFFFFFF: the parser refuses any value above 0xFFFFFFFE.
bool isAllOnesSinglePart(const std::string& text) {
  // One trailing dot is dropped first because the parser accepts it, so "4294967295." counts as a
  // single part too.
  std::string t = text;
  if (!t.empty() && t.back() == '.') t.pop_back();
  if (t.find('.') != std::string::npos || t.empty()) return false;
  char* end = nullptr;
  // Base 0 makes strtoull choose hex, octal or decimal by prefix, so "0xffffffff" and
  // "037777777777" are both recognised. A larger value does not wrap: it either keeps its 64-bit
  // value or saturates, and so never equals 0xFFFFFFFF by accident.
  unsigned long long v = strtoull(t.c_str(), &end, 0);
  return *end == '\0' && v == 0xFFFFFFFFull;
}

// Returns one part of an address, often valid and sometimes not. The decimal ranges lie around the
// limits of the part sizes: below 256 fits any position, below 70000 goes just past the two-byte
// limit of 65535.
std::string randomDigits(std::mt19937& rng) {
  static const char kDigits[] = "0123456789abcdefABCDEF";
  std::uniform_int_distribution<int> form(0, 9);
  switch (form(rng)) {
    case 0:
    case 1:
    case 2: return std::to_string(rng() % 256);
    case 3: return std::to_string(rng() % 70000);
    // The cast widens the product to 64 bits, so it can pass 0xFFFFFFFF and test the refusal of
    // values that are too large.
    case 4: return std::to_string(static_cast<unsigned long long>(rng()) * (rng() % 3 + 1));
    case 5: {  // hex
      std::string s = (rng() % 2) ? "0x" : "0X";
      // Zero to eight digits: none gives a bare "0x", and eight can fill all 32 bits.
      int n = static_cast<int>(rng() % 9);
      for (int i = 0; i < n; ++i) s += kDigits[rng() % 22];
      return s;
    }
    case 6: {  // octal, sometimes with an invalid digit
      std::string s = "0";
      int n = static_cast<int>(rng() % 11);
      // The inner draw is zero one time in eight, and only then is the digit taken from 0 to 9,
      // which lets an invalid 8 or 9 slip in.
      for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % ((rng() % 8) ? 8 : 10));
      return s;
    }
    // The top 256 values of 32 bits, so that the limit between 0xFFFFFFFE and 0xFFFFFFFF is met
    // often.
    case 7: return std::to_string(0xFFFFFF00u + rng() % 256);
    case 8: return std::string(1, "x.-:a+"[rng() % 6]);
    // An empty part puts two dots together, or a dot at the start or end of the text.
    default: return "";
  }
}

// One part, sometimes behind a run of leading zeros (after "0x" for hex).
std::string randomPart(std::mt19937& rng) {
  std::string part = randomDigits(rng);
  if (rng() % 6 != 0 || part.empty()) return part;
  const std::string zeros(1 + rng() % 30, '0');
  // For hex the zeros must go behind the prefix, since "000x7f" would be no number. Setting bit
  // 0x20 turns 'X' into 'x'. Zeros before a decimal part change its meaning: "10" becomes octal 8,
  // and "192" becomes invalid because of the 9.
  const bool hex = part.size() > 2 && part[0] == '0' && (part[1] | 0x20) == 'x';
  return hex ? part.substr(0, 2) + zeros + part.substr(2) : zeros + part;
}

TEST(IPv4Parse, AgreesWithInetAtonOnGeneratedCorpus) {
  // Differences by design: a trailing '.' is accepted; a single part of
  // 0xFFFFFFFF is refused. The corpus holds no white space (inet_aton accepts
  // anything behind a space); parts may carry runs of leading zeros.
  std::mt19937 rng(20240607);
  // These counters are checked after the loop, so the test also fails if a changed generator
  // hardly reaches one of the branches.
  int compared = 0, trailingDot = 0, longAddresses = 0;
  for (int i = 0; i < 200000; ++i) {
    // Five filled parts are one too many, but an empty fifth part leaves four parts with a
    // trailing dot, which is accepted.
    int parts = 1 + static_cast<int>(rng() % 5);
    std::string text;
    for (int p = 0; p < parts; ++p) text += (p ? "." : "") + randomPart(rng);
    if (rng() % 8 == 0) text += ".";
    uint8_t ours[4] = {0}, theirs[4] = {0};
    bool ok = parse4(text, ours);
    // Zeroed because it is copied below even when inet_aton refuses the text.
    in_addr addr{};
    bool glibc = inet_aton(text.c_str(), &addr) != 0;
    // in_addr holds the address in network byte order, so a plain copy puts the first part in
    // theirs[0].
    std::memcpy(theirs, &addr, 4);
    // This check must come before the other comparisons, because inet_aton accepts the all-ones
    // value and the verdicts would differ.
    if (isAllOnesSinglePart(text)) {
      EXPECT_FALSE(ok) << text;
      continue;
    }
    // Only a text that the parser alone accepts comes here. Without its final dot inet_aton must
    // accept it too, and give the same bytes. Dotted texts that both refuse go on to the common
    // check.
    if (!text.empty() && text.back() == '.' && ok && !glibc) {
      std::string trimmed = text.substr(0, text.size() - 1);
      ASSERT_NE(inet_aton(trimmed.c_str(), &addr), 0) << text;
      std::memcpy(theirs, &addr, 4);
      EXPECT_EQ(dotted(ours), dotted(theirs)) << text;
      ++trailingDot;
      continue;
    }
    // ASSERT ends the test at the first mismatch, which avoids a flood of messages from 200000
    // rounds.
    ASSERT_EQ(ok, glibc) << text;
    if (ok) {
      ASSERT_EQ(dotted(ours), dotted(theirs)) << text;
      // Counts accepted texts of 20 or more characters, to prove that length alone does not cause
      // a refusal.
      longAddresses += text.size() >= 20;
    }
    ++compared;
  }
  EXPECT_GT(compared, 100000);
  EXPECT_GT(trailingDot, 100);
  EXPECT_GT(longAddresses, 1000);
}

// However many leading zeros a part has, the text is an address exactly when
// glibc's inet_aton (the classic parser, as browsers read such hosts) says so,
// with the same bytes; the value rules still refuse what is too large.
TEST(IPv4Parse, LeadingZerosDoNotDecideAgreeingWithInetAton) {
  // The rows pair values on both sides of a limit behind the zeros: octal 377 and 400 are 255 and
  // 256, octal 177777 and 200000 are 65535 and 65536. Octal 37777777776 is 0xFFFFFFFE, the largest
  // single part accepted.
  const std::string z40(40, '0'), z300(300, '0');
  const std::string texts[] = {
      z40 + "177.0.0.1",        z40 + "0177.0.0.1",      "0x" + z40 + "7f.1",
      "0X" + z40 + "7F.0.0.1",  z40 + "10.1",            "1.2.3." + z40 + "4",
      z300 + "1",               z300,                    z40 + "37777777776",
      z40 + "3" + z40,          "0x" + z40 + "ffffffff", "0x" + z40 + "100000000",
      z40 + "400.1.1.1",        "1." + z40 + "377.1.1",  "1." + z40 + "400.1.1",
      "1.2." + z40 + "177777",  "1.2." + z40 + "200000", z40 + "8.1.1.1",
      z40 + "1.2.3.4.5",        z40 + "x1.2.3.4",        z40 + "00000000000000000012",
      "0x" + z40,               z40 + "09",              "00000000000000000000000010.0.0.1",
  };
  for (const std::string& text : texts) {
    in_addr addr{};
    const bool glibc = inet_aton(text.c_str(), &addr) != 0;
    uint8_t ours[4] = {0}, theirs[4];
    std::memcpy(theirs, &addr, 4);
    // 0xFFFFFFFF as a single part is refused by design (see the corpus test).
    if (isAllOnesSinglePart(text)) {
      EXPECT_FALSE(parse4(text, ours)) << text;
      continue;
    }
    ASSERT_EQ(parse4(text, ours), glibc) << text;
    if (glibc) {
      EXPECT_EQ(dotted(ours), dotted(theirs)) << text;
    }
  }
}

std::string v6text(const uint8_t a[16]) {
  char out[QXUF_IPV6_TEXT_SIZE];
  return qxuf_IPv6ToString(a, 0, out, sizeof out) ? std::string(out) : std::string("<none>");
}

TEST(IPv6, ParseAndPrintTable) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  } cases[] = {
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"1:0:2:3:4:5:6:7", "1::2:3:4:5:6:7"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::", "::"},
      {"::1", "::1"},
      {"::1.2.3.4", "::1.2.3.4"},
      {"::0.0.1.2", "::102"},
      {"1::", "1::"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7::"},  // a single zero group is compressed too
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"fe80::1", "fe80::1"},
      {"FFFF:ffff::", "ffff:ffff::"},
      {"::ffff:10.1", "::ffff:10.0.0.1"},  // the liberal IPv4 forms apply to the tail
      {"0:0:0:0:0:0:0:0", "::"},
      // Refused forms.
      {"1::2::3", nullptr},     {"12345::1", nullptr},  {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr}, {":1::", nullptr},    {"1::2:", nullptr},
      {"1:2:3:4:5:6:7:8::", nullptr}, {"::1:2:3:4:5:6:7:8", nullptr}, {"", nullptr},
      {":", nullptr},           {":::", nullptr},       {"1:::2", nullptr},
      {"g::1", nullptr},        {"fe80::1%eth0", nullptr}, {"[::1]", nullptr},
      {"::1.2.3.4:5", nullptr}, {"1.2.3.4::", nullptr}, {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
      {"::256.1.1.1", nullptr},
  };
  for (const Case& c : cases) {
    uint8_t out[16];
    bool ok = qxuf_convertIPv6Addr(c.text, strlen(c.text), out, sizeof out);
    EXPECT_EQ(ok, c.canonical != nullptr) << c.text;
    if (ok && c.canonical) {
      EXPECT_EQ(v6text(out), c.canonical) << c.text;
    }
    // As with IPv4, a null output of size 0 asks for the verdict alone.
    EXPECT_EQ(qxuf_convertIPv6Addr(c.text, strlen(c.text), nullptr, 0), c.canonical != nullptr)
        << c.text;
  }
  uint8_t small[16];
  // One byte less than an address needs, so a valid text is refused.
  EXPECT_FALSE(qxuf_convertIPv6Addr("::1", 3, small, 15));
}

// glibc leaves a single zero group uncompressed; this writer compresses it.
std::string compressFirstSingleZero(const std::string& glibc) {
  // If glibc compressed a run there is nothing to adapt. Otherwise the text has eight plain
  // groups, in which zeros stand alone. "1:0:2:3:4:5:6:7" becomes "1::2:3:4:5:6:7".
  if (glibc.find("::") != std::string::npos) return glibc;
  std::vector<std::string> groups;
  size_t start = 0;
  for (size_t pos; (pos = glibc.find(':', start)) != std::string::npos; start = pos + 1)
    groups.push_back(glibc.substr(start, pos - start));
  // The last group has no colon behind it, so the loop above does not collect it.
  groups.push_back(glibc.substr(start));
  size_t zero = 0;
  while (zero < groups.size() && groups[zero] != "0") ++zero;
  if (zero == groups.size()) return glibc;
  // Either side may be empty: a zero in the first group gives a text that starts with "::", one in
  // the last group a text that ends with it.
  std::string head, tail;
  for (size_t g = 0; g < zero; ++g) head += (g ? ":" : "") + groups[g];
  for (size_t g = zero + 1; g < groups.size(); ++g) tail += (g > zero + 1 ? ":" : "") + groups[g];
  return head + "::" + tail;
}

TEST(IPv6, PrinterAgreesWithInetNtop) {
  std::mt19937 rng(7);
  for (int i = 0; i < 100000; ++i) {
    uint8_t a[16];
    // Zero comes up often enough to form runs of different lengths and places, and values below 16
    // show whether leading zeros are dropped.
    for (int g = 0; g < 8; ++g) {
      uint32_t v = 0;
      switch (rng() % 4) {
        case 0: v = 0; break;
        case 1: v = rng() % 16; break;
        case 2: v = 0xffff; break;
        default: v = rng() & 0xffff;
      }
      // The high byte goes first, as in network order.
      a[2 * g] = static_cast<uint8_t>(v >> 8);
      a[2 * g + 1] = static_cast<uint8_t>(v);
    }
    // Clears the first 10 or 12 bytes. With the ffff group that the next line may set, ten cleared
    // bytes give the "::ffff:" form.
    if (rng() % 10 == 0) std::memset(a, 0, 10 + (rng() % 2) * 2);  // mapped and compatible forms
    if (rng() % 20 == 0) a[10] = a[11] = 0xff;
    char theirs[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, a, theirs, sizeof theirs), nullptr);
    std::string ours = v6text(a);
    ASSERT_EQ(ours, compressFirstSingleZero(theirs)) << theirs;
    // Our text parses back, by inet_pton and by our parser, to the same bytes.
    uint8_t back[16], back2[16];
    ASSERT_EQ(inet_pton(AF_INET6, ours.c_str(), back), 1) << ours;
    ASSERT_EQ(std::memcmp(back, a, 16), 0) << ours;
    ASSERT_TRUE(qxuf_convertIPv6Addr(ours.data(), ours.size(), back2, 16)) << ours;
    ASSERT_EQ(std::memcmp(back2, a, 16), 0) << ours;
  }
}

TEST(IPv6, ParserAgreesWithInetPtonOnMutatedTexts) {
  // Texts without '.' are parsed alike; with a dotted tail this parser also
  // takes the liberal IPv4 forms, so it may accept what inet_pton refuses,
  // never the other way round.
  std::mt19937 rng(99);
  // The repeated colons make up 5 of the 29 characters, so that separators and "::" turn up often.
  // The 'g' is no hex digit. Each draw uses sizeof minus 1 to keep out the closing NUL, so the
  // counted text and its c_str() are the same to both parsers.
  const char kAlphabet[] = "0123456789abcdefABCDEF:::::.g";
  int agreedValid = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    if (rng() % 2) {
      uint8_t a[16];
      // About two thirds of the bytes are zero, which makes compressed addresses common.
      for (uint8_t& b : a) b = (rng() % 3) ? 0 : static_cast<uint8_t>(rng());
      char t[INET6_ADDRSTRLEN];
      inet_ntop(AF_INET6, a, t, sizeof t);
      text = t;
      int edits = static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        // The position may equal the length. An insertion there appends, but erasing or
        // overwriting needs an existing character, hence the checks below.
        size_t pos = rng() % (text.size() + 1);
        switch (rng() % 3) {
          case 0: text.insert(pos, 1, kAlphabet[rng() % (sizeof kAlphabet - 1)]); break;
          case 1: if (pos < text.size()) text.erase(pos, 1); break;
          default: if (pos < text.size()) text[pos] = kAlphabet[rng() % (sizeof kAlphabet - 1)];
        }
      }
    } else {
      int n = static_cast<int>(rng() % 24);
      for (int k = 0; k < n; ++k) text += kAlphabet[rng() % (sizeof kAlphabet - 1)];
    }
    uint8_t ours[16], theirs[16];
    bool ok = qxuf_convertIPv6Addr(text.data(), text.size(), ours, 16);
    bool glibc = inet_pton(AF_INET6, text.c_str(), theirs) == 1;
    if (text.find('.') == std::string::npos) {
      ASSERT_EQ(ok, glibc) << text;
    } else if (glibc) {
      ASSERT_TRUE(ok) << text;
    }
    if (ok && glibc) {
      ASSERT_EQ(std::memcmp(ours, theirs, 16), 0) << text;
      ++agreedValid;
    }
  }
  // About 33000 texts come straight from inet_ntop without edits (half of 200000, a third of
  // those), so edited or random texts that are still valid must make up the rest.
  EXPECT_GT(agreedValid, 50000);
}

// The text has 11 characters and needs a twelfth byte for the NUL: size 12 is just enough, while
// 11 gives 0 and an empty string. The result counts the characters without the NUL.
TEST(IPv4ToString, FitsOrEmpties) {
  const uint8_t a[4] = {192, 0, 2, 255};
  char out[16];
  EXPECT_EQ(qxuf_IPv4ToString(a, 0, out, sizeof out), 11u);
  EXPECT_STREQ(out, "192.0.2.255");
  EXPECT_EQ(qxuf_IPv4ToString(a, 0, out, 12), 11u);
  EXPECT_EQ(qxuf_IPv4ToString(a, 0, out, 11), 0u);
  EXPECT_STREQ(out, "");
  uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
  EXPECT_EQ(qxuf_IPv6ToString(v6, 0, out, 8), 0u);
  EXPECT_STREQ(out, "");
}

TEST(PrivateRanges, IPv4AndIPv6Hosts) {
  struct Case {
    const char* text;
    bool isPrivate;
  } cases[] = {
      {"192.168.1.1", true},      {"172.32.0.1", false},    {"169.254.3.4", true},
      {"10.255.255.255", true},   {"11.0.0.1", false},      {"127.0.0.1", true},
      {"172.16.0.1", true},       {"172.31.255.255", true}, {"172.15.255.255", false},
      {"192.169.0.1", false},     {"8.8.8.8", false},       {"0x7f.1", true},
      {"::ffff:10.0.0.1", true},  {"::ffff:192.0.2.1", false}, {"fe80::1", true},
      {"febf::1", true},          {"fec0::1", true},        {"fd00::1", true},
      {"fc00::1", true},          {"fe00::1", false},       {"::", true},
      {"::1", true},              {"::2", false},           {"ff02::1", true},
      {"2001:db8::1", false},     {"::ffff:127.0.0.1", true}, {"::ffff:7f00:1", true},
      {"::10.0.0.1", false},      {"[::1]", true},          {"[fe80::1]", true},
      {"[2001:db8::1]", false},   {"[::1", false},          {"", false},
      {"example.com", false},     {"[10.0.0.1]", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qxuf_isPrivateIPHost(c.text, strlen(c.text)), c.isPrivate) << c.text;
  EXPECT_FALSE(qxuf_isPrivateIPHost(nullptr, 3));
  EXPECT_FALSE(qxuf_isPrivateIPHost("10.0.0.1", 0));
}

// The first word of a, masked, leaves 1 0 0 0, and the second 5 0 0 0, which equals v. A size of 6
// is not a whole number of 32-bit words and is refused; size 0 has nothing to compare and matches.
// The array w differs only in the second word, so it shows that the comparison goes past the
// first.
TEST(MatchInMask32, SizeRules) {
  const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t m[8] = {0xff, 0, 0, 0, 0xff, 0, 0, 0};
  const uint8_t v[8] = {1, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_TRUE(_matchInMask32(a, 8, v, m));
  EXPECT_FALSE(_matchInMask32(a, 6, v, m));
  EXPECT_TRUE(_matchInMask32(a, 0, v, m));
  const uint8_t w[8] = {1, 0, 0, 0, 6, 0, 0, 0};
  EXPECT_FALSE(_matchInMask32(a, 8, w, m));
}

TEST(CanonicalizeIPAddr, Forms) {
  char out[64];
  EXPECT_EQ(qxuf_canonicalizeIPAddr("010.0.0.1", 9, out, sizeof out), 7u);
  EXPECT_STREQ(out, "8.0.0.1");
  EXPECT_EQ(qxuf_canonicalizeIPAddr("2001:0DB8::0001", 15, out, sizeof out), 11u);
  EXPECT_STREQ(out, "2001:db8::1");
  EXPECT_EQ(qxuf_canonicalizeIPAddr("example.com", 11, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
  // Seven characters do not fit seven bytes, as the NUL needs one more.
  EXPECT_EQ(qxuf_canonicalizeIPAddr("1.2.3.4", 7, out, 7), 0u);
  EXPECT_EQ(qxuf_canonicalizeIPAddr("", 0, out, sizeof out), 0u);
  // Here a null output is a failure, not a request for the verdict as it is with the parsers.
  EXPECT_EQ(qxuf_canonicalizeIPAddr("1.2.3.4", 7, nullptr, 10), 0u);
}

// The result is the length without the NUL: 7 characters plus the 4 of ":80/" make 11. An IPv6
// address also gets brackets, which keep its own colons apart from the port, so 11 becomes 17.
TEST(IPtoIPHost, Forms) {
  char out[QXUF_IP_HOST_SIZE];
  EXPECT_EQ(qxuf_IPtoIPHost("1.2.3.4", 7, out), 11u);
  EXPECT_STREQ(out, "1.2.3.4:80/");
  EXPECT_EQ(qxuf_IPtoIPHost("2001:db8::1", 11, out), 17u);
  EXPECT_STREQ(out, "[2001:db8::1]:80/");
  std::string longText(250, 'a');
  EXPECT_EQ(qxuf_IPtoIPHost(longText.data(), longText.size(), out), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(qxuf_IPtoIPHost("", 0, out), 0u);
}

// Every refusal leaves an empty output, also one refused before any formatting.
TEST(IPtoIPHost, RefusalEmptiesOutput) {
  const std::string longText(250, 'a');
  // The NUL in the fourth row is a literal of its own, because "\01" written in one piece would be
  // read as a single octal escape.
  struct Case {
    const char* text;
    uint64_t length;
  } cases[] = {
      {"", 0}, {"1.2.3.4", 0}, {"\0", 1}, {"\0" "1.2.3.4", 8}, {nullptr, 7}, {longText.c_str(), 250},
  };
  for (const Case& c : cases) {
    char out[QXUF_IP_HOST_SIZE];
    // Filled with 'x' so that a NUL in the first byte can only come from the call itself.
    std::memset(out, 'x', sizeof out);
    // The message shows the length, since the text may be null or begin with a NUL.
    EXPECT_EQ(qxuf_IPtoIPHost(c.text, c.length, out), 0u) << c.length;
    EXPECT_EQ(out[0], '\0') << c.length;
  }
}

}  // namespace
