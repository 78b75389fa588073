// The pattern folder import over folders written by the independent
// generator (url_ptn_tool.py): which of the cache file, the full pattern and
// its delta is loaded, the version that results and the cache file written;
// and the pattern exports' state, argument and result codes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "basalt_core/ptn_file_fixture.h"
#include "ptncache/qxuf_ptn_cache.h"
#include "ptncache/qxuf_ptn_dir.h"
#include "qxuf.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufeng/qxuf_ptn_import.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using ptn_test::pyPath;
using ptn_test::runTool;
using ptn_test::wide;
using qxuf_test::LogCapture;

// Version numbers of the generator's files (engine 3).
constexpr uint32_t kV44 = 304400000, kV45 = 304500000, kV45p2 = 304500002;

// A database whose one record names its source: src.test gets `score`.
std::string dumpOf(int score) {
  return "t.UrlDB(16, kind='re')\n"
         "d.put_domain(b'src.test:80/', t.rating(score=" +
         std::to_string(score) + "))\n";
}

// One file of a case's folder; the score of src.test tells which source loaded.
struct File {
  const char* kind;  // "full", "delta", "cache", "badfull", "baddelta"
  int minor;
  int score;  // full and cache: src.test's score; delta: delta.test's
};

// Writes `files` into the pattern folder (the cache file into `cacheDir`).
void writeFolder(const std::string& ptnDir, const std::string& cacheDir, const std::vector<File>& files) {
  std::string script;
  for (const File& f : files) {
    const std::string minor = std::to_string(f.minor), kind = f.kind;
    const std::string name = ptnDir + "/Url" + kind + "_" + minor + ".ptn";
    const std::string db = "d = " + dumpOf(f.score);
    const std::string patch = "t.data_lines([t.path_record(b'A', b'delta.test:80/x', score=" +
                              std::to_string(f.score) + ")])";
    if (kind == "full") {
      script += db + "t.write_full(keys, " + pyPath(name) + ", d.dump(), minor=" + minor + ")\n";
    } else if (kind == "badfull") {
      script += "t.write_full(keys, " + pyPath(name) + ", b'\\x07broken dump', minor=" + minor + ")\n";
    } else if (kind == "delta") {
      script += "t.write_delta(keys, " + pyPath(name) + ", [t.data_lines([])] + [" + patch + "], minor=" + minor +
                ")\n";
    } else if (kind == "baddelta") {
      // Patch 2 in the header over one patch section: never a delta of the database.
      script += "t.write_delta(keys, " + pyPath(name) + ", [" + patch + "], minor=" + minor + ", patch=2)\n";
    } else {
      script += db + "t.write_cache(keys, " + pyPath(cacheDir + "/UrlPtnCache.bin") + ", d.dump(), " + minor + ", 0)\n";
    }
  }
  runTool(script);
}

class PtnImport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qx_uf_initPtnHandle(&handle_), 1);
    ptnDir_ = dir_.pathOf("ptn");
    cacheDir_ = dir_.pathOf("cache");
    std::filesystem::create_directories(ptnDir_);
    std::filesystem::create_directories(cacheDir_);
  }
  void TearDown() override { qx_uf_uninitPtnHandle(&handle_); }

  int32_t import(uint8_t buildOnly = 0) {
    return qx_uf_importPatterns(handle_, wide(ptnDir_).c_str(), wide(cacheDir_).c_str(), 1, buildOnly);
  }

  // The score of `url` in the handle's database, or the lookup's result.
  int32_t scoreOf(const std::string& url) {
    QX_UF_RATING_DATA_EX rating;
    std::memset(&rating, 0, sizeof rating);
    const int32_t result = qx_uf_lookupPtn(handle_, url.data(), uint32_t(url.size()), &rating, nullptr, 0, nullptr, 0);
    return result == 1 ? rating.u8Score : result;
  }

  uint32_t dbNo() {
    QX_UF_PTN_VERINFO v;
    EXPECT_EQ(qx_uf_getDBVersion(handle_, &v), 1);
    return v.ui32Number;
  }

  uint32_t cacheNo() {
    PtnCacheDirInfo info;
    EXPECT_EQ(qx_uf_getCacheDirInfo(wide(cacheDir_).c_str(), &info), 1);
    return info.stCacheVer.ui32Number;
  }

  std::filesystem::file_time_type cacheTime() const {
    std::error_code error;
    return std::filesystem::last_write_time(cacheDir_ + "/UrlPtnCache.bin", error);
  }

  qxuf_test::TempDir dir_;
  PtnCacheHandle* handle_ = nullptr;
  std::string ptnDir_, cacheDir_;
};

TEST_F(PtnImport, ImportTable) {
  struct Case {
    const char* name;
    std::vector<File> files;
    uint32_t db;        // loaded version afterwards
    int srcScore;       // src.test's score: which full or cache was loaded
    int deltaScore;     // delta.test's score, or -411
    uint32_t cache;     // the cache file's version afterwards
    bool cacheWritten;  // a new cache file was dumped
    const char* logged;
  } cases[] = {
      {"full only", {{"full", 45, 10}}, kV45, 10, -411, kV45, true, "Try to import Full(3.045.00000) from '"},
      {"full and delta", {{"full", 45, 10}, {"delta", 45, 21}}, kV45p2, 10, 21, kV45p2, true,
       "Try to import Delta(3.045.00002) '"},
      {"cache of the newest full", {{"full", 45, 10}, {"cache", 45, 30}}, kV45, 30, -411, kV45, false,
       "Try to import PTN_CACHE(3.045.00000) from '"},
      {"cache newer than the full", {{"full", 45, 10}, {"cache", 46, 30}}, kV45, 10, -411, kV45, true,
       "Try to update PTN_CACHE(3.046.00000) to PTN_CACHE(3.045.00000) in '"},
      {"cache older than the full", {{"full", 45, 10}, {"cache", 44, 30}}, kV45, 10, -411, kV45, true,
       "Try to update PTN_CACHE(3.044.00000) to PTN_CACHE(3.045.00000) in '"},
      {"bad delta", {{"full", 45, 10}, {"baddelta", 45, 21}}, kV45, 10, -411, kV45, true,
       "Fail to import Delta(3.045.00002), DB("},
      {"bad full, older full", {{"badfull", 46, 0}, {"full", 44, 12}}, kV44, 12, -411, kV44, true,
       "Fail to import Full(3.046.00000) from '"},
      {"bad full with a good cache", {{"badfull", 45, 0}, {"cache", 45, 30}}, kV45, 30, -411, kV45, false,
       "Try to import PTN_CACHE(3.045.00000) from '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(ptnDir_);
    std::filesystem::remove_all(cacheDir_);
    std::filesystem::create_directories(ptnDir_);
    std::filesystem::create_directories(cacheDir_);
    ASSERT_EQ(qx_uf_purgeDB(handle_), 1);
    writeFolder(ptnDir_, cacheDir_, c.files);
    const auto before = cacheTime();
    LogCapture log;
    EXPECT_EQ(import(), 1);
    EXPECT_EQ(dbNo(), c.db);
    EXPECT_EQ(scoreOf("http://src.test/"), c.srcScore);
    EXPECT_EQ(scoreOf("http://delta.test/x"), c.deltaScore);
    EXPECT_EQ(cacheNo(), c.cache);
    EXPECT_EQ(log.contains("Try to update PTN_CACHE("), c.cacheWritten);
    if (!c.cacheWritten) {
      EXPECT_EQ(cacheTime(), before) << "the current cache file stays";
    }
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
  }
}

TEST_F(PtnImport, SecondImportOfTheSameFolderLoadsNothing) {
  writeFolder(ptnDir_, cacheDir_, {{"full", 45, 10}, {"delta", 45, 21}});
  ASSERT_EQ(import(), 1);
  LogCapture log;
  EXPECT_EQ(import(), 1);
  for (const char* road : {"Try to import PTN_CACHE(", "Try to import Full(", "Try to import Delta("}) {
    EXPECT_FALSE(log.contains(road)) << road << ": the database is current";
  }
  EXPECT_FALSE(log.contains("Try to update PTN_CACHE("));
  EXPECT_EQ(dbNo(), kV45p2);
}

TEST_F(PtnImport, BuildOnlySkipsACurrentCacheAndReturnsADumpFailure) {
  writeFolder(ptnDir_, cacheDir_, {{"full", 45, 10}, {"cache", 45, 30}});
  {
    LogCapture log;
    EXPECT_EQ(import(1), 1);
    EXPECT_TRUE(log.contains("PTN_CACHE(3.045.00000) '"));
    EXPECT_TRUE(log.contains("' already exist, skip dump."));
    EXPECT_EQ(dbNo(), 0u) << "nothing loaded";
  }
  // A loadable full pattern without a cache folder: the dump fails.
  std::filesystem::remove_all(cacheDir_);
  LogCapture log;
  EXPECT_EQ(import(1), -8) << "no cache folder to dump into";
  EXPECT_EQ(dbNo(), kV45);
  EXPECT_TRUE(log.contains("Fail to dump PTN_CACHE(3.045.00000) into '"));
  EXPECT_EQ(import(0), 1) << "outside build-only mode a failed dump is only logged";
}

TEST_F(PtnImport, Refusals) {
  EXPECT_EQ(qx_uf_importPatterns(nullptr, u"/a", u"/b", 1, 0), -1);
  EXPECT_EQ(qx_uf_importPatterns(handle_, nullptr, u"/b", 1, 0), -1);
  EXPECT_EQ(qx_uf_importPatterns(handle_, u"/a", nullptr, 1, 0), -1);
  LogCapture log;
  EXPECT_EQ(qx_uf_importPatterns(handle_, u"", u"/b", 1, 0), -16);
  EXPECT_TRUE(log.contains("Resolve path '' failed! SysErrCode: "));
  const char16_t lone[] = {u'/', 0xD800, 0};
  EXPECT_EQ(qx_uf_importPatterns(handle_, lone, u"/b", 1, 0), -16) << "not UTF-16";
}

}  // namespace
