// Resolver address conversions: argument checks with their log lines, IPv4
// text judged as glibc's inet_aton judges it, and IPv6 bytes and text that
// glibc's inet_pton reads back to the same address.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <random>
#include <string>

#include "qxufres/qxuf_res_addr.h"
#include "support/log_capture.h"

namespace {

// Checks the conversions between address text and address bytes, in both directions and for both
// families. Refused arguments must return -1 and log a line, while text that is merely no address
// returns 0 and valid text 1. Accepted results are compared with the C library: inet_aton and
// inet_pton judge the text that is read, inet_ntop and inet_pton the text that is written. A
// separate table-free test pins the readings where the two differ.
TEST(ResAddrArguments, RefusalsReturnMinusOneWithTheirLine) {
  uint8_t bytes[16] = {};
  char text[64] = {};
  struct Case {
    const char* name;
    int32_t result;
    const char* line;
  };
  // The capture has to exist before the table, because the conversions run while the table's
  // initialisers are evaluated; the loop below only inspects their results.
  LogCapture log;
  const Case cases[] = {
      {"v4 null text", qx_uf_convertIPv4Addr(nullptr, 3, bytes, 4), "cszIPv4String is NULL! Please check."},
      {"v4 output size 3", qx_uf_convertIPv4Addr("1.2.3.4", 7, bytes, 3),
       "Input size of ipv4 address is too small(3)! Please check."},
      {"v4 output size 16", qx_uf_convertIPv4Addr("1.2.3.4", 7, bytes, 16),
       "Input size of ipv4 address is too small(16)! Please check."},
      {"v4 string null address", qx_uf_convertIPv4String(nullptr, 4, text, 20),
       "pui8IPv4Addr or szIPv4String is NULL! Please check."},
      {"v4 string null output", qx_uf_convertIPv4String(bytes, 4, nullptr, 20),
       "pui8IPv4Addr or szIPv4String is NULL! Please check."},
      {"v4 string size 5", qx_uf_convertIPv4String(bytes, 5, text, 20),
       "Input size of ipv4 address is invalid (5)! Please check."},
      {"v4 string output 19", qx_uf_convertIPv4String(bytes, 4, text, 19),
       "Output size of ipv4 string is too small(19)! Please check."},
      {"v6 null text", qx_uf_convertIPv6Addr(nullptr, 2, bytes, 16), "cszIPv6Addr is NULL! Please check."},
      {"v6 output size 4", qx_uf_convertIPv6Addr("::1", 3, bytes, 4),
       "Input size of ipv6 address is too small(4)! Please check."},
      {"v6 string null address", qx_uf_convertIPv6String(nullptr, 16, text),
       "pucIPv6Addr or szIPv6Str is NULL! Please check."},
      {"v6 string null output", qx_uf_convertIPv6String(bytes, 16, nullptr),
       "pucIPv6Addr or szIPv6Str is NULL! Please check."},
      {"v6 string size 4", qx_uf_convertIPv6String(bytes, 4, text),
       "Input size of ipv6 address is invalid(4)! Please check."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, -1) << c.name;
    EXPECT_TRUE(log.has(c.line)) << c.name;
  }
  // Some cases share the same line, so finding it does not prove that each of them logged it. The
  // exact total does: one line per refusal and none besides.
  EXPECT_EQ(log.count(), sizeof(cases) / sizeof(cases[0]));
}

TEST(ResAddrIPv4, AgreesWithInetAton) {
  // inet_aton reads the same one-to-four-part forms; texts it stops early on
  // (trailing blanks) are left out because it accepts what follows them.
  const char* texts[] = {"127.0.0.1", "0x7f.1", "127.1", "10.1", "017700000001", "4294967294",
                         "4294967296", "0xfffffffe", "1.2.3.4.5", "256.1.1.1", "1.0x100.1",
                         "1..2", "", "abc", "1.2.3.0377", "08.1.1.1", "0x.1", "1.2.65535",
                         "1.2.65536", "1.16777215", "1.16777216", "0", "00000000000000000000001"};
  for (const char* text : texts) {
    in_addr oracle{};
    const int expected = inet_aton(text, &oracle);
    uint8_t bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(qx_uf_convertIPv4Addr(text, (uint32_t)strlen(text), bytes, 4), expected) << text;
    // A null output with size 0 only validates the text and must give the same verdict. The size
    // check therefore applies to a real buffer, as the refusals of sizes 3 and 16 show.
    EXPECT_EQ(qx_uf_convertIPv4Addr(text, (uint32_t)strlen(text), nullptr, 0), expected) << text;
    if (expected == 1) {
      EXPECT_EQ(memcmp(bytes, &oracle, 4), 0) << text;
    }
  }
}

// Where the library's reading differs from glibc's on purpose: a part above
// 0xFFFFFFFE is refused, and an IPv4 tail inside IPv6 text takes the same
// one-to-four-part forms as IPv4 text.
TEST(ResAddrForms, ReadingsBeyondGlibc) {
  uint8_t v4[4];
  EXPECT_EQ(qx_uf_convertIPv4Addr("4294967295", 10, v4, 4), 0);
  EXPECT_EQ(qx_uf_convertIPv4Addr("0xffffffff", 10, v4, 4), 0);
  // A single dot after the fourth part is tolerated and does not change the address.
  EXPECT_EQ(qx_uf_convertIPv4Addr("1.2.3.4.", 8, v4, 4), 1);
  EXPECT_EQ(memcmp(v4, "\x01\x02\x03\x04", 4), 0);
  uint8_t v6[16];
  // The tail "1.2.3" has three parts, so its last part covers two bytes and gives 1, 2, 0, 3.
  ASSERT_EQ(qx_uf_convertIPv6Addr("::1.2.3", 7, v6, 16), 1);
  const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 3};
  EXPECT_EQ(memcmp(v6, expected, 16), 0);
}

TEST(ResAddrIPv4, StringOfEveryOctetReadsBack) {
  for (uint32_t v = 0; v < 256; ++v) {
    // Three of the positions run through all 256 values while the third stays 0. For v = 10 the
    // address is 10.245.0.80.
    const uint8_t bytes[4] = {(uint8_t)v, (uint8_t)(255 - v), 0, (uint8_t)(v ^ 0x5A)};
    char text[20];
    // Without a zero byte in the buffer beforehand, the terminator has to come from the
    // conversion.
    memset(text, 'x', sizeof(text));
    ASSERT_EQ(qx_uf_convertIPv4String(bytes, 4, text, sizeof(text)), 1);
    ASSERT_LT(strlen(text), sizeof(text));
    char oracle[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, bytes, oracle, sizeof(oracle)), nullptr);
    EXPECT_STREQ(text, oracle);
  }
}

TEST(ResAddrIPv6, TextsAgreeWithInetPton) {
  const char* texts[] = {"::1", "::", "fe80::1", "2001:db8::8:800:200c:417a", "::ffff:1.2.3.4",
                         "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:9", "1::2::3", "12345::", "[::1]",
                         "g::1", "1:2:3:4:5:6:1.2.3.4", ":1:2"};
  for (const char* text : texts) {
    uint8_t oracle[16];
    const int expected = inet_pton(AF_INET6, text, oracle);
    uint8_t bytes[16];
    EXPECT_EQ(qx_uf_convertIPv6Addr(text, (uint32_t)strlen(text), bytes, 16), expected) << text;
    // On a refusal inet_pton leaves the oracle unset, so the bytes may be compared only after
    // success.
    if (expected == 1) {
      EXPECT_EQ(memcmp(bytes, oracle, 16), 0) << text;
    }
  }
}

TEST(ResAddrIPv6, StringsOfRandomAddressesReadBack) {
  // The fixed seed yields the same addresses on every run, so a failure can be repeated.
  std::mt19937 random(20261227);
  for (int i = 0; i < 2000; ++i) {
    uint8_t bytes[16];
    for (uint8_t& b : bytes) b = (uint8_t)random();
    // Zero runs of every length and place, so that "::" is exercised.
    const unsigned start = random() % 8, run = random() % 9;
    // The run is cut off at the eighth group: start 6 with run 5 clears groups 6 and 7, bytes 12
    // to 15. Run 0 leaves the address random, and start 0 with run 8 gives the all-zero address.
    for (unsigned g = start; g < start + run && g < 8; ++g) bytes[2 * g] = bytes[2 * g + 1] = 0;
    char text[46];
    memset(text, 'x', sizeof(text));
    ASSERT_EQ(qx_uf_convertIPv6String(bytes, 16, text), 1);
    // The bounded search comes first because inet_pton reads up to the terminator. The conversion
    // is given no output size, so the buffer must hold the longest text, 45 characters and the
    // zero.
    ASSERT_NE(memchr(text, '\0', sizeof(text)), nullptr);
    uint8_t back[16];
    ASSERT_EQ(inet_pton(AF_INET6, text, back), 1) << text;
    EXPECT_EQ(memcmp(back, bytes, 16), 0) << text;
  }
}

}  // namespace
