// The core runtime's read-write lock: the shared core (plat_rwcore.h) with the
// runtime's status codes.
#include "basalt_core/runtime/vkt_rwlock.h"

#include <cstdlib>
#include <new>

#include "basalt_core/runtime/vkt_status.h"
#include "qxuflog/qxuf_log.h"

// Wraps the shared core's calls in null checks, logging and runtime status codes. Create puts a
// lock on the heap and hands it out only once its core is initialized; the lock and unlock
// functions then work solely on that core, and destroy takes the object apart again. Each
// successful lock call needs its matching unlock, and destroy comes last, with no holder left.
int32_t VKT_RWLock_create(VKT_Pool* pool, VKT_RWLock** out) { return VKT_RWLock_create(pool, 0, out); }

int32_t VKT_RWLock_create(VKT_Pool* /*pool*/, uint32_t /*flags*/, VKT_RWLock** out) {
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  *out = nullptr;
  // The heap whatever the pool: the lock's owners free it on their own schedule.
  void* memory = VKT_Pool_alloc(nullptr, sizeof(VKT_RWLock));
  if (memory == nullptr) return VKT_STATUS_NO_MEMORY;
  auto* lock = new (memory) VKT_RWLock();  // pool NULL
  // The object is already constructed here, so failure undoes construction and allocation in
  // reverse; the core never came up and gets no plat_rwDestroy. The caller's pointer stays null.
  if (plat_rwInit(&lock->core) != PLAT_RW_INIT_OK) {
    lock->~VKT_RWLock();
    std::free(memory);
    return VKT_STATUS_FAILED;
  }
  *out = lock;
  return VKT_STATUS_OK;
}

int32_t VKT_RWLock_lockRead(VKT_RWLock* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  switch (plat_rwLockRead(&lock->core)) {
    case PLAT_RW_OK:
      return VKT_STATUS_OK;
    // The count was not raised, so this call must not be paired with an unlockRead.
    case PLAT_RW_READER_OVERFLOW:
      QXUF_LOG(QXUF_LOG_ERROR, "reader count overflow");
      return VKT_STATUS_READER_OVERFLOW;
    default:
      return VKT_STATUS_FAILED;
  }
}

int32_t VKT_RWLock_unlockRead(VKT_RWLock* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  // Readers have no recorded identity, so an extra unlock is refused only at count zero: after two
  // read locks, two unlocks succeed and a third returns VKT_STATUS_NO_READER.
  if (plat_rwUnlockRead(&lock->core) != PLAT_RW_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "no reader holds the lock");
    return VKT_STATUS_NO_READER;
  }
  return VKT_STATUS_OK;
}

int32_t VKT_RWLock_lockWrite(VKT_RWLock* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  return plat_rwLockWrite(&lock->core) == PLAT_RW_OK ? VKT_STATUS_OK : VKT_STATUS_FAILED;
}

int32_t VKT_RWLock_unlockWrite(VKT_RWLock* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  if (plat_rwUnlockWrite(&lock->core) != PLAT_RW_OK) {
    // Nothing was released: only the write holder may open the lock.
    QXUF_LOG(QXUF_LOG_ERROR, "write lock not held by the calling thread");
    return VKT_STATUS_FAILED;
  }
  return VKT_STATUS_OK;
}

int32_t VKT_RWLock_destroy(VKT_RWLock** lock) {
  if (lock == nullptr || *lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  VKT_RWLock* l = *lock;
  // The core goes first, while its object still lives. Placement new then requires the explicit
  // destructor call and std::free instead of delete.
  plat_rwDestroy(&l->core);
  l->~VKT_RWLock();
  std::free(l);
  *lock = nullptr;
  return VKT_STATUS_OK;
}
