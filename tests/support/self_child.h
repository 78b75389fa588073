// self_child.h - test helper that runs the current test again in a child
// process: this test program started afresh (never a fork of the running
// one), with one environment variable naming the child's task.
//
// A fork would inherit the parent's memory but not its threads: after LevelDB
// has started its background thread in the parent, a forked child that opens
// a store waits for ever on a compaction no thread runs. A program started
// afresh has none of that. The test file registers a global test environment
// that looks for its variable and, when it is set, runs the child's task and
// exits before any test runs.
#ifndef QXUF_TESTS_SUPPORT_SELF_CHILD_H
#define QXUF_TESTS_SUPPORT_SELF_CHILD_H

#include <string>

namespace qxuf_test {

// Starts this program again with `variable`=`value` added to its environment
// and a filter that runs only the current test; the child's standard output
// and error go to the file `output`. Returns the child's wait status
// (waitpid's), or -1 when it could not be started (the test failed then).
int runTestAsChild(const char* variable, const std::string& value, const std::string& output);

// Describes a wait status for a failure message: "exit code N" or "signal N".
std::string describeChildStatus(int status);

}  // namespace qxuf_test

#endif
