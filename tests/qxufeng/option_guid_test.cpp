// The JVQ GUID setter and reader shared by the GUID and PGUID options: the
// character check against a model of its own, lower-casing, the size rules,
// the messages of both names, and a 36-byte text read no further than its
// size.
#include "qxufeng/qxuf_option_guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/guarded_bytes.h"
#include "support/log_capture.h"

namespace {

// The two texts differ only in case, so storing either one must leave kGuid in the field.
const std::string kGuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string kUpperGuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// The setter sees only the flag, while the tests look for the name in its messages, so the two
// members of a row must agree.
struct GuidName {
  bool pguid;
  const char* name;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name for a failing
// parameter instead of its raw bytes.
void PrintTo(const GuidName& name, std::ostream* out) { *out << name.name; }

class GuidOption : public ::testing::TestWithParam<GuidName> {
 protected:
  // The size is the text length without the terminator, so a full GUID is passed as 36, not 37.
  int32_t set(const std::string& text) { return set(text.data(), static_cast<uint32_t>(text.size())); }
  int32_t set(const void* data, uint32_t size) { return qx_uf_setGuidOption(field_, data, size, GetParam().pguid); }
  std::string stored() const { return std::string(field_, strnlen(field_, sizeof field_)); }
  // Only the first "%s" is filled in. A format without one makes replace throw std::out_of_range,
  // since find then returns npos.
  std::string text(const char* format) const {
    std::string line = format;
    line.replace(line.find("%s"), 2, GetParam().name);
    return line;
  }

  // GoogleTest builds a new fixture for each test and parameter, so every test starts with an
  // all-zero field, which counts as no value set.
  char field_[QX_UF_GUID_TEXT_SIZE] = {};
};

TEST_P(GuidOption, StoresUpperCaseInLowerCaseAndLogsTheValue) {
  LogCapture log;
  ASSERT_EQ(set(kUpperGuid), 1);
  EXPECT_EQ(stored(), kGuid);
  EXPECT_EQ(field_[36], '\0');
  EXPECT_TRUE(log.has(text("JVQ %s is set to '") + kGuid + "'", QXUF_LOG_DEBUG));
  EXPECT_FALSE(log.contains("overwritten"));
}

TEST_P(GuidOption, ReplacingASetValueWarnsFirst) {
  ASSERT_EQ(set(kGuid), 1);
  // Created after the first set, so that the warning checked below belongs to the replacement.
  LogCapture log;
  const std::string other = "ffffffff-0000-1111-2222-333333333333";
  ASSERT_EQ(set(other), 1);
  EXPECT_EQ(stored(), other);
  EXPECT_TRUE(log.has(text("JVQ %s is already be set. It will be overwritten."), QXUF_LOG_WARN));
}

TEST_P(GuidOption, SizeZeroClearsWithoutReadingTheData) {
  ASSERT_EQ(set(kGuid), 1);
  LogCapture log;
  const char unreadable = 'X';  // not a GUID character: a read of it would not clear
  ASSERT_EQ(set(&unreadable, 0), 1);
  EXPECT_EQ(stored(), "");
  EXPECT_TRUE(log.has(text("Disable carrying JVQ %s."), QXUF_LOG_DEBUG));
}

TEST_P(GuidOption, EverySizeButThirtySixIsRefusedAndKeepsTheValue) {
  ASSERT_EQ(set(kGuid), 1);
  // The text is 46 characters long, so even the largest size below stays inside it. Its first 36
  // form a valid GUID, which leaves the size as the only reason to refuse.
  const std::string longer = kGuid + "0123456789";
  for (uint32_t size : {1u, 35u, 37u, 46u}) {
    SCOPED_TRACE(size);
    LogCapture log;
    EXPECT_EQ(set(longer.data(), size), -202);
    EXPECT_EQ(stored(), kGuid);
    EXPECT_TRUE(log.has("Incorrect data size - " + std::to_string(size) + "! It must be 36.", QXUF_LOG_ERROR));
  }
}

// Every byte value at the ninth place (a '-' there is a GUID character as
// well), against a model written from the allowed characters.
TEST_P(GuidOption, EveryByteAtTheNinthPlaceFollowsTheModel) {
  const std::string allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    // Without this reset a refused byte would leave the previous round's GUID in place and the
    // empty check below would fail.
    std::memset(field_, 0, sizeof field_);
    std::string candidate = kGuid;
    candidate[8] = static_cast<char>(value);
    const bool good = value != 0 && allowed.find(static_cast<char>(value)) != std::string::npos;
    LogCapture log;
    if (good) {
      EXPECT_EQ(set(candidate), 1);
      std::string expected = kGuid;
      // The model lowers ASCII capitals by hand: 'K' is 75 and becomes 107, 'k'. Digits and '-'
      // stay as they are.
      expected[8] = static_cast<char>(value >= 'A' && value <= 'Z' ? value + 32 : value);
      EXPECT_EQ(stored(), expected);
    } else {
      EXPECT_EQ(set(candidate), -1);
      EXPECT_EQ(stored(), "");
      EXPECT_TRUE(log.has(text("The 9th character of JVQ %s is invalid. Please Check!"), QXUF_LOG_ERROR));
    }
  }
}

TEST_P(GuidOption, TheFirstBadPlaceIsNamedAndNothingIsStored) {
  ASSERT_EQ(set(kGuid), 1);
  for (size_t place : {0u, 8u, 20u, 35u}) {
    SCOPED_TRACE(place);
    std::string candidate = kUpperGuid;
    candidate[place] = '_';
    // Place 20 gives a candidate with faults at 20 and 35, and the message must name the 21st. For
    // place 35 the underscore is kept, so there is just one fault.
    candidate[35] = place == 35 ? '_' : ' ';  // a later fault is not the one named
    LogCapture log;
    EXPECT_EQ(set(candidate), -1);
    EXPECT_EQ(stored(), kGuid);
    // Places are counted from one and the suffix is fixed, so index 0 is reported as "1th" and
    // index 20 as "21th".
    EXPECT_TRUE(log.has("The " + std::to_string(place + 1) + text("th character of JVQ %s is invalid. Please Check!"),
                        QXUF_LOG_ERROR));
  }
}

TEST_P(GuidOption, ReadsNoByteBeyondTheThirtySix) {
  // Just the 36 characters are handed over, with no terminator, so the setter must stop by the
  // size and not by looking for a zero byte.
  qxuf_test::GuardedBytes bytes(kUpperGuid.data(), 36, qxuf_test::GuardedBytes::kGuardAfter);
  ASSERT_NE(bytes.data(), nullptr);
  ASSERT_EQ(set(bytes.data(), 36), 1);
  EXPECT_EQ(stored(), kGuid);
}

TEST_P(GuidOption, ReaderCopiesTheTerminatorOnlyWhenItFits) {
  ASSERT_EQ(set(kGuid), 1);
  struct Row {
    uint32_t size;
    int32_t result;
    size_t written;
  };
  // Size 36 takes the characters alone, 37 adds the terminator, and 64 still writes just 37 bytes.
  for (const Row& row : {Row{35, -202, 0}, Row{36, 1, 36}, Row{37, 1, 37}, Row{64, 1, 37}}) {
    SCOPED_TRACE(row.size);
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t size = row.size;
    LogCapture log;
    EXPECT_EQ(qx_uf_getGuidOption(field_, buffer, &size), row.result);
    EXPECT_EQ(size, row.size);  // never written back
    EXPECT_EQ(std::string(buffer, row.written), (kGuid + std::string(1, '\0')).substr(0, row.written));
    // The fill byte right after the expected output must survive. At most 37 bytes are written
    // into 64, so this index stays in range.
    EXPECT_EQ(buffer[row.written], '#');
    if (row.result != 1) {
      EXPECT_TRUE(log.has("Incorrect output size - 35! The size should be more than 36.", QXUF_LOG_ERROR));
    }
  }
}

TEST_P(GuidOption, ReadingAnEmptyFieldGivesZeros) {
  char buffer[37];
  std::memset(buffer, '#', sizeof buffer);
  uint32_t size = sizeof buffer;
  ASSERT_EQ(qx_uf_getGuidOption(field_, buffer, &size), 1);
  // Comparing all 37 bytes as a counted string catches a fill byte left behind the first zero,
  // which a C string comparison would miss.
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(37, '\0'));
}

// Each test runs once per name. The generator's result becomes part of the test name, so it must
// be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(BothNames, GuidOption,
                         ::testing::Values(GuidName{false, "GUID"}, GuidName{true, "PGUID"}),
                         [](const ::testing::TestParamInfo<GuidName>& info) { return std::string(info.param.name); });

}  // namespace
