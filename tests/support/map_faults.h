// map_faults.h - failures of releasing a file mapping for the tests: while a
// FailingUnmap lives, the steps of plat_unmapFile it names fail (the unmap
// with EINVAL, the close with EIO) through the platform's mapping hook; the
// steps still run, so nothing is left mapped or open. One at a time.
#ifndef QXUF_TESTS_SUPPORT_MAP_FAULTS_H
#define QXUF_TESTS_SUPPORT_MAP_FAULTS_H

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/plat_mmap.h"

namespace qxuf_test {

inline std::atomic<uint32_t> g_failingUnmapSteps{0};

inline int failUnmapSteps(PLAT_MAP_CALL call) {
  const uint32_t steps = g_failingUnmapSteps.load();
  if (call == PLAT_MAP_CALL_UNMAP && (steps & PLAT_UNMAP_VIEW_FAILED) != 0) return EINVAL;
  if (call == PLAT_MAP_CALL_CLOSE && (steps & PLAT_UNMAP_CLOSE_FAILED) != 0) return EIO;
  return 0;
}

// Fails the steps named by `steps` (PLAT_UNMAP_FAULT bits) while it lives.
class FailingUnmap {
 public:
  explicit FailingUnmap(uint32_t steps) {
    g_failingUnmapSteps = steps;
    plat_mapSetCallHook(failUnmapSteps);
  }
  ~FailingUnmap() { plat_mapSetCallHook(nullptr); }
  FailingUnmap(const FailingUnmap&) = delete;
  FailingUnmap& operator=(const FailingUnmap&) = delete;
};

}  // namespace qxuf_test

#endif
