// Helpers shared by the core runtime tests: a fixed byte pattern; the
// temporary folder, log capture and blocked-thread waits of support/ are
// visible here under qxuf_test:: too.
#ifndef QXUF_TESTS_BASALT_CORE_RUNTIME_TEST_SUPPORT_H
#define QXUF_TESTS_BASALT_CORE_RUNTIME_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/blocked_thread.h"  // waitUntilAsleep
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_util.h"

namespace qxuf_test {

using ::TempDir;
using ::LogCapture;
using LogLine = ::CapturedLine;

// Returns `length` bytes of a fixed pseudo-random pattern.
std::string patternBytes(size_t length, uint32_t seed);

}  // namespace qxuf_test

#endif
