// The URL engine's own log file and the debugger line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plat_process.h"
#include "qxuf.h"
#include "qxuflog/qxuf_log.h"
#include "qxuflog/qxuf_log_file.h"
#include "support/test_util.h"

namespace fs = std::filesystem;

namespace {

// Each test writes lines with qx_uf_writeLog into a file in a new temporary directory and reads
// the file back, while a hook collects the debugger output here. The open file, its level, the
// host callbacks and the hook belong to the process and not to the fixture, so SetUp clears the
// collected texts and TearDown puts the settings back. The opening functions return 1 even when no
// file could be opened; the tests therefore ask qx_uf_isLogTolvaOpen or read the debugger line.
std::vector<std::string> g_debugLines;
// The hook is a plain function pointer without a context argument, so its texts go into a global.
void captureDebug(const char* text) { g_debugLines.emplace_back(text); }

// An answer of 0 keeps a line from the host writer, and 1 lets it through.
uint8_t refuseAll(int32_t, const char*, uint32_t, const char*) { return 0; }
std::vector<std::string> g_hostTexts;
uint8_t acceptAll(int32_t, const char*, uint32_t, const char*) { return 1; }
int32_t hostWriter(int32_t, const char*, const char*, uint32_t, const char*, uint32_t,
                   const char* text, uint32_t length) {
  // Built from the given length, so the text is kept exactly as delivered.
  g_hostTexts.emplace_back(text, length);
  return 0;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a string
    // literal.
    char pattern[] = "/tmp/qxuf-logfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ / "engine.log";
    g_debugLines.clear();
    g_hostTexts.clear();
    plat_setDebugOutputHook(captureDebug);
  }
  void TearDown() override {
    // The order matters: a null path only changes the level and leaves an open file open, so the
    // file has to be closed by the call before it.
    qx_uf_uninitLogTolva();
    qx_uf_initLogTolva(nullptr, 4);
    QX_UF_initLog(0, nullptr, nullptr);
    plat_setDebugOutputHook(nullptr);
    // The variables would otherwise stay set for later tests in the process, and one of them needs
    // the path to be unset.
    unsetenv("QXUFE_LOG_PATH");
    unsetenv("QXUFE_LOG_LEVEL");
    fs::remove_all(dir_);
  }
  fs::path dir_;
  fs::path path_;
};

TEST_F(LogFileTest, FileLevelDecidesWhateverTheHostFilterSays) {
  // The host filter refuses everything, so whatever reaches the file got there by the file's own
  // level.
  QX_UF_initLog(1, hostWriter, refuseAll);
  ASSERT_EQ(qx_uf_initLogTolva(path_.c_str(), 4), 1);
  ASSERT_TRUE(qx_uf_isLogTolvaOpen());
  qx_uf_writeLog(4, "mod/a.cpp", 11, "fn", "debug at four");
  qx_uf_initLogTolva(nullptr, 3);  // lowers the level, keeps the file open
  qx_uf_writeLog(4, "mod/a.cpp", 12, "fn", "debug at three");
  qx_uf_writeLog(3, "mod/a.cpp", 13, "fn", "info at three");
  QX_UF_initLog(0, nullptr, nullptr);
  // With the host callbacks removed, the file must still receive lines.
  qx_uf_writeLog(1, "mod/a.cpp", 14, "fn", "no callbacks");
  std::string content = qxuf_test::readFileBytes(path_);
  EXPECT_NE(content.find("debug at four"), std::string::npos);
  EXPECT_EQ(content.find("debug at three"), std::string::npos);
  EXPECT_NE(content.find("info at three"), std::string::npos);
  EXPECT_NE(content.find("no callbacks"), std::string::npos);
  EXPECT_TRUE(g_hostTexts.empty());
}

TEST_F(LogFileTest, LineFormat) {
  qx_uf_initLogTolva(path_.c_str(), 4);
  qx_uf_writeLog(2, "mod/b.cpp", 77, "fn", "count=%d", 5);
  std::string content = qxuf_test::readFileBytes(path_);
  // The expression has to match the whole content, which also shows that exactly one line was
  // written. The function name "fn" is not part of it.
  std::regex line(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[Proc=(\d+), Thd=(\d+)\] \[2\] count=5 \[mod/b\.cpp, 77\]\n$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(content, match, line)) << content;
  // The two captured numbers are compared with the platform's own ids, so swapping them in the
  // line would fail unless both are equal.
  EXPECT_EQ(std::stoul(match[1]), plat_processId());
  EXPECT_EQ(std::stoul(match[2]), plat_threadId());
}

TEST_F(LogFileTest, ControlBytesCannotForgeLines) {
  QX_UF_initLog(1, hostWriter, acceptAll);
  qx_uf_initLogTolva(path_.c_str(), 4);
  // The text carries a line break followed by something shaped like a complete log line.
  qx_uf_writeLog(3, "m.cpp", 1, "fn", "GET /a\r\n2026/01/01 00:00:00.000 [Proc=1, Thd=1] [0] fake\x01\t");
  std::string content = qxuf_test::readFileBytes(path_);
  // The single newline is the one that ends the line; those in the text have to appear as the
  // visible characters \r and \n.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1);
  EXPECT_NE(content.find("GET /a\\r\\n2026/01/01"), std::string::npos);
  EXPECT_NE(content.find("fake\\x01\\t [m.cpp, 1]"), std::string::npos);
  // The host receives the text as it was formatted.
  ASSERT_EQ(g_hostTexts.size(), 1u);
  EXPECT_NE(g_hostTexts[0].find("\r\n2026"), std::string::npos);
}

TEST_F(LogFileTest, LongLineIsOneWriteCutAt8191Bytes) {
  qx_uf_initLogTolva(path_.c_str(), 4);
  std::string longText(9000, 'y');
  qx_uf_writeLog(1, "m.cpp", 1, "fn", "%s", longText.c_str());
  // The limit covers the whole line, including the time and process part in front, so fewer than
  // 8191 of the 9000 letters fit.
  EXPECT_EQ(qxuf_test::readFileBytes(path_).size(), 8191u);
}

TEST_F(LogFileTest, OpenReportsFullPathOnTheDebuggerLineAndUsesPrivateMode) {
  // Opens through a path relative to the working directory, while the debugger line must show the
  // full one.
  fs::path relative = fs::relative(path_);
  ASSERT_EQ(qx_uf_initLogTolva(relative.c_str(), 2), 1);
  ASSERT_EQ(g_debugLines.size(), 1u);
  // fs::canonical needs an existing file, so it is called only after the log was opened.
  std::string expected = "Open QXUFE Tolva log successfully in '" + fs::canonical(path_).string() +
                         "', level=2 [0: Fatal, 1: Error, 2: Warn 3: Info, 4: Debug]";
  EXPECT_NE(g_debugLines[0].find(expected), std::string::npos) << g_debugLines[0];
  // rfind with position 0 can match only at the start, which makes this a test for the prefix.
  EXPECT_EQ(g_debugLines[0].rfind("QXUFE [Tid=", 0), 0u);
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  // The mask leaves out the file type bits: the owner may read and write, nobody else has access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, RefusesSymbolicLinkAndReportsTheError) {
  fs::path target = dir_ / "target.log";
  std::ofstream(target).put('x');
  fs::create_symlink(target, path_);
  // The refused link still gives 1, and the level is taken over even though no file is open.
  EXPECT_EQ(qx_uf_initLogTolva(path_.c_str(), 1), 1);
  EXPECT_FALSE(qx_uf_isLogTolvaOpen());
  EXPECT_EQ(qx_uf_getLogTolvaLevel(), 1);
  ASSERT_EQ(g_debugLines.size(), 1u);
  // Compared only up to the colon, as the system's error text follows.
  EXPECT_NE(g_debugLines[0].find("Fail to open QXUFE Tolva log in '" + path_.string() + "': "),
            std::string::npos);
  EXPECT_EQ(qxuf_test::readFileBytes(target), "x");
}

TEST_F(LogFileTest, FailedOpenClosesTheFileOpenedBefore) {
  ASSERT_EQ(qx_uf_initLogTolva(path_.c_str(), 4), 1);
  ASSERT_TRUE(qx_uf_isLogTolvaOpen());
  qx_uf_writeLog(1, "m.cpp", 1, "fn", "before");
  // The parent directory does not exist, so this open must fail. The earlier file is not kept as a
  // fallback, and the next line is lost.
  EXPECT_EQ(qx_uf_initLogTolva((dir_ / "missing" / "other.log").c_str(), 4), 1);
  EXPECT_FALSE(qx_uf_isLogTolvaOpen());
  qx_uf_writeLog(1, "m.cpp", 1, "fn", "after");
  std::string content = qxuf_test::readFileBytes(path_);
  EXPECT_NE(content.find("before"), std::string::npos);
  EXPECT_EQ(content.find("after"), std::string::npos);
}

TEST_F(LogFileTest, NullPathOnlySetsTheLevel) {
  EXPECT_EQ(qx_uf_initLogTolva(nullptr, 1), 1);
  EXPECT_FALSE(qx_uf_isLogTolvaOpen());
  EXPECT_EQ(qx_uf_getLogTolvaLevel(), 1);
  // Without a path no open is tried, so there is nothing to report.
  EXPECT_TRUE(g_debugLines.empty());
}

TEST_F(LogFileTest, UninitClosesAndAppendsOnReopen) {
  qx_uf_initLogTolva(path_.c_str(), 4);
  qx_uf_writeLog(1, "m.cpp", 1, "fn", "first");
  EXPECT_EQ(qx_uf_uninitLogTolva(), 1);
  EXPECT_FALSE(qx_uf_isLogTolvaOpen());
  qx_uf_writeLog(1, "m.cpp", 1, "fn", "while closed");
  qx_uf_initLogTolva(path_.c_str(), 4);
  qx_uf_writeLog(1, "m.cpp", 1, "fn", "second");
  std::string content = qxuf_test::readFileBytes(path_);
  // "first" must have survived the reopening. A missing text gives npos, the largest value, so a
  // truncated file would fail this comparison.
  EXPECT_LT(content.find("first"), content.find("second"));
  EXPECT_EQ(content.find("while closed"), std::string::npos);
}

TEST(LogLevelText, ParsesLeadingDecimalDigits) {
  struct Case {
    const char* text;
    int32_t level;
  };
  // Digits are read up to the first other character, so "2x" gives 2. Without a digit at the very
  // start, as in "-1" or " 1", the level is 4, as it is for an unset variable. Large values are
  // not limited to the known levels: 9 stays 9, and a number beyond the range ends at INT32_MAX.
  const Case cases[] = {
      {"2x", 2}, {"0", 0}, {"3", 3}, {"9", 9}, {"x2", 4}, {"-1", 4}, {" 1", 4}, {"", 4},
      {nullptr, 4}, {"99999999999", INT32_MAX},
  };
  for (const Case& c : cases) {
    // A null text cannot be put into the stream, so a word stands in for it.
    EXPECT_EQ(qx_uf_parseLogLevel(c.text), c.level) << (c.text ? c.text : "(unset)");
  }
}

TEST_F(LogFileTest, EnvironmentOpensFileAtItsLevel) {
  setenv("QXUFE_LOG_PATH", path_.c_str(), 1);
  // Parsed to level 2, which lets the warning through and holds back the info line.
  setenv("QXUFE_LOG_LEVEL", "2abc", 1);
  EXPECT_EQ(qx_uf_initLogTolvaFromEnvironment(), 1);
  EXPECT_TRUE(qx_uf_isLogTolvaOpen());
  EXPECT_EQ(qx_uf_getLogTolvaLevel(), 2);
  qx_uf_writeLog(2, "m.cpp", 1, "fn", "warn");
  qx_uf_writeLog(3, "m.cpp", 1, "fn", "info");
  std::string content = qxuf_test::readFileBytes(path_);
  EXPECT_NE(content.find("warn"), std::string::npos);
  EXPECT_EQ(content.find("info"), std::string::npos);
}

TEST_F(LogFileTest, EnvironmentWithoutPathSaysSoOnTheDebuggerLine) {
  EXPECT_EQ(qx_uf_initLogTolvaFromEnvironment(), 1);
  EXPECT_FALSE(qx_uf_isLogTolvaOpen());
  ASSERT_EQ(g_debugLines.size(), 1u);
  EXPECT_NE(g_debugLines[0].find("QXUFE private log is not enabled"), std::string::npos);
}

TEST_F(LogFileTest, DebuggerLineFormatIgnoresLogSettings) {
  qx_uf_writeDebugOutput("mod/c.cpp", 9, "fn", "banner %s", "v1");
  ASSERT_EQ(g_debugLines.size(), 1u);
  // Compared as a whole: the line has no time, no level and no line break. It appears although no
  // file is open and no host callback is set.
  EXPECT_EQ(g_debugLines[0],
            "QXUFE [Tid=" + std::to_string(plat_threadId()) + "] banner v1 [mod/c.cpp, 9]");
}

}  // namespace
