// plat_rwcore.h - the core of the library's read-write locks: any number of
// readers or one writer, with writer precedence, that QX_UF_RWLOCK and
// VKT_RWLock wrap.
//
// Readers are counted in per-processor slots, each on cache lines of its
// own, so that readers on different processors never write the same line: a
// reader enters with one atomic increment of its slot, and leaves with one
// atomic decrement, while no writer holds or waits. A writer raises the gate
// word, which every reader reads after counting itself in, then waits until
// all slots are empty; a reader that finds the gate raised takes its count
// back and sleeps in the slow path (a mutex and condition variables) until
// no writer holds or waits. So a waiting writer holds back new readers, and
// further writers queue behind it.
//
// A read lock is counted, not owned: any thread may release it. A release
// takes one count from the releasing thread's slot; when that slot is empty
// (the lock was taken on another processor) it takes one from another slot
// under the mutex, with new readers held back meanwhile so that the count
// seen is exact: a release when no read lock is held is refused and changes
// nothing. (The one exception: a stray release that races a reader backing
// out from a writer may take that reader's passing count and succeed, even
// though no read lock is held; the reader then finds no count to take back,
// so the counts stay right.) The number of read locks is limited to
// UINT64_MAX.
//
// A write lock is owned: only the thread that took it may release it (named by
// plat_threadSelf()). Waits have no time limit; the only failure of a lock
// operation beside misuse is a failed wait on a condition variable, after
// which the caller holds nothing and the lock is as before. Releases make no
// call that can fail.
//
// Thread safety: every operation may be called from any thread; init and
// destroy must not race with other use of the same core. Not re-entrant in
// either mode. One process only.
#ifndef QXUF_PLATFORM_PLAT_RWCORE_H
#define QXUF_PLATFORM_PLAT_RWCORE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/plat_sync.h"

// Slots of reader counts; processor n counts in slot n % PLAT_RW_SLOTS.
constexpr uint32_t PLAT_RW_SLOTS = 16;
// Bytes between two slots' counters: two cache lines, since processors fetch
// lines in adjacent pairs. No alignment of the object is assumed: counters
// this far apart never share a line wherever the object lies.
constexpr size_t PLAT_RW_STRIDE = 128;

// Bits of the gate word. Readers enter by the fast path only while it is 0.
constexpr uint32_t PLAT_RW_GATE_WRITER = 1u;   // a writer holds the lock or waits for readers to leave
constexpr uint32_t PLAT_RW_GATE_QUEUED = 2u;   // writers wait for the writer to leave
constexpr uint32_t PLAT_RW_GATE_COUNTING = 4u;  // the read count is being taken exactly

enum PLAT_RW_RESULT : int32_t {
  PLAT_RW_OK = 0,
  PLAT_RW_WAIT_FAILED = 1,      // a wait failed; the caller holds nothing
  PLAT_RW_READER_OVERFLOW = 2,  // UINT64_MAX read locks are held already
  PLAT_RW_NO_READER = 3,        // read unlock while no read lock is held
  PLAT_RW_NOT_WRITER = 4,       // write unlock by a thread that does not hold the write lock
};

// Which resource of the core could not be made.
enum PLAT_RW_INIT_RESULT : int32_t {
  PLAT_RW_INIT_OK = 0,
  PLAT_RW_INIT_MUTEX_FAILED = 1,  // the slow path's mutex
  PLAT_RW_INIT_COND_FAILED = 2,   // one of its condition variables
};

struct PLAT_RW_SLOT {
  std::atomic<uint64_t> readers;  // read locks counted here (a count, not a list of holders)
  char pad[PLAT_RW_STRIDE - sizeof(std::atomic<uint64_t>)];
};

struct PLAT_RWCORE {
  char padBefore[PLAT_RW_STRIDE];  // keeps whatever lies before the object off the readers' line
  // Read by every reader, written only by writers and the slow path.
  std::atomic<uint32_t> gate;
  std::atomic<uint64_t> readers;  // read locks taken on the slow path, changed under guard
  std::atomic<uintptr_t> writer;  // plat_threadSelf() of the write holder, 0 when none
  char pad0[PLAT_RW_STRIDE];      // keeps the slow path's writes off the readers' line
  // The slow path.
  PLAT_MUTEX guard;          // taken by writers and by readers that cannot use the fast path
  PLAT_COND readersWake;     // readers sleep here while a writer holds or waits
  PLAT_COND writersWake;     // writers sleep here for the writer or the readers to leave
  uint32_t writersQueued;    // writers asleep behind the writer, under guard
  char pad1[PLAT_RW_STRIDE];
  PLAT_RW_SLOT slots[PLAT_RW_SLOTS];
};

// Initialises a free core. On failure nothing is left to destroy.
PLAT_RW_INIT_RESULT plat_rwInit(PLAT_RWCORE* core);

// Destroys an unheld core. Returns false when a condition variable could not
// be destroyed (the rest is destroyed all the same).
bool plat_rwDestroy(PLAT_RWCORE* core);

// Takes a read lock, sleeping while a writer holds or waits. Returns
// PLAT_RW_OK, PLAT_RW_READER_OVERFLOW or PLAT_RW_WAIT_FAILED (nothing taken).
PLAT_RW_RESULT plat_rwLockRead(PLAT_RWCORE* core);

// Releases one read lock, from any thread. Returns PLAT_RW_OK or
// PLAT_RW_NO_READER (nothing changes).
PLAT_RW_RESULT plat_rwUnlockRead(PLAT_RWCORE* core);

// Takes the write lock, sleeping behind a writer and then until every reader
// has left. Returns PLAT_RW_OK or PLAT_RW_WAIT_FAILED (nothing taken, readers
// and writers behind it let go).
PLAT_RW_RESULT plat_rwLockWrite(PLAT_RWCORE* core);

// Releases the write lock held by the calling thread. Returns PLAT_RW_OK or
// PLAT_RW_NOT_WRITER (nothing changes).
PLAT_RW_RESULT plat_rwUnlockWrite(PLAT_RWCORE* core);

// Returns the number of read locks held. Exact only while no other thread
// uses the core (checks and tests); under use it is a sum of moving counts.
uint64_t plat_rwReaders(const PLAT_RWCORE* core);

#endif
