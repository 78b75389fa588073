// Helpers shared by the core runtime tests: a bounded wait for a thread or
// process to block and whole-file reads and writes; the temporary folder and
// log capture of support/ are visible here under qxuf_test:: too.
#ifndef QXUF_TESTS_BASALT_CORE_RUNTIME_TEST_SUPPORT_H
#define QXUF_TESTS_BASALT_CORE_RUNTIME_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_util.h"

namespace qxuf_test {

using ::TempDir;
using ::LogCapture;
using LogLine = ::CapturedLine;

// Waits until the task (thread id or process id) `statPath` names
// ("/proc/self/task/<tid>/stat" or "/proc/<pid>/stat") is asleep, that is
// blocked in the kernel. Returns false if that does not happen within a
// generous bound; a correct program never gets near it.
bool waitUntilAsleep(const std::string& statPath);

// Returns `length` bytes of a fixed pseudo-random pattern.
std::string patternBytes(size_t length, uint32_t seed);

}  // namespace qxuf_test

#endif
