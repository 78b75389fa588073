// Read-write lock core: per-processor reader counts, a gate word for writers,
// and a mutex with condition variables for everyone who has to wait.
//
// Why it is safe: a reader counts itself in (a seq_cst increment) and then
// reads the gate; a writer raises the gate (a seq_cst RMW) and then reads the
// counts. Of any such pair at least one sees the other, so a reader either
// sees the writer and backs out, or is seen by the writer, which waits for it.
// Counts are interchangeable: a release takes one count from wherever there is
// one, which is what lets a read lock be released on another thread.
#include "platform/plat_rwcore.h"

#include <sched.h>
#include <sys/rseq.h>

namespace {

constexpr auto kSeqCst = std::memory_order_seq_cst;
constexpr auto kRelaxed = std::memory_order_relaxed;

// A slot at this count sends further readers to the slow path, so that the
// slots together stay far below the reader limit.
constexpr uint64_t kSlotCap = uint64_t{1} << 32;
// Below this many slow-path readers the slots (each at most kSlotCap plus one
// per thread racing on it) cannot bring the total to UINT64_MAX; from here on
// the slow path counts exactly and every reader takes it.
constexpr uint64_t kExactFrom = UINT64_MAX - 4 * PLAT_RW_SLOTS * kSlotCap;

// Readers that must wait: a writer holds the lock, waits for readers, or is queued.
constexpr uint32_t kHoldsReadersBack = PLAT_RW_GATE_WRITER | PLAT_RW_GATE_QUEUED;

// The calling thread's processor. The kernel keeps it current in the
// thread's restartable-sequence area, which glibc registers at thread start
// and places at __rseq_offset from the thread pointer: one load, where a call
// of sched_getcpu (which reads the same field) costs several times the rest of
// the fast path. When registration failed or was turned off the field holds a
// negative value, and sched_getcpu asks the system instead.
int currentCpu() {
  const auto* area = reinterpret_cast<const volatile struct rseq*>(
      static_cast<const char*>(__builtin_thread_pointer()) + __rseq_offset);
  const int cpu = static_cast<int>(area->cpu_id);
  return cpu >= 0 ? cpu : sched_getcpu();
}

// The calling processor's slot. A thread that moves to another processor
// while it holds a read lock releases it through another slot, which is
// allowed: counts are interchangeable.
std::atomic<uint64_t>& ownSlot(PLAT_RWCORE* core) {
  const int cpu = currentCpu();
  return core->slots[static_cast<uint32_t>(cpu < 0 ? 0 : cpu) % PLAT_RW_SLOTS].readers;
}

// Takes one count from `count` if it has one. Returns whether it did. A count
// never goes below zero, so the total never claims fewer readers than hold.
bool takeOne(std::atomic<uint64_t>& count) {
  uint64_t value = count.load(kRelaxed);
  while (value != 0) {
    if (count.compare_exchange_weak(value, value - 1, kSeqCst, kRelaxed)) return true;
  }
  return false;
}

// While alive (under guard), new readers leave the fast path and wait for
// guard, so that the slots can only fall while they are walked. Without it a
// count could move behind the walk (a reader entering through a slot already
// walked, a release through one not yet walked), and a walk could find every
// slot empty while a read lock is held all along.
class CountingScope {
 public:
  explicit CountingScope(PLAT_RWCORE* core) : core_(core) { core_->gate.fetch_or(PLAT_RW_GATE_COUNTING, kSeqCst); }
  ~CountingScope() { core_->gate.fetch_and(~PLAT_RW_GATE_COUNTING, kSeqCst); }
  CountingScope(const CountingScope&) = delete;
  CountingScope& operator=(const CountingScope&) = delete;

 private:
  PLAT_RWCORE* core_;
};

// Under guard: takes one count from the slow path's counter or any slot.
// Returns false when no read lock is held.
bool takeAnyCount(PLAT_RWCORE* core) {
  if (takeOne(core->readers)) return true;
  CountingScope counting(core);
  for (PLAT_RW_SLOT& slot : core->slots) {
    if (takeOne(slot.readers)) return true;
  }
  return false;
}

// Under guard: true when a read lock is held. Called after the writer bit was
// raised, so a reader that this misses has seen the bit and backs out.
bool readersHeld(const PLAT_RWCORE* core) {
  if (core->readers.load(kSeqCst) != 0) return true;
  for (const PLAT_RW_SLOT& slot : core->slots) {
    if (slot.readers.load(kSeqCst) != 0) return true;
  }
  return false;
}

// Under guard, with new readers held back: true when one more read lock would
// exceed UINT64_MAX.
bool readerLimitReached(PLAT_RWCORE* core) {
  CountingScope counting(core);
  uint64_t room = UINT64_MAX - core->readers.load(kSeqCst);
  for (const PLAT_RW_SLOT& slot : core->slots) {
    uint64_t count = slot.readers.load(kSeqCst);
    if (count >= room) return true;
    room -= count;
  }
  return false;
}

// Under guard: wakes a writer that waits for the readers to leave, after a
// count was taken back.
void wakeDrainingWriter(PLAT_RWCORE* core) {
  if ((core->gate.load(kSeqCst) & PLAT_RW_GATE_WRITER) != 0) plat_condBroadcast(&core->writersWake);
}

// Under guard: ends a writer's hold (or its failed wait for readers) and
// wakes who goes next: queued writers first, else the sleeping readers.
void releaseWriter(PLAT_RWCORE* core) {
  core->gate.fetch_and(~PLAT_RW_GATE_WRITER, kSeqCst);
  if (core->writersQueued != 0) {
    plat_condBroadcast(&core->writersWake);
  } else {
    plat_condBroadcast(&core->readersWake);
  }
}

// Under guard: waits until no writer holds the lock. On a failed wait the
// writer leaves the queue, and the readers go on when it was the last one.
bool waitForWriterToLeave(PLAT_RWCORE* core) {
  ++core->writersQueued;
  core->gate.fetch_or(PLAT_RW_GATE_QUEUED, kSeqCst);
  bool ok = true;
  while (ok && (core->gate.load(kSeqCst) & PLAT_RW_GATE_WRITER) != 0) {
    ok = plat_condWait(&core->writersWake, &core->guard);
  }
  --core->writersQueued;
  if (ok) core->gate.fetch_or(PLAT_RW_GATE_WRITER, kSeqCst);  // before QUEUED falls, so readers see no gap
  if (core->writersQueued == 0) {
    core->gate.fetch_and(~PLAT_RW_GATE_QUEUED, kSeqCst);
    if (!ok) plat_condBroadcast(&core->readersWake);
  }
  return ok;
}

// The slow path of a read lock. `slot` holds the count the fast path added
// (or could not keep); it is taken back first, so that a writer waiting for
// the readers to leave is not kept waiting by a reader that has not entered.
// Out of line, like the other slow paths, so that the fast path saves no
// registers for it.
[[gnu::noinline]] PLAT_RW_RESULT lockReadSlow(PLAT_RWCORE* core, std::atomic<uint64_t>& slot) {
  bool takenBack = takeOne(slot);
  plat_mutexLock(&core->guard);
  // When a release on this slot used the fast path's count, its own count
  // is elsewhere: take one from there instead.
  if (!takenBack) takeAnyCount(core);
  wakeDrainingWriter(core);
  while ((core->gate.load(kSeqCst) & kHoldsReadersBack) != 0) {
    if (!plat_condWait(&core->readersWake, &core->guard)) {
      plat_mutexUnlock(&core->guard);
      return PLAT_RW_WAIT_FAILED;
    }
  }
  if (core->readers.load(kRelaxed) >= kExactFrom && readerLimitReached(core)) {
    plat_mutexUnlock(&core->guard);
    return PLAT_RW_READER_OVERFLOW;
  }
  core->readers.fetch_add(1, kSeqCst);
  plat_mutexUnlock(&core->guard);
  return PLAT_RW_OK;
}

// The slow path of a read unlock: once the fast path took a count (`taken`),
// wakes the writer that waits for the readers to leave; otherwise takes the
// count from wherever one is. Returns PLAT_RW_OK or PLAT_RW_NO_READER.
[[gnu::noinline]] PLAT_RW_RESULT unlockReadSlow(PLAT_RWCORE* core, bool taken) {
  plat_mutexLock(&core->guard);
  if (!taken) taken = takeAnyCount(core);
  if (taken) wakeDrainingWriter(core);
  plat_mutexUnlock(&core->guard);
  return taken ? PLAT_RW_OK : PLAT_RW_NO_READER;
}

}  // namespace

PLAT_RW_INIT_RESULT plat_rwInit(PLAT_RWCORE* core) {
  core->gate.store(0, kRelaxed);
  core->readers.store(0, kRelaxed);
  core->writer.store(0, kRelaxed);
  core->writersQueued = 0;
  for (PLAT_RW_SLOT& slot : core->slots) slot.readers.store(0, kRelaxed);
  if (!plat_mutexInit(&core->guard)) return PLAT_RW_INIT_MUTEX_FAILED;
  if (!plat_condInit(&core->readersWake)) {
    plat_mutexDestroy(&core->guard);
    return PLAT_RW_INIT_COND_FAILED;
  }
  if (!plat_condInit(&core->writersWake)) {
    plat_condDestroy(&core->readersWake);
    plat_mutexDestroy(&core->guard);
    return PLAT_RW_INIT_COND_FAILED;
  }
  return PLAT_RW_INIT_OK;
}

bool plat_rwDestroy(PLAT_RWCORE* core) {
  bool ok = plat_condDestroy(&core->readersWake);
  ok = plat_condDestroy(&core->writersWake) && ok;
  plat_mutexDestroy(&core->guard);
  return ok;
}

PLAT_RW_RESULT plat_rwLockRead(PLAT_RWCORE* core) {
  std::atomic<uint64_t>& slot = ownSlot(core);
  if (slot.fetch_add(1, kSeqCst) < kSlotCap && core->gate.load(kSeqCst) == 0 &&
      core->readers.load(kRelaxed) < kExactFrom) {
    return PLAT_RW_OK;
  }
  return lockReadSlow(core, slot);
}

PLAT_RW_RESULT plat_rwUnlockRead(PLAT_RWCORE* core) {
  if (takeOne(ownSlot(core))) {
    if ((core->gate.load(kSeqCst) & PLAT_RW_GATE_WRITER) == 0) return PLAT_RW_OK;
    return unlockReadSlow(core, true);  // a writer waits for the readers to leave
  }
  // This slot has no count: the lock was taken on another processor, or no
  // read lock is held at all.
  return unlockReadSlow(core, false);
}

PLAT_RW_RESULT plat_rwLockWrite(PLAT_RWCORE* core) {
  plat_mutexLock(&core->guard);
  if ((core->gate.load(kSeqCst) & PLAT_RW_GATE_WRITER) == 0) {
    core->gate.fetch_or(PLAT_RW_GATE_WRITER, kSeqCst);
  } else if (!waitForWriterToLeave(core)) {
    plat_mutexUnlock(&core->guard);
    return PLAT_RW_WAIT_FAILED;
  }
  while (readersHeld(core)) {
    if (!plat_condWait(&core->writersWake, &core->guard)) {
      releaseWriter(core);
      plat_mutexUnlock(&core->guard);
      return PLAT_RW_WAIT_FAILED;
    }
  }
  plat_mutexUnlock(&core->guard);
  // Only this thread stores its own name here, so relaxed order suffices:
  // another thread reads 0 or some other thread's name, never its own.
  core->writer.store(plat_threadSelf(), kRelaxed);
  return PLAT_RW_OK;
}

PLAT_RW_RESULT plat_rwUnlockWrite(PLAT_RWCORE* core) {
  // A thread that does not hold the write lock must not open the gate beside
  // the real holder.
  if (core->writer.load(kRelaxed) != plat_threadSelf()) return PLAT_RW_NOT_WRITER;
  plat_mutexLock(&core->guard);
  // Behind the owner check, the last guard: without the writer bit the lock
  // is not held for writing, whatever name is recorded.
  if ((core->gate.load(kSeqCst) & PLAT_RW_GATE_WRITER) == 0) {
    plat_mutexUnlock(&core->guard);
    return PLAT_RW_NOT_WRITER;
  }
  core->writer.store(0, kRelaxed);  // before the gate opens: never over the next writer's name
  releaseWriter(core);
  plat_mutexUnlock(&core->guard);
  return PLAT_RW_OK;
}

uint64_t plat_rwReaders(const PLAT_RWCORE* core) {
  uint64_t total = core->readers.load(kRelaxed);
  for (const PLAT_RW_SLOT& slot : core->slots) total += slot.readers.load(kRelaxed);
  return total;
}
