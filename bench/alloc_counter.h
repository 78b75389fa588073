// alloc_counter.h - counts heap allocations of a benchmark's timed loop.
//
// Include in exactly one source file of a benchmark executable: it interposes
// malloc, calloc and realloc (glibc's own entry points do the work) and counts
// calls while counting is on. Thread safety: the counter is atomic.
#ifndef QXUF_BENCH_ALLOC_COUNTER_H
#define QXUF_BENCH_ALLOC_COUNTER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace qxuf_bench {

inline std::atomic<bool> g_counting{false};
inline std::atomic<uint64_t> g_allocations{0};

inline void countAllocation() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

// Counts the allocations made while it lives.
class AllocationCount {
 public:
  AllocationCount() {
    g_allocations = 0;
    g_counting = true;
  }
  ~AllocationCount() { g_counting = false; }
  uint64_t count() const { return g_allocations.load(); }
};

}  // namespace qxuf_bench

extern "C" void* malloc(size_t size) {
  qxuf_bench::countAllocation();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  qxuf_bench::countAllocation();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  qxuf_bench::countAllocation();
  return __libc_realloc(block, size);
}
extern "C" void free(void* block) { __libc_free(block); }

#endif
