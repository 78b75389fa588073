// The pattern exports on a started engine: state and argument codes, the
// import into the engine's database with the version it keeps and the purge
// of old files, and the cache build that leaves the engine's database alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "basalt_core/ptn_file_fixture.h"
#include "qxuf.h"
#include "qxufeng/qxuf_engine.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using ptn_test::pyPath;
using ptn_test::runTool;
using qxuf_test::LogCapture;

// Each test gets new folders and starts the engine itself, because the start mode and the state
// before any start are part of what is tested. The engine is global to the process, so whatever a
// test leaves running would carry over into the next one.
class PtnExports : public ::testing::Test {
 protected:
  void SetUp() override {
    ptnDir_ = dir_.pathOf("ptn");
    cacheDir_ = dir_.pathOf("cache");
    std::filesystem::create_directories(ptnDir_);
    std::filesystem::create_directories(cacheDir_);
    // Both files hold the same database and differ only in the minor number, so a lookup could not
    // tell which one was imported. The tests go by the reported version and by which files remain.
    runTool("d = t.UrlDB(16, kind='re')\nd.put_domain(b'src.test:80/', t.rating(score=10))\n"
            "t.write_full(keys, " + pyPath(ptnDir_ + "/UrlFull_44.ptn") + ", d.dump(), minor=44)\n"
            "t.write_full(keys, " + pyPath(ptnDir_ + "/UrlFull_45.ptn") + ", d.dump(), minor=45)\n");
  }
  void TearDown() override {
    // Runs even when an ASSERT ended the test early, so a started engine does not leak into the
    // next test. The state check skips the stop for a test that never started the engine or
    // already stopped it.
    if (g_qxufEngineOptions.u8EngineState != QX_UF_ENGINE_STOPPED) QX_UF_uninitEng();
  }

  // The number starts as 0xFFFFFFFF so that a call which reports success without writing it cannot
  // pass for 0, the value the tests expect when nothing is loaded.
  static uint32_t patternNumber() {
    uint32_t number = 0xFFFFFFFF;
    EXPECT_EQ(QX_UF_getPatternVersion(nullptr, nullptr, nullptr, &number, nullptr), 1);
    return number;
  }

  qxuf_test::TempDir dir_;
  std::string ptnDir_, cacheDir_;
};

TEST_F(PtnExports, StateAndArgumentCodes) {
  const char* p = ptnDir_.c_str();
  const char* c = cacheDir_.c_str();
  // The paths are valid here, so -106 can only come from the engine not being started.
  EXPECT_EQ(QX_UF_importPatterns(p, c, nullptr, nullptr, 0), -106);
  EXPECT_EQ(QX_UF_buildPatternCache(p, c), -106);
  ASSERT_EQ(QX_UF_initEng("id-one", "id-two"), 1);
  // Null gives -1 and text that is not UTF-8 gives -11, for either argument. The byte 0xFF never
  // occurs in UTF-8; C0 AF is an overlong form of '/', which a lenient decoder would let through.
  struct Case {
    const char* ptn;
    const char* cache;
    int32_t result;
  } cases[] = {{nullptr, c, -1}, {p, nullptr, -1}, {"\xff", c, -11}, {p, "\xc0\xaf", -11}};
  for (const Case& k : cases) {
    EXPECT_EQ(QX_UF_importPatterns(k.ptn, k.cache, nullptr, nullptr, 0), k.result);
    EXPECT_EQ(QX_UF_buildPatternCache(k.ptn, k.cache), k.result);
  }
  // An empty string is neither null nor badly encoded, so it passes both checks above and fails
  // later as a folder, with -16.
  EXPECT_EQ(QX_UF_buildPatternCache("", c), -16);
  EXPECT_EQ(patternNumber(), 0u) << "nothing was loaded";
}

// The context interface's start has no engine database: both calls are
// refused, and nothing is read or written.
TEST_F(PtnExports, RefusedUnderTheContextStart) {
  QX_UF_INIT_EX init{};
  init.u32InitType = QX_UF_INIT_CONTEXT;
  ASSERT_EQ(QX_UF_initEngEx("id-one", "id-two", &init), 1);
  LogCapture log;
  // The last argument asks for the purge, so the older file still being there below shows that the
  // refusal comes before any work on the folders.
  EXPECT_EQ(QX_UF_importPatterns(ptnDir_.c_str(), cacheDir_.c_str(), nullptr, nullptr, 1), -117);
  EXPECT_EQ(QX_UF_buildPatternCache(ptnDir_.c_str(), cacheDir_.c_str()), -117);
  EXPECT_TRUE(log.has("QX_UF_importPatterns can't be used with init type 3"));
  EXPECT_TRUE(log.has("QX_UF_buildPatternCache can't be used with init type 3"));
  EXPECT_TRUE(std::filesystem::exists(ptnDir_ + "/UrlFull_44.ptn")) << "no purge";
  EXPECT_FALSE(std::filesystem::exists(cacheDir_ + "/UrlPtnCache.bin"));
  ASSERT_EQ(QX_UF_uninitEngEx(), 1);
}

TEST_F(PtnExports, ImportKeepsTheVersionAndPurgesOldFiles) {
  ASSERT_EQ(QX_UF_initEng("id-one", "id-two"), 1);
  LogCapture log;
  // A missing folder also returns 1, so the result does not tell whether anything was loaded; only
  // the version does.
  EXPECT_EQ(QX_UF_importPatterns(dir_.pathOf("missing").c_str(), cacheDir_.c_str(), nullptr, nullptr, 1), 1)
      << "1 after any attempt";
  EXPECT_EQ(patternNumber(), 0u);
  EXPECT_EQ(QX_UF_importPatterns(ptnDir_.c_str(), cacheDir_.c_str(), nullptr, nullptr, 1), 1);
  // The number is the dotted version with its points removed: 3, 045 and 00000 give 3 * 100000000
  // + 45 * 100000 = 304500000.
  EXPECT_EQ(patternNumber(), 304500000u);
  EXPECT_TRUE(log.contains("### The pattern version is now changed to 3.045.00000 (304500000) (3.045.00000). ###"));
  EXPECT_FALSE(std::filesystem::exists(ptnDir_ + "/UrlFull_44.ptn")) << "older full pattern purged";
  EXPECT_TRUE(std::filesystem::exists(ptnDir_ + "/UrlFull_45.ptn"));
  EXPECT_TRUE(std::filesystem::exists(cacheDir_ + "/UrlPtnCache.bin"));
}

TEST_F(PtnExports, BuildWritesTheCacheFileOnly) {
  ASSERT_EQ(QX_UF_initEng("id-one", "id-two"), 1);
  LogCapture log;
  EXPECT_EQ(QX_UF_buildPatternCache(ptnDir_.c_str(), cacheDir_.c_str()), 1);
  EXPECT_TRUE(log.contains("Build pattern cache into " + cacheDir_ + " successfully"));
  EXPECT_TRUE(std::filesystem::exists(cacheDir_ + "/UrlPtnCache.bin"));
  EXPECT_TRUE(std::filesystem::exists(ptnDir_ + "/UrlFull_44.ptn")) << "no purge";
  EXPECT_EQ(patternNumber(), 0u) << "the engine's database is untouched";
  // Without its folder the cache file cannot be written. Unlike the import of a missing folder,
  // the build returns the failure to the caller.
  std::filesystem::remove_all(cacheDir_);
  EXPECT_EQ(QX_UF_buildPatternCache(ptnDir_.c_str(), cacheDir_.c_str()), -8);
  EXPECT_TRUE(log.contains("Fail to build pattern cache, err = -8"));
}

}  // namespace
