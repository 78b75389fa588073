// sync_fault.h - test helper that makes one call of the platform's mutexes and
// semaphores fail. While alive it counts the calls of one kind (on one object
// when given, else on any) and makes the n-th of them, counted from 1, fail
// with EINVAL without reaching the system; the other calls run. One at a time
// per process: it installs the platform's one sync hook.
#ifndef QXUF_TESTS_SUPPORT_SYNC_FAULT_H
#define QXUF_TESTS_SUPPORT_SYNC_FAULT_H

#include <cstdint>

#include "platform/plat_sync.h"

class SyncFault {
 public:
  SyncFault(PLAT_SYNC_CALL call, uint32_t nth, const void* object = nullptr);
  ~SyncFault();
  SyncFault(const SyncFault&) = delete;
  SyncFault& operator=(const SyncFault&) = delete;

  // Returns the calls of the kind counted so far.
  uint32_t seen() const;
  // Returns true once the n-th call was made to fail.
  bool fired() const;
};

#endif
