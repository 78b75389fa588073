// The inter-process file lock against a forked child process and flock(1).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/log_capture.h"
#include "qxufutils/qxuf_file_lock.h"
#include "support/temp_dir.h"

namespace {

// The path goes in with its explicit length. Creation can fail with null, so callers check the
// handle before using it, and each handle they get is ended with qxuf_uinitFileLock.
QXUF_FILE_LOCK* makeLock(const std::string& path) { return qxuf_initFileLockA(path.c_str(), path.size()); }

// Waits, within a generous bound, until process `pid` sleeps in the kernel.
bool waitUntilAsleep(pid_t pid) {
  std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat(statPath);
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in this file stands in parentheses and may itself hold spaces or a ')', so
    // the last ')' is the only sure anchor. In "7 (sh) S 1" it is at index 5 and the state letter
    // at 7.
    size_t close = content.rfind(')');
    // An empty read, as from a process that is gone, finds no ')' and keeps polling until the
    // deadline gives false.
    if (close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'S') return true;
    std::this_thread::yield();
  }
  return false;
}

bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // A zero timeout makes this a snapshot. A closed write end also counts, because poll reports the
  // hang-up, so false means no byte is waiting and a writer is still there.
  return poll(&entry, 1, 0) == 1;
}

char readByte(int fd) {
  char byte = 0;
  // End of file and read errors give '?', which no test expects, so a dead child shows up as a
  // mismatch.
  return read(fd, &byte, 1) == 1 ? byte : '?';
}

// Runs flock(1) without waiting on `path`; returns true when it got the lock.
bool flockToolGets(const std::string& path, bool exclusive) {
  // With -n the tool gives up at once instead of waiting. It holds the lock only while `true`
  // runs, so nothing stays locked after the call returns.
  std::string command = std::string("flock -n ") + (exclusive ? "-x '" : "-s '") + path + "' true";
  int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLock, ChildProcessFailsAtOnceOrWaitsForTheHolder) {
  TempDir dir;
  std::string path = (dir.path() / "rules.lock").string();
  QXUF_FILE_LOCK* lock = makeLock(path);
  ASSERT_NE(lock, nullptr);
  // Taken before the fork, so the child's first attempts are sure to meet a held lock.
  ASSERT_TRUE(qxuf_lockFile(lock, true));

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    // The child opens the file itself because a flock(2) lock belongs to the open file
    // description. The inherited `lock` shares the parent's description and would not conflict
    // with it.
    QXUF_FILE_LOCK* own = makeLock(path);
    char tried = own != nullptr && !qxuf_tryLockFile(own, true) && !qxuf_tryLockFile(own, false) ? 'F' : 'x';
    (void)!write(report[1], &tried, 1);
    (void)!write(report[1], "W", 1);
    // Blocks until the parent unlocks; 'A' is written only afterwards.
    char got = own != nullptr && qxuf_lockFile(own, false) ? 'A' : 'x';
    (void)!write(report[1], &got, 1);
    // _exit keeps the child from returning into the test runner or running inherited exit
    // handlers. The exit code carries the results of unlocking and destroying to the parent.
    _exit(own != nullptr && qxuf_unlockFile(own) && qxuf_uinitFileLock(own) ? 0 : 1);
  }
  // With the parent's copy of the write end closed, a child that dies early gives end of file
  // instead of a read that never returns.
  close(report[1]);
  EXPECT_EQ(readByte(report[0]), 'F') << "exclusive and shared attempts fail at once while held";
  EXPECT_EQ(readByte(report[0]), 'W');
  // 'W' is sent before the blocking call, so it doesn't prove that the child waits. Seeing it
  // asleep after that does.
  EXPECT_TRUE(waitUntilAsleep(child));
  EXPECT_FALSE(readable(report[0])) << "the child's lock waits for ours";
  // Must come before the next read: the child sends 'A' only once this lock is gone.
  ASSERT_TRUE(qxuf_unlockFile(lock));
  EXPECT_EQ(readByte(report[0]), 'A');
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(report[0]);
  EXPECT_TRUE(qxuf_uinitFileLock(lock));
}

TEST(FileLock, SharedAndExclusiveAgainstFlockTool) {
  TempDir dir;
  std::string path = (dir.path() / "rules.lock").string();
  QXUF_FILE_LOCK* lock = makeLock(path);
  ASSERT_NE(lock, nullptr);
  ASSERT_TRUE(qxuf_lockFile(lock, false));
  EXPECT_TRUE(flockToolGets(path, false)) << "two shared locks are held together";
  // The shared lock still held here keeps an exclusive one out.
  EXPECT_FALSE(flockToolGets(path, true));
  ASSERT_TRUE(qxuf_unlockFile(lock));
  ASSERT_TRUE(qxuf_lockFile(lock, true));
  EXPECT_FALSE(flockToolGets(path, false));
  ASSERT_TRUE(qxuf_unlockFile(lock));
  EXPECT_TRUE(flockToolGets(path, true));
  EXPECT_TRUE(qxuf_uinitFileLock(lock));
}

TEST(FileLock, HeldByFlockToolUntilItLetsGo) {
  TempDir dir;
  std::string path = (dir.path() / "rules.lock").string();
  QXUF_FILE_LOCK* lock = makeLock(path);
  ASSERT_NE(lock, nullptr);
  int toTool[2], fromTool[2];
  ASSERT_EQ(pipe(toTool), 0);
  ASSERT_EQ(pipe(fromTool), 0);
  pid_t tool = fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    dup2(toTool[0], 0);
    dup2(fromTool[1], 1);
    close(toTool[1]);
    close(fromTool[0]);
    // flock starts sh only after it has the lock, so the first output byte proves possession. sh
    // then blocks in `read` and keeps the lock held.
    execlp("flock", "flock", "-x", path.c_str(), "sh", "-c", "echo held; read line", static_cast<char*>(nullptr));
    // Reached only when execlp fails; the parent then reads '?' and sees a nonzero exit.
    _exit(127);
  }
  close(toTool[0]);
  close(fromTool[1]);
  EXPECT_EQ(readByte(fromTool[0]), 'h') << "flock(1) holds the lock";
  EXPECT_FALSE(qxuf_tryLockFile(lock, true));
  EXPECT_FALSE(qxuf_tryLockFile(lock, false));
  // The newline ends `read`, then sh, then flock, which frees the lock.
  ASSERT_EQ(write(toTool[1], "\n", 1), 1);
  EXPECT_TRUE(qxuf_lockFile(lock, true)) << "waits until the tool ends";
  int status = 0;
  ASSERT_EQ(waitpid(tool, &status, 0), tool);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(toTool[1]);
  close(fromTool[0]);
  EXPECT_TRUE(qxuf_uinitFileLock(lock));
}

TEST(FileLock, TwoLocksOfOneProcessExcludeEachOther) {
  TempDir dir;
  std::string path = (dir.path() / "rules.lock").string();
  QXUF_FILE_LOCK* first = makeLock(path);
  // Capturing starts after the first creation, so the messages checked below come from the second
  // one, which finds the file already there.
  LogCapture capture;
  QXUF_FILE_LOCK* second = makeLock(path);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(capture.has("File already exist: '" + path + "'", 3));
  EXPECT_TRUE(capture.has("Create lock file successful: '" + path + "'", 3));
  ASSERT_TRUE(qxuf_lockFile(first, true));
  // Refused even within one process: ownership goes with the handle, not with the process as for
  // fcntl record locks.
  EXPECT_FALSE(qxuf_tryLockFile(second, false));
  ASSERT_TRUE(qxuf_unlockFile(first));
  EXPECT_TRUE(qxuf_tryLockFile(second, true));
  // Destroying a lock leaves the file that other owners still lock.
  EXPECT_TRUE(qxuf_uinitFileLock(first));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(flockToolGets(path, false)) << "the second lock still holds";
  // Destroyed without unlocking first, so the next check shows that destroying alone frees the
  // lock.
  EXPECT_TRUE(qxuf_uinitFileLock(second));
  EXPECT_TRUE(flockToolGets(path, true)) << "closing released it";
}

TEST(FileLock, BadArguments) {
  TempDir dir;
  LogCapture capture;
  EXPECT_EQ(qxuf_initFileLockA(nullptr, 3), nullptr);
  EXPECT_TRUE(capture.has("Invalid NULL path for lock file", 0));
  // The folder "no" doesn't exist, and creating a lock makes no parent folders.
  std::string missingFolder = (dir.path() / "no" / "such.lock").string();
  EXPECT_EQ(makeLock(missingFolder), nullptr);
  EXPECT_TRUE(capture.contains("Failed to create lock file '" + missingFolder + "': -1"));
  EXPECT_FALSE(qxuf_lockFile(nullptr, true));
  EXPECT_FALSE(qxuf_tryLockFile(nullptr, true));
  EXPECT_FALSE(qxuf_unlockFile(nullptr));
  EXPECT_FALSE(qxuf_uinitFileLock(nullptr));
  EXPECT_TRUE(capture.has("Invalid NULL handle", 0));

  // Only the given length of the path counts.
  std::string path = (dir.path() / "short.lock").string();
  std::string longer = path + "-ignored";
  // The text ends in "-ignored" but the length stops before it, so only short.lock may appear.
  QXUF_FILE_LOCK* lock = qxuf_initFileLockA(longer.c_str(), path.size());
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(longer));
  EXPECT_TRUE(qxuf_uinitFileLock(lock));

  std::string target = (dir.path() / "target").string();
  // The target is an existing regular file, which leaves the link itself as the reason for the
  // refusal.
  std::ofstream(target) << "x";
  std::string link = (dir.path() / "link.lock").string();
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(makeLock(link), nullptr) << "no lock through a symbolic link";
}

}  // namespace
