// The fixture of the rule file tests: rule files written into a temporary
// folder by the C++ writer, varied rule texts, the lines the reader must
// deliver for a text (a plain split) and the lines it delivers.
#ifndef QXUF_TESTS_QXUFUTILS_RULE_FILE_FIXTURE_H
#define QXUF_TESTS_QXUFUTILS_RULE_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "qxufutils/qxuf_rule_file.h"
#include "support/rule_file_writer.h"
#include "support/temp_dir.h"
#include "support/test_util.h"

namespace rule_file_test {

namespace fs = std::filesystem;
using rule_file_writer::Options;

struct Line {
  int32_t status;
  std::string text;
  bool operator==(const Line& other) const = default;
};

inline void PrintTo(const Line& line, std::ostream* os) {
  *os << line.status << ":" << line.text.size() << ":"
      << (line.text.size() > 40 ? line.text.substr(0, 40) + "..." : line.text);
}

// What the reader must deliver for `text`: lines split at LF without a CR
// before it, a last line without LF, and lines of 10240 bytes or more in
// pieces of 10239 bytes with -6.
inline std::vector<Line> expectedLines(const std::string& text) {
  std::vector<Line> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    while (line.size() >= QXUF_PTN_LINE_CAPACITY) {
      out.push_back({QXUF_PTN_LINE_CUT, line.substr(0, QXUF_PTN_LINE_CAPACITY - 1)});
      line.erase(0, QXUF_PTN_LINE_CAPACITY - 1);
    }
    out.push_back({QXUF_PTN_OK, line});
    start = end + 1;
  }
  return out;
}

// Reads every line until 2 or a failure; a failure ends the list with its code.
inline std::vector<Line> readLines(QXUF_PTN_FILE* file) {
  std::vector<Line> out;
  std::vector<char> buffer(QXUF_PTN_LINE_CAPACITY);
  for (;;) {
    uint64_t length = 12345;
    int32_t status = qxuf_readlinePatternFile(file, buffer.data(), &length);
    if (status == QXUF_PTN_END) {
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(qxuf_readlinePatternFile(file, buffer.data(), &length), QXUF_PTN_END);
      return out;
    }
    if (status != QXUF_PTN_OK && status != QXUF_PTN_LINE_CUT) {
      out.push_back({status, ""});
      return out;
    }
    EXPECT_EQ(buffer[length], '\0') << "terminated at its length";
    out.push_back({status, std::string(buffer.data(), length)});
  }
}

inline std::u16string wide(const fs::path& path) { return path.u16string(); }

// A rule text of varied lines: empty ones, CRLF ends, non-ASCII bytes and
// bytes 0x00 and 0x0D inside lines, and a last line without LF.
inline std::string mixedText(uint32_t seed, size_t lines) {
  qxuf_test::RandomBytes random(seed);
  std::string text;
  for (size_t i = 0; i < lines; ++i) {
    uint32_t length = random.below(8) == 0 ? 0 : random.below(400);
    for (uint32_t j = 0; j < length; ++j) {
      uint32_t pick = random.below(100);
      text += pick == 0 ? '\0' : pick == 1 ? '\r' : pick == 2 ? char(0xE9) : char('!' + random.below(90));
    }
    text += random.below(3) == 0 ? "\r\n" : "\n";
  }
  return text + "last line without a line feed";
}

class RuleFile : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& text,
                 const Options& options = Options()) {
    fs::path path = dir_.path() / name;
    rule_file_writer::writeRuleFile(path.string(), text, options);
    return path;
  }
  TempDir dir_;
};

}  // namespace rule_file_test

#endif
