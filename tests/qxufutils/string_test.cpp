// Bounded text helpers and the character-class table.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstring>
#include <string>

#include "qxufutils/qxuf_string.h"

namespace {

// Checks the helpers against the C library's own classification and case functions for bytes 0 to
// 127, and against written-out results for bounds and refusals. Several buffers are filled with
// '#' first, so that a missing terminator or a stray write shows. The last test puts the process
// locale back, because other tests compare with functions that follow it.
TEST(CharClass, MatchesTheCLocaleForAsciiAndIsEmptyAbove) {
  // glibc's "C" locale classification is the oracle for 0-127.
  for (int c = 0; c < 256; ++c) {
    uint8_t bits = qxuf_charClass[c];
    if (c >= 128) {
      EXPECT_EQ(bits, 0) << c;
      continue;
    }
    // The C functions may return any nonzero value for true, so both sides are reduced to bool
    // before they are compared.
    EXPECT_EQ((bits & QXUF_CC_UPPER) != 0, isupper(c) != 0) << c;
    EXPECT_EQ((bits & QXUF_CC_LOWER) != 0, islower(c) != 0) << c;
    EXPECT_EQ((bits & QXUF_CC_DIGIT) != 0, isdigit(c) != 0) << c;
    EXPECT_EQ((bits & QXUF_CC_CONTROL) != 0, iscntrl(c) != 0) << c;
    EXPECT_EQ((bits & QXUF_CC_PUNCT) != 0, ispunct(c) != 0) << c;
    EXPECT_EQ((bits & QXUF_CC_SPACE) != 0, isspace(c) != 0) << c;
    EXPECT_EQ((bits & QXUF_CC_XDIGIT) != 0, isxdigit(c) != 0) << c;
    // Blank means the space alone here; isblank would also accept a tab.
    EXPECT_EQ((bits & QXUF_CC_BLANK) != 0, c == ' ') << c;
  }
  EXPECT_EQ(qxuf_charClass[0x0B], QXUF_CC_CONTROL | QXUF_CC_SPACE);
  // Written as a number, this pins the stored byte itself, which comparisons through the masks
  // would not.
  EXPECT_EQ(qxuf_charClass[0x20], 0xA0);
  EXPECT_EQ(qxuf_charClass[0xE9], 0);
}

TEST(BoundedFormat, CutsTerminatesAndReportsTheFullLength) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(qxuf_snprintf(buffer, sizeof buffer, "%s", "abcdefghijklmnopqrst"), 20);
  // Seven characters and the terminator fill the 8 bytes; the 20 returned above is the uncut
  // length.
  EXPECT_STREQ(buffer, "abcdefg");

  char untouched[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(qxuf_snprintf(untouched, 0, "%s", "abcdefghijklmnopqrst"), 20);
  EXPECT_EQ(std::string(untouched, 4), "####");
  // "abc", the dot, "42" and ".tmp" make 3 + 1 + 2 + 4 = 10, terminator not counted.
  EXPECT_EQ(qxuf_snprintf(nullptr, 0, "%s.%lu%s", "abc", 42ul, ".tmp"), 10) << "a null buffer of size 0 measures";
  EXPECT_EQ(qxuf_snprintf(nullptr, 1, "%s", "abc"), -1) << "a null buffer with room is refused";

  EXPECT_EQ(qxuf_snprintf(buffer, sizeof buffer, "%d-%s", 42, "ok"), 5);
  EXPECT_STREQ(buffer, "42-ok");
}

TEST(BoundedFormat, FormatErrorGivesMinusOne) {
  // A wide string that cannot be converted makes vsnprintf fail (EILSEQ in "C").
  char buffer[16] = "junk";
  const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
  EXPECT_EQ(qxuf_snprintf(buffer, sizeof buffer, "%ls", bad), -1);
  // The old "junk" must be gone after a failure, so a caller that ignores the -1 finds an empty
  // string.
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(qxuf_snprintf(buffer, sizeof buffer, nullptr), -1);
}

TEST(BoundedCopy, CopiesAtMostSizeMinusOne) {
  struct Case {
    size_t size;
    const char* expected;
  };
  // Size 7 is the exact fit for six characters and the terminator. The result is 6 in every row,
  // so a caller detects a cut by result >= size, as in 6 >= 4.
  const Case cases[] = {{4, "abc"}, {1, ""}, {7, "abcdef"}, {100, "abcdef"}};
  for (const Case& c : cases) {
    char destination[100];
    std::memset(destination, '#', sizeof destination);
    EXPECT_EQ(qxuf_strlcpy(destination, "abcdef", c.size), 6u);
    EXPECT_STREQ(destination, c.expected);
  }
  char untouched[2] = {'#', '#'};
  EXPECT_EQ(qxuf_strlcpy(untouched, "abcdef", 0), 6u);
  EXPECT_EQ(untouched[0], '#');
}

TEST(TrimSpaces, NarrowsOrRefusesTheRange) {
  struct Case {
    std::string text;
    int32_t result;
    std::string remaining;  // when result is 0
  };
  const Case cases[] = {
      {" ab\t", 0, "ab"},
      {"   ", -1, ""},
      {" ", 0, " "},  // one byte: returned at once, not examined
      {std::string("\0x\0", 3), 0, "x"},
      {"a b", 0, "a b"},
      {"\n\r\v\fz", 0, "z"},
  };
  for (const Case& c : cases) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(c.text.data());
    const uint8_t* begin = base;
    // The range includes both ends: " ab\t" starts as 0 to 3 and should come back as 1 to 2, hence
    // the + 1 in the length below.
    const uint8_t* end = base + c.text.size() - 1;
    EXPECT_EQ(qxuf_trimSpaces(&begin, &end), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(begin), end - begin + 1), c.remaining);
    } else {
      // A refused range must leave both pointers where they were.
      EXPECT_EQ(begin, base);
      EXPECT_EQ(end, base + c.text.size() - 1);
    }
  }
  const uint8_t text[] = "ab";
  const uint8_t* begin = text + 1;
  const uint8_t* end = text;
  EXPECT_EQ(qxuf_trimSpaces(&begin, &end), -1);
  EXPECT_EQ(qxuf_trimSpaces(nullptr, &end), -1);
  EXPECT_EQ(qxuf_trimSpaces(&begin, nullptr), -1);
}

TEST(AsciiCase, MapsOnlyAsciiLetters) {
  EXPECT_EQ(qxuf_toLowerAscii(0x41), 0x61);
  EXPECT_EQ(qxuf_toLowerAscii(0xC4), 0xC4);
  EXPECT_EQ(qxuf_toLowerAscii(0x61), 0x61);
  EXPECT_EQ(qxuf_toUpperAscii(0x61), 0x41);
  EXPECT_EQ(qxuf_toUpperAscii(0xE4), 0xE4);
  EXPECT_EQ(qxuf_toUpperAscii('Z'), 'Z');
  for (int c = 0; c < 128; ++c) {
    EXPECT_EQ(qxuf_toLowerAscii(c), tolower(c));
    EXPECT_EQ(qxuf_toUpperAscii(c), toupper(c));
  }
}

TEST(AsciiCase, IgnoresTheProcessLocale) {
  // A host may run under any locale; the helpers must not follow it.
  const char* previous = setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  std::string saved = previous != nullptr ? previous : "C";
  if (setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_EQ(qxuf_toLowerAscii(0xC4), 0xC4);
  EXPECT_EQ(qxuf_charClass[0xC4], 0);
  setlocale(LC_ALL, saved.c_str());
}

}  // namespace
