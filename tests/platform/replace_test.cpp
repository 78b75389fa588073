// Whole-file replacement through a temporary file: the temporary name, the
// commit and the discard, and the removal of temporary files that writers
// killed mid-write left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/plat_fs.h"
#include "platform/plat_replace.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "support/test_util.h"

namespace {

using qxuf_test::folderEntries;

// The id of a process that has ended and been reaped.
pid_t deadProcess() {
  // The wait matters: until it is reaped, an ended child still holds its id and would look alive
  // to a check by id. A failed fork gives -1.
  pid_t child = fork();
  // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent, so the
  // test's output is not written twice.
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// A child process that lives until the object is destroyed.
class LiveProcess {
 public:
  // The child blocks reading a pipe that nobody writes to, and ends when the parent's writing end
  // closes. If the pipe or the fork fails, pid() stays at or below zero, which the test checks.
  LiveProcess() {
    if (pipe(pipe_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child must drop its own copy of the writing end, or its read would never see the end
      // of the pipe.
      close(pipe_[1]);
      char byte;
      // Only an interrupted read is repeated; the end of the pipe gives 0 and leaves the loop.
      while (read(pipe_[0], &byte, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(pipe_[0]);
  }
  ~LiveProcess() {
    // This must come before the wait: it is what ends the child, and waiting first would never
    // return.
    close(pipe_[1]);
    int status = 0;
    // Without the check, an id of -1 would make waitpid take any child of this process.
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }
  // A copy would close the same descriptor and wait for the same child a second time.
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  int pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// For example, "UrlCache.bin" with pid 41 and counter 7 gives "UrlCache.bin.41.7.tmp".
std::string tempName(const std::string& name, long pid, int counter) {
  return name + "." + std::to_string(pid) + "." + std::to_string(counter) + ".tmp";
}

TEST(Replace, TemporaryFileBesideTheTargetTakesItsPlaceOnCommit) {
  TempDir dir;
  std::string target = dir.pathOf("cache.bin");
  qxuf_test::writeFileBytes(target, "old");
  PLAT_FS_REPLACEMENT replacement{};
  int fd = plat_fsReplaceBegin(target.c_str(), PLAT_FS_READ | PLAT_FS_WRITE, &replacement);
  ASSERT_GE(fd, 0);
  ASSERT_NE(replacement.temp, nullptr);
  // Copied because the commit sets the field to null.
  std::string temp = replacement.temp;
  // Searching backwards from position 0 can only match at the start, so this tests the prefix. The
  // counter after it is left open.
  EXPECT_EQ(temp.rfind(target + "." + std::to_string(getpid()) + ".", 0), 0u) << temp;
  EXPECT_EQ(temp.substr(temp.size() - 4), ".tmp");
  struct stat info {};
  // lstat does not follow links, so a link under the temporary name would not pass for a regular
  // file.
  ASSERT_EQ(lstat(temp.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(plat_fsWrite(fd, "new", 3), 3);
  EXPECT_EQ(qxuf_test::readFileBytes(target), "old");
  ASSERT_TRUE(plat_fsReplaceCommit(&replacement, fd));
  EXPECT_EQ(replacement.temp, nullptr);
  EXPECT_EQ(replacement.target, nullptr);
  ASSERT_EQ(plat_fsWrite(fd, "!", 1), 1) << "the descriptor stays open, on the file now at the target";
  EXPECT_TRUE(plat_fsClose(fd));
  EXPECT_EQ(qxuf_test::readFileBytes(target), "new!");
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"cache.bin"});
  EXPECT_FALSE(plat_fsReplaceCommit(&replacement, fd)) << "nothing pending";
  EXPECT_EQ(errno, EINVAL);
}

TEST(Replace, DiscardRemovesTheTemporaryFileAndKeepsTheTarget) {
  TempDir dir;
  std::string target = dir.pathOf("cache.bin");
  qxuf_test::writeFileBytes(target, "old");
  PLAT_FS_REPLACEMENT replacement{};
  int fd = plat_fsReplaceBegin(target.c_str(), PLAT_FS_WRITE, &replacement);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(plat_fsWrite(fd, "new", 3), 3);
  // The descriptor stays the caller's to close; the discard is given only the names.
  plat_fsClose(fd);
  plat_fsReplaceDiscard(&replacement);
  EXPECT_EQ(replacement.temp, nullptr);
  plat_fsReplaceDiscard(&replacement);  // nothing pending: nothing happens
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"cache.bin"});
  EXPECT_EQ(qxuf_test::readFileBytes(target), "old");
}

TEST(Replace, RefusalsTouchNothing) {
  TempDir dir;
  PLAT_FS_REPLACEMENT replacement{};
  EXPECT_EQ(plat_fsReplaceBegin(dir.pathOf("missing/cache.bin").c_str(), PLAT_FS_WRITE, &replacement), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(replacement.temp, nullptr);
  EXPECT_EQ(replacement.target, nullptr);
  EXPECT_EQ(plat_fsReplaceBegin((dir.path().string() + "/").c_str(), PLAT_FS_WRITE, &replacement), -1)
      << "no file name";
  EXPECT_EQ(plat_fsReplaceBegin(nullptr, PLAT_FS_WRITE, &replacement), -1);
  EXPECT_EQ(plat_fsReplaceBegin(dir.pathOf("x").c_str(), 0, &replacement), -1) << "no access";
  // A refused call must not leave a temporary file behind either.
  EXPECT_TRUE(folderEntries(dir.path()).empty());
}

// Only regular files named "<target>.<pid>.<counter>.tmp" whose process is
// gone are removed; those of live processes (this one included), other
// names and other kinds of entries stay.
TEST(Replace, LeftoversOfEndedWritersAreRemovedBeforeTheNextWrite) {
  TempDir dir;
  std::string target = dir.pathOf("UrlCache.bin");
  pid_t dead[3] = {deadProcess(), deadProcess(), deadProcess()};
  LiveProcess live;
  ASSERT_GT(live.pid(), 0);
  // Each name has a dead process of its own, and the counters run from one digit to six.
  std::vector<std::string> gone = {tempName("UrlCache.bin", dead[0], 0), tempName("UrlCache.bin", dead[1], 7),
                                   tempName("UrlCache.bin", dead[2], 123456)};
  // Each name fails in one point: a live process, another target, a target name cut short, no
  // counter, text after ".tmp", a counter that is no number, or the process id 0.
  std::vector<std::string> kept = {
      "UrlCache.bin",
      tempName("UrlCache.bin", live.pid(), 0),
      tempName("UrlCache.bin", getpid(), 99),
      tempName("Other.bin", dead[0], 0),
      tempName("UrlCache.bi", dead[0], 0),
      "UrlCache.bin." + std::to_string(dead[0]) + ".tmp",
      "UrlCache.bin." + std::to_string(dead[0]) + ".1.tmp.old",
      "UrlCache.bin." + std::to_string(dead[0]) + ".x.tmp",
      "UrlCache.bin.0.1.tmp",
  };
  for (const std::string& name : gone) qxuf_test::writeFileBytes(dir.pathOf(name), "left over");
  for (const std::string& name : kept) qxuf_test::writeFileBytes(dir.pathOf(name), "keep");
  // The folder and the link carry names that would be swept, with a dead process; only their kind
  // keeps them. The link points to a regular file, so a check that followed it would take it for
  // one.
  std::string folder = tempName("UrlCache.bin", dead[1], 1);
  std::filesystem::create_directory(dir.pathOf(folder));
  std::string link = tempName("UrlCache.bin", dead[1], 2);
  std::filesystem::create_symlink(dir.pathOf("UrlCache.bin"), dir.pathOf(link));
  kept.push_back(folder);
  kept.push_back(link);
  // The folder listing is compared element by element, so the order has to agree.
  std::sort(kept.begin(), kept.end());

  EXPECT_EQ(plat_fsRemoveStaleTemporaries(target.c_str()), 3u);
  EXPECT_EQ(folderEntries(dir.path()), kept);
  // The leftovers are put back to show that beginning a replacement removes them without a
  // separate call.
  for (const std::string& name : gone) qxuf_test::writeFileBytes(dir.pathOf(name), "left over");

  PLAT_FS_REPLACEMENT replacement{};
  int fd = plat_fsReplaceBegin(target.c_str(), PLAT_FS_WRITE, &replacement);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(plat_fsReplaceCommit(&replacement, fd));
  plat_fsClose(fd);
  EXPECT_EQ(folderEntries(dir.path()), kept) << "a new replacement sweeps first";
  // Nothing was written before the commit, so the target's "keep" gives way to an empty file while
  // the list of names stays the same.
  EXPECT_EQ(qxuf_test::readFileBytes(dir.pathOf("UrlCache.bin")), "");
}

}  // namespace
