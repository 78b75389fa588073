// Helpers of the rating pattern file, pattern source and tagged import
// tests: fixture scripts run with the independent pattern writer
// (url_ptn_tool.py) imported as `t` and the format keys as `keys`, wide
// paths, and handles released at scope end.
#ifndef QXUF_TESTS_BASALT_CORE_PTN_FILE_FIXTURE_H
#define QXUF_TESTS_BASALT_CORE_PTN_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basalt_core/PatternUtils/vkt_file_reader.h"
#include "basalt_core/PatternUtils/vkt_ptn_file.h"
#include "support/test_util.h"

namespace ptn_test {

// Runs `body` after `import url_ptn_tool as t` and `keys = ...`; returns its
// output lines.
inline std::vector<std::string> runTool(const std::string& body) {
  const std::string script = "sys.path.insert(0, '" QXUF_TEST_SOURCE_DIR
                             "/basalt_core')\n"
                             "import format_keys\nimport url_ptn_tool as t\n"
                             "keys = format_keys.load('" QXUF_FORMAT_KEYS_PATH "')\n" +
                             body;
  return qxuf_test::splitLines(qxuf_test::runPython(script));
}

// A Python bytes literal of `bytes`.
inline std::string py(const std::string& bytes) {
  return "bytes.fromhex('" + qxuf_test::toHex(qxuf_test::fromText(bytes)) + "')";
}

// The bytes of a hex line a fixture script printed.
inline std::string fromHexLine(const std::string& hex) {
  const qxuf_test::Bytes bytes = qxuf_test::fromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// A Python text literal of an ASCII path.
inline std::string pyPath(const std::string& path) { return "'" + path + "'"; }

inline std::u16string wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }

struct PtnFileHolder {
  VKT_PtnFile* file = nullptr;
  ~PtnFileHolder() {
    if (file != nullptr) vkt_closePtnFile(&file);
  }
};

inline int32_t openPtn(const std::string& path, uint32_t mode, PtnFileHolder* holder) {
  const std::u16string name = wide(path);
  return vkt_openPtnFile(&holder->file, name.c_str(), mode);
}

struct SourceHolder {
  VKT_PtnFileReader* reader = nullptr;
  ~SourceHolder() {
    if (reader != nullptr) VKT_closePtnFile(&reader);
  }
};

// One line as a reader returned it.
struct ReadLine {
  int32_t result;
  std::string text;
};

inline bool operator==(const ReadLine& a, const ReadLine& b) { return a.result == b.result && a.text == b.text; }

inline void PrintTo(const ReadLine& line, std::ostream* out) {
  *out << line.result << ":" << testing::PrintToString(line.text);
}

// Reads `reader` to its end (or its first failure, which ends the list).
inline std::vector<ReadLine> readAll(VKT_PtnFileReader* reader, uint64_t size = VKT_PTN_READ_LINE_SIZE) {
  std::vector<ReadLine> lines;
  std::vector<char> buffer(size);
  for (;;) {
    uint64_t length = ~uint64_t{0};
    const int32_t result = reader->readLine(buffer.data(), size, &length, nullptr, nullptr, reader);
    if (result == VKT_PTN_LINE_END) return lines;
    if (result != VKT_PTN_LINE_OK && result != VKT_PTN_LINE_TOO_LONG) {
      lines.push_back({result, ""});
      return lines;
    }
    EXPECT_LT(length, size);
    EXPECT_EQ(buffer[length], '\0') << "a returned line is terminated";
    lines.push_back({result, std::string(buffer.data(), length)});
  }
}

}  // namespace ptn_test

#endif
