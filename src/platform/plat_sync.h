// plat_sync.h - in-process synchronisation primitives.
//
// PLAT_MUTEX is re-entrant (the owning thread may lock it again, as a critical
// section allows). PLAT_SEMAPHORE is a counting semaphore that any thread may
// release, which a lock handed between threads needs.
//
// Thread safety: each object may be used from any thread once initialised;
// init and destroy must not race with other use.
#ifndef QXUF_PLATFORM_PLAT_SYNC_H
#define QXUF_PLATFORM_PLAT_SYNC_H

#include <pthread.h>
#include <semaphore.h>

struct PLAT_MUTEX {
  pthread_mutex_t handle;
};

struct PLAT_SEMAPHORE {
  sem_t handle;
};

// Initialises a re-entrant mutex. Returns true on success.
bool plat_mutexInit(PLAT_MUTEX* mutex);
// Destroys an unlocked mutex.
void plat_mutexDestroy(PLAT_MUTEX* mutex);
// Locks the mutex; the owning thread may lock it again.
void plat_mutexLock(PLAT_MUTEX* mutex);
// Returns true when the mutex was taken without waiting.
bool plat_mutexTryLock(PLAT_MUTEX* mutex);
// Unlocks one level of the mutex; only the owning thread may call it.
void plat_mutexUnlock(PLAT_MUTEX* mutex);

// Initialises a semaphore with `count`. Returns true on success.
bool plat_semInit(PLAT_SEMAPHORE* sem, unsigned count);
// Destroys the semaphore. Returns true on success.
bool plat_semDestroy(PLAT_SEMAPHORE* sem);
// Waits without time limit, retrying on signals. Returns true when taken.
bool plat_semWait(PLAT_SEMAPHORE* sem);
// Releases one count. Returns true on success.
bool plat_semPost(PLAT_SEMAPHORE* sem);
// Releases one count unless the count is already `maximum`. Returns true on
// success, false when refused or on failure. The check and the release are two
// steps, so the bound holds only while releases do not race each other, as in a
// lock whose one holder releases it: a second release by mistake is refused.
bool plat_semPostUpTo(PLAT_SEMAPHORE* sem, int maximum);

#endif
