// The URL engine's life cycle through its exports: the state table of the
// start, environment and stop calls, the content scanner's flag, the
// versions, every failed start step undone, a hundred start and stop
// cycles of each init type, and the engine cache's exports.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qxuf.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_rating_result.h"
#include "qxufhttp/qxuf_http.h"
#include "qxuflog/qxuf_log_file.h"
#include "qxufstate/qxuf_ctx_state.h"
#include "support/log_capture.h"
#include "support/option_step_fault.h"
#include "support/net_peers.h"
#include "support/temp_dir.h"

namespace {

// Takes the process-wide engine through its start, environment and stop calls and checks return
// codes, the state byte and the globals along the way. Because that state is shared, a test must
// leave the engine stopped: the teardown picks the stop calls that fit the start and then checks
// the scanner's flag and the default container. A classic start is ready at once, an extended
// start of type 1 or 2 needs an environment first, and type 3 has none. The cache export tests
// reuse the fixture with a ready type 1 engine and look into the container's cache directly.
QX_UF_INIT_EX initOf(uint32_t type, uint16_t sn = 0) {
  QX_UF_INIT_EX init{};
  init.u16SN = sn;
  init.u32InitType = type;
  return init;
}

int32_t startEx(uint32_t type) {
  const QX_UF_INIT_EX init = initOf(type);
  return QX_UF_initEngEx("id-one", "id-two", &init);
}

// Stops whatever a test left running.
void stopAny() {
  if (g_qxufEngineOptions.u8EngineState == QX_UF_ENGINE_STOPPED) return;
  // The two families of calls do not mix: a classic start must be stopped by the classic stop, as
  // the extended one would answer -114.
  if (!g_qxufEngineOptions.bExtendedStart) {
    QX_UF_uninitEng();
    return;
  }
  // The extended stop refuses while an environment is allocated, so that goes first. Type 3 is
  // ready too but has no environment to free.
  if (g_qxufEngineOptions.u8EngineState == QX_UF_ENGINE_READY && g_qxufEngineOptions.u32InitType != QX_UF_INIT_CONTEXT)
    QX_UF_freeEnv();
  QX_UF_uninitEngEx();
}

class EngineLife : public ::testing::Test {
 protected:
  void TearDown() override {
    stopAny();
    EXPECT_FALSE(qx_uf_ctxEngineReady());
    EXPECT_EQ(g_qxufDefaultContainer, nullptr);
  }
};

TEST_F(EngineLife, StateTableOfTheLifeCycleCalls) {
  // Before a start.
  EXPECT_EQ(QX_UF_allocEnv(), -106);
  EXPECT_EQ(QX_UF_freeEnv(), -106);
  EXPECT_EQ(QX_UF_uninitEng(), -106);
  EXPECT_EQ(QX_UF_uninitEngEx(), -106);
  EXPECT_EQ(QX_UF_getEngineVersion(nullptr, nullptr, nullptr, nullptr), -106);
  EXPECT_EQ(QX_UF_getPatternVersion(nullptr, nullptr, nullptr, nullptr, nullptr), -106);
  EXPECT_EQ(QX_UF_purgeCache(), -106);
  // The classic start: ready at once, the other family's calls refused.
  ASSERT_EQ(QX_UF_initEng("id-one", "id-two"), 1);
  EXPECT_EQ(QX_UF_initEng("id-one", "id-two"), -105);
  EXPECT_EQ(startEx(QX_UF_INIT_NORMAL), -105);
  EXPECT_EQ(QX_UF_allocEnv(), -114);
  EXPECT_EQ(QX_UF_freeEnv(), -114);
  EXPECT_EQ(QX_UF_uninitEngEx(), -114);
  EXPECT_FALSE(qx_uf_ctxEngineReady()) << "only QX_UF_initEngEx turns the scanner's flag on";
  // The minor number starts at 9 because 0 is expected; an output left unwritten would show.
  uint32_t major = 0, minor = 9, build = 0;
  const char* text = nullptr;
  ASSERT_EQ(QX_UF_getEngineVersion(&major, &minor, &build, &text), 1);
  EXPECT_EQ(major, 5u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(build, 1066u);
  EXPECT_STREQ(text, "5.0.1066");
  uint32_t number = 7;
  // Outputs the caller does not want may be null.
  ASSERT_EQ(QX_UF_getPatternVersion(nullptr, nullptr, nullptr, &number, &text), 1);
  EXPECT_EQ(number, 0u);
  EXPECT_STREQ(text, "0.000.00000");
  EXPECT_EQ(QX_UF_uninitEng(), 1);
  EXPECT_EQ(QX_UF_uninitEng(), -106);
  // Types 1 and 2: started, then the environment.
  for (const uint32_t type : {QX_UF_INIT_NORMAL, QX_UF_INIT_NONETWORK}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(startEx(type), 1);
    EXPECT_TRUE(qx_uf_ctxEngineReady());
    EXPECT_EQ(qx_uf_ctxRegistry(), g_qxufEngineOptions.pDependencies);
    // Started is not yet ready: the pattern version needs the environment.
    EXPECT_EQ(QX_UF_getPatternVersion(nullptr, nullptr, nullptr, nullptr, nullptr), -106);
    EXPECT_EQ(QX_UF_freeEnv(), -116);
    EXPECT_EQ(QX_UF_uninitEng(), -114);
    ASSERT_EQ(QX_UF_allocEnv(), 1);
    // The default container exists from the start, but its cache comes with the environment and
    // goes with it.
    EXPECT_NE(g_qxufDefaultContainer->pOptions->pCache, nullptr);
    EXPECT_EQ(QX_UF_allocEnv(), -115);
    EXPECT_EQ(QX_UF_getPatternVersion(nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    // The refused stop changes nothing, since the environment can still be freed right after it.
    EXPECT_EQ(QX_UF_uninitEngEx(), -1) << "the environment is still allocated";
    ASSERT_EQ(QX_UF_freeEnv(), 1);
    EXPECT_EQ(g_qxufDefaultContainer->pOptions->pCache, nullptr);
    EXPECT_EQ(QX_UF_uninitEngEx(), 1);
    EXPECT_FALSE(qx_uf_ctxEngineReady());
  }
  // Type 3: ready at once, no environment, no default container.
  ASSERT_EQ(startEx(QX_UF_INIT_CONTEXT), 1);
  EXPECT_EQ(g_qxufDefaultContainer, nullptr);
  EXPECT_EQ(QX_UF_allocEnv(), -115);
  EXPECT_EQ(QX_UF_getPatternVersion(nullptr, nullptr, nullptr, nullptr, nullptr), -117);
  EXPECT_EQ(QX_UF_purgeCache(), -117);
  EXPECT_EQ(QX_UF_uninitEngEx(), 1);
}

TEST_F(EngineLife, StartRecordChecks) {
  LogCapture log;
  const QX_UF_INIT_EX badSn = initOf(QX_UF_INIT_NORMAL, 1);
  EXPECT_EQ(QX_UF_initEngEx("a", "b", &badSn), -1);
  EXPECT_TRUE(log.has("The SN of structure QX_UF_INIT_EX is wrong or QX_UF_INIT_TYPE(1) is not supported.",
                      QXUF_LOG_FATAL));
  // 0 and 4 lie just outside the valid types 1 to 3; the last value is the largest the field
  // holds.
  for (const uint32_t type : {0u, 4u, 0xFFFFFFFFu}) {
    const QX_UF_INIT_EX bad = initOf(type);
    EXPECT_EQ(QX_UF_initEngEx("a", "b", &bad), -1) << type;
  }
  // A refused record leaves the engine as it was, so a correct start can follow without a stop.
  EXPECT_EQ(g_qxufEngineOptions.u8EngineState, QX_UF_ENGINE_STOPPED);
  EXPECT_FALSE(qx_uf_ctxEngineReady());
  // The two bytes behind the SN are not examined; a null record is type 1.
  QX_UF_INIT_EX reserved = initOf(QX_UF_INIT_CONTEXT);
  reserved.au8Reserved[0] = 0xFF;
  ASSERT_EQ(QX_UF_initEngEx("a", "b", &reserved), 1);
  EXPECT_EQ(QX_UF_uninitEngEx(), 1);
  ASSERT_EQ(QX_UF_initEngEx("a", "b", nullptr), 1);
  EXPECT_EQ(g_qxufEngineOptions.u32InitType, QX_UF_INIT_NORMAL);
  EXPECT_EQ(g_qxufEngineOptions.u8EngineState, QX_UF_ENGINE_STARTED);
  // Missing identifiers fail the options block.
  stopAny();
  EXPECT_LT(QX_UF_initEng(nullptr, "b"), 0);
  EXPECT_EQ(g_qxufEngineOptions.u8EngineState, QX_UF_ENGINE_STOPPED);
}

// Each start step fails in turn: the start returns its code, nothing stays,
// and the next start succeeds.
TEST_F(EngineLife, AFailedStartStepIsUndone) {
  // The code is what the faulty step returns, and the result is what the start makes of it.
  struct Case {
    const char* name;
    bool classic;
    uint32_t type;
    QX_UF_OPTION_STEP step;
    int32_t code;
    int32_t result;
  };
  // Most codes pass through unchanged, but a -2 from the engine options reaches the caller as -4.
  // The last two rows show that types 3 and 2 of the extended start undo their steps as well.
  const Case cases[] = {
      {"engine options", true, 1, QX_UF_STEP_ENGINE_RANDOM, -2, -4},
      {"container", true, 1, QX_UF_STEP_CONTAINER, -3, -3},
      {"context options", true, 1, QX_UF_STEP_SMART_PROXY, -604, -604},
      {"pattern handle", true, 1, QX_UF_STEP_PTN_HANDLE, -3, -3},
      {"cache", true, 1, QX_UF_STEP_ENGINE_CACHE, -607, -607},
      {"network library", true, 1, QX_UF_STEP_HTTP_LIB, -702, -702},
      {"network library, type 3", false, 3, QX_UF_STEP_HTTP_LIB, -702, -702},
      {"pattern handle, type 2", false, 2, QX_UF_STEP_PTN_HANDLE, -3, -3},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    {
      // The fault ends with this block, so the second start below runs without it.
      StepFault fault(test.step, test.code);
      EXPECT_EQ(test.classic ? QX_UF_initEng("a", "b") : startEx(test.type), test.result);
    }
    EXPECT_EQ(g_qxufEngineOptions.u8EngineState, QX_UF_ENGINE_STOPPED);
    EXPECT_EQ(g_qxufEngineOptions.bInitialized, 0);
    EXPECT_EQ(g_qxufDefaultContainer, nullptr);
    EXPECT_FALSE(qx_uf_ctxEngineReady());
    // A start that succeeds right after the failed one shows that no half-made state blocks it.
    ASSERT_EQ(test.classic ? QX_UF_initEng("a", "b") : startEx(test.type), 1);
    stopAny();
  }
  // The environment's cache: -115, the state stays 1.
  ASSERT_EQ(startEx(QX_UF_INIT_NORMAL), 1);
  {
    // The cache's own -607 is not passed on: the caller sees -115, the same code as for an
    // environment that is already allocated. The engine stays started, so the call can be tried
    // again.
    StepFault fault(QX_UF_STEP_ENGINE_CACHE, -607);
    EXPECT_EQ(QX_UF_allocEnv(), -115);
  }
  EXPECT_EQ(g_qxufEngineOptions.u8EngineState, QX_UF_ENGINE_STARTED);
  EXPECT_EQ(QX_UF_allocEnv(), 1);
}

// A hundred start and stop cycles of each way to start: nothing leaks (the
// sanitizer build checks) and no descriptor stays open.
TEST_F(EngineLife, HundredCyclesOfEachInitType) {
  ASSERT_EQ(QX_UF_initEng("a", "b"), 1);  // the process's one-time set-ups first
  ASSERT_EQ(QX_UF_uninitEng(), 1);
  // Counted after one full cycle, so descriptors that the one-time set-ups keep open do not look
  // like a leak.
  const int descriptors = qxuf_test::openDescriptorCount();
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(QX_UF_initEng("a", "b"), 1);
    ASSERT_EQ(QX_UF_uninitEng(), 1);
    for (const uint32_t type : {QX_UF_INIT_NORMAL, QX_UF_INIT_NONETWORK, QX_UF_INIT_CONTEXT}) {
      ASSERT_EQ(startEx(type), 1);
      // Type 3 is ready without an environment, and allocating one would be refused.
      if (type != QX_UF_INIT_CONTEXT) {
        ASSERT_EQ(QX_UF_allocEnv(), 1);
        ASSERT_EQ(QX_UF_freeEnv(), 1);
      }
      ASSERT_EQ(QX_UF_uninitEngEx(), 1);
    }
  }
  EXPECT_EQ(qxuf_test::openDescriptorCount(), descriptors);
}

// QX_UF_initEngEx opens the engine's own log file that the environment
// names, before any test of the state; QX_UF_uninitEngEx closes it.
TEST_F(EngineLife, TheOwnLogFileFollowsTheExtendedStart) {
  TempDir dir;
  const std::string path = (dir.path() / "engine.log").string();
  setenv("QXUFE_LOG_PATH", path.c_str(), 1);
  ASSERT_EQ(QX_UF_initEng("a", "b"), 1);
  EXPECT_FALSE(qx_uf_isLogTolvaOpen()) << "the classic start reads no environment";
  EXPECT_EQ(startEx(QX_UF_INIT_CONTEXT), -105);
  EXPECT_TRUE(qx_uf_isLogTolvaOpen()) << "opened before the state test";
  ASSERT_EQ(QX_UF_uninitEng(), 1);
  EXPECT_TRUE(qx_uf_isLogTolvaOpen()) << "the classic stop leaves it";
  // Closed by hand, or the file left open by the refused start would hide whether the next start
  // opens it.
  qx_uf_uninitLogTolva();
  ASSERT_EQ(startEx(QX_UF_INIT_CONTEXT), 1);
  EXPECT_TRUE(qx_uf_isLogTolvaOpen());
  EXPECT_TRUE(std::filesystem::exists(path));
  ASSERT_EQ(QX_UF_uninitEngEx(), 1);
  EXPECT_FALSE(qx_uf_isLogTolvaOpen());
  // The variable belongs to the process, so later tests would otherwise open the log file too.
  unsetenv("QXUFE_LOG_PATH");
}

// The stop takes the idle connections out of the pool and frees them.
TEST_F(EngineLife, StopFreesThePooledConnections) {
  ASSERT_EQ(startEx(QX_UF_INIT_CONTEXT), 1);
  for (int n = 0; n < 3; ++n) {
    QX_UF_HTTP_HANDLE* connection = nullptr;
    ASSERT_EQ(qx_uf_initHTTPHandle(&connection, 5, 5, 0, nullptr, 0, nullptr), 1);
    ASSERT_TRUE(qx_uf_addPoolDependency(connection));
    // The list stores the pointer itself, hence its address and size. From here the engine owns
    // the connection, and the test does not free it.
    ASSERT_EQ(qx_uf_appendOrderedList(g_qxufEngineOptions.pIdlePool, &connection, sizeof connection), 1);
  }
  // Capturing starts after the pool is filled, so the messages counted are those of the stop.
  LogCapture log;
  ASSERT_EQ(QX_UF_uninitEngEx(), 1);
  size_t freed = 0;
  // rfind with position 0 tests for a prefix, and the comparison adds 1 for each message that
  // begins with it.
  for (const std::string& text : log.texts()) freed += text.rfind("Free the connection handle ", 0) == 0;
  EXPECT_EQ(freed, 3u);
  EXPECT_FALSE(log.contains("Still some handle keep opened")) << "their records went with them";
}

class EngineCacheExports : public EngineLife {
 protected:
  void SetUp() override {
    ASSERT_EQ(startEx(QX_UF_INIT_NORMAL), 1);
    ASSERT_EQ(QX_UF_allocEnv(), 1);
  }
  // A rating that passes the insert's checks; the refusal cases change one thing in it at a time.
  static QX_UF_RATING_DATA_EX rating() {
    QX_UF_RATING_DATA_EX result;
    _resetRatingData(&result);
    result.u32CategoryCount = 1;
    result.au8Category[0] = 12;
    result.u32CredibilityLevel = 3;
    result.u8Score = 60;
    return result;
  }
  // The life is in minutes: 2 is stored as 120 seconds, and 0 falls back to the default of 300.
  // The 11 is the length of the host name.
  static int32_t insert(const QX_UF_RATING_DATA_EX& result, uint32_t life = 2, const char* path = "/a/page.html") {
    return QX_UF_insertCacheRecord("ins.example", 11, 80, path, uint32_t(std::strlen(path)), "192.0.2.1", life,
                                   &result);
  }
  // Goes past the exports to the default container's cache. 0 stands for no hit, which is
  // unambiguous because a TTL of 0 is replaced by 300 when stored.
  static uint32_t lookupTtl(const char* url) {
    QX_UF_RATING_DATA_EX found;
    _resetRatingData(&found);
    QX_UF_CASCADE_TTL words{QX_UF_CASCADE_NONE, 0};
    uint32_t outcome = 0;
    EXPECT_EQ(qx_uf_lookupCache(g_qxufDefaultContainer->pOptions->pCache, url, uint32_t(std::strlen(url)), &found,
                                &words, &outcome, nullptr, 0),
              1);
    return outcome == QX_UF_CACHE_OUTCOME_HIT ? words.u32TTL : 0;
  }
};

TEST_F(EngineCacheExports, HostInsertsAndTheirRefusals) {
  const QX_UF_RATING_DATA_EX good = rating();
  EXPECT_EQ(insert(good, 2), 1);
  EXPECT_EQ(lookupTtl("http://ins.example/a/page.html"), 120u);
  EXPECT_EQ(insert(good, 0, "/b/zero.html"), 1);
  EXPECT_EQ(lookupTtl("http://ins.example/b/zero.html"), 300u);
  struct Case {
    const char* name;
    void (*change)(QX_UF_RATING_DATA_EX*);
    int32_t result;
  };
  // Scores above 100 are refused, and so is a 255 within the counted categories. Having no
  // category is refused together with credibility 0 but accepted with credibility 3, as the last
  // row shows.
  const Case cases[] = {
      {"pharming", [](QX_UF_RATING_DATA_EX* r) { r->u32ResultCode |= QX_UF_RESULT_PHARMING; }, -313},
      {"score 255", [](QX_UF_RATING_DATA_EX* r) { r->u8Score = 255; }, -1},
      {"score 101", [](QX_UF_RATING_DATA_EX* r) { r->u8Score = 101; }, -1},
      {"no category, credibility 0",
       [](QX_UF_RATING_DATA_EX* r) {
         r->u32CategoryCount = 0;
         r->u32CredibilityLevel = 0;
       },
       -1},
      {"a 255 among the categories",
       [](QX_UF_RATING_DATA_EX* r) {
         r->u32CategoryCount = 2;
         r->au8Category[1] = 255;
       },
       -1},
      {"no category, credibility 3", [](QX_UF_RATING_DATA_EX* r) { r->u32CategoryCount = 0; }, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    QX_UF_RATING_DATA_EX changed = rating();
    test.change(&changed);
    EXPECT_EQ(insert(changed, 2, "/c/x.html"), test.result);
    // A refused insert must leave no record. The rows share one path, so the accepted one has to
    // come last, or its record would answer for the others.
    EXPECT_EQ(lookupTtl("http://ins.example/c/x.html") != 0, test.result == 1);
  }
  EXPECT_EQ(QX_UF_insertCacheRecord("ins.example", 11, 80, "/", 1, nullptr, 2, nullptr), -1);
  EXPECT_EQ(QX_UF_removeCacheRecord(), 0);
  // Under the classic start and under type 3.
  stopAny();
  // The insert belongs to the extended family, so a classic start refuses it; type 3 refuses it
  // for lack of a default container.
  ASSERT_EQ(QX_UF_initEng("a", "b"), 1);
  EXPECT_EQ(insert(good), -114);
  stopAny();
  ASSERT_EQ(startEx(QX_UF_INIT_CONTEXT), 1);
  EXPECT_EQ(insert(good), -117);
}

TEST_F(EngineCacheExports, FlushLoadAndPurgeThroughUtf8Paths) {
  ASSERT_EQ(insert(rating(), 10), 1);
  TempDir dir;
  // The accented letter takes two bytes in UTF-8, so a path converted byte by byte would name
  // another file.
  const std::string path = (dir.path() / "caché.bin").string();
  LogCapture log;
  ASSERT_EQ(QX_UF_flushCacheToFile(path.c_str(), 1), 1);
  EXPECT_TRUE(log.has("Merge option will not take effect in this version.", QXUF_LOG_WARN));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(path)));
  // Emptied before the load, so the record found afterwards must come from the file.
  ASSERT_EQ(QX_UF_purgeCache(), 1);
  EXPECT_EQ(lookupTtl("http://ins.example/a/page.html"), 0u);
  ASSERT_EQ(QX_UF_loadCacheFromFile(path.c_str(), 0), 1);
  EXPECT_EQ(lookupTtl("http://ins.example/a/page.html"), 600u);
  EXPECT_EQ(QX_UF_loadCacheFromFile(nullptr, 0), -1);
  EXPECT_EQ(QX_UF_flushCacheToFile("", 0), -1);
  // C3 opens a two-byte character, but the bracket behind it is no continuation byte. The path is
  // refused with its own code before a file is looked for.
  EXPECT_EQ(QX_UF_loadCacheFromFile("/tmp/\xC3(.bin", 0), -11) << "not UTF-8";
  // A missing file gives the same -606 as a damaged one.
  EXPECT_EQ(QX_UF_loadCacheFromFile((dir.path() / "missing.bin").c_str(), 0), -606);
}

}  // namespace
