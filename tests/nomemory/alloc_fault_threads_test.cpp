// The allocation hook fails and counts only the allocations of the thread
// that armed it: another thread allocating meanwhile is neither failed nor
// counted, so gtest and the library's other threads are never disturbed.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

#include "alloc_fault.h"

namespace {

using qxuf_test::AllocFault;

// One allocation and its release; false when it failed. The block escapes,
// so that the compiler cannot leave out the new-expression.
bool allocateOne() {
  try {
    int* block = new int();
    asm volatile("" : : "g"(block) : "memory");
    delete block;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

TEST(AllocFaultThreads, OtherThreadsAreNeverFailedOrCounted) {
  std::atomic<int> stage{0};
  bool otherAllocated = false;
  // Started before the arm: making a thread allocates on this one.
  std::thread other([&] {
    while (stage.load() != 1) std::this_thread::yield();
    otherAllocated = allocateOne();
    stage.store(2);
  });
  {
    AllocFault fault(1);
    stage.store(1);
    while (stage.load() != 2) std::this_thread::yield();
    EXPECT_EQ(fault.count(), 0u) << "the other thread's allocation counted here";
    EXPECT_FALSE(fault.failed());
  }
  other.join();
  EXPECT_TRUE(otherAllocated);
}

}  // namespace
