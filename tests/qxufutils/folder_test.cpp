// Folder walk and the sorted pattern folder listing over temporary trees
// built by the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "qxufutils/qxuf_folder.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// One callback call, copied into owned UTF-8 strings so that tests can inspect it after the walk
// has returned.
struct Visit {
  std::string filePath;
  std::string folder;
  std::string fileName;
};

// UTF-8 of a wide text through the standard library's own conversion.
std::string utf8(const QX_WCHAR* text) { return fs::path(std::u16string(text)).string(); }

// The walk hands `context` through untouched. It must point to a std::vector<Visit>, since the
// cast can't check that.
void collect(const QX_WCHAR* filePath, const QX_WCHAR* folder, const QX_WCHAR* fileName,
             void* context) {
  static_cast<std::vector<Visit>*>(context)->push_back(
      {utf8(filePath), utf8(folder), utf8(fileName)});
}

// The set drops order and duplicates, so a file reported twice is noticed only by also comparing
// the number of visits.
std::set<std::string> names(const std::vector<Visit>& visits) {
  std::set<std::string> result;
  for (const Visit& visit : visits) result.insert(visit.fileName);
  return result;
}

// A tree of three levels:
//   Ctx1.bin ctxB.BIN Other.bin Ctx.ptn
//   sub/CtxSub.ptn sub/deeper/CtxDeep.ptn
class FolderWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    for (const char* name : {"Ctx1.bin", "ctxB.BIN", "Other.bin", "Ctx.ptn", "sub/CtxSub.ptn",
                             "sub/deeper/CtxDeep.ptn"}) {
      dir_.file(name);
    }
    root_ = dir_.path().u16string();
  }

  // Passes the local vector as the callback's context and returns what was collected; the walk's
  // own result goes to `count`, so tests can compare the two. Null `suffixes` means no suffix
  // filter.
  std::vector<Visit> walk(const char16_t* prefix, const QX_WCHAR* const* suffixes, uint32_t depth,
                          int32_t* count) {
    std::vector<Visit> visits;
    *count = qx_uf_processFolder(root_.c_str(), prefix, suffixes, depth, collect, &visits);
    return visits;
  }

  TempDir dir_;
  std::u16string root_;
};

// One row of the selection table. A null suffix list and an empty one mean different things,
// everything and nothing, so `noSuffixList` tells them apart.
struct SelectCase {
  const char* label;
  const char16_t* prefix;
  std::vector<const char16_t*> suffixes;  // ends with nullptr when given
  bool noSuffixList;
  uint32_t depth;
  std::set<std::string> expected;
};

TEST_F(FolderWalk, SelectsByPrefixSuffixAndDepth) {
  // Depth counts folder levels below the root: 0 stays in the root, 1 adds sub, 2 adds sub/deeper.
  // A file must pass both prefix and suffix. In "two suffixes", "B.bin" takes ctxB.BIN but not
  // Ctx1.bin, "PTN" takes Ctx.ptn, and depth 1 brings in CtxSub.ptn.
  const std::vector<SelectCase> cases = {
      {"prefix without case", u"Ctx", {}, true, 0, {"Ctx1.bin", "ctxB.BIN", "Ctx.ptn"}},
      {"no prefix", nullptr, {}, true, 0, {"Ctx1.bin", "ctxB.BIN", "Other.bin", "Ctx.ptn"}},
      {"depth 1", u"ctx", {}, true, 1, {"Ctx1.bin", "ctxB.BIN", "Ctx.ptn", "CtxSub.ptn"}},
      {"depth 2", u"CTX", {}, true, 2,
       {"Ctx1.bin", "ctxB.BIN", "Ctx.ptn", "CtxSub.ptn", "CtxDeep.ptn"}},
      {"suffix without case", nullptr, {u".bin", nullptr}, false, 0,
       {"Ctx1.bin", "ctxB.BIN", "Other.bin"}},
      {"two suffixes", u"Ctx", {u"B.bin", u"PTN", nullptr}, false, 1,
       {"ctxB.BIN", "Ctx.ptn", "CtxSub.ptn"}},
      {"star passes all", nullptr, {u"*", nullptr}, false, 0,
       {"Ctx1.bin", "ctxB.BIN", "Other.bin", "Ctx.ptn"}},
      {"star among others", u"O", {u".none", u"*", nullptr}, false, 0, {"Other.bin"}},
      {"empty list passes none", nullptr, {nullptr}, false, 2, {}},
      {"suffix longer than name", nullptr, {u"longer-than-Ctx.ptn", nullptr}, false, 0, {}},
      {"whole name as suffix", nullptr, {u"ctx.PTN", nullptr}, false, 0, {"Ctx.ptn"}},
      {"prefix longer than names", u"Ctx1.bin.more", {}, true, 0, {}},
  };
  for (const SelectCase& c : cases) {
    // Starts at a value no row expects, so it can't pass for a real count.
    int32_t count = -1;
    std::vector<Visit> visits =
        walk(c.prefix, c.noSuffixList ? nullptr : c.suffixes.data(), c.depth, &count);
    EXPECT_EQ(names(visits), c.expected) << c.label;
    EXPECT_EQ(count, static_cast<int32_t>(c.expected.size())) << c.label;
    // Catches repeated visits, which the set comparison above would hide.
    EXPECT_EQ(visits.size(), c.expected.size()) << c.label << ": each file once";
  }
}

// Prefix "CtxSub" at depth 1 leaves a single file below the root, which shows that `folder` is the
// file's own folder rather than the root, without a trailing separator.
TEST_F(FolderWalk, CallbackGetsPathFolderAndName) {
  int32_t count = 0;
  std::vector<Visit> visits = walk(u"CtxSub", nullptr, 1, &count);
  ASSERT_EQ(count, 1);
  ASSERT_EQ(visits.size(), 1u);
  std::string sub = (dir_.path() / "sub").string();
  EXPECT_EQ(visits[0].folder, sub);
  EXPECT_EQ(visits[0].fileName, "CtxSub.ptn");
  EXPECT_EQ(visits[0].filePath, sub + "/CtxSub.ptn");
  EXPECT_TRUE(fs::is_regular_file(visits[0].filePath));
}

// The root already ends in '/', and the reported path must still hold just one separator before
// the name.
TEST_F(FolderWalk, TrailingSeparatorIsNotDoubled) {
  std::u16string withSlash = root_ + u"/";
  std::vector<Visit> visits;
  ASSERT_EQ(qx_uf_processFolder(withSlash.c_str(), u"Other", nullptr, 0, collect, &visits), 1);
  EXPECT_EQ(visits[0].filePath, (dir_.path() / "Other.bin").string());
}

TEST_F(FolderWalk, NullCallbackStillCounts) {
  // Three matches in the root plus CtxSub.ptn and CtxDeep.ptn make 5.
  EXPECT_EQ(qx_uf_processFolder(root_.c_str(), u"Ctx", nullptr, 2, nullptr, nullptr), 5);
}

// A missing folder, a regular file given as root and a null root all yield 0, not a negative error
// value, so callers can't tell them from an empty folder.
TEST_F(FolderWalk, UnlistableFolderCountsAsEmpty) {
  std::u16string missing = root_ + u"/no-such-folder";
  EXPECT_EQ(qx_uf_processFolder(missing.c_str(), nullptr, nullptr, 3, nullptr, nullptr), 0);
  std::u16string file = root_ + u"/Ctx1.bin";
  EXPECT_EQ(qx_uf_processFolder(file.c_str(), nullptr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(qx_uf_processFolder(nullptr, nullptr, nullptr, 0, nullptr, nullptr), 0);
}

TEST(FolderWalkPaths, PathsLongerThanTheStackBufferAndNonAsciiNames) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Two folder levels of 200 characters push every path past 240 wide characters.
  std::string level(200, 'L');
  fs::path deep = fs::path(level) / std::string(200, 'M');
  dir.file(deep / "Ctx\xc3\xa9-\xf0\x9f\x98\x80.bin");  // U+00E9 and U+1F600 (a surrogate pair)
  // The name is 3 + 247 = 250 characters, just under the 255-byte limit usual on Linux file
  // systems.
  dir.file(deep / ("ctx" + std::string(247, 'c')));
  std::u16string root = dir.path().u16string();
  std::vector<Visit> visits;
  ASSERT_EQ(qx_uf_processFolder(root.c_str(), u"CTX", nullptr, 2, collect, &visits), 2);
  // Folder listings come in no fixed order. Comparing bytes puts "Ctx" before "ctx", as 'C' is
  // less than 'c', which fixes the indexes used below.
  std::sort(visits.begin(), visits.end(),
            [](const Visit& a, const Visit& b) { return a.fileName < b.fileName; });
  EXPECT_EQ(visits[0].fileName, "Ctx\xc3\xa9-\xf0\x9f\x98\x80.bin");
  EXPECT_EQ(visits[1].fileName, "ctx" + std::string(247, 'c'));
  for (const Visit& visit : visits) {
    EXPECT_TRUE(fs::is_regular_file(visit.filePath)) << visit.filePath;
    EXPECT_EQ(visit.folder, (dir.path() / deep).string());
  }
}

TEST(FolderWalkPaths, SelectsRegularFilesAndDoesNotFollowFolderLinks) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  dir.file("real/CtxInside.bin");
  dir.file("CtxPlain.bin");
  fs::create_symlink(dir.path() / "CtxPlain.bin", dir.path() / "CtxLinkToFile.bin");
  fs::create_directory_symlink(dir.path(), dir.path() / "CtxLoop");  // a cycle back to the root
  // A pipe whose name fits the prefix: only its file type can keep it out.
  ASSERT_EQ(mkfifo((dir.path() / "CtxPipe.bin").c_str(), 0600), 0);
  std::u16string root = dir.path().u16string();
  std::vector<Visit> visits;
  // The depth of 1000 doesn't stop the walk early, so following CtxLoop would visit the same files
  // again and push the count past 3. The link to a regular file does count, under the link's name.
  int32_t count = qx_uf_processFolder(root.c_str(), u"Ctx", nullptr, 1000, collect, &visits);
  EXPECT_EQ(names(visits),
            (std::set<std::string>{"CtxInside.bin", "CtxPlain.bin", "CtxLinkToFile.bin"}));
  EXPECT_EQ(count, 3);
}

// The sorted listing of a pattern folder: the platform's listing with the
// scans' log lines for a folder that cannot be listed.
class PtnFolderListing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // Created out of order, with one name the filter refuses, so neither sorting nor filtering can
    // pass by accident.
    for (const char* name : {"url3", "other", "url1", "url2"}) dir_.file(name);
    int error = 0;
    folder_ = plat_folderFilesOpen(dir_.path().c_str(), &error);
    ASSERT_NE(folder_, nullptr) << error;
  }
  // Runs before the fixture's members are destroyed, so the listing is closed while dir_ still
  // exists.
  void TearDown() override { plat_folderFilesClose(folder_); }

  // rfind with position 0 can match only at the start, which makes this a prefix test: "url1"
  // passes, "other" does not.
  static bool isUrl(const char* name, const void*) { return std::string(name).rfind("url", 0) == 0; }

  TempDir dir_;
  PLAT_FOLDER_FILES* folder_ = nullptr;
};

TEST_F(PtnFolderListing, ListsTheTakenFilesSorted) {
  LogCapture log;
  std::vector<std::string> names;
  // The limit is inclusive and counts only taken files: three match and 3 is allowed, although the
  // folder holds four.
  EXPECT_TRUE(qx_uf_listPtnFolder(folder_, "shown", isUrl, nullptr, 3, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"url1", "url2", "url3"}));
  EXPECT_EQ(log.count(), 0u);
}

TEST_F(PtnFolderListing, LogsTooManyFiles) {
  LogCapture log;
  std::vector<std::string> names;
  // One match over the limit fails the whole call; the output stays empty rather than holding the
  // first two names.
  EXPECT_FALSE(qx_uf_listPtnFolder(folder_, "shown", isUrl, nullptr, 2, &names));
  EXPECT_TRUE(names.empty());
  // Comparing the full list of texts also proves that nothing else was logged; the check after it
  // adds the level.
  EXPECT_EQ(log.texts(), std::vector<std::string>{"Too many pattern files in folder 'shown' (more than 2)"});
  EXPECT_TRUE(log.has("Too many pattern files in folder 'shown' (more than 2)", QXUF_LOG_ERROR));
}

TEST_F(PtnFolderListing, LogsAFolderThatCannotBeListed) {
  LogCapture log;
  std::vector<std::string> names;
  // A null listing is reported as error 22, EINVAL on Linux. "shown" is only the name for the
  // message, not a path that gets opened.
  EXPECT_FALSE(qx_uf_listPtnFolder(nullptr, "shown", isUrl, nullptr, QX_UF_PTN_LIST_MAX, &names));
  EXPECT_EQ(log.texts(), std::vector<std::string>{"Cannot list pattern folder 'shown' (err:22)"});
  EXPECT_TRUE(log.has("Cannot list pattern folder 'shown' (err:22)", QXUF_LOG_ERROR));
}

}  // namespace
