// The debugger line: dropped without a debugger, one whole line on standard
// error while one is attached.
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/plat_process.h"

namespace {

// Runs plat_debugOutput(text) in a child whose standard error is a pipe, traced
// by this process when `traced`; returns what the child wrote, or "skip" when
// the child could not be traced.
std::string childOutput(const char* text, bool traced) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    dup2(pipeEnds[1], STDERR_FILENO);
    if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
    if (plat_debuggerAttached() != traced) _exit(4);
    plat_debugOutput(text);
    _exit(0);
  }
  close(pipeEnds[1]);
  std::string output;
  char buffer[256];
  ssize_t got;
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) output.append(buffer, got);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "child did not exit";
  if (WEXITSTATUS(status) == 3) return "skip";
  if (WEXITSTATUS(status) != 0) return "child exit " + std::to_string(WEXITSTATUS(status));
  return output;
}

TEST(DebugOutput, DroppedWithoutADebugger) {
  EXPECT_EQ(childOutput("QXUFE banner", false), "");
}

TEST(DebugOutput, OneLineOnStandardErrorWhileTraced) {
  std::string output = childOutput("QXUFE banner", true);
  if (output == "skip") GTEST_SKIP() << "this system does not allow tracing a child";
  EXPECT_EQ(output, "QXUFE banner\n");
  EXPECT_EQ(childOutput("ends with its own line feed\n", true), "ends with its own line feed\n");
}

}  // namespace
