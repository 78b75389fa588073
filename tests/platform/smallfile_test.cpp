// Small files under fixed names: reading the first bytes of a regular file
// only, creating one afresh without ever writing through a link or into
// another name of the old file, and the synced rename of a finished file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/plat_fs.h"
#include "platform/plat_replace.h"
#include "platform/plat_smallfile.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using qxuf_test::readFileBytes;
using qxuf_test::TempDir;
using qxuf_test::writeFileBytes;

// Reads up to `capacity` bytes of `path`. Returns the bytes, or the error as
// "error <n>".
std::string readHead(const fs::path& path, size_t capacity) {
  char buffer[16] = {};
  size_t length = 99;
  int error = 0;
  if (!plat_fileReadHead(path.c_str(), buffer, capacity, &length, &error)) return "error " + std::to_string(error);
  return std::string(buffer, length);
}

TEST(SmallFile, ReadsTheFirstBytesOfRegularFilesOnly) {
  TempDir dir;
  writeFileBytes(dir.path() / "file", "abcdef");
  writeFileBytes(dir.path() / "empty", "");
  fs::create_symlink(dir.path() / "file", dir.path() / "link");
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(readHead(dir.path() / "file", 1), "a");
  EXPECT_EQ(readHead(dir.path() / "file", 16), "abcdef");
  EXPECT_EQ(readHead(dir.path() / "empty", 1), "");
  EXPECT_EQ(readHead(dir.path() / "missing", 1), "error " + std::to_string(ENOENT));
  EXPECT_EQ(readHead(dir.path() / "link", 1), "error " + std::to_string(ELOOP));
  EXPECT_EQ(readHead(dir.path() / "folder", 1), "error " + std::to_string(EISDIR));
  EXPECT_EQ(readHead(dir.path() / "fifo", 1), "error " + std::to_string(EINVAL));  // and it did not block
  size_t length = 0;
  EXPECT_FALSE(plat_fileReadHead(nullptr, nullptr, 0, &length, nullptr));
}

TEST(SmallFile, CreatesAFreshFileAndNeverWritesThroughAnotherName) {
  TempDir dir;
  const fs::path path = dir.path() / "meta";
  // A leftover regular file with a second name: the new file is another
  // one, so the second name keeps the old bytes.
  writeFileBytes(path, "old");
  fs::create_hard_link(path, dir.path() / "other-name");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  int error = 0;
  int fd = plat_fileCreateFresh(path.c_str(), &error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_EQ(plat_fsWrite(fd, "n", 1), 1);
  EXPECT_TRUE(plat_fsClose(fd));
  EXPECT_EQ(readFileBytes(path), "n");
  EXPECT_EQ(readFileBytes(dir.path() / "other-name"), "old");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_nlink, 1u);

  struct Case {
    const char* name;
    int error;
  };
  writeFileBytes(dir.path() / "target", "kept");
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  for (const Case& c : {Case{"link", ELOOP}, Case{"dangling", ELOOP}, Case{"folder", EISDIR}, Case{"fifo", EINVAL}}) {
    error = 0;
    EXPECT_EQ(plat_fileCreateFresh((dir.path() / c.name).c_str(), &error), -1) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / c.name))) << c.name;
  }
  EXPECT_EQ(readFileBytes(dir.path() / "target"), "kept");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(plat_fileCreateFresh((dir.path() / "absent-folder" / "meta").c_str(), &error), -1);
  EXPECT_EQ(error, ENOENT);
}

TEST(SmallFile, TheSyncedRenameReplacesTheTargetInOneStep) {
  TempDir dir;
  writeFileBytes(dir.path() / "meta_t", "new");
  writeFileBytes(dir.path() / "meta", "old");
  EXPECT_TRUE(plat_fsRenameSynced((dir.path() / "meta_t").c_str(), (dir.path() / "meta").c_str()));
  EXPECT_EQ(readFileBytes(dir.path() / "meta"), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "meta_t"));
  // A missing source changes nothing.
  errno = 0;
  EXPECT_FALSE(plat_fsRenameSynced((dir.path() / "meta_t").c_str(), (dir.path() / "meta").c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(readFileBytes(dir.path() / "meta"), "new");
  // A link as the target is replaced itself; what it pointed to stays.
  writeFileBytes(dir.path() / "pointee", "kept");
  fs::create_symlink(dir.path() / "pointee", dir.path() / "linked");
  writeFileBytes(dir.path() / "source", "x");
  EXPECT_TRUE(plat_fsRenameSynced((dir.path() / "source").c_str(), (dir.path() / "linked").c_str()));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "linked"));
  EXPECT_EQ(readFileBytes(dir.path() / "pointee"), "kept");
  // A folder in the target's place is not removed for the rename.
  fs::create_directories(dir.path() / "busy" / "inside");
  writeFileBytes(dir.path() / "source", "y");
  EXPECT_FALSE(plat_fsRenameSynced((dir.path() / "source").c_str(), (dir.path() / "busy").c_str()));
  EXPECT_TRUE(fs::exists(dir.path() / "busy" / "inside"));
  EXPECT_FALSE(plat_fsRenameSynced(nullptr, "x"));
}

}  // namespace
