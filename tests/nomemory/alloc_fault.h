// alloc_fault.h - allocation failures on demand, for the tests that check
// that no C++ exception leaves the library and that its no-memory paths
// return their codes, free what they made and cleanse their secrets.
//
// alloc_fault.cpp replaces the global operator new and delete (every form:
// plain, array, nothrow, aligned, sized) of the one executable that links it,
// qxuf_test_nomemory; it is not in tests/support, so no other test
// executable gets it. The replacements allocate with malloc and
// posix_memalign and free with free, so ASan and LSan still see every block
// (the sanitizers' own operator new gives way to the executable's, as the
// standard allows). While a thread has no AllocFault armed, nothing differs
// from the usual operators, so gtest and the rest of the process are not
// affected; blocks that code reaching past operator new takes from malloc
// are never failed or seen.
//
// Thread safety: the arm and the watch are per thread; other threads'
// allocations (LevelDB's background thread, for one) are never failed or
// counted.
#ifndef QXUF_TESTS_NOMEMORY_ALLOC_FAULT_H
#define QXUF_TESTS_NOMEMORY_ALLOC_FAULT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxuf_test {

// While it lives, counts the calling thread's allocations through operator
// new and fails the `failAt`-th of them (1: the next one; 0: none): the
// throwing forms throw std::bad_alloc, the nothrow forms return null. Only
// that one allocation fails; the ones after it succeed. Not nested.
class AllocFault {
 public:
  explicit AllocFault(uint64_t failAt);
  ~AllocFault();
  AllocFault(const AllocFault&) = delete;
  AllocFault& operator=(const AllocFault&) = delete;

  // Allocations seen so far, the failed one included.
  uint64_t count() const;
  // Whether the failing allocation was reached.
  bool failed() const;
};

// While it lives, looks into every block the calling thread frees through
// operator delete for the bytes of each watched text (all texts must be
// non-empty) before it is freed. Not nested.
class FreedBlockWatch {
 public:
  explicit FreedBlockWatch(std::vector<std::string> texts);
  ~FreedBlockWatch();
  FreedBlockWatch(const FreedBlockWatch&) = delete;
  FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;

  // Freed blocks that held the watched text number `index`.
  uint64_t hits(size_t index) const;

 private:
  std::vector<std::string> texts_;
  std::vector<uint64_t> hits_;
};

// What one armed run of runFailingAt saw.
struct ArmedRun {
  int32_t result = 0;   // what the call returned (0 when it threw)
  bool threw = false;   // an exception came out of the call
  bool failed = false;  // the failing allocation was reached
  uint64_t count = 0;   // allocations of the run
};

// Runs `call` (returning the result of the code under test) once with the
// `failAt`-th allocation failing; an exception out of it is caught.
template <typename Call>
ArmedRun runFailingAt(uint64_t failAt, Call&& call) {
  ArmedRun run;
  AllocFault fault(failAt);
  try {
    run.result = call();
  } catch (...) {
    run.threw = true;
  }
  run.failed = fault.failed();
  run.count = fault.count();
  return run;
}

// What sweepAllocationFailures saw.
struct AllocationSweep {
  uint64_t allocations = 0;           // allocations of the run in which none failed
  int32_t result = 0;                 // that run's result
  std::vector<int32_t> failedResults;  // the result of the run that failed allocation n + 1
  std::vector<uint64_t> thrownAt;      // allocation indexes whose failure let an exception out
};

// Runs `call` once with the 1st allocation failing, then the 2nd, and so on
// until a run reaches no failing allocation (at most `maxRuns` runs). `call`
// cleans up after the code under test.
template <typename Call>
AllocationSweep sweepAllocationFailures(Call call, uint64_t maxRuns = 100000) {
  AllocationSweep sweep;
  for (uint64_t failAt = 1; failAt <= maxRuns; ++failAt) {
    const ArmedRun run = runFailingAt(failAt, call);
    if (run.threw) sweep.thrownAt.push_back(failAt);
    if (!run.failed) {
      sweep.allocations = run.count;
      sweep.result = run.result;
      break;
    }
    sweep.failedResults.push_back(run.result);
  }
  return sweep;
}

}  // namespace qxuf_test

#endif
