// Hex text conversions against glibc's formatter and fixed cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "qxufutils/qxuf_hex.h"

namespace {

// The expected text comes from snprintf, one byte at a time. `format` must yield exactly two
// digits, since `pair` has room for two and the terminator; the zero-padded width keeps a leading
// zero, so 0x0A becomes "0A" and not "A".
std::string printfHex(const std::vector<uint8_t>& bytes, const char* format) {
  std::string text;
  char pair[3];
  for (uint8_t byte : bytes) {
    std::snprintf(pair, sizeof(pair), format, byte);
    text += pair;
  }
  return text;
}

TEST(HexText, MatchesPrintfForRandomBytesInBothCases) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(1234);
  for (uint32_t length : {0u, 1u, 2u, 15u, 16u, 255u, 1000u}) {
    std::vector<uint8_t> bytes(length);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    // Two digits per byte plus the terminator. The 'x' fill means the converter has to write that
    // terminator itself: at length 0 the single 'x' must become '\0', or the string built from
    // `out` would run past the buffer.
    std::vector<char> out(2 * length + 1, 'x');
    ASSERT_EQ(qx_uf_convertBinaryTo2HexStr(bytes.data(), length, out.data()), out.data());
    EXPECT_EQ(std::string(out.data()), printfHex(bytes, "%02X"));
    ASSERT_EQ(qx_uf_convertBinaryTo2HexStrLower(bytes.data(), length, out.data()), out.data());
    EXPECT_EQ(std::string(out.data()), printfHex(bytes, "%02x"));
  }
}

TEST(HexText, FixedBytes) {
  const uint8_t bytes[] = {0x01, 0xAB};
  char out[5];
  EXPECT_STREQ(qx_uf_convertBinaryTo2HexStr(bytes, 2, out), "01AB");
  EXPECT_STREQ(qx_uf_convertBinaryTo2HexStrLower(bytes, 2, out), "01ab");
}

// The second call swaps the roles: its output is valid and its input is null, which must be
// refused as well.
TEST(HexText, NullOutputIsRefused) {
  const uint8_t bytes[] = {1};
  EXPECT_EQ(qx_uf_convertBinaryTo2HexStr(bytes, 1, nullptr), nullptr);
  char out[3];
  EXPECT_EQ(qx_uf_convertBinaryTo2HexStrLower(nullptr, 1, out), nullptr);
}

struct HexCase {
  const char* hex;
  std::vector<uint8_t> bytes;
};

class HexToBinary : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexToBinary, ConvertsPairs) {
  const HexCase& c = GetParam();
  // The length comes from strlen, so a case cannot hold a zero character inside its text.
  uint32_t length = static_cast<uint32_t>(std::strlen(c.hex));
  // The extra byte is a guard for the last check. It also keeps `out.data()` non-null for the
  // empty text, where a vector of size 0 could return null and look like a refused call.
  std::vector<uint8_t> out(length / 2 + 1, 0xEE);
  ASSERT_EQ(qx_uf_convert2HexStrToBinary(c.hex, length, out.data(), length / 2), out.data());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + length / 2), c.bytes);
  EXPECT_EQ(out[length / 2], 0xEE) << "the output is not terminated and nothing past it is written";
}

// Characters that are no hex digits count as 0 and never reach the other nibble.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexToBinary,
    ::testing::Values(HexCase{"0aFf", {0x0A, 0xFF}}, HexCase{"", {}},
                      HexCase{"0123456789abcdefABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD,
                                                         0xEF, 0xAB, 0xCD, 0xEF}},
                      HexCase{"zz", {0x00}}, HexCase{"z1", {0x01}}, HexCase{"1z", {0x10}},
                      HexCase{"gG", {0x00}}, HexCase{"/:", {0x00}}, HexCase{"@`", {0x00}},
                      HexCase{"\xff" "f", {0x0F}}));

// Eight bytes of capacity are ample, so only the odd length can cause the refusal. The text starts
// with "01", so a converted first pair would leave 0x01 in `out[0]` instead of 0.
TEST(HexToBinaryRules, OddLengthIsRefusedWithItsLogLine) {
  LogCapture log;
  uint8_t out[8] = {};
  EXPECT_EQ(qx_uf_convert2HexStrToBinary("0123456", 7, out, sizeof(out)), nullptr);
  EXPECT_TRUE(log.has("Invalid size (7) of a 2Hex-String!", QXUF_LOG_ERROR));
  EXPECT_EQ(out[0], 0);
}

TEST(HexToBinaryRules, OutputCapacityIsNeverExceeded) {
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // Three bytes of output into a capacity of two: refused, nothing written.
  EXPECT_EQ(qx_uf_convert2HexStrToBinary("AABBCC", 6, out, 2), nullptr);
  EXPECT_EQ(out[0], 0xEE);
  // A capacity of exactly three is enough because no terminator is added; the fourth byte must
  // keep its fill.
  EXPECT_EQ(qx_uf_convert2HexStrToBinary("AABBCC", 6, out, 3), out);
  EXPECT_EQ(out[2], 0xCC);
  EXPECT_EQ(out[3], 0xEE);
}

TEST(HexToBinaryRules, NullPointersAreRefused) {
  uint8_t out[2];
  EXPECT_EQ(qx_uf_convert2HexStrToBinary(nullptr, 2, out, 2), nullptr);
  EXPECT_EQ(qx_uf_convert2HexStrToBinary("00", 2, nullptr, 2), nullptr);
}

// Output byte i lands on position i while its digits sit at 2i and 2i+1, so a front-to-back
// conversion does not overwrite digits it has yet to read.
TEST(HexToBinaryRules, ConvertsInPlace) {
  char text[] = "DEADbeef00ff";
  uint8_t* bytes = reinterpret_cast<uint8_t*>(text);
  ASSERT_EQ(qx_uf_convert2HexStrToBinary(text, 12, bytes, sizeof(text)), bytes);
  const uint8_t expected[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0xFF};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof(expected)), 0);
}

TEST(HexToBinaryRules, RoundTripsLongRandomTextInPlace) {
  std::mt19937 random(99);
  std::vector<uint8_t> bytes(4096);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  // Holds 8192 digits and the terminator. The way back passes only the digits as length, since
  // counting the terminator would make it odd, but the whole buffer as capacity.
  std::vector<char> text(2 * bytes.size() + 1);
  qx_uf_convertBinaryTo2HexStrLower(bytes.data(), static_cast<uint32_t>(bytes.size()), text.data());
  uint8_t* out = reinterpret_cast<uint8_t*>(text.data());
  ASSERT_EQ(qx_uf_convert2HexStrToBinary(text.data(), static_cast<uint32_t>(2 * bytes.size()), out,
                                         static_cast<uint32_t>(text.size())),
            out);
  EXPECT_EQ(std::memcmp(out, bytes.data(), bytes.size()), 0);
}

TEST(HexDigitValue, EveryByteAgainstStrtol) {
  for (int c = 0; c < 256; ++c) {
    char text[2] = {static_cast<char>(c), '\0'};
    char* end = nullptr;
    long value = std::strtol(text, &end, 16);
    // strtol returns 0 both for the digit '0' and for text without digits, so `end` tells them
    // apart: it moves past the character only when that was consumed. Byte 0 makes an empty string
    // and is no digit.
    bool isDigit = c != 0 && end == text + 1 && c != '+' && c != '-' && c != ' ';
    EXPECT_EQ(_hexDigitValue(static_cast<char>(c)), isDigit ? value : 0) << "byte " << c;
  }
}

struct DigitCase {
  uint32_t number;
  uint32_t digits;
};

// The values sit on both sides of a change in digit count, such as 99 and 100, and at the 16-bit
// and 32-bit maxima. Zero counts as one digit.
TEST(CountDigits, AgainstPrintf) {
  for (DigitCase c : {DigitCase{0, 1}, DigitCase{9, 1}, DigitCase{10, 2}, DigitCase{99, 2},
                      DigitCase{100, 3}, DigitCase{65535, 5}, DigitCase{999999999, 9},
                      DigitCase{1000000000, 10}, DigitCase{4294967295u, 10}}) {
    char text[16];
    // snprintf returns the length without the terminator, so this checks the table's own
    // expectation before the counters are held to it.
    EXPECT_EQ(static_cast<uint32_t>(std::snprintf(text, sizeof(text), "%u", c.number)), c.digits);
    EXPECT_EQ(_countDigitsU32(c.number), c.digits) << c.number;
    // Larger numbers would be cut by the cast: 999999999 would become 51711, which has five digits
    // instead of nine.
    if (c.number <= 65535) {
      EXPECT_EQ(_countDigitsU16(static_cast<uint16_t>(c.number)), c.digits) << c.number;
    }
  }
}

}  // namespace
