// Host normalization: the byte loop's rules as tables of cases, IPv6 and IPv4
// hosts, the single-label rule, and punycode labels against Python's codecs.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "qxufurl/qxuf_host.h"
#include "qxufurl/qxuf_url_options.h"
#include "url_test_support.h"

namespace {

constexpr uint64_t kAny = ~uint64_t{0};

struct HostCase {
  const char* input;
  uint32_t options;
  int32_t result;
  const char* expected;  // the host on success
  uint64_t consumed;     // kAny: not checked
};

std::ostream& operator<<(std::ostream& os, const HostCase& c) {
  return os << "'" << c.input << "' options 0x" << std::hex << c.options;
}

struct HostRun {
  int32_t result;
  std::string host;
  uint64_t consumed;
};

HostRun runHost(const std::string& input, uint32_t options, uint64_t outputSize = 2318,
                uint32_t extraDelimiters = 0) {
  std::string output(outputSize, '\x7f');
  uint64_t consumed = 12345, length = 12345;
  int32_t result = normalizeHost(input.data(), input.size(), output.data(), outputSize, options,
                                 qxuf_rawHostMask(options) | extraDelimiters, &consumed, &length);
  return {result, result == 0 ? output.substr(0, length) : std::string(), consumed};
}

void expectCase(const HostCase& c) {
  HostRun run = runHost(c.input, c.options);
  EXPECT_EQ(run.result, c.result) << c;
  if (c.result == 0) {
    EXPECT_EQ(run.host, c.expected) << c;
  }
  if (c.consumed != kAny) {
    EXPECT_EQ(run.consumed, c.consumed) << c;
  }
}

constexpr uint32_t UI = QXUF_URL_OPT_USERINFO;
constexpr uint32_t TRIM = QXUF_URL_OPT_USERINFO_TRIM;
constexpr uint32_t ERR = QXUF_URL_OPT_USERINFO_ERROR;
constexpr uint32_t ESC = QXUF_URL_OPT_ESCAPED_HOST_DELIMS;
constexpr uint32_t TLD = QXUF_URL_OPT_SHORT_HOST_TLD;
constexpr uint32_t PRIV = QXUF_URL_OPT_ALLOW_PRIVATE_IP;
constexpr uint32_t PUNY = QXUF_URL_OPT_PUNYCODE;
constexpr uint32_t EDGE = QXUF_URL_OPT_ALLOW_EDGE_DOTS;

TEST(NormalizeHost, LeadingWww) {
  const HostCase cases[] = {
      {"WWW.Example.COM", 0, 0, "example.com", 15},
      {"WWW.Example.COM", QXUF_URL_OPT_KEEP_WWW, 0, "www.example.com", 15},
      {"www.example", 0, 0, "example", 11},
      {"www", 0, 0, "www", 3},
      {"ww", 0, 0, "ww", 2},
      {"www.", 0, -1014, "", kAny},
      {"ww.x.com", 0, 0, "ww.x.com", kAny},
      {"wwwx.com", 0, 0, "wwwx.com", kAny},
      {"wwww.x.com", 0, 0, "wwww.x.com", kAny},
      {"wxw.com", 0, 0, "wxw.com", kAny},
      {"www.www.com", 0, 0, "www.com", kAny},
      {"w@x.com", 0, 0, "w@x.com", kAny},
      // The test counts again after a restart at '@'.
      {"user@www.Host.example", UI | TRIM, 0, "host.example", 21},
  };
  for (const HostCase& c : cases) expectCase(c);
  // Held bytes count toward the label limit: "www" and 60 more bytes are 63.
  const std::string label63 = "www" + std::string(60, 'a') + ".com";
  EXPECT_EQ(runHost(label63, 0).host, label63);
  EXPECT_EQ(runHost("www" + std::string(61, 'a') + ".com", 0).result, -1011);
}

TEST(NormalizeHost, UserInformationUnderEachOption) {
  const HostCase cases[] = {
      {"user@www.Host.example", UI | TRIM, 0, "host.example", kAny},
      {"user@www.Host.example", UI | ERR, -1014, "", 4},
      {"user@www.Host.example", UI, 0, "user@www.host.example", kAny},
      {"user@www.Host.example", 0, 0, "user@www.host.example", kAny},
      {"user@www.Host.example", TRIM, 0, "user@www.host.example", kAny},
      {"a@b@c", UI, -1014, "", 3},
      {"a@b@c", UI | TRIM, -1014, "", 3},
      {"a@b@c", 0, 0, "a@b@c", kAny},
      {"us;er@host", UI | TRIM, 0, "host", kAny},
      {"us;er@host", UI, 0, "us;er@host", kAny},
      {"us;er@host", UI | ERR, -1014, "", 2},
      {"user@ho;st", UI, -1014, "", 7},
      {"user@ho;st", UI | TRIM, -1014, "", 7},
      {"ho st", UI, -1014, "", 2},
      {"ho st", 0, 0, "ho st", kAny},
      {"ho!st", UI, -1014, "", 2},
      {"ho%st", UI, -1014, "", 2},
      {"a-b_c.d", UI | ERR, 0, "a-b_c.d", kAny},
      {"user:pw@host", UI | TRIM, 0, "user", 4},
      {"user:pw@host", 0, 0, "user", 4},
      {"host", UI | TRIM | ERR, -11, "", 0},
  };
  for (const HostCase& c : cases) expectCase(c);
}

TEST(NormalizeHost, EscapedFullStopsAndDelimiters) {
  const HostCase cases[] = {
      {"example%E3%80%82com", 0, 0, "example.com", 19},
      {"example%ef%bd%a1com", 0, 0, "example.com", kAny},
      {"example%EF%BC%8Ecom", UI | ERR, 0, "example.com", kAny},
      {"www%E3%80%82example.com", 0, 0, "example.com", kAny},
      {"example%E3%80%8", 0, 0, "example%e3%80%8", kAny},  // cut short: plain bytes
      {"host%2fpath", ESC, 0, "host", 4},
      {"host%2Fpath", ESC, 0, "host", 4},
      {"host%5cpath", ESC, 0, "host", 4},
      {"host%2fpath", 0, 0, "host%2fpath", 11},
      {"host%3a8080/x", ESC, 0, "host", 4},
      {"host%3a8080", ESC, 0, "host", 4},
      {"host%3a80%2fx", ESC, 0, "host", 4},
      {"host%3a80%2f", ESC, 0, "host%3a80", 9},
      {"host%3a0/x", ESC | QXUF_URL_OPT_ALLOW_ZERO_PORT, 0, "host", 4},
      {"host%3a0/x", ESC, 0, "host%3a0", 8},
      {"host%3a65535/", ESC, 0, "host", 4},
      {"host%3a65536/", ESC, 0, "host%3a65536", 12},
      {"host%3a123456/", ESC, 0, "host%3a123456", 13},
      {"host%3ax/", ESC, 0, "host%3ax", 8},
      {"ex%2Eample.com", ESC, 0, "ex.ample.com", kAny},
      {"host%", ESC, 0, "host", 4},
      {"host%4", ESC, 0, "host", 4},
      {"host%41", ESC, 0, "host%41", kAny},
      {"host%41", ESC | UI, -1014, "", 4},
  };
  for (const HostCase& c : cases) expectCase(c);
}

TEST(NormalizeHost, DelimitersEndTheHost) {
  const HostCase cases[] = {
      {"Example.com/path", 0, 0, "example.com", 11},
      {"example.com:80/", 0, 0, "example.com", 11},
      {"example.com\\x", 0, 0, "example.com", 11},
      {"example.com?q", 0, 0, "example.com", 11},
      {"example.com?q", QXUF_URL_OPT_STRICT_PORT_END, 0, "example.com?q", 13},
      {"example.com?q", QXUF_URL_OPT_STRICT_PORT_END | UI, -1014, "", 11},
      {"example.com#x", 0, 0, "example.com#x", 13},
      {"example.com#x", QXUF_URL_OPT_KEEP_FRAGMENT, 0, "example.com", 11},
      {"", 0, -1014, "", kAny},
      {"/path", 0, -1014, "", kAny},
  };
  for (const HostCase& c : cases) expectCase(c);
  // An embedded NUL ends the host like the end of the text.
  HostRun run = runHost(std::string("exa\0mple.com", 12), 0);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.host, "exa");
  EXPECT_EQ(run.consumed, 3u);
}

// Letters, digits, '-' and '.' are copied in runs and "www." is trimmed in one
// step; a mask that makes '-' or '.' a delimiter must stop those steps exactly
// where the byte-by-byte rules stop, with or without the "www." test.
TEST(NormalizeHost, MaskedDashAndDotEndTheHostInEveryStep) {
  struct MaskCase {
    const char* input;
    uint32_t options;
    uint32_t extra;
    int32_t result;
    const char* expected;
    uint64_t consumed;
  };
  const uint32_t keep = QXUF_URL_OPT_KEEP_WWW;
  const MaskCase cases[] = {
      {"ab-cd.com", 0, QXUF_UCC_DASH, 0, "ab", 2},
      {"ab-cd.com", keep, QXUF_UCC_DASH, 0, "ab", 2},
      {"www.ab-cd.com", 0, QXUF_UCC_DASH, 0, "ab", 6},
      {"-ab.com", 0, QXUF_UCC_DASH, -1014, "", 0},
      {"-ab.com", keep, QXUF_UCC_DASH, -1014, "", 0},
      {"ab.cd", keep, QXUF_UCC_DOT, 0, "ab", 2},
      {"www.ab.com", 0, QXUF_UCC_DOT, 0, "www", 3},
      {"ab-cd.com", keep, 0, 0, "ab-cd.com", 9},
  };
  for (const MaskCase& c : cases) {
    HostRun run = runHost(c.input, c.options, 2318, c.extra);
    EXPECT_EQ(run.result, c.result) << c.input << " options " << c.options << " extra " << c.extra;
    EXPECT_EQ(run.host, c.expected) << c.input;
    if (c.result == 0) {
      EXPECT_EQ(run.consumed, c.consumed) << c.input;
    }
  }
}

// The run stops at the end of the room exactly: the byte that no longer fits
// is refused whether it is a label byte or the '.' between labels.
TEST(NormalizeHost, RunsStopAtTheEndOfTheRoom) {
  for (uint32_t options : {0u, static_cast<uint32_t>(QXUF_URL_OPT_KEEP_WWW)}) {
    EXPECT_EQ(runHost("ab.cd", options, 2).result, -12) << options;
    EXPECT_EQ(runHost("ab.cd", options, 3).result, -12) << options;
    EXPECT_EQ(runHost("ab.cd", options, 5).host, "ab.cd") << options;
  }
  EXPECT_EQ(runHost("www.x", 0, 0).result, -12);
  EXPECT_EQ(runHost("www.x", 0, 1).host, "x");
}

TEST(NormalizeHost, LabelAndHostLimits) {
  const std::string label63(63, 'a'), label64(64, 'a');
  HostRun ok = runHost(label63 + ".com", 0);
  EXPECT_EQ(ok.result, 0);
  EXPECT_EQ(ok.host, label63 + ".com");
  HostRun over = runHost(label64 + ".com", 0);
  EXPECT_EQ(over.result, -1011);
  EXPECT_EQ(over.consumed, 63u);
  HostRun lastLabel = runHost("x." + label64, 0);
  EXPECT_EQ(lastLabel.result, -1011);
  EXPECT_EQ(lastLabel.consumed, 65u);

  // 255 output bytes pass; the 256th is refused with its position.
  std::string host255 = label63 + "." + label63 + "." + label63 + "." + std::string(63, 'b');
  ASSERT_EQ(host255.size(), 255u);
  HostRun full = runHost(host255, 0);
  EXPECT_EQ(full.result, 0);
  EXPECT_EQ(full.host, host255);
  HostRun tooLong = runHost(host255 + "c", 0);
  EXPECT_EQ(tooLong.result, -12);
  EXPECT_EQ(tooLong.consumed, 255u);
  // The room is the smaller of the output size and 255.
  HostRun small = runHost("abcdef.com", 0, 5);
  EXPECT_EQ(small.result, -12);
  EXPECT_EQ(small.consumed, 5u);
  // Held "www" that no longer fits is refused, not written beyond the room.
  EXPECT_EQ(runHost("wwwx", 0, 2).result, -12);
}

TEST(NormalizeHost, EdgeDots) {
  const HostCase cases[] = {
      {"example.com.", 0, 0, "example.com", 12},
      {".example.com", 0, -1014, "", 12},
      {".example.com", EDGE, 0, ".example.com", kAny},
      {"example.com..", 0, -1014, "", kAny},
      {"example.com..", EDGE, 0, "example.com.", kAny},
      {".", 0, -1014, "", kAny},
      {".", EDGE, 0, ".", kAny},
      {"a..b", 0, 0, "a..b", kAny},
  };
  for (const HostCase& c : cases) expectCase(c);
}

TEST(NormalizeHost, IPv4Hosts) {
  const HostCase cases[] = {
      {"0x7F.1", 0, -1013, "", kAny},
      {"0x7F.1", PRIV, 0, "127.0.0.1", kAny},
      {"010.1.1.1", 0, 0, "8.1.1.1", 9},
      {"1.2.3.4.", 0, 0, "1.2.3.4", kAny},
      {"3232235777", 0, -1013, "", kAny},
      {"3232235777", PRIV, 0, "192.168.1.1", kAny},
      {"4294967294", 0, 0, "255.255.255.254", kAny},
      // Above 0xFFFFFFFE the text is no address: it stays a single-label name.
      {"4294967295", 0, 0, "4294967295", kAny},
      {"4294967295", TLD, -1012, "", kAny},
      {"8.8.8.8", TLD, 0, "8.8.8.8", kAny},
      {"172.32.0.1", 0, 0, "172.32.0.1", kAny},
      {"169.254.3.4", 0, -1013, "", kAny},
      {"10.1", 0, -1013, "", kAny},
      {"1.256", 0, 0, "1.0.1.0", kAny},
      {"256.1.1.1", 0, 0, "256.1.1.1", kAny},
      {"www.8.8.8.8", 0, 0, "8.8.8.8", kAny},
  };
  for (const HostCase& c : cases) expectCase(c);
  // Leading zeros do not make an address a name: the private test still applies.
  const std::string zeros(40, '0');
  EXPECT_EQ(runHost(zeros + "177.0.0.1", 0).result, -1013);
  EXPECT_EQ(runHost(zeros + "177.0.0.1", PRIV).host, "127.0.0.1");
  EXPECT_EQ(runHost("0x" + zeros + "7f.1", 0).result, -1013);
  EXPECT_EQ(runHost(zeros + "10.0.0.1", PRIV).host, "8.0.0.1");
  EXPECT_EQ(runHost("8.8." + zeros + "10.8", TLD).host, "8.8.8.8");
  // The rewritten form is terminated.
  char out[32];
  memset(out, 'x', sizeof out);
  uint64_t consumed = 0, length = 0;
  ASSERT_EQ(normalizeHost("0x8.1", 5, out, sizeof out, 0, qxuf_rawHostMask(0), &consumed, &length), 0);
  EXPECT_STREQ(out, "8.0.0.1");
  EXPECT_EQ(length, 7u);
  // A rewritten text that does not fit its output is refused.
  char tiny[7];
  EXPECT_EQ(normalizeHost("0x8.1", 5, tiny, sizeof tiny, 0, qxuf_rawHostMask(0), &consumed, &length),
            -12);
}

TEST(NormalizeHost, IPv6Literals) {
  const HostCase cases[] = {
      {"[::1]", 0, -1013, "", kAny},
      {"[::1]", PRIV, 0, "[::1]", 5},
      {"[2001:DB8::1]", 0, 0, "[2001:db8::1]", 13},
      {"[2001:DB8::1]:8080/x", 0, 0, "[2001:db8::1]", 13},
      {"[2001:0db8:0:0:0:0:0:0001]", 0, 0, "[2001:db8::1]", 26},
      {"[::1", 0, -1014, "", kAny},
      {"[]", 0, -1014, "", kAny},
      {"[zz::1]", 0, -1014, "", kAny},
      {"[::ffff:10.0.0.1]", 0, -1013, "", kAny},
      {"[::ffff:192.0.2.1]", 0, 0, "[::ffff:192.0.2.1]", kAny},
      {"[fe80::1]", 0, -1013, "", kAny},
      {"[fd00::1]", 0, -1013, "", kAny},
      {"[ff02::1]", 0, -1013, "", kAny},
      {"[fec0::1]", 0, -1013, "", kAny},
      {"[fe80::1]", PRIV, 0, "[fe80::1]", kAny},
      // No single-label or edge-dot test applies to an IPv6 host.
      {"[2001:db8::2]", TLD, 0, "[2001:db8::2]", kAny},
  };
  for (const HostCase& c : cases) expectCase(c);
  // Length 0 gives no room to find the ']'.
  char out[64];
  uint64_t consumed = 0, length = 0;
  EXPECT_EQ(normalizeHost("[2001:db8::1]", 0, out, sizeof out, 0, qxuf_rawHostMask(0), &consumed,
                          &length),
            -1014);
  // The bracketed text is terminated; a buffer too small is refused.
  ASSERT_EQ(normalizeHost("[2001:db8::1]", 13, out, sizeof out, 0, qxuf_rawHostMask(0), &consumed,
                          &length),
            0);
  EXPECT_STREQ(out, "[2001:db8::1]");
  EXPECT_EQ(normalizeHost("[2001:db8::1]", 13, out, 13, 0, qxuf_rawHostMask(0), &consumed, &length),
            -12);
}

TEST(NormalizeHost, SingleLabelTopLevelDomainRule) {
  const HostCase cases[] = {
      {"localhost", TLD, -1012, "", 9},
      {"localhost", 0, 0, "localhost", kAny},
      {"COM", TLD, 0, "com", kAny},
      {"Museum", TLD, 0, "museum", kAny},
      {"travel", TLD, 0, "travel", kAny},
      {"aero", TLD, 0, "aero", kAny},
      {"post", TLD, 0, "post", kAny},
      {"xyz", TLD, -1012, "", kAny},
      {"co", TLD, -1012, "", kAny},
      {"comm", TLD, -1012, "", kAny},
      // A dropped trailing dot was counted; a dropped "www." was not.
      {"com.", TLD, 0, "com", kAny},
      {"localhost.", TLD, 0, "localhost", kAny},
      {"www.localhost", TLD, -1012, "", kAny},
      {"www.com", TLD, 0, "com", kAny},
      {"intranet.corp", TLD, 0, "intranet.corp", kAny},
      {"user.x@intranet", UI | TRIM, 0, "intranet", kAny},
      {"user.x@intranet", UI | TRIM | TLD, -1012, "", kAny},
  };
  for (const HostCase& c : cases) expectCase(c);
}

// The known top-level domains are tested whole: every 3- and 4-letter name is
// accepted exactly when it is listed, and the two 6-letter entries are
// accepted while every name one letter away from them and other real 6-letter
// domains are not; each entry passes in upper and mixed case.
TEST(NormalizeHost, SingleLabelTopLevelDomainListIsTestedWhole) {
  const std::set<std::string> known = {
      "biz", "cat", "com", "cym", "edu", "gov", "geo", "int", "mil", "net", "org", "pro",
      "tel", "aero", "asia", "coop", "info", "jobs", "mobi", "name", "post", "museum", "travel"};
  ASSERT_EQ(known.size(), 23u);
  char out[64];
  auto accepted = [&out](const std::string& host) {
    uint64_t consumed = 0, length = 0;
    const int32_t result = normalizeHost(host.data(), host.size(), out, sizeof out, TLD,
                                         qxuf_rawHostMask(TLD), &consumed, &length);
    EXPECT_TRUE(result == 0 || result == -1012) << host << " gave " << result;
    return result == 0;
  };
  size_t acceptedCount = 0;
  for (size_t length : {3u, 4u}) {
    std::string name(length, 'a');
    for (;;) {
      const bool ok = accepted(name);
      EXPECT_EQ(ok, known.count(name) == 1) << name;
      acceptedCount += ok;
      size_t i = length;
      while (i > 0 && name[i - 1] == 'z') name[--i] = 'a';
      if (i == 0) break;
      ++name[i - 1];
    }
  }
  EXPECT_EQ(acceptedCount, 21u);
  for (const std::string six : {"museum", "travel"}) {
    EXPECT_TRUE(accepted(six)) << six;
    for (size_t i = 0; i < six.size(); ++i) {
      for (char c = 'a'; c <= 'z'; ++c) {
        std::string miss = six;
        miss[i] = c;
        if (miss != six) {
          EXPECT_FALSE(accepted(miss)) << miss;
        }
      }
    }
  }
  for (const char* other : {"global", "online", "health", "agency", "center", "design", "google",
                            "school", "mobile", "museun", "travem", "aaaaaa", "zzzzzz"}) {
    EXPECT_FALSE(accepted(other)) << other;
  }
  for (const std::string& tld : known) {
    std::string upper = tld, mixed = tld;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    mixed[0] = static_cast<char>(mixed[0] - 'a' + 'A');
    EXPECT_TRUE(accepted(upper)) << upper;
    EXPECT_TRUE(accepted(mixed)) << mixed;
    // A prefix or an extension of an entry is not an entry.
    const std::string prefix = tld.substr(0, tld.size() - 1);
    EXPECT_EQ(accepted(prefix), known.count(prefix) == 1) << prefix;
    EXPECT_FALSE(accepted(tld + "s")) << tld;
    EXPECT_FALSE(accepted(tld + "1")) << tld;
    EXPECT_FALSE(accepted("x" + tld)) << tld;
    EXPECT_FALSE(accepted(tld.substr(0, 2) + "-" + tld.substr(2))) << tld;
  }
  for (const char* other : {"a", "z", "de", "uk", "co", "local", "mobil", "museums", "travels"}) {
    EXPECT_FALSE(accepted(other)) << other;
  }
}

TEST(NormalizeHost, PunycodeLabels) {
  const HostCase cases[] = {
      {"b\303\274cher.example", PUNY, 0, "xn--bcher-kva.example", 15},
      // ASCII case does not change the key of a host.
      {"B\xC3\xBC" "cher.Example", PUNY, 0, "xn--bcher-kva.example", kAny},
      {"B\xC3\xBC" "CHER.example", PUNY, 0, "xn--bcher-kva.example", kAny},
      {"b\303\274cher.example", 0, 0, "b\303\274cher.example", kAny},
      {"www.b\303\274cher.de", PUNY, 0, "xn--bcher-kva.de", kAny},
      {"w\xC3\xBC.de", PUNY, 0, "xn--w-eha.de", kAny},
      {"ww\xC3\xBC.de", PUNY, 0, "xn--ww-yka.de", kAny},
      {"M\xC3\xBCnchen.de/x", PUNY, 0, "xn--mnchen-3ya.de", 11},
      {"a.\xC3\xBC", PUNY, 0, "a.xn--tda", kAny},
      {"b\303\274cher%E3%80%82example", PUNY, 0, "xn--bcher-kva.example", kAny},
      {"user@b\303\274cher.de", PUNY | UI | TRIM, 0, "xn--bcher-kva.de", kAny},
      {"user@b\303\274cher.de", PUNY, 0, "user@xn--bcher-kva.de", kAny},
      // User information before a non-ASCII label is still user information.
      {"\xC3\xBCser@host.de", PUNY | UI | TRIM, 0, "host.de", kAny},
      {"\xC3\xBCser@host.de", PUNY | UI | ERR, -1014, "", 5},
      {"\xC3\xBCser;x@host.de", PUNY | UI | TRIM, 0, "host.de", kAny},
      // Malformed UTF-8 and labels that cannot be encoded in 63 bytes.
      {"b\xC3.de", PUNY, -1014, "", kAny},
      {"b\xFF.de", PUNY, -1014, "", kAny},
  };
  for (const HostCase& c : cases) expectCase(c);

  const std::string u = "\xC3\xBC";
  // 55 ASCII letters and one non-ASCII code point encode to 63 bytes; 56 to 64.
  HostRun fits = runHost(std::string(55, 'a') + u + ".de", PUNY);
  EXPECT_EQ(fits.result, 0);
  EXPECT_EQ(fits.host.size(), 63u + 3u);
  EXPECT_EQ(runHost(std::string(56, 'a') + u + ".de", PUNY).result, -1014);
  std::string many;
  for (int i = 0; i < 64; ++i) many += u;
  EXPECT_EQ(runHost(many + ".de", PUNY).result, -1014);
  // A label of thousands of non-ASCII bytes fails after a bounded look.
  std::string huge;
  for (int i = 0; i < 5000; ++i) huge += u;
  EXPECT_EQ(runHost(huge, PUNY).result, -1014);
  // The room left in the output bounds the encoded label.
  EXPECT_EQ(runHost("ab.\xC3\xBC" "cd", PUNY, 7).result, -1014);
}

TEST(NormalizeHost, PunycodeHostsAgreeWithPythonIdna) {
  // Hosts that IDNA's name preparation leaves as they are, apart from case.
  const char* hosts[] = {
      "b\303\274cher.example",
      "B\xC3\xBC" "cher.Example",
      "m\xC3\xBCnchen.de",
      "\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
      "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD0\xB8\xD1\x81\xD0\xBF\xD1\x8B\xD1\x82"
      "\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5",
      "caf\xC3\xA9.fr",
      "r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s.se",
      "xn--already.example",
      "plain.example",
      "\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.gr",
      // Upper-case letters outside ASCII: Norwegian, Greek, Cyrillic,
      // Turkish, the Kelvin sign, a letter whose lower case takes another
      // number of UTF-8 bytes, a letter outside the Basic Multilingual Plane.
      "N\xC3\x86R\xC3\x98y.nO",
      "\xC3\x98yer.no",
      "\xC3\x85LESUND.no",
      "\xCE\xA3\xCE\x91\xCE\xA3.gr",
      "\xCE\x95\xCE\x9B\xCE\x9B\xCE\x97\xCE\x9D\xCE\x99\xCE\x9A\xCE\x86.gr",
      "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x9C\xD0\x95\xD0\xA0.\xD0\x98\xD0\xA1\xD0\x9F\xD0\xAB\xD0\xA2"
      "\xD0\x90\xD0\x9D\xD0\x98\xD0\x95",
      "\xC4\xB0STANBUL.tr",
      "\xC4\xB1STANBUL.tr",
      "\xE2\x84\xAA" "elvin.example",
      "\xC8\xBA" "B.example",
      "\xF0\x90\x90\x80x.example",
  };
  std::string input;
  for (const char* h : hosts) input += std::string(h) + "\n";
  bool ok = false;
  std::vector<std::string> expected = qxuf_test::runPython(
      "import sys\n"
      "for line in sys.stdin.buffer.read().decode('utf-8').splitlines():\n"
      "    print(line.encode('idna').decode('ascii').lower())\n",
      input, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(expected.size(), std::size(hosts));
  for (size_t i = 0; i < std::size(hosts); ++i) {
    HostRun run = runHost(hosts[i], PUNY);
    EXPECT_EQ(run.result, 0) << hosts[i];
    EXPECT_EQ(run.host, expected[i]) << hosts[i];
  }
}

// Letters outside ASCII are lower-cased before a label is encoded, so that
// one host gives one key whatever the case of its letters, as ASCII letters
// always did. The mapping is Unicode's lower case of each code point alone
// (the expected labels are Python's "punycode" codec of str.lower() of each
// code point): nothing but case is folded, no context or language rule
// applies, and hosts that are not punycode-encoded keep their bytes.
TEST(NormalizeHost, PunycodeLabelsFoldUpperCaseLetters) {
  const HostCase cases[] = {
      {"N\xC3\x86R\xC3\x98y.nO", PUNY, 0, "xn--nry-yla5g.no", kAny},
      {"n\xC3\xA6r\xC3\xB8y.no", PUNY, 0, "xn--nry-yla5g.no", kAny},
      {"www.\xC3\x98yer.no", PUNY, 0, "xn--yer-zna.no", kAny},
      {"\xC3\x85LESUND.no", PUNY, 0, "xn--lesund-hua.no", kAny},
      // The Angstrom sign's lower case is the letter a with ring above.
      {"\xE2\x84\xAB" "LESUND.no", PUNY, 0, "xn--lesund-hua.no", kAny},
      // Each capital sigma becomes the medial sigma, also at the end of a
      // word; a final sigma is lower case already and stays.
      {"\xCE\xA3\xCE\x91\xCE\xA3.gr", PUNY, 0, "xn--mxa9ab.gr", kAny},
      {"\xCF\x83\xCE\xB1\xCF\x82.gr", PUNY, 0, "xn--mxa8ab.gr", kAny},
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x9C\xD0\x95\xD0\xA0.\xD0\x98\xD0\xA1\xD0\x9F\xD0\xAB\xD0\xA2"
       "\xD0\x90\xD0\x9D\xD0\x98\xD0\x95",
       PUNY, 0, "xn--e1afmkfd.xn--80akhbyknj4f", kAny},
      // The capital I with dot above becomes "i" and the combining dot above
      // (its lower case in full, as str.lower() and IDNA give it): its simple
      // mapping to ASCII "i" would name the host "istanbul.tr", another host
      // than the one a browser visits. The dotless i is lower case already.
      {"\xC4\xB0STANBUL.tr", PUNY, 0, "xn--istanbul-o0e.tr", kAny},
      {"ISTANBUL.tr", PUNY, 0, "istanbul.tr", kAny},
      {"\xC4\xB1STANBUL.tr", PUNY, 0, "xn--stanbul-qfb.tr", kAny},
      // The Kelvin sign's lower case is ASCII: the label needs no punycode.
      {"\xE2\x84\xAA" "elvin.example", PUNY, 0, "kelvin.example", kAny},
      // Lower cases of another UTF-8 length (2 to 3 bytes, 4 bytes).
      {"\xC8\xBA" "B.example", PUNY, 0, "xn--b-ems.example", kAny},
      {"\xF0\x90\x90\x80x.example", PUNY, 0, "xn--x-os2i.example", kAny},
      // A title-case digraph becomes the lower-case digraph (IDNA's
      // compatibility mapping would split it; nothing but case is folded).
      {"\xC7\x85" "emal.ba", PUNY, 0, "xn--emal-ulb.ba", kAny},
      // The sharp s has no lower case of its own: no case folding to "ss".
      {"STRA\xC3\x9F" "E.de", PUNY, 0, "xn--strae-oqa.de", kAny},
      {"\xC3\x9C" "ber@B\xC3\x9C" "CHER.de", PUNY | UI | TRIM, 0, "xn--bcher-kva.de", kAny},
      {"\xC3\x9C" "ber@B\xC3\x9C" "CHER.de", PUNY, 0, "xn--ber-goa@xn--bcher-kva.de", kAny},
      // Without punycode the bytes outside ASCII stay as they are.
      {"N\xC3\x86R\xC3\x98y.nO", 0, 0, "n\xC3\x86r\xC3\x98y.no", kAny},
  };
  for (const HostCase& c : cases) {
    expectCase(c);
    // The key is normalized already.
    if (c.options & PUNY) {
      EXPECT_EQ(runHost(c.expected, c.options).host, c.expected) << c;
    }
  }
  // A capital I with dot above takes two code points in lower case: 28 of
  // them encode to 63 bytes, 29 to 65, and 32 pass the 63 code points of a
  // label.
  std::string dotted;
  for (int i = 0; i < 28; ++i) dotted += "\xC4\xB0";
  HostRun fits = runHost(dotted + ".tr", PUNY);
  EXPECT_EQ(fits.result, 0);
  EXPECT_EQ(fits.host.size(), 63u + 3u);
  EXPECT_EQ(runHost(dotted + "\xC4\xB0.tr", PUNY).result, -1014);
  EXPECT_EQ(runHost(dotted + "\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0.tr", PUNY).result, -1014);
  std::string many;
  for (int i = 0; i < 63; ++i) many += "\xC4\xB0";
  EXPECT_EQ(runHost(many + ".tr", PUNY).result, -1014);
}

TEST(NormalizeHost, NulTerminatedInputStopsAtItsNul) {
  char out[300];
  uint64_t consumed = 0, length = 0;
  ASSERT_EQ(normalizeHost("Example.COM", 0, out, sizeof out, 0, 0, &consumed, &length), 0);
  EXPECT_EQ(std::string(out, length), "example.com");
  EXPECT_EQ(consumed, 11u);
  // Null out values are allowed.
  EXPECT_EQ(normalizeHost("example.com", 11, out, sizeof out, 0, qxuf_rawHostMask(0), nullptr,
                          nullptr),
            0);
}

TEST(EncodePunyCode, OneLabelAsAFunctionOfItsOwn) {
  char out[64];
  uint64_t consumed = 0, written = 0;
  ASSERT_EQ(encodePunyCode("B\xC3\xBC" "cher.example", 0, out, sizeof out, qxuf_rawHostMask(0),
                           &consumed, &written),
            0);
  EXPECT_EQ(std::string(out, written), "xn--bcher-kva");
  EXPECT_EQ(consumed, 7u);
  EXPECT_EQ(encodePunyCode("\xC3\xBC", 2, out, 4, 0, &consumed, &written), -12);
  EXPECT_EQ(encodePunyCode("\xC3\xBC", 2, out, 64, 0, nullptr, &written), -11);
  EXPECT_EQ(encodePunyCode("\xC3", 1, out, 64, 0, &consumed, &written), -1014);
}

}  // namespace

namespace {

// A punycode label that begins behind an '@' inside a label replaces only the
// bytes behind the '@': the bytes before it still count toward the 63-byte
// limit of the whole label, so later bytes of that label are refused in time.
TEST(NormalizeHost, PunycodeBehindAnAtKeepsTheLabelCount) {
  const std::string u = "\xC3\xBC";  // encodes as "xn--tda", 7 bytes
  struct LimitCase {
    std::string input;
    int32_t result;
    size_t hostSize;    // on success
    uint64_t consumed;  // on failure
  };
  const LimitCase cases[] = {
      // 'a', '@', "xn--tda", '@' and 53 more bytes are 63.
      {"a@" + u + "@" + std::string(53, 'b') + ".de", 0, 63 + 3, 0},
      {"a@" + u + "@" + std::string(54, 'b') + ".de", -1011, 0, 58},
      // 60 bytes and '@' before the encoded label leave no room for it: the
      // label is refused at the part that does not fit.
      {std::string(60, 'a') + "@" + u + "@b.de", -1011, 0, 61},
      {std::string(60, 'a') + "@" + u + "@" + std::string(55, 'b') + ".com", -1011, 0, 61},
      // Without the '@' the label restarts the count from its own start.
      {u + "@" + std::string(55, 'b') + ".de", 0, 63 + 3, 0},
      {u + "@" + std::string(56, 'b') + ".de", -1011, 0, 58},
  };
  for (const LimitCase& c : cases) {
    HostRun run = runHost(c.input, PUNY);
    EXPECT_EQ(run.result, c.result) << c.input;
    if (c.result == 0) {
      EXPECT_EQ(run.host.size(), c.hostSize) << c.input;
    } else {
      EXPECT_EQ(run.consumed, c.consumed) << c.input;
    }
  }
}

}  // namespace

namespace {

// An overlong UTF-8 form decodes to an ASCII code point that the encoder would
// copy as it stands: a '/', ':', '@' or NUL inside the host would change what
// the key means. Such a label is refused like any malformed one.
TEST(NormalizeHost, OverlongAsciiInAPunycodeLabelIsRefused) {
  const char* overlongs[] = {
      "\xC0\xAF",          // '/'
      "\xC0\xBA",          // ':'
      "\xC0\x80",          // NUL
      "\xC1\x80",          // '@'
      "\xC1\xA1",          // 'a'
      "\xE0\x80\xAE",      // '.'
      "\xF0\x80\x80\xBF",  // '?'
  };
  const std::string u = "\xC3\xBC";
  for (const char* overlong : overlongs) {
    for (const std::string& host : {std::string(overlong) + "x.de", u + overlong + "x.de",
                                    "ab." + std::string(overlong) + u}) {
      HostRun run = runHost(host, PUNY);
      EXPECT_EQ(run.result, -1014) << testing::PrintToString(host) << " gave " << run.host;
    }
    char out[64];
    uint64_t consumed = 0, written = 0;
    const std::string label = u + overlong;
    EXPECT_EQ(encodePunyCode(label.data(), label.size(), out, sizeof out, 0, &consumed, &written),
              -1014)
        << testing::PrintToString(label);
  }
  // Real multi-byte characters beside ASCII bytes still encode.
  EXPECT_EQ(runHost("a" + u + "b.de", PUNY).host, "xn--ab-xka.de");
}

}  // namespace

namespace {

// An escaped full stop becomes a '.' before the delimiter test, so a mask that
// holds '.' ends the host before the escape; "%2e" turns into '.' only after
// the '%' passed that test, so it is written.
TEST(NormalizeHost, EscapedFullStopUnderADotMask) {
  struct DotCase {
    const char* input;
    uint32_t options;
    const char* expected;
    uint64_t consumed;
  };
  const DotCase cases[] = {
      {"ab%E3%80%82cd", 0, "ab", 2},
      {"ab%ef%bc%8ecd", QXUF_URL_OPT_KEEP_WWW, "ab", 2},
      {"www%E3%80%82cd", 0, "www", 3},
      {"ab%2ecd", ESC, "ab.cd", 7},
  };
  for (const DotCase& c : cases) {
    HostRun run = runHost(c.input, c.options, 2318, QXUF_UCC_DOT);
    EXPECT_EQ(run.result, 0) << c.input;
    EXPECT_EQ(run.host, c.expected) << c.input;
    EXPECT_EQ(run.consumed, c.consumed) << c.input;
  }
}

}  // namespace

namespace {

// Under the user-information rules a sub-delimiter inside a punycode label is
// kept or dropped as those rules say, and the label is still encoded once and
// whole: never the encoded text a second time, never ASCII bytes left behind
// the encoded part. Expected labels are Python's "punycode" codec output.
TEST(NormalizeHost, PunycodeLabelSplitByUserInformationRulesIsEncodedOnce) {
  const std::string u = "\xC3\xBC";
  const HostCase cases[] = {
      // The kept ';' stands in the label as it does without the rules.
      {"\xC3\xBC;\xC3\xBC.com", PUNY | UI, 0, "xn--;-dhab.com", kAny},
      {"\xC3\xBC;\xC3\xBC.com", PUNY, 0, "xn--;-dhab.com", kAny},
      // The dropped ';' leaves "üü".
      {"\xC3\xBC;\xC3\xBC.com", PUNY | UI | TRIM, 0, "xn--tdaa.com", kAny},
      {"B\xC3\xBC;CHER.de", PUNY | UI | TRIM, 0, "xn--bcher-kva.de", kAny},
      {"a\xC3\xBC+b\xC3\xBC" "c.de", PUNY | UI, 0, "xn--a+bc-0rac.de", kAny},
      // User information that holds such a label is still trimmed as a whole.
      {"\xC3\xBC;\xC3\xBC@host.de", PUNY | UI | TRIM, 0, "host.de", kAny},
      {"\xC3\xBC;\xC3\xBC@b\303\274cher.de", PUNY | UI | TRIM, 0, "xn--bcher-kva.de", kAny},
  };
  for (const HostCase& c : cases) expectCase(c);
  // The encoded label still stays within 63 bytes however it was split.
  std::string split;
  for (int i = 0; i < 40; ++i) split += u + ";";
  EXPECT_EQ(runHost(split + ".de", PUNY | UI).result, -1014);
}

}  // namespace

namespace {

// Under QXUF_URL_OPT_ESCAPED_HOST_DELIMS a '%' is in the host mask, yet an
// escape other than "%2f", "%5c", "%3a<port>" and "%2e" stays a plain host
// byte. A punycode label runs across such an escape, so that it is encoded
// once and whole, and one host gives one key under every option set (the
// pattern lookups normalize with 0xC000 plus the punycode bit). The expected
// keys are Python's: each label ASCII-lower-cased and, when it holds a
// non-ASCII character, encoded by the "idna" codec (checked against "xn--"
// and the "punycode" codec of the whole label).
TEST(NormalizeHost, PunycodeLabelRunsAcrossPlainEscapesUnderEveryOptionSet) {
  const char* hosts[] = {
      "\xC3\xA9%41\xC3\xA9.com",
      "b\303\274cher%2dladen.de",
      "M\xC3\xBCnchen%2Dstadt.de",
      "a%41b\xC3\xA9%7e.de",
      "%41\xC3\xA9.com",
      "\xC3\xA9%zz\xC3\xA9.com",
      "x.\xC3\xA9%41\xC3\xA9",
      "\xC3\xA9%41%42%43\xC3\xBC.\xC3\xA9%25x.org",
  };
  std::string input;
  for (const char* h : hosts) input += std::string(h) + "\n";
  bool ok = false;
  std::vector<std::string> expected = qxuf_test::runPython(
      "import sys\n"
      "def label_key(label):\n"
      "    label = ''.join(c.lower() if c < '\\x80' else c for c in label)\n"
      "    if all(c < '\\x80' for c in label):\n"
      "        return label\n"
      "    encoded = label.encode('idna').decode('ascii')\n"
      "    assert encoded == 'xn--' + label.encode('punycode').decode('ascii'), label\n"
      "    return encoded\n"
      "for line in sys.stdin.buffer.read().decode('utf-8').splitlines():\n"
      "    print('.'.join(label_key(label) for label in line.split('.')))\n",
      input, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(expected.size(), std::size(hosts));
  const uint32_t optionSets[] = {
      PUNY,
      PUNY | ESC,
      PUNY | ESC | QXUF_URL_OPT_STRICT_PORT_END,
      PUNY | ESC | QXUF_URL_OPT_KEEP_WWW | EDGE | QXUF_URL_OPT_ALLOW_ZERO_PORT,
      PUNY | ESC | QXUF_URL_OPT_KEEP_FRAGMENT,
  };
  for (size_t i = 0; i < std::size(hosts); ++i) {
    for (uint32_t options : optionSets) {
      HostRun run = runHost(hosts[i], options);
      EXPECT_EQ(run.result, 0) << testing::PrintToString(hosts[i]) << " 0x" << std::hex << options;
      EXPECT_EQ(run.host, expected[i]) << testing::PrintToString(hosts[i]) << " 0x" << std::hex
                                       << options;
      EXPECT_EQ(run.consumed, std::strlen(hosts[i])) << testing::PrintToString(hosts[i]);
    }
  }
}

// The escapes that do end the host or stand for '.' still end the punycode
// label under QXUF_URL_OPT_ESCAPED_HOST_DELIMS; under the user-information
// rules a '%' inside a label is refused at its own position as before.
TEST(NormalizeHost, EscapedHostDelimitersEndAPunycodeLabel) {
  const HostCase cases[] = {
      {"\xC3\xA9%2fpath", PUNY | ESC, 0, "xn--9ca", 2},
      {"\xC3\xA9%5Cpath", PUNY | ESC, 0, "xn--9ca", 2},
      {"\xC3\xA9%3a8080/x", PUNY | ESC, 0, "xn--9ca", 2},
      // Not a port: the escape is a plain label byte. (Labels as Python's
      // "punycode" codec gives them.)
      {"\xC3\xA9%3a99999/x", PUNY | ESC, 0, "xn--%3a99999-90a", 10},
      {"\xC3\xA9%2e\xC3\xBC", PUNY | ESC, 0, "xn--9ca.xn--tda", 7},
      {"\xC3\xA9%2e\xC3\xBC", PUNY, 0, "xn--%2e-9la2h", 7},  // without the option a plain escape
      {"\xC3\xA9%E3%80%82\xC3\xBC", PUNY | ESC, 0, "xn--9ca.xn--tda", 13},
      {"\xC3\xA9%", PUNY | ESC, 0, "xn--9ca", 2},
      {"\xC3\xA9%4", PUNY | ESC, 0, "xn--9ca", 2},
      {"\xC3\xA9%41\xC3\xA9", PUNY | ESC | UI, -1014, "", 2},
  };
  for (const HostCase& c : cases) expectCase(c);
}

}  // namespace

namespace {

// Returns whether every label of `host` holds at most 63 bytes.
bool labelsWithinLimit(const std::string& host) {
  size_t label = 0;
  for (char c : host) {
    label = c == '.' ? 0 : label + 1;
    if (label > QXUF_HOST_MAX_LABEL) return false;
  }
  return true;
}

// Without the user-information rules an '@' splits a label into parts that
// are encoded one by one; together they still must fit in 63 bytes, also when
// the label ends with the encoded part.
TEST(NormalizeHost, PunycodePartsBehindAnAtFitTheLabelTogether) {
  const std::string u = "\xC3\xBC";  // "xn--tda", 7 bytes
  const std::string ru = "\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80";
  const struct {
    std::string input;
    int32_t result;
    uint64_t consumed;  // on failure
  } cases[] = {
      {std::string(55, 'a') + "@" + u + ".de", 0, 0},  // 63 bytes
      {std::string(56, 'a') + "@" + u + ".de", -1011, 57},
      {std::string(56, 'a') + "@" + u, -1011, 57},
      // 63 bytes before the last '@', the last part behind it.
      {u + "@" + u + "@" + std::string(46, 'b') + "@" + u, -1011, 53},
      {u + "@" + u + "@" + std::string(39, 'b') + "@" + u + ".de", 0, 0},  // 63 bytes
      {std::string(18, '*') + ru + "-(@b\xd1\x82\xd0\xb5\xd1\x81" + std::string(11, '*') + ru +
           "-\xd1\x82\xd0\xb5\xd1\x81\xd1\x82",
       -1011, 32},
  };
  for (const auto& c : cases) {
    HostRun run = runHost(c.input, PUNY);
    EXPECT_EQ(run.result, c.result) << testing::PrintToString(c.input) << " gave " << run.host;
    if (run.result == 0) {
      EXPECT_TRUE(labelsWithinLimit(run.host)) << run.host;
    }
    if (c.result != 0) {
      EXPECT_EQ(run.consumed, c.consumed) << testing::PrintToString(c.input);
    }
  }
}

}  // namespace

namespace {

// The encoding gathers a label's ASCII bytes in front of its deltas, where
// they could join into an escaped full stop, or under escaped host delimiters
// into "%2e", "%2f" or "%5c": the written label would read as more than one
// label (or end the host) in the next pass. Such a label is refused; every
// host accepted reads the same when it is normalized again.
TEST(NormalizeHost, PunycodeLabelThatWouldReadAsMoreThanOneIsRefused) {
  const std::string u = "\xC3\xBC", ie = "\xd0\xb5";  // U+00FC, U+0435
  const struct {
    std::string input;
    uint32_t options;
    int32_t result;
    const char* expected;
  } cases[] = {
      {"%ef%b" + ie + "d%a1.com", PUNY, -1014, ""},
      {"%ef%b" + ie + "d%a1.com", PUNY | ESC, -1014, ""},
      {"%e3%8" + u + "0%82x.com", PUNY, -1014, ""},
      {"%EF%BC" + u + "%8E.com", PUNY, -1014, ""},
      {"%82e%ef%b" + ie + "d%a1~am%%ef%bd%a1aGx%ef%bd%a1\x7fm", PUNY | QXUF_URL_OPT_KEEP_PATH_CASE | TRIM, -1014, ""},
      {"%2" + u + "e.com", PUNY | ESC, -1014, ""},
      {"%2" + u + "f.com", PUNY | ESC, -1014, ""},
      {"%5" + u + "c.com", PUNY | ESC, -1014, ""},
      // Escapes that read the same stay: without the option "%2e" is no dot.
      // (Labels as Python's "punycode" codec gives them.)
      {"%2" + u + "e.com", PUNY, 0, "xn--%2e-ioa.com"},
      {"%ef%bd" + u + ".com", PUNY, 0, "xn--%ef%bd-8ya.com"},
      {"\xC3\xA9%2e\xC3\xBC", PUNY, 0, "xn--%2e-9la2h"},
  };
  for (const auto& c : cases) {
    HostRun run = runHost(c.input, c.options);
    EXPECT_EQ(run.result, c.result) << testing::PrintToString(c.input) << " gave " << run.host;
    if (c.result != 0 || run.result != 0) continue;
    EXPECT_EQ(run.host, c.expected);
    HostRun again = runHost(run.host, c.options);
    EXPECT_EQ(again.result, 0) << run.host;
    EXPECT_EQ(again.host, run.host);
  }
}

// A "www." in front of a '[' stays: trimmed, the host would open with '[' and
// read as a broken IPv6 literal when it is normalized again.
TEST(NormalizeHost, WwwInFrontOfABracketStays) {
  const HostCase cases[] = {
      {"www.[fe80fe]", 0, 0, "www.[fe80fe]", 12},
      {"WWW.[xample.\xc5om", 0, 0, "www.[xample.\xc5om", 15},
      {"www.[", 0, 0, "www.[", 5},
      {"www%E3%80%82[x.com", 0, 0, "www.[x.com", kAny},
      {"www%ef%bc%8e[x.com", 0, 0, "www.[x.com", kAny},
      {"www%2e[x.com", ESC, 0, "www.[x.com", kAny},
      {"user@www.[x.com", TRIM, 0, "user@www.[x.com", kAny},
      {"www.www.[x.com", 0, 0, "www.[x.com", kAny},
      {"www.[x.com", QXUF_URL_OPT_KEEP_WWW, 0, "www.[x.com", kAny},
      {"www.x[y.com", 0, 0, "x[y.com", kAny},
      // The user-information rules refuse the '[' as before.
      {"u@www.[x.com", UI | TRIM, -1014, "", kAny},
  };
  for (const HostCase& c : cases) {
    expectCase(c);
    HostRun run = runHost(c.input, c.options);
    if (run.result != 0) continue;
    EXPECT_NE(run.host[0], '[') << c;
    HostRun again = runHost(run.host, c.options);
    EXPECT_EQ(again.result, 0) << c;
    // "www.www.[" loses one "www." per pass and then keeps the other.
    EXPECT_EQ(again.host, run.host) << c;
  }
}

}  // namespace
