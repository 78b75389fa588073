// The lower-case table of code points, whole, against Python's str.lower()
// of each code point alone (Debian's Python: its own Unicode data, not the
// files the table is generated from). Python's lower() of one code point is
// Unicode's full lower case without context, which is the table's mapping:
// the simple one, and "i" with U+0307 for U+0130.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "qxufurl/qxuf_lower_case.h"
#include "url_test_support.h"

namespace {

// "<code point> <lower case...>" in hexadecimal, one line per code point that
// changes.
std::string mappingLine(uint32_t point, const uint32_t* lower, uint32_t count) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", point);
  std::string line = text;
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, " %X", lower[i]);
    line += text;
  }
  return line;
}

TEST(LowerCase, EveryCodePointAgreesWithPython) {
  bool ok = false;
  const std::vector<std::string> lines = qxuf_test::runPython(
      "for c in range(0x110000):\n"
      "    lower = chr(c).lower()\n"
      "    if lower != chr(c):\n"
      "        print(' '.join('%X' % ord(x) for x in [chr(c)] + list(lower)))\n",
      "", &ok);
  ASSERT_TRUE(ok);
  const std::set<std::string> python(lines.begin(), lines.end());
  std::set<std::string> mine;
  for (uint32_t point = 0; point <= 0x10FFFF; ++point) {
    uint32_t lower[QXUF_LOWER_CASE_MAX] = {0xDEAD, 0xDEAD};
    const uint32_t count = qxuf_lowerCaseCodePoint(point, lower);
    ASSERT_TRUE(count == 1 || count == 2) << std::hex << point;
    if (count == 1 && lower[0] == point) continue;
    mine.insert(mappingLine(point, lower, count));
  }
  for (const std::string& line : python) EXPECT_EQ(mine.count(line), 1u) << "Python: " << line;
  for (const std::string& line : mine) EXPECT_EQ(python.count(line), 1u) << "table: " << line;
  EXPECT_GT(mine.size(), 1400u);
}

TEST(LowerCase, ValuesPastUnicodeStayAsTheyAre) {
  for (uint32_t point : {0x110000u, 0x1FFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    uint32_t lower[QXUF_LOWER_CASE_MAX] = {0, 0};
    EXPECT_EQ(qxuf_lowerCaseCodePoint(point, lower), 1u);
    EXPECT_EQ(lower[0], point);
  }
}

}  // namespace
