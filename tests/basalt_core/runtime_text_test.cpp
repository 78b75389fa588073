// UTF-8 and UTF-16 conversion, checked case by case and against Python's
// strict codecs on a large set of valid and invalid inputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "basalt_core/runtime/vkt_status.h"
#include "basalt_core/runtime/vkt_text.h"
#include "basalt_core/runtime_test_support.h"

namespace {

// Writes the high half of each byte first, so C3 becomes "c3". The digits are lower case to match
// Python's hex(), as answers are compared as text.
std::string hex(const void* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Converts with the library: "ERR", or the result's bytes in hex (UTF-16 little endian).
std::string libraryUtf8ToUtf16(const std::string& in) {
  // The first call has no output buffer and only validates and counts; the second writes into a
  // buffer sized from that count, and both counts must agree.
  uint64_t units = 0;
  if (!VKT_UTF8ToUTF16(in.data(), in.size(), nullptr, 0, &units)) return "ERR";
  // One unit is added for the terminator. The FFFF filling makes a zero at out[units] proof that
  // the converter wrote it.
  std::vector<char16_t> out(units + 1, u'\xFFFF');
  uint64_t written = 0;
  // The capacity is given in bytes, hence the doubling, while written and units count 16-bit
  // units.
  EXPECT_TRUE(VKT_UTF8ToUTF16(in.data(), in.size(), out.data(), out.size() * 2, &written));
  EXPECT_EQ(written, units);
  EXPECT_EQ(out[units], 0);
  return hex(out.data(), units * 2);
}

// The same two passes in the other direction. Here capacity and count are both in bytes, and the
// second call also shows that the count pointer may be null.
std::string libraryUtf16ToUtf8(const std::u16string& in) {
  uint64_t bytes = 0;
  if (!VKT_UTF16ToUTF8(in.data(), in.size(), nullptr, 0, &bytes)) return "ERR";
  std::string out(bytes + 1, '\x7f');
  EXPECT_TRUE(VKT_UTF16ToUTF8(in.data(), in.size(), out.data(), out.size(), nullptr));
  EXPECT_EQ(out[bytes], '\0');
  return hex(out.data(), bytes);
}

// Random byte strings built mostly from UTF-8 pieces, valid and broken.
std::vector<std::string> utf8Inputs() {
  // The fixed cases sit on the edges of validity: F4 8F BF BF is U+10FFFF, the last code point,
  // and F4 90 80 80 lies just past it. Literals such as "\xC3" "A" are split because A would
  // otherwise be read as a further hex digit.
  std::vector<std::string> inputs = {
      "", "a", "a\xC3\xA9", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF",
      "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80",
      "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80",
      "\xFC\x84\x80\x80\x80\x80", "\xFE", "\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC3" "A",
      "\xE2" "A\xAC", "\xED\xA0\x80", "\xED\xBF\xBF", "\xED\x9F\xBF", "\xEE\x80\x80",
      std::string("a\0b", 3)};
  static const uint8_t kPieces[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                    0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF8, 0xFF};
  // A fixed seed gives the same inputs on each run, so a reported failure can be repeated.
  std::mt19937 generator(1234);
  for (int i = 0; i < 4000; ++i) {
    std::string s;
    size_t length = generator() % 9;
    for (size_t j = 0; j < length; ++j) {
      // Leads are mostly followed by continuation bytes so that deep paths run.
      uint8_t byte = kPieces[generator() % sizeof kPieces];
      // About one byte in three is replaced by a continuation byte: 80 with six random low bits
      // gives 80 to BF.
      if (generator() % 3 == 0) byte = static_cast<uint8_t>(0x80 | (generator() & 0x3F));
      s += static_cast<char>(byte);
    }
    inputs.push_back(s);
  }
  return inputs;
}

std::vector<std::u16string> utf16Inputs() {
  std::vector<std::u16string> inputs = {u"", u"a", u"\u00E9", u"\u07FF", u"\u0800", u"\uFFFF",
                                        std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
                                        std::u16string{u'\xD83D', u'\xDE00'}, std::u16string{u'\xDE00', u'\xD83D'},
                                        std::u16string{u'\xD83D', u'a'}, std::u16string{u'\xDBFF', u'\xDFFF'}};
  // Values on both sides of each change in UTF-8 length, such as 7F and 80 or 07FF and 0800, and
  // around the surrogate range D800 to DFFF.
  static const char16_t kPieces[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF,
                                     0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
  std::mt19937 generator(5678);
  for (int i = 0; i < 3000; ++i) {
    std::u16string s;
    size_t length = generator() % 6;
    for (size_t j = 0; j < length; ++j) {
      char16_t unit = kPieces[generator() % (sizeof kPieces / sizeof kPieces[0])];
      // One unit in four is replaced by any 16-bit value, to reach beyond the listed edges.
      if (generator() % 4 == 0) unit = static_cast<char16_t>(generator() & 0xFFFF);
      s += unit;
    }
    inputs.push_back(s);
  }
  return inputs;
}

// Runs Python's strict codecs over the cases in `lines` ("8 <hex>" or "16 <hex>")
// and returns one answer per line.
std::vector<std::string> pythonAnswers(const std::vector<std::string>& lines) {
  qxuf_test::TempDir dir;
  std::string inputPath = dir.pathOf("cases.txt");
  std::string scriptPath = dir.pathOf("oracle.py");
  {
    // The streams live in this inner block so that they are flushed and closed before Python opens
    // the files.
    std::ofstream cases(inputPath);
    for (const std::string& line : lines) cases << line << '\n';
    std::ofstream script(scriptPath);
    // Prints exactly one line per case, which keeps answers and cases aligned. An empty input
    // gives an empty line, a valid answer distinct from ERR.
    script << "import sys\n"
              "for line in open(sys.argv[1]):\n"
              "    kind, _, data = line.strip().partition(' ')\n"
              "    raw = bytes.fromhex(data)\n"
              "    try:\n"
              "        if kind == '8':\n"
              "            print(raw.decode('utf-8').encode('utf-16-le').hex())\n"
              "        else:\n"
              "            print(raw.decode('utf-16-le').encode('utf-8').hex())\n"
              "    except UnicodeError:\n"
              "        print('ERR')\n";
  }
  std::string command = std::string(QXUF_TEST_PYTHON) + " " + scriptPath + " " + inputPath;
  std::vector<std::string> answers;
  FILE* pipe = popen(command.c_str(), "r");
  // The empty result then fails the caller's size check.
  if (pipe == nullptr) return answers;
  char buffer[256];
  std::string current;
  // fgets may return part of a line, so pieces are gathered until the newline arrives; the newline
  // is then dropped.
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    current += buffer;
    if (!current.empty() && current.back() == '\n') {
      current.pop_back();
      answers.push_back(current);
      current.clear();
    }
  }
  // pclose waits for the process and returns its exit status, so a script that broke off is
  // noticed here.
  EXPECT_EQ(pclose(pipe), 0);
  return answers;
}

TEST(RuntimeText, AgreesWithPythonStrictCodecs) {
  std::vector<std::string> utf8 = utf8Inputs();
  std::vector<std::u16string> utf16 = utf16Inputs();
  std::vector<std::string> lines;
  // UTF-8 cases come first and UTF-16 cases after them, so the answer for utf16[i] stands at
  // utf8.size() + i.
  for (const std::string& s : utf8) lines.push_back("8 " + hex(s.data(), s.size()));
  for (const std::u16string& s : utf16) lines.push_back("16 " + hex(s.data(), s.size() * 2));
  std::vector<std::string> answers = pythonAnswers(lines);
  // Has to stop the test, because the loops below index answers by case number.
  ASSERT_EQ(answers.size(), lines.size()) << "the Python oracle did not answer every case";
  size_t valid = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    EXPECT_EQ(libraryUtf8ToUtf16(utf8[i]), answers[i]) << "UTF-8 input " << lines[i];
    valid += answers[i] != "ERR";
  }
  for (size_t i = 0; i < utf16.size(); ++i) {
    size_t k = utf8.size() + i;
    EXPECT_EQ(libraryUtf16ToUtf8(utf16[i]), answers[k]) << "UTF-16 input " << lines[k];
    valid += answers[k] != "ERR";
  }
  // Both outcomes must be well represented for the comparison to mean much.
  EXPECT_GT(valid, lines.size() / 5);
  EXPECT_LT(valid, lines.size() * 4 / 5);
}

TEST(RuntimeText, Utf8ToUtf16EdgeCases) {
  char16_t out[4] = {0x1111, 0x1111, 0x1111, 0x1111};
  uint64_t units = 99;
  // U+1F600 becomes the pair D83D DE00; with the terminator it takes three of the four units.
  EXPECT_TRUE(VKT_UTF8ToUTF16("\xF0\x9F\x98\x80", 4, out, sizeof out, &units));
  EXPECT_EQ(units, 2u);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
  EXPECT_EQ(out[2], 0);

  EXPECT_FALSE(VKT_UTF8ToUTF16("\x80", 1, nullptr, 0, &units));
  // The count is stored on failure too, replacing the 2 left by the call before.
  EXPECT_EQ(units, 0u);

  // Room for the unit but not for the terminator: counted, refused.
  char16_t two[2] = {0x1111, 0x1111};
  EXPECT_FALSE(VKT_UTF8ToUTF16("a", 1, two, 2, &units));
  EXPECT_EQ(units, 1u);

  // A pair is written only as a whole; counting goes on past the capacity.
  char16_t three[3] = {0x1111, 0x1111, 0x1111};
  // Four bytes are two units of room: a takes one, and the pair does not fit in the other, so
  // neither half is written. The count still reaches 1 + 2 + 1 = 4.
  EXPECT_FALSE(VKT_UTF8ToUTF16("a\xF0\x9F\x98\x80" "b", 6, three, 4, &units));
  EXPECT_EQ(units, 4u);
  EXPECT_EQ(three[0], u'a');
  EXPECT_EQ(three[1], 0x1111);
  EXPECT_EQ(three[2], 0x1111);

  // Overlong, truncated and surrogate forms are refused; units before them are counted.
  struct Case {
    const char* bytes;
    uint64_t length;
    uint64_t unitsBefore;
  };
  for (Case c : {Case{"a\xC0\xAF", 3, 1}, Case{"ab\xE0\x80\xAF", 5, 2}, Case{"\xC3", 1, 0},
                 Case{"x\xE2\x82", 3, 1}, Case{"\xED\xA0\x80", 3, 0}, Case{"\xC3" "A", 2, 0}}) {
    // In ab E0 80 AF the two letters are counted before the overlong sequence stops the
    // conversion, giving 2.
    EXPECT_FALSE(VKT_UTF8ToUTF16(c.bytes, c.length, out, sizeof out, &units)) << hex(c.bytes, c.length);
    EXPECT_EQ(units, c.unitsBefore) << hex(c.bytes, c.length);
  }
}

TEST(RuntimeText, Utf16ToUtf8EdgeCases) {
  const char16_t lone[] = {0xDC00};
  uint64_t bytes = 99;
  EXPECT_FALSE(VKT_UTF16ToUTF8(lone, 1, nullptr, 0, &bytes));
  const char16_t pair[] = {0xD83D, 0xDE00};
  char out[5];
  // The pair needs four bytes and the terminator a fifth, which fills out exactly.
  EXPECT_TRUE(VKT_UTF16ToUTF8(pair, 2, out, sizeof out, &bytes));
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(std::string(out), "\xF0\x9F\x98\x80");
  // Four bytes do not leave room for the terminator.
  EXPECT_FALSE(VKT_UTF16ToUTF8(pair, 2, out, 4, &bytes));
  EXPECT_EQ(bytes, 4u);
  const char16_t highAtEnd[] = {u'a', 0xD83D};
  // The high surrogate has no partner left, so conversion stops after the one byte for a.
  EXPECT_FALSE(VKT_UTF16ToUTF8(highAtEnd, 2, out, sizeof out, &bytes));
  EXPECT_EQ(bytes, 1u);
}

TEST(RuntimeText, AllocatingConverters) {
  char16_t* wide = nullptr;
  // With a null pool the result comes from the heap and the caller releases it with free.
  ASSERT_EQ(VKT_utf8ToWide(nullptr, "a\xC3\xA9", &wide), 0);
  EXPECT_EQ(std::u16string(wide), u"a\u00E9");
  char* narrow = nullptr;
  ASSERT_EQ(VKT_wideToUtf8(nullptr, wide, &narrow), 0);
  EXPECT_STREQ(narrow, "a\xC3\xA9");
  std::free(narrow);
  std::free(wide);

  // Empty text still yields an allocated string that holds just the terminator, not a null
  // pointer.
  ASSERT_EQ(VKT_ansiToWide(nullptr, "", &wide), 0);
  EXPECT_EQ(wide[0], 0);
  std::free(wide);

  // A non-null start shows that a failed conversion clears the pointer. narrow needs no such step,
  // as it still holds its old, freed address.
  wide = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(VKT_utf8ToWide(nullptr, "\xC0\x80", &wide), VKT_STATUS_EOF);
  EXPECT_EQ(wide, nullptr);
  const char16_t lone[] = {u'a', 0xD800, 0};
  EXPECT_EQ(VKT_wideToUtf8(nullptr, lone, &narrow), VKT_STATUS_EOF);
  EXPECT_EQ(narrow, nullptr);
  // Null arguments give FAILED, unlike the EOF for malformed text above.
  EXPECT_EQ(VKT_utf8ToWide(nullptr, nullptr, &wide), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_wideToUtf8(nullptr, lone, nullptr), VKT_STATUS_FAILED);
}

}  // namespace
