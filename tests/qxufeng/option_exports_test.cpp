// The engine-level option exports: the state tests, the ID filter (IDs that
// only containers and the block reach are refused), forwarding to the
// default container's block unchanged, and a fresh block read back through
// the reader with every default.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "qxuf.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufeng/qxuf_option.h"
#include "support/log_capture.h"

namespace {

int32_t startEx(uint32_t type) {
  QX_UF_INIT_EX init{};
  init.u32InitType = type;
  return QX_UF_initEngEx("id-one", "id-two", &init);
}

class OptionExports : public ::testing::Test {
 protected:
  void TearDown() override {
    if (g_qxufEngineOptions.u8EngineState == QX_UF_ENGINE_STOPPED) return;
    if (!g_qxufEngineOptions.bExtendedStart) {
      QX_UF_uninitEng();
      return;
    }
    if (g_qxufEngineOptions.u8EngineState == QX_UF_ENGINE_READY && g_qxufEngineOptions.u32InitType != 3) {
      QX_UF_freeEnv();
    }
    QX_UF_uninitEngEx();
  }
};

TEST_F(OptionExports, StateTestsAndTheIdFilter) {
  uint32_t value = 3;
  uint32_t size = sizeof value;
  EXPECT_EQ(QX_UF_setOption(3, &value, sizeof value), -106);
  EXPECT_EQ(QX_UF_getOption(3, &value, &size), -106);
  ASSERT_EQ(startEx(QX_UF_INIT_CONTEXT), 1);
  EXPECT_EQ(QX_UF_setOption(3, &value, sizeof value), -117);
  EXPECT_EQ(QX_UF_getOption(3, &value, &size), -117);
  ASSERT_EQ(QX_UF_uninitEngEx(), 1);
  // Type 2 at state 1: the options work before the environment.
  ASSERT_EQ(startEx(QX_UF_INIT_NONETWORK), 1);
  const std::set<int32_t> accepted = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                      21, 22, 24, 25, 26, 27, 30, 31, 32, 33, 34, 35, 36, 37, 38, 41, 42, 43};
  for (int32_t id = -2; id <= 110; ++id) {
    if (accepted.count(id) != 0) continue;
    SCOPED_TRACE(id);
    LogCapture log;
    uint8_t buffer[1024] = {};
    uint32_t bufferSize = sizeof buffer;
    EXPECT_EQ(QX_UF_setOption(id, buffer, sizeof buffer), -201);
    EXPECT_TRUE(log.has("Invalid option ID " + std::to_string(id), QXUF_LOG_ERROR));
    EXPECT_EQ(QX_UF_getOption(id, buffer, &bufferSize), -201);
  }
  // An accepted ID reaches the block with its value unchanged.
  const uint32_t type = 0x5;
  ASSERT_EQ(QX_UF_setOption(3, &type, sizeof type), 1);
  EXPECT_EQ(g_qxufDefaultContainer->pOptions->u32RatingType, 0x5u);
  uint32_t read = 0;
  size = sizeof read;
  ASSERT_EQ(QX_UF_getOption(3, &read, &size), 1);
  EXPECT_EQ(read, 0x5u);
  // The block's own failure comes back, logged by the export.
  LogCapture log;
  EXPECT_EQ(QX_UF_setOption(3, &type, 2), -202);
  EXPECT_TRUE(log.has("Fail to set option (3), err=-202", QXUF_LOG_ERROR));
  size = 2;
  EXPECT_EQ(QX_UF_getOption(3, &read, &size), -202);
  EXPECT_TRUE(log.has("Fail to get option (3), err=-202", QXUF_LOG_ERROR));
}

// A fresh block holds the defaults, read back through the reader.
TEST_F(OptionExports, AFreshBlockReadsBackItsDefaults) {
  ASSERT_EQ(startEx(QX_UF_INIT_NORMAL), 1);
  struct Word {
    int32_t id;
    uint32_t value;
  };
  const Word words[] = {{3, 3}, {4, 0x400000}, {6, 5}, {8, 5}, {9, 1}, {13, 3}, {17, 3}, {23, 300}, {26, 3}};
  QX_UF_CONTEXT_OPTIONS* block = g_qxufDefaultContainer->pOptions;
  for (const Word& word : words) {
    SCOPED_TRACE(word.id);
    uint32_t value = 0xFFFFFFFF;
    uint32_t size = sizeof value;
    ASSERT_EQ(qx_uf_getOption(block, uint32_t(word.id), &value, &size), 1);
    EXPECT_EQ(value, word.value);
  }
  struct Flag {
    int32_t id;
    uint8_t value;
  };
  const Flag flags[] = {{14, 0}, {19, 0}, {20, 0}, {21, 0}, {22, 1}, {24, 1}, {27, 0}, {29, 0}, {39, 0}};
  for (const Flag& flag : flags) {
    SCOPED_TRACE(flag.id);
    uint8_t value = 0xEE;
    uint32_t size = 1;
    ASSERT_EQ(qx_uf_getOption(block, uint32_t(flag.id), &value, &size), 1);
    EXPECT_EQ(value, flag.value);
  }
  // The no-cascading list holds its ten items (the list is the extended
  // start's, which this engine is).
  char list[256] = {};
  uint32_t size = sizeof list;
  ASSERT_EQ(QX_UF_getOption(15, list, &size), 1);
  std::string text = list;
  for (const char* item : {".exe", ".sys", ".dll", ".scr", ".ocx", ".com", ".zip", ".apk", ".ipa", ".jar"}) {
    EXPECT_NE(text.find(item), std::string::npos) << item;
  }
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), 9);
  // The rating server: port 80 and an empty host and prefix.
  QX_UF_SERVER_INFO server;
  std::memset(&server, 0x5A, sizeof server);
  size = sizeof server;
  ASSERT_EQ(QX_UF_getOption(1, &server, &size), 1);
  EXPECT_EQ(server.u16Port, 80);
  EXPECT_STREQ(server.szHost, "");
  EXPECT_STREQ(server.szApiPrefix, "");
  // 16 and 101 cannot be read.
  uint8_t buffer[64];
  size = sizeof buffer;
  EXPECT_EQ(qx_uf_getOption(block, 16, buffer, &size), -201);
  EXPECT_EQ(qx_uf_getOption(block, 101, buffer, &size), -201);
}

}  // namespace
