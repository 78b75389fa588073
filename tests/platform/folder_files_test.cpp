// Platform listing of the regular files of an open folder, and removal
// relative to it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "platform/plat_folder_files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> listFiles(PLAT_FOLDER_FILES* folder) {
  std::set<std::string> names;
  const char* name = nullptr;
  int error = -1;
  while (plat_folderFilesNext(folder, &name, &error)) EXPECT_TRUE(names.insert(name).second) << "listed twice";
  EXPECT_EQ(error, 0) << "the end, not a failure";
  return names;
}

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
  EXPECT_EQ(listFiles(folder), (std::set<std::string>{".hidden", "plain"}));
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
