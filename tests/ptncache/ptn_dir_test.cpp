// The pattern folder scan under its three options, the cache folder's cache
// file version, and the purge, on folders of files written by the
// independent generator (url_ptn_tool.py), with links, other names and ties.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ptn_cache_fixture.h"
#include "ptncache/qxuf_ptn_dir.h"
#include "support/test_util.h"

namespace {

using ptncache_test::addPatch;
using ptncache_test::PtnCacheTest;
using ptncache_test::pyPath;
using ptncache_test::runTool;
using ptncache_test::wide;
using qxuf_test::LogCapture;

// The kind selects the generator call, and the numbers go into the file's header. The version the
// code under test sees comes from there, not from the name, so a name and its header may disagree.
struct File {
  std::string name;
  const char* kind;  // "full", "delta", "cache", "engine4" (a full of engine 4)
  int minor;
  int patch;
};

// Writes the files into `folder` (headers only where nothing reads further).
void writeFiles(const std::string& folder, const std::vector<File>& files) {
  // One small database serves all files of the call, and the script grows by one line per file.
  // The tool is thus started once, however many files are listed.
  std::string script = "dump = t.UrlDB(16).dump()\n";
  for (const File& f : files) {
    const std::string out = pyPath(folder + "/" + f.name);
    const std::string minor = std::to_string(f.minor), patch = std::to_string(f.patch);
    if (std::string(f.kind) == "full") {
      script += "t.write_full(keys, " + out + ", dump, minor=" + minor + ")\n";
    } else if (std::string(f.kind) == "delta") {
      // A delta's patch number is the length of its list, so patch 3 becomes three empty patches.
      // Such a file can be loaded and moves the version on without adding any record.
      script += "t.write_delta(keys, " + out + ", [t.data_lines([])] * " + patch + ", minor=" + minor + ")\n";
    } else if (std::string(f.kind) == "cache") {
      script += "t.write_cache(keys, " + out + ", dump, " + minor + ", " + patch + ")\n";
    } else {
      // Any kind not named above lands here. Header and sections are put together by hand because
      // the engine number has to differ from the usual 3.
      script += "t.write_sections(keys, " + out + ", [t.header(" + minor + ", 0, t.FULL, engine=4), dump])\n";
    }
  }
  runTool(script);
}

// The scan's folder: the files of the scan examples, a tie of two full
// patterns of minor 45, and files that never count.
const std::vector<File>& scanFolder() {
  // The high versions are traps. OtherFull_90 and XUrlDelta_45_8 do not begin with "Url",
  // UrlEngine4 has the wrong engine, and the cache file is no pattern, though each would win by
  // its number. The names in small and capital letters do count, so the prefix is compared without
  // regard to case.
  static const std::vector<File> files = {
      {"UrlFull_44.ptn", "full", 44, 0},      {"UrlFull_45b.ptn", "full", 45, 0},
      {"UrlFull_45a.ptn", "full", 45, 0},     {"UrlDelta_45_1.ptn", "delta", 45, 1},
      {"urldelta_45_3.ptn", "delta", 45, 3},  {"URLDELTA_44_7.ptn", "delta", 44, 7},
      {"UrlFull_0.ptn", "full", 0, 0},        {"UrlPtnCache.bin", "cache", 47, 9},
      {"UrlEngine4.ptn", "engine4", 60, 0},   {"OtherFull_90.ptn", "full", 90, 0},
      {"XUrlDelta_45_8.ptn", "delta", 45, 8},
  };
  return files;
}

class PtnDir : public PtnCacheTest {
 protected:
  void SetUp() override {
    folder_ = path("ptn");
    std::filesystem::create_directories(folder_ + "/sub");
    std::filesystem::create_directories(path("outside"));
    writeFiles(folder_, scanFolder());
    // A link to a newer full pattern, a folder of that name, and a newer
    // delta in a subfolder: none of them counts.
    writeFiles(path("outside"), {{"UrlFull_80.ptn", "full", 80, 0}, {"UrlDelta_45_9.ptn", "delta", 45, 9}});
    // The linked files have minor 80 and version 45.9, and the one in the subfolder is 45.6. Each
    // is newer than the right answers 45.0 and 45.3, so following a link or entering the subfolder
    // would change the result.
    std::filesystem::create_symlink(path("outside/UrlFull_80.ptn"), folder_ + "/UrlLink_80.ptn");
    std::filesystem::create_symlink(path("outside/UrlDelta_45_9.ptn"), folder_ + "/UrlLink_45_9.ptn");
    writeFiles(folder_ + "/sub", {{"UrlDelta_45_6.ptn", "delta", 45, 6}});
  }

  // Scans with `option`, starting from `info` (the previous answer).
  int32_t scan(uint32_t option, PtnDirInfo* info) {
    return qx_uf_getPtnDirInfo(wide(folder_).c_str(), info, option);
  }

  std::string in(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
};

// Cuts each unit down to one char, which is right for ASCII text only; the paths built in these
// tests are expected to be that.
std::string narrow(const QX_WCHAR* text) {
  std::string out;
  for (; *text != 0; ++text) out += char(*text);
  return out;
}

TEST_F(PtnDir, ScanTable) {
  // Option 0 takes the newest full pattern and the newest delta of the same minor: 45.0 and 45.3.
  // Option 1 treats the known full pattern as failed, so minor 45 is passed over and 44.0 with
  // 44.7 follows. Option 2 keeps the full pattern but passes over the known delta 45.3, which
  // leaves 45.1.
  struct Case {
    uint32_t option;
    uint32_t knownFull, knownDelta;  // numbers of the previous answer's versions
    const char* full;                // expected names, "" for none
    uint32_t fullNumber;
    const char* delta;
    uint32_t deltaNumber;
    const char* logged;              // a line the scan logs
  } cases[] = {
      {0, 0, 0, "UrlFull_45a.ptn", 304500000, "urldelta_45_3.ptn", 304500003,
       "Find newer delta pattern (3.045.00003) '"},
      {1, 304500000, 0, "UrlFull_44.ptn", 304400000, "URLDELTA_44_7.ptn", 304400007, "Ignore failed full pattern '"},
      {2, 304500000, 304500003, "UrlFull_45a.ptn", 304500000, "UrlDelta_45_1.ptn", 304500001,
       "Ignore failed delta pattern '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    PtnDirInfo info;
    // The paths start as junk, so the expected names can only come from this scan. The two
    // versions are set properly afterwards, since options 1 and 2 depend on them.
    std::memset(&info, 0x33, sizeof info);
    // Takes the number apart again: 304500003 / 100000 = 3045, whose last three digits give minor
    // 45, and the remainder 3 is the patch. A known number of 0 becomes version 3.0.0.
    const VKT_PtnVersion full = {3, (c.knownFull / 100000) % 1000, c.knownFull % 100000};
    const VKT_PtnVersion delta = {3, (c.knownDelta / 100000) % 1000, c.knownDelta % 100000};
    _verVktToQxufe(&full, &info.stFullVer);
    _verVktToQxufe(&delta, &info.stDeltaVer);
    LogCapture log;
    ASSERT_EQ(scan(c.option, &info), 1);
    EXPECT_EQ(narrow(info.szFullPtnPath), in(c.full));
    EXPECT_EQ(info.stFullVer.ui32Number, c.fullNumber);
    EXPECT_EQ(narrow(info.szDeltaPtnPath), in(c.delta));
    EXPECT_EQ(info.stDeltaVer.ui32Number, c.deltaNumber);
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    EXPECT_TRUE(log.has("Engine version of '" + in("UrlEngine4.ptn") + "' mismatch 4 != 3", QXUF_LOG_ERROR));
    EXPECT_FALSE(log.contains("UrlLink")) << "links are never opened";
    // With option 1 the whole minor 45 is passed over as failed, so the second file of the tie may
    // well be named in the log there.
    if (c.option != 1) {
      EXPECT_FALSE(log.contains("UrlFull_45b.ptn")) << "of equal minors the first name wins";
    }
  }
}

TEST_F(PtnDir, ScanOfAFolderWithoutPatternsAndRefusals) {
  std::filesystem::create_directories(path("empty"));
  // Neither file gives an answer: a full pattern of minor 0 does not count, and the delta, of
  // minor 1 by its header, has no full pattern to belong to. The scan is still a success, with
  // empty paths and zero versions.
  writeFiles(path("empty"), {{"UrlFull_0.ptn", "full", 0, 0}, {"UrlDelta_0_2.ptn", "delta", 1, 2}});
  PtnDirInfo info;
  std::memset(&info, 0x33, sizeof info);
  ASSERT_EQ(qx_uf_getPtnDirInfo(wide(path("empty")).c_str(), &info, 0), 1);
  EXPECT_EQ(info.szFullPtnPath[0], 0);
  EXPECT_EQ(info.szDeltaPtnPath[0], 0);
  EXPECT_EQ(info.stFullVer.ui32Number, 0u);
  EXPECT_STREQ(info.stDeltaVer.szVersion, "0.000.00000");
  LogCapture log;
  EXPECT_EQ(scan(3, &info), -1);
  EXPECT_TRUE(log.has("Invalid option (3) for pattern lookup.", QXUF_LOG_FATAL));
  EXPECT_EQ(qx_uf_getPtnDirInfo(wide(path("none")).c_str(), &info, 0), -8);
  EXPECT_TRUE(log.has("The specified folder (" + path("none") + ") does not exist!", QXUF_LOG_FATAL));
  EXPECT_EQ(qx_uf_getPtnDirInfo(nullptr, &info, 0), -1);
  EXPECT_EQ(qx_uf_getPtnDirInfo(wide(folder_).c_str(), nullptr, 0), -1);
}

TEST_F(PtnDir, CacheFolderInfo) {
  PtnCacheDirInfo info;
  std::memset(&info, 0x33, sizeof info);
  ASSERT_EQ(qx_uf_getCacheDirInfo(wide(folder_).c_str(), &info), 1);
  EXPECT_EQ(narrow(info.szCachePath), in("UrlPtnCache.bin"));
  EXPECT_EQ(info.stCacheVer.ui32Number, 304700009u);
  EXPECT_STREQ(info.stCacheVer.szVersion, "3.047.00009");
  // Without a cache file: the path, version 0.
  std::filesystem::create_directories(path("nocache"));
  LogCapture log;
  // The folder is given with a slash at its end, and the path must not get a second one. A missing
  // cache file is no failure of the call: it gives 1 with the path the file would have.
  ASSERT_EQ(qx_uf_getCacheDirInfo(wide(path("nocache") + "/").c_str(), &info), 1);
  EXPECT_EQ(narrow(info.szCachePath), path("nocache") + "/UrlPtnCache.bin");
  EXPECT_EQ(info.stCacheVer.ui32Number, 0u);
  EXPECT_TRUE(log.contains("Fail to open pattern binary cache '" + path("nocache") + "/UrlPtnCache.bin'"));
  // A damaged header section (behind the 64-byte file header): version 0.
  std::string bytes = qxuf_test::readFileBytes(in("UrlPtnCache.bin"));
  // Byte 70 lies behind the first 64 bytes, so one changed bit there damages the header section
  // and not the file header. The version can no longer be read and becomes 0, while the call
  // itself still succeeds.
  bytes[70] ^= 0x40;
  qxuf_test::writeFileBytes(in("UrlPtnCache.bin"), bytes);
  ASSERT_EQ(qx_uf_getCacheDirInfo(wide(folder_).c_str(), &info), 1);
  EXPECT_EQ(info.stCacheVer.ui32Number, 0u);
  EXPECT_EQ(qx_uf_getCacheDirInfo(wide(path("none")).c_str(), &info), -8);
  EXPECT_EQ(qx_uf_getCacheDirInfo(nullptr, &info), -1);
}

TEST_F(PtnDir, PurgeKeepsNewerMinorsTheFullPatternAndTheLoadedPatch) {
  const std::string dir = path("purge");
  std::filesystem::create_directories(dir);
  writeFiles(dir, {{"UrlFull_44.ptn", "full", 44, 0},
                   {"UrlDelta_44_7.ptn", "delta", 44, 7},
                   {"UrlDelta_45_1.ptn", "delta", 45, 1},
                   {"UrlDelta_45_3.ptn", "delta", 45, 3},
                   {"UrlDelta_45_5.ptn", "delta", 45, 5},
                   {"UrlFull_46.ptn", "full", 46, 0},
                   {"UrlPtnCache.bin", "cache", 40, 0},
                   {"OtherFull_40.ptn", "full", 40, 0},
                   {"UrlEngine4.ptn", "engine4", 10, 0}});
  // This full pattern is written with a real database because the test loads it. Most of the other
  // files are there just to have their headers read and to be kept or removed.
  writeFull("purge/UrlFull_45.ptn");
  std::filesystem::create_symlink(path("outside/UrlFull_80.ptn"), dir + "/UrlLink_80.ptn");
  writeFiles(path("outside"), {{"UrlFull_40.ptn", "full", 40, 0}});
  std::filesystem::create_symlink(path("outside/UrlFull_40.ptn"), dir + "/UrlLink_40.ptn");
  LogCapture log;
  // Without a loaded pattern there is no version to measure the files against. The purge then
  // removes nothing and still returns 1.
  EXPECT_EQ(qx_uf_purgePatternDir(handle_.handle, wide(dir).c_str()), 1);
  EXPECT_TRUE(log.has("No pattern loaded: skip purging any pattern file", QXUF_LOG_WARN));
  ASSERT_EQ(loadFull("purge/UrlFull_45.ptn"), 1);
  ASSERT_EQ(loadDelta("purge/UrlDelta_45_3.ptn"), 1);
  // The loaded version is 45.3. Both files of minor 44 go, and so do the deltas 45.1 and 45.5:
  // within the loaded minor a delta with any other patch is removed, even a newer one. The full
  // pattern of minor 45 stays, as does everything of minor 46.
  ASSERT_EQ(qx_uf_purgePatternDir(handle_.handle, wide(dir).c_str()), 1);
  EXPECT_TRUE(log.has("Try to purge all patterns except for version 3.045.00003", QXUF_LOG_INFO));
  EXPECT_TRUE(log.has("Purge pattern file Engine(3) Minor(44) Patch(7): '" + dir + "/UrlDelta_44_7.ptn'",
                      QXUF_LOG_INFO));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
  // A directory iterator gives its entries in no fixed order, so the names are sorted before they
  // are compared with the sorted list below.
  std::sort(left.begin(), left.end());
  const std::vector<std::string> expected = {"OtherFull_40.ptn", "UrlDelta_45_3.ptn", "UrlEngine4.ptn",
                                             "UrlFull_45.ptn",   "UrlFull_46.ptn",    "UrlLink_40.ptn",
                                             "UrlLink_80.ptn",   "UrlPtnCache.bin"};
  EXPECT_EQ(left, expected);
  // UrlLink_40 points to a pattern old enough to be purged. Both the link in the folder and the
  // file behind it must survive.
  EXPECT_TRUE(std::filesystem::exists(path("outside/UrlFull_40.ptn"))) << "a link's target is never touched";
  EXPECT_EQ(qx_uf_purgePatternDir(nullptr, wide(dir).c_str()), -1);
}

}  // namespace
