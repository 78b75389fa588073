// thread_wait.h - test helpers for thread tests that wait for a state, never
// for a time: a bounded wait for a condition, and whether a writer holds or
// waits for a QX_UF_RWLOCK.
#ifndef QXUF_TESTS_SUPPORT_THREAD_WAIT_H
#define QXUF_TESTS_SUPPORT_THREAD_WAIT_H

#include <chrono>
#include <thread>

#include "qxufutils/qxuf_rwlock.h"

namespace qxuf_test {

// Generous bound of every wait; correct code never comes near it.
constexpr std::chrono::seconds kWaitBound{20};

// Waits until `condition` holds; false when the bound passes first.
template <typename Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// True while the lock's writer gate is raised: a writer holds the lock or
// waits for it, so new readers are held back.
inline bool writerGateTaken(QX_UF_RWLOCK* lock) {
  return (lock->core.gate.load() & (PLAT_RW_GATE_WRITER | PLAT_RW_GATE_QUEUED)) != 0;
}

}  // namespace qxuf_test

#endif
