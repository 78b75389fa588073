// The plain-text pattern source: line ends, a last line without LF, lines
// at and over the buffer's limit, NUL bytes inside a line, and files in the
// host's folder that it refuses (links, FIFOs, a missing file).
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "basalt_core/PatternUtils/vkt_file_reader_text.h"
#include "ptn_file_fixture.h"

namespace {

using ptn_test::readAll;
using ptn_test::ReadLine;
using ptn_test::wide;
using qxuf_test::LogCapture;

// A text reader on the stack, closed at scope end.
struct TextSource {
  // The state starts as null, and a refused open leaves it so, which is how the destructor tells
  // whether there is something to close.
  VKT_PtnFileReader reader = {0, nullptr, 0, VKT_openPtnFileText, VKT_readlinePtnFileText, VKT_closePtnFileText};
  ~TextSource() {
    // Closing a reader without state is itself an error that logs a fatal line, so a refused open
    // must not reach the close.
    if (reader.state != nullptr) reader.close(&reader);
  }
  int32_t open(const std::string& path) {
    // The converted name is kept in a local so that the pointer from c_str() stays valid through
    // the call.
    const std::u16string name = wide(path);
    return reader.open(name.c_str(), &reader);
  }
};

class TextSourceTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string file = dir_.pathOf(name);
    qxuf_test::writeFileBytes(file, bytes);
    return file;
  }
  qxuf_test::TempDir dir_;
};

// Each expected line carries the OK result, so one comparison checks both the text and the result
// of every line.
std::vector<ReadLine> lines(std::initializer_list<const char*> texts) {
  std::vector<ReadLine> out;
  for (const char* text : texts) out.push_back({VKT_PTN_LINE_OK, text});
  return out;
}

TEST_F(TextSourceTest, LinesWithTheirEndsRemoved) {
  TextSource source;
  // The bytes split into six lines: a CR goes only when it stands right before the LF, so
  // "three\rx" keeps its own, and "\n" and "\r\n" alone give empty lines.
  ASSERT_EQ(source.open(write("a.txt", "one\r\ntwo\n\n\r\nthree\rx\nlast")), 0);
  EXPECT_EQ(readAll(&source.reader), lines({"one", "two", "", "", "three\rx", "last"}));
  // From here on this local hides the helper lines(). The copy is needed because EXPECT_EQ binds
  // its arguments by reference, which a packed field does not allow.
  const uint64_t lines = source.reader.lineNumber;  // a packed field, read by value
  EXPECT_EQ(lines, 6u);
  // Starts at a value other than 0, so the check below proves that the read at the end sets the
  // length.
  uint64_t length = 9;
  char line[16];
  EXPECT_EQ(source.reader.readLine(line, sizeof line, &length, nullptr, nullptr, &source.reader), VKT_PTN_LINE_END)
      << "and again at the end";
  EXPECT_EQ(length, 0u);
}

TEST_F(TextSourceTest, NulInsideALineIsKeptAndCounted) {
  TextSource source;
  // The length 5 is given because the constructor from a plain literal would stop at the NUL.
  ASSERT_EQ(source.open(write("nul.txt", std::string("a\0b\nc", 5))), 0);
  const std::vector<ReadLine> got = readAll(&source.reader);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, std::string("a\0b", 3));
  EXPECT_EQ(got[1].text, "c");
}

// An 8192-byte buffer takes 8190 bytes of text and the line end.
TEST_F(TextSourceTest, LineLimit) {
  // The text and its line end share 8191 bytes, the last byte being for the terminator. So 8189
  // with CR LF (8191) fits and 8190 with CR LF (8192) does not, while 8191 bytes of text fail even
  // without a line end.
  struct Case {
    size_t text;
    const char* end;
    bool accepted;
  } cases[] = {{8190, "\n", true}, {8190, "", true},      {8189, "\r\n", true}, {8191, "\n", false},
               {8191, "", false},  {8190, "\r\n", false}, {20000, "\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " bytes and " << testing::PrintToString(std::string(c.end)));
    TextSource source;
    ASSERT_EQ(source.open(write("long.txt", std::string(c.text, 'q') + c.end)), 0);
    LogCapture log;
    const std::vector<ReadLine> got = readAll(&source.reader);
    ASSERT_FALSE(got.empty());
    if (c.accepted) {
      EXPECT_EQ(got, (std::vector<ReadLine>{{VKT_PTN_LINE_OK, std::string(c.text, 'q')}}));
    } else {
      EXPECT_EQ(got.back().result, VKT_PTN_LINE_ERROR);
      EXPECT_TRUE(
          log.has("The line 1 is too long! Acceptable length (not including null terminator, CR or LF) is 8190.",
                  QXUF_LOG_FATAL));
    }
  }
}

TEST_F(TextSourceTest, FilesTheSourceRefuses) {
  // The hard link made below points to this same file and raises its link count to 2.
  const std::string good = write("good.txt", "x\n");
  std::filesystem::create_symlink(good, dir_.pathOf("link.txt"));
  std::filesystem::create_hard_link(good, dir_.pathOf("hard.txt"));
  ASSERT_EQ(mkfifo(dir_.pathOf("fifo.txt").c_str(), 0600), 0);
  for (const char* name : {"link.txt", "hard.txt", "fifo.txt", "missing.txt"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    TextSource source;
    EXPECT_EQ(source.open(dir_.pathOf(name)), -1);
    EXPECT_TRUE(source.reader.state == nullptr);
    EXPECT_TRUE(log.has("Open input file '" + dir_.pathOf(name) + "' failed!", QXUF_LOG_FATAL));
  }
  // Removing the second name brings the link count back to 1, and the same file now opens: the
  // link was the reason for the refusal, not the content.
  std::filesystem::remove(dir_.pathOf("hard.txt"));
  TextSource source;
  EXPECT_EQ(source.open(good), 0);
}

TEST_F(TextSourceTest, ArgumentsAreChecked) {
  LogCapture log;
  EXPECT_EQ(VKT_openPtnFileText(u"x", nullptr), -1);
  EXPECT_EQ(VKT_closePtnFileText(nullptr), -1);
  EXPECT_TRUE(log.has("pFileData cannot be null.", QXUF_LOG_FATAL));
  // A reader that was never opened: its functions are set, but its state is null.
  VKT_PtnFileReader reader = {0, nullptr, 0, VKT_openPtnFileText, VKT_readlinePtnFileText, VKT_closePtnFileText};
  char line[4];
  uint64_t length = 0;
  EXPECT_EQ(VKT_readlinePtnFileText(line, sizeof line, &length, nullptr, nullptr, &reader), -1);
  EXPECT_EQ(VKT_closePtnFileText(&reader), -1);
  EXPECT_TRUE(log.has("internal data structure cannot be null.", QXUF_LOG_FATAL));
}

}  // namespace
