// The URL engine's process-wide option state: what a start builds (version,
// modules keyed as the settings say, pool and registry), that a stop and
// every failed start leave the state cleared, and that the modules work.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "qxufeng/qxuf_engine_options.h"

#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>
#include <string>
#include <vector>

#include "qxuf_format_keys.h"
#include "support/log_capture.h"
#include "support/option_step_fault.h"
#include "support/sync_fault.h"

namespace {

bool stateCleared() {
  static const QX_UF_ENGINE_OPTIONS zero{};
  return std::memcmp(&g_qxufEngineOptions, &zero, sizeof zero) == 0;
}

class EngineOptions : public ::testing::Test {
 protected:
  void TearDown() override {
    qx_uf_uninitEngineOptions();
    EXPECT_TRUE(stateCleared());
  }
};

TEST_F(EngineOptions, StartBuildsTheStateAndStopClearsIt) {
  ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_CONTEXT), 1);
  const QX_UF_ENGINE_OPTIONS& state = g_qxufEngineOptions;
  EXPECT_EQ(state.bInitialized, 1);
  EXPECT_EQ(state.bExtendedStart, 1);
  EXPECT_EQ(state.u32InitType, QX_UF_INIT_CONTEXT);
  EXPECT_EQ(state.u8EngineState, 0);
  EXPECT_EQ(state.version.u32Major, 5u);
  EXPECT_EQ(state.version.u32Minor, 0u);
  EXPECT_EQ(state.version.u32Build, 1066u);
  EXPECT_STREQ(state.version.szVersion, "5.0.1066");
  EXPECT_NE(state.pCipher, nullptr);
  EXPECT_NE(state.pBase64, nullptr);
  EXPECT_NE(state.pRandom, nullptr);
  EXPECT_NE(state.pIdlePool, nullptr);
  EXPECT_NE(state.pDependencies, nullptr);
  EXPECT_EQ(state.bIdlePoolUsable, 1);
  EXPECT_EQ(qx_uf_uninitEngineOptions(), 1);
  EXPECT_TRUE(stateCleared());
  // A classic start keeps its own flag and type.
  ASSERT_EQ(qx_uf_initEngineOptions(0, QX_UF_INIT_NONETWORK), 1);
  EXPECT_EQ(g_qxufEngineOptions.bExtendedStart, 0);
  EXPECT_EQ(g_qxufEngineOptions.u32InitType, QX_UF_INIT_NONETWORK);
}

TEST_F(EngineOptions, ModulesAreKeyedFromTheSettings) {
  ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_NORMAL), 1);
  const QX_UF_ENGINE_OPTIONS& state = g_qxufEngineOptions;
  uint8_t key[DES_KEY_SIZE];
  des_keyFromStrings(QXUF_FMTKEY_DES_URL_ENGINE_TEXT1, QXUF_FMTKEY_DES_URL_ENGINE_TEXT2, key);
  // The engine's own schedule is that key's, and the default schedule of
  // the process is left alone.
  des_ctx expected;
  des_ctxSetKey(&expected, key);
  EXPECT_EQ(std::memcmp(&state.desKey, &expected, sizeof expected), 0);
  EXPECT_NE(std::memcmp(&des_keySchedule, &expected, sizeof expected), 0);
  // The cipher module is standard DES-ECB under the same 8 bytes, a short
  // last block filled with ' ': OpenSSL's DES says what comes out.
  const uint8_t plain[] = "0123456789";  // 10 bytes: one block and a short one
  uint8_t out[16] = {};
  uint32_t written = 0;
  ASSERT_GE(VKT_Cipher_crypt(state.pCipher, plain, 10, out, sizeof out, &written, 1), 0);
  EXPECT_EQ(written, 16u);
  DES_key_schedule schedule;
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key), &schedule);
  uint8_t padded[16];
  std::memcpy(padded, plain, 10);
  std::memset(padded + 10, ' ', 6);
  uint8_t oracle[16];
  for (int block = 0; block < 2; ++block) {
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(padded + 8 * block),
                    reinterpret_cast<DES_cblock*>(oracle + 8 * block), &schedule, DES_ENCRYPT);
  }
  EXPECT_EQ(std::memcmp(out, oracle, sizeof oracle), 0);
  // The Base64 module speaks the URL-safe alphabet of RFC 4648 and refuses
  // the standard one's '+' and '/'.
  const uint8_t bytes[] = {0xFB, 0xFF, 0xBF};
  uint8_t text[8] = {};
  uint32_t length = sizeof text;
  ASSERT_EQ(VKT_Base64_codec(state.pBase64, bytes, 3, text, &length, 1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), length), "-_-_");
  uint8_t decoded[8] = {};
  length = sizeof decoded;
  VKT_Base64_codec(state.pBase64, reinterpret_cast<const uint8_t*>("+/+/"), 4, decoded, &length, 0);
  EXPECT_EQ(length, 0u) << "'+' and '/' are no characters of the alphabet";
  uint8_t random[4];
  EXPECT_EQ(VKT_Random_get(state.pRandom, random), 0);
}

TEST_F(EngineOptions, ASecondStartWarnsAndBuildsAFreshState) {
  ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_NORMAL), 1);
  ASSERT_EQ(qx_uf_appendOrderedList(g_qxufEngineOptions.pIdlePool, "x", 1), 1);
  LogCapture log;
  ASSERT_EQ(qx_uf_initEngineOptions(0, QX_UF_INIT_CONTEXT), 1);
  EXPECT_TRUE(log.has("qx_uf_initEngineOptions might be called twice", QXUF_LOG_WARN));
  EXPECT_EQ(g_qxufEngineOptions.u32InitType, QX_UF_INIT_CONTEXT);
  EXPECT_EQ(qx_uf_popOrderedList(g_qxufEngineOptions.pIdlePool, nullptr, 0), -22) << "the old pool was freed";
}

// Each module step fails in turn: the step's message, -4, a cleared state.
TEST_F(EngineOptions, AFailedModuleStepLeavesNothing) {
  struct Case {
    QX_UF_OPTION_STEP step;
    int32_t moduleCode;
    const char* log;
  };
  const Case cases[] = {
      {QX_UF_STEP_ENGINE_CIPHER, -2, "Create cihper module failed! ErrorCode: -2!"},
      {QX_UF_STEP_ENGINE_BASE64, -2, "Create cihper module failed! ErrorCode: -2!"},
      {QX_UF_STEP_ENGINE_RANDOM, -2, "Create random module failed! ErrorCode: -2!"},
  };
  for (int round = 0; round < 100; ++round) {
    for (const Case& test : cases) {
      SCOPED_TRACE(test.log);
      LogCapture log;
      StepFault fault(test.step, test.moduleCode);
      ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_NORMAL), -4);
      ASSERT_TRUE(log.has(test.log, QXUF_LOG_ERROR));
      ASSERT_TRUE(stateCleared());
    }
    ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_NORMAL), 1);
    ASSERT_EQ(qx_uf_uninitEngineOptions(), 1);
  }
}

// Every lock the state makes (the pool's, the registry's) fails in turn,
// through each kind of call a lock's creation makes: the list's code and its
// message, and a cleared state.
TEST_F(EngineOptions, AFailedLockLeavesNothing) {
  uint32_t failures = 0;
  for (const PLAT_SYNC_CALL call : {PLAT_SYNC_CALL_MUTEX_INIT, PLAT_SYNC_CALL_SEM_INIT, PLAT_SYNC_CALL_COND_INIT}) {
    for (uint32_t nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "call " << call << ", n " << nth);
      LogCapture log(QXUF_LOG_ERROR);
      int32_t result = 0;
      bool fired = false;
      {
        SyncFault fault(call, nth);
        result = qx_uf_initEngineOptions(1, QX_UF_INIT_NORMAL);
        fired = fault.fired();
      }
      if (!fired) {
        ASSERT_EQ(result, 1);
        qx_uf_uninitEngineOptions();
        break;
      }
      ++failures;
      EXPECT_EQ(result, -15);
      EXPECT_TRUE(log.contains("Fail to create idle connection pool err=-15") ||
                  log.contains("Fail to create resource manager, err=-15"));
      ASSERT_TRUE(stateCleared());
    }
  }
  EXPECT_GE(failures, 2u) << "both lists' locks were reached";
}

}  // namespace
