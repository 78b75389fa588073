// file_faults.h - faults of file writers for the tests: a full disk from a
// chosen write on, and a forked child killed (SIGKILL) at a chosen point, to
// test that a file being written survives a failure or a crash at any
// moment. Both work through the platform's file-call hook. The kill points
// are the reads, writes and seeks that the hook sees, and the calls of
// killPoint() that the work makes where the hook sees nothing (stdio
// streams). Counting them instead of waiting for time makes every run fail
// or die at the same place.
#ifndef QXUF_TESTS_SUPPORT_FILE_FAULTS_H
#define QXUF_TESTS_SUPPORT_FILE_FAULTS_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/plat_fs.h"

namespace qxuf_test {

// The names in `folder`, sorted.
inline std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::atomic<int> g_writesSeen{0};
inline std::atomic<int> g_failWritesFrom{0};

inline int failWritesHook(PLAT_FS_CALL call, int, uint64_t) {
  if (call != PLAT_FS_CALL_WRITE) return 0;
  return g_writesSeen.fetch_add(1) + 1 >= g_failWritesFrom.load() ? ENOSPC : 0;
}

// While it lives, every file write from the `failFrom`-th on (1 is the
// first) fails with ENOSPC, as on a full disk. One at a time.
class FullDiskFrom {
 public:
  explicit FullDiskFrom(int failFrom) {
    g_writesSeen = 0;
    g_failWritesFrom = failFrom;
    plat_fsSetCallHook(failWritesHook);
  }
  ~FullDiskFrom() { plat_fsSetCallHook(nullptr); }
  FullDiskFrom(const FullDiskFrom&) = delete;
  FullDiskFrom& operator=(const FullDiskFrom&) = delete;
};

// Runs `work` on a disk that is full from the first write on, then from the
// second, and so on until it succeeds, calling `check` (with the failing
// write's number) after each failed run; at most `limit` runs. Returns the
// number of writes the successful run made.
inline int fullDiskAtEveryWrite(const std::function<bool()>& work, const std::function<void(int)>& check,
                                int limit = 5000) {
  for (int failFrom = 1; failFrom <= limit; ++failFrom) {
    bool done;
    {
      FullDiskFrom full(failFrom);
      done = work();
    }
    if (done) return failFrom - 1;
    check(failFrom);
  }
  ADD_FAILURE() << "the work never succeeded";
  return limit;
}

// The child's countdown: the point at which it kills itself, 0 outside a child.
inline int g_killAt = 0;
inline int g_killPointsSeen = 0;

// Counts one point in a child of runUntilKilled; kills the child at its point.
inline void killPoint() {
  if (g_killAt > 0 && ++g_killPointsSeen == g_killAt) raise(SIGKILL);
}

inline int killPointHook(PLAT_FS_CALL, int, uint64_t) {
  killPoint();
  return 0;
}

// Runs `work` in a child killed at its `killAt`-th point (1 is the first).
// Returns true when the child was killed, false when `work` returned true
// before that point; a child that ends otherwise fails the test (and counts
// as finished, so that loops over the points end).
inline bool runUntilKilled(int killAt, const std::function<bool()>& work) {
  pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (child == 0) {
    g_killAt = killAt;
    g_killPointsSeen = 0;
    plat_fsSetCallHook(killPointHook);
    bool done = work();
    plat_fsSetCallHook(nullptr);
    _exit(done ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the work failed at point " << killAt;
  return false;
}

// Kills `work` at every point from the first on until it finishes, calling
// `check` after each kill; at most `limit` points. Returns the number of
// kills.
inline int killAtEveryPoint(const std::function<bool()>& work, const std::function<void(int)>& check,
                            int limit = 5000) {
  int killAt = 1;
  for (; killAt <= limit && runUntilKilled(killAt, work); ++killAt) check(killAt);
  EXPECT_LE(killAt, limit) << "the work never finished";
  return killAt - 1;
}

}  // namespace qxuf_test

#endif
