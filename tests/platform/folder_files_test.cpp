// Platform listing of the regular files of an open folder, as they come and
// sorted, and removal relative to it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/plat_folder_files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The names that `next` lists, to the end of the listing.
std::set<std::string> listNames(PLAT_FOLDER_FILES* folder,
                                bool (*next)(PLAT_FOLDER_FILES*, const char**, int*) = plat_folderFilesNext) {
  std::set<std::string> names;
  const char* name = nullptr;
  int error = -1;
  while (next(folder, &name, &error)) EXPECT_TRUE(names.insert(name).second) << "listed twice";
  EXPECT_EQ(error, 0) << "the end, not a failure";
  return names;
}

// Regular files only, or with plat_folderEntriesNext every entry.
TEST(PlatFolderFiles, ListsRegularFilesOnly) {
  TempDir dir;
  dir.file("plain");
  dir.file(".hidden");
  dir.folder("folder");
  fs::create_symlink(dir.path() / "plain", dir.path() / "linkToFile");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  int error = 0;
  PLAT_FOLDER_FILES* folder = plat_folderFilesOpen(dir.path().c_str(), &error);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(listNames(folder), (std::set<std::string>{".hidden", "plain"}));
  plat_folderFilesClose(folder);
  folder = plat_folderFilesOpen(dir.path().c_str(), &error);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(listNames(folder, plat_folderEntriesNext),
            (std::set<std::string>{".hidden", "plain", "folder", "linkToFile", "dangling", "pipe"}));
  plat_folderFilesClose(folder);
  const char* name = nullptr;
  EXPECT_FALSE(plat_folderEntriesNext(nullptr, &name, &error));
  EXPECT_EQ(error, EINVAL);
}

// A folder whose files are created out of order beside a link to a file, a
// dangling link, a sub-folder (holding a file of its own) and a FIFO.
class PlatFolderFilesSorted : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    for (const char* name : {"url2", "b", "URL1", "\xC3\xA9t\xC3\xA9", "url10", "a", "Z", ".dot", "url1"}) {
      dir_.file(name);
    }
    dir_.file("urlFolder/urlInside");
    fs::create_symlink(dir_.path() / "a", dir_.path() / "urlLink");
    fs::create_symlink(dir_.path() / "missing", dir_.path() / "urlDangling");
    ASSERT_EQ(mkfifo((dir_.path() / "urlPipe").c_str(), 0600), 0);
  }

  // Lists the open folder sorted; `*listing` how it ended.
  std::vector<std::string> list(PLAT_FOLDER_NAME_FILTER accept, size_t maxNames, PLAT_FOLDER_LISTING* listing,
                                int* error) {
    int opened = 0;
    PLAT_FOLDER_FILES* folder = plat_folderFilesOpen(dir_.path().c_str(), &opened);
    EXPECT_NE(folder, nullptr) << opened;
    std::vector<std::string> names = {"left over"};
    *error = -1;
    *listing = plat_folderFilesSorted(folder, accept, &kPrefix, maxNames, &names, error);
    plat_folderFilesClose(folder);
    return names;
  }

  // A filter: the names that begin with the context's text.
  static bool startsWith(const char* name, const void* context) {
    const char* prefix = *static_cast<const char* const*>(context);
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
  }

  static constexpr const char* kPrefix = "url";
  TempDir dir_;
};

TEST_F(PlatFolderFilesSorted, RegularFilesInByteOrder) {
  PLAT_FOLDER_LISTING listing = PLAT_FOLDER_UNLISTED;
  int error = 0;
  // Bytes, not text: upper case before lower case, the dot first, UTF-8 lead
  // bytes (0xC3) after every ASCII byte, a prefix before its extensions.
  EXPECT_EQ(list(nullptr, 100, &listing, &error),
            (std::vector<std::string>{".dot", "URL1", "Z", "a", "b", "url1", "url10", "url2", "\xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(listing, PLAT_FOLDER_LISTED);
  EXPECT_EQ(error, 0);

  EXPECT_EQ(list(startsWith, 100, &listing, &error), (std::vector<std::string>{"url1", "url10", "url2"}));
  EXPECT_EQ(listing, PLAT_FOLDER_LISTED);
  EXPECT_EQ(error, 0);
}

TEST_F(PlatFolderFilesSorted, CapCountsTakenFilesOnly) {
  struct Case {
    PLAT_FOLDER_NAME_FILTER accept;
    size_t maxNames;
    PLAT_FOLDER_LISTING listing;
    size_t names;
  };
  // Nine regular files, three of them taken by the filter; links, the FIFO and
  // the sub-folder never count.
  const Case cases[] = {
      {nullptr, 9, PLAT_FOLDER_LISTED, 9},     {nullptr, 8, PLAT_FOLDER_TOO_MANY, 0},
      {startsWith, 3, PLAT_FOLDER_LISTED, 3},  {startsWith, 2, PLAT_FOLDER_TOO_MANY, 0},
      {startsWith, 0, PLAT_FOLDER_TOO_MANY, 0}, {nullptr, 0, PLAT_FOLDER_TOO_MANY, 0},
  };
  for (const Case& c : cases) {
    PLAT_FOLDER_LISTING listing = PLAT_FOLDER_UNLISTED;
    int error = -1;
    const std::vector<std::string> names = list(c.accept, c.maxNames, &listing, &error);
    const std::string label = std::string(c.accept != nullptr ? "filtered" : "all") + " at most " +
                              std::to_string(c.maxNames);
    EXPECT_EQ(listing, c.listing) << label;
    EXPECT_EQ(names.size(), c.names) << label;
    EXPECT_EQ(error, 0) << label;
  }
}

TEST_F(PlatFolderFilesSorted, ReadsTheRestOfTheListing) {
  int error = 0;
  PLAT_FOLDER_FILES* folder = plat_folderFilesOpen(dir_.path().c_str(), &error);
  ASSERT_NE(folder, nullptr);
  const char* first = nullptr;
  ASSERT_TRUE(plat_folderFilesNext(folder, &first, &error));
  const std::string skipped = first;
  std::vector<std::string> names;
  EXPECT_EQ(plat_folderFilesSorted(folder, nullptr, nullptr, 100, &names, &error), PLAT_FOLDER_LISTED);
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(std::count(names.begin(), names.end(), skipped), 0) << skipped;
  // At the end: nothing more, and no failure.
  EXPECT_EQ(plat_folderFilesSorted(folder, nullptr, nullptr, 100, &names, &error), PLAT_FOLDER_LISTED);
  EXPECT_TRUE(names.empty());
  plat_folderFilesClose(folder);
}

TEST_F(PlatFolderFilesSorted, NullArguments) {
  int error = 0;
  std::vector<std::string> names;
  EXPECT_EQ(plat_folderFilesSorted(nullptr, nullptr, nullptr, 100, &names, &error), PLAT_FOLDER_UNLISTED);
  EXPECT_EQ(error, EINVAL);
  PLAT_FOLDER_FILES* folder = plat_folderFilesOpen(dir_.path().c_str(), &error);
  ASSERT_NE(folder, nullptr);
  error = 0;
  EXPECT_EQ(plat_folderFilesSorted(folder, nullptr, nullptr, 100, nullptr, &error), PLAT_FOLDER_UNLISTED);
  EXPECT_EQ(error, EINVAL);
  // The error is optional.
  EXPECT_EQ(plat_folderFilesSorted(folder, nullptr, nullptr, 100, &names, nullptr), PLAT_FOLDER_LISTED);
  EXPECT_EQ(names.size(), 9u);
  plat_folderFilesClose(folder);
}

TEST(PlatFolderFiles, DeletesRelativeToTheOpenFolder) {
  TempDir dir;
  dir.file("old/a");
  dir.file("old/b");
  dir.folder("old/sub");
  int error = 0;
  PLAT_FOLDER_FILES* folder = plat_folderFilesOpen((dir.path() / "old").c_str(), &error);
  ASSERT_NE(folder, nullptr);
  // The folder moves and another takes its name: removals still go to the
  // folder that was opened.
  fs::rename(dir.path() / "old", dir.path() / "moved");
  dir.file("old/a");
  EXPECT_TRUE(plat_folderFilesDelete(folder, "a", &error));
  EXPECT_FALSE(fs::exists(dir.path() / "moved" / "a"));
  EXPECT_TRUE(fs::exists(dir.path() / "old" / "a"));

  EXPECT_FALSE(plat_folderFilesDelete(folder, "a", &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(plat_folderFilesDelete(folder, "sub", &error));
  EXPECT_EQ(error, EISDIR);
  for (const char* name : {"", ".", "..", "sub/../b", "/b"}) {
    error = 0;
    EXPECT_FALSE(plat_folderFilesDelete(folder, name, &error)) << name;
    EXPECT_EQ(error, EINVAL) << name;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "moved" / "b"));
  EXPECT_FALSE(plat_folderFilesDelete(nullptr, "b", &error));
  plat_folderFilesClose(folder);
  plat_folderFilesClose(nullptr);
}

TEST(PlatFolderFiles, OpenFailures) {
  TempDir dir;
  dir.file("file");
  int error = 0;
  EXPECT_EQ(plat_folderFilesOpen((dir.path() / "missing").c_str(), &error), nullptr);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(plat_folderFilesOpen((dir.path() / "file").c_str(), &error), nullptr);
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_EQ(plat_folderFilesOpen(nullptr, &error), nullptr);
  EXPECT_EQ(error, EINVAL);
  const char* name = nullptr;
  EXPECT_FALSE(plat_folderFilesNext(nullptr, &name, &error));
  EXPECT_EQ(error, EINVAL);
}

}  // namespace
