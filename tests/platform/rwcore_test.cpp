// The read-write lock core on one thread: releases through another
// processor's slot and the reader limit over slots and the slow path's
// counter. The tests on several threads are in rwcore_threads_test.cpp.
#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

#include "platform/plat_rwcore.h"
#include "platform/rwcore_fixture.h"
#include "support/rwlock_checks.h"

namespace {

using rwcore_test::RWCore;

// Pins the calling thread to one processor. Returns false when it cannot.
bool pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0 && sched_getcpu() == cpu;
}

// A read lock taken on one processor and released on another leaves through
// the other processor's empty slot: the release finds the count where it is.
// Neither processor uses slot 0, where a processor number that could not be
// read would count. (CTest runs this once more with glibc's restartable
// sequences off, where the number comes from sched_getcpu.)
TEST_F(RWCore, ReleaseOnAnotherProcessorFindsTheCount) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed) && cpu % PLAT_RW_SLOTS != 0 &&
        (cpus.empty() || cpu % PLAT_RW_SLOTS != cpus[0] % PLAT_RW_SLOTS)) {
      cpus.push_back(cpu);
    }
  }
  if (cpus.size() < 2) GTEST_SKIP() << "needs two processors outside slot 0";
  ASSERT_TRUE(pinTo(cpus[0]));
  ASSERT_EQ(plat_rwLockRead(&core_), PLAT_RW_OK);
  ASSERT_EQ(plat_rwLockRead(&core_), PLAT_RW_OK);
  EXPECT_EQ(core_.slots[cpus[0] % PLAT_RW_SLOTS].readers.load(), 2u) << "the fast path counts in its own slot";
  ASSERT_TRUE(pinTo(cpus[1]));
  EXPECT_EQ(plat_rwUnlockRead(&core_), PLAT_RW_OK);
  EXPECT_EQ(plat_rwReaders(&core_), 1u);
  EXPECT_FALSE(qxuf_test::writerCouldEnter(&core_));
  EXPECT_EQ(plat_rwUnlockRead(&core_), PLAT_RW_OK);
  EXPECT_EQ(plat_rwUnlockRead(&core_), PLAT_RW_NO_READER) << "no read lock is left";
  EXPECT_TRUE(qxuf_test::writerCouldEnter(&core_)) << "the gate was left raised";
  sched_setaffinity(0, sizeof(allowed), &allowed);
}

// The limit counts the slow path's counter and every slot together.
TEST_F(RWCore, ReaderLimitCountsEverySlot) {
  struct Case {
    uint64_t central;
    uint64_t perSlot;  // in each slot
    PLAT_RW_RESULT expected;
  };
  constexpr uint64_t kAllSlots = PLAT_RW_SLOTS;
  for (Case c : {Case{UINT64_MAX, 0, PLAT_RW_READER_OVERFLOW}, Case{UINT64_MAX - 1, 0, PLAT_RW_OK},
                 Case{UINT64_MAX - 5 * kAllSlots, 5, PLAT_RW_READER_OVERFLOW},
                 Case{UINT64_MAX - 5 * kAllSlots - 1, 5, PLAT_RW_OK}, Case{UINT64_MAX - 3, 1u << 30, PLAT_RW_READER_OVERFLOW},
                 Case{0, 1u << 30, PLAT_RW_OK}}) {
    SCOPED_TRACE(testing::Message() << "central " << c.central << ", per slot " << c.perSlot);
    core_.readers = c.central;
    for (PLAT_RW_SLOT& slot : core_.slots) slot.readers = c.perSlot;
    uint64_t before = plat_rwReaders(&core_);
    EXPECT_EQ(plat_rwLockRead(&core_), c.expected);
    EXPECT_EQ(plat_rwReaders(&core_), before + (c.expected == PLAT_RW_OK ? 1 : 0));
    EXPECT_EQ(core_.gate.load(), 0u);
    core_.readers = 0;
    for (PLAT_RW_SLOT& slot : core_.slots) slot.readers = 0;
  }
}

}  // namespace
