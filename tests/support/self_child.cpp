/*
 * Builds an environment and a test filter for a second run of the program, starts it with
 * posix_spawn and blocks until it ends, leaving the raw wait status for the caller to judge or
 * describe.
 */
#include "support/self_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

extern char** environ;

namespace qxuf_test {

int runTestAsChild(const char* variable, const std::string& value, const std::string& output) {
  // The environment holds bare pointers, so this string has to live until posix_spawn has
  // returned.
  const std::string assignment = std::string(variable) + "=" + value;
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  environment.push_back(const_cast<char*>(assignment.c_str()));
  environment.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  // Test T of suite S gives --gtest_filter=S.T.
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  char* arguments[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Duplicated after the open, so both streams share one file offset and do not overwrite each
  // other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = 0;
  // Returns the error number itself instead of setting errno.
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start the child: error " << spawned;
    return -1;
  }
  int status = 0;
  // A signal handled by the parent can interrupt the wait, which is then repeated.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string describeChildStatus(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

}  // namespace qxuf_test
