// Host callbacks of the four loggers: when they are called and what they get.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxfh.h"
#include "qxfr.h"
#include "qxhn.h"
#include "qxuf.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_rwlock.h"

namespace {

// Runs the same tests over four engines whose loggers share one signature, each described by a
// Family of its name and three functions. A line passes the engine's enable flag, then the filter,
// then the writer, which stores its arguments as a Message. What the callbacks see is kept in
// globals because they have no context argument; SetUp resets them, and TearDown removes the
// callbacks from the engine under test.
struct Message {
  int32_t level;
  std::string function;
  std::string sourceFile;
  uint32_t line;
  std::string engine;
  uint32_t zero;
  std::string text;
  uint32_t length;
  // The length up to the first zero byte. If it equals `length`, the text is terminated exactly
  // where the length says.
  size_t terminatedLength;
};

std::vector<Message> g_messages;
int g_filterCalls = 0;
// Set by a test to choose what the filter answers; 1 lets messages through.
uint8_t g_filterAnswer = 1;

uint8_t filter(int32_t, const char*, uint32_t, const char*) {
  ++g_filterCalls;
  return g_filterAnswer;
}

int32_t writer(int32_t level, const char* function, const char* sourceFile, uint32_t line,
               const char* engine, uint32_t zero, const char* text, uint32_t length) {
  // Copies the texts during the call, so no Message depends on pointers that belong to the logger.
  g_messages.push_back({level, function, sourceFile, line, engine, zero, std::string(text, length),
                        length, std::char_traits<char>::length(text)});
  return 0;
}

using InitLog = int32_t (*)(uint8_t, QX_UF_LOG_WRITE_FUNC, QX_UF_LOG_FILTER_FUNC);
using EnableLog = int32_t (*)(uint8_t);
using Logger = void (*)(int32_t, const char*, uint32_t, const char*, const char*, ...);

// One engine's entry points. All four engines fit the same function types, so a test written
// against this struct runs for each of them.
struct Family {
  const char* engine;
  InitLog initLog;
  EnableLog enableLog;
  Logger logger;
};

const Family kFamilies[] = {
    {"QXUFE", QX_UF_initLog, QX_UF_enableLog, qx_uf_writeLog},
    {"QXHNE", QX_HN_initLog, QX_HN_enableLog, qx_hn_writeLog},
    {"QXFHE", QX_FH_initLog, QX_FH_enableLog, qx_fh_writeLog},
    {"QXFRE", QX_FR_initLog, QX_FR_enableLog, qx_fr_writeLog},
};

class LogHostTest : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    g_messages.clear();
    g_filterCalls = 0;
    g_filterAnswer = 1;
  }
  // An engine keeps its callbacks until told otherwise, so lines logged in later tests would still
  // reach this writer.
  void TearDown() override { GetParam().initLog(0, nullptr, nullptr); }
};

TEST_P(LogHostTest, DeliversFormattedMessageWithEngineName) {
  const Family& family = GetParam();
  EXPECT_EQ(family.initLog(1, writer, filter), 1);
  family.logger(3, "some/file.cpp", 42, "someFunction", "value=%d text=%s", 7, "abc");
  ASSERT_EQ(g_messages.size(), 1u);
  const Message& m = g_messages[0];
  EXPECT_EQ(m.level, 3);
  EXPECT_EQ(m.function, "someFunction");
  EXPECT_EQ(m.sourceFile, "some/file.cpp");
  EXPECT_EQ(m.line, 42u);
  EXPECT_EQ(m.engine, family.engine);
  EXPECT_EQ(m.zero, 0u);
  EXPECT_EQ(m.text, "value=7 text=abc");
  // "value=7" is 7 characters, the space 1 and "text=abc" 8, together 16.
  EXPECT_EQ(m.length, 16u);
  EXPECT_EQ(m.terminatedLength, 16u);
}

TEST_P(LogHostTest, MissingCallbackOrFlagSilencesWithoutAskingTheFilter) {
  const Family& family = GetParam();
  struct Case {
    uint8_t enable;
    QX_UF_LOG_WRITE_FUNC write;
    QX_UF_LOG_FILTER_FUNC filter;
  };
  // Each row lacks one of the three things a delivery needs.
  const Case cases[] = {
      {1, writer, nullptr},  // a writer without a filter is never called
      {1, nullptr, filter},
      {0, writer, filter},
  };
  for (const Case& c : cases) {
    // Every call replaces the flag and both callbacks, so no row inherits anything from the one
    // before.
    family.initLog(c.enable, c.write, c.filter);
    family.logger(1, "f.cpp", 1, "fn", "hello");
  }
  EXPECT_TRUE(g_messages.empty());
  // The filter was installed in the last two rows; it must not be asked when the message could not
  // be delivered anyway.
  EXPECT_EQ(g_filterCalls, 0);
}

TEST_P(LogHostTest, FilterRefusalDropsMessage) {
  const Family& family = GetParam();
  family.initLog(1, writer, filter);
  g_filterAnswer = 0;
  family.logger(4, "f.cpp", 1, "fn", "dropped");
  // The filter is asked exactly once per message, and its refusal ends the matter.
  EXPECT_EQ(g_filterCalls, 1);
  EXPECT_TRUE(g_messages.empty());
}

TEST_P(LogHostTest, LongMessageIsCutAt8191Bytes) {
  const Family& family = GetParam();
  family.initLog(1, writer, filter);
  std::string longText(10000, 'x');
  family.logger(2, "f.cpp", 1, "fn", "%s", longText.c_str());
  ASSERT_EQ(g_messages.size(), 1u);
  // Here the limit applies to the text alone, since the host gets level, file and line as separate
  // arguments.
  EXPECT_EQ(g_messages[0].length, 8191u);
  EXPECT_EQ(g_messages[0].terminatedLength, 8191u);
  EXPECT_EQ(g_messages[0].text, longText.substr(0, 8191));
}

TEST_P(LogHostTest, FormatFailureDeliversEmptyText) {
  const Family& family = GetParam();
  family.initLog(1, writer, filter);
  // A wide text that cannot be converted makes the runtime's formatting fail.
  const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
  family.logger(1, "f.cpp", 1, "fn", "%ls", bad);
  // The message is still delivered, with an empty text: the host learns the level and place of the
  // line even though its text is lost.
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].length, 0u);
  EXPECT_EQ(g_messages[0].terminatedLength, 0u);
}

TEST_P(LogHostTest, EnableLogTogglesOnlyTheFlag) {
  const Family& family = GetParam();
  family.initLog(1, writer, filter);
  EXPECT_EQ(family.enableLog(0), 1);
  family.logger(1, "f.cpp", 1, "fn", "off");
  // No second initLog is needed, which shows that the callbacks outlived the switching off.
  EXPECT_EQ(family.enableLog(1), 1);
  family.logger(1, "f.cpp", 1, "fn", "on");
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].text, "on");
}

TEST_P(LogHostTest, OtherLevelsArePassedOnUnchanged) {
  const Family& family = GetParam();
  family.initLog(1, writer, filter);
  // Levels outside the usual range are neither limited nor dropped; deciding about them is left to
  // the filter.
  family.logger(-7, "f.cpp", 1, "fn", "odd");
  family.logger(99, "f.cpp", 1, "fn", "odd");
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[0].level, -7);
  EXPECT_EQ(g_messages[1].level, 99);
}

// The engine name becomes part of each test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllEngines, LogHostTest, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.engine); });

TEST(LogHostFamilies, EachEngineHasItsOwnSettings) {
  g_messages.clear();
  // Only this engine gets callbacks. The lines of the two others must not reach them, which leaves
  // one message of the three.
  QX_HN_initLog(1, writer, filter);
  qx_fr_writeLog(1, "f.cpp", 1, "fn", "not for HN");
  qx_uf_writeLog(1, "f.cpp", 1, "fn", "not for HN either");
  qx_hn_writeLog(1, "f.cpp", 1, "fn", "for HN");
  QX_HN_initLog(0, nullptr, nullptr);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].engine, "QXHNE");
}

TEST(LogHostFamilies, LibraryLinesCarryTheirPathRelativeToSources) {
  g_messages.clear();
  QX_UF_initLog(1, writer, filter);
  // A null handle is used because it makes the library log a line of its own, with a known file,
  // function and text.
  qx_uf_unlockReadLock(nullptr);
  QX_UF_initLog(0, nullptr, nullptr);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].sourceFile, "qxufutils/qxuf_rwlock.cpp");
  EXPECT_EQ(g_messages[0].function, "qx_uf_unlockReadLock");
  EXPECT_EQ(g_messages[0].text, "Invalid lock handle: NULL");
}

}  // namespace
