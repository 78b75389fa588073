// plat_sync.h - in-process synchronisation primitives.
//
// PLAT_MUTEX is re-entrant (the owning thread may lock it again, as a critical
// section allows). PLAT_SEMAPHORE is a counting semaphore that any thread may
// release, which a lock handed between threads needs. PLAT_COND is a condition
// variable waited on with a PLAT_MUTEX held once, the sleeping place of the
// read-write locks' slow path (plat_rwcore.h). plat_threadSelf names the
// calling thread cheaply, so that a lock can record which thread holds it.
//
// A test hook, when installed, sees every mutex initialisation, every
// semaphore initialisation, wait, release and destruction, and every condition
// variable initialisation, wait and destruction before the system call and may
// make it fail; it lets tests reach the failure paths of the locks above this
// layer without timing. Locking and unlocking a mutex and waking a condition
// variable are not offered to it: on valid objects they cannot fail, and their
// callers have no failure path. While no hook is installed each hooked call
// costs one relaxed atomic load more.
//
// Thread safety: each object may be used from any thread once initialised;
// init and destroy must not race with other use. The hook is an atomic pointer.
#ifndef QXUF_PLATFORM_PLAT_SYNC_H
#define QXUF_PLATFORM_PLAT_SYNC_H

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>

struct PLAT_MUTEX {
  pthread_mutex_t handle;
};

struct PLAT_SEMAPHORE {
  sem_t handle;
};

struct PLAT_COND {
  pthread_cond_t handle;
};

// The calls a test hook sees.
enum PLAT_SYNC_CALL : uint32_t {
  PLAT_SYNC_CALL_MUTEX_INIT = 1,
  PLAT_SYNC_CALL_SEM_INIT = 2,
  PLAT_SYNC_CALL_SEM_WAIT = 3,
  PLAT_SYNC_CALL_SEM_POST = 4,  // plat_semPost and plat_semPostUpTo
  PLAT_SYNC_CALL_SEM_DESTROY = 5,
  PLAT_SYNC_CALL_COND_INIT = 6,
  PLAT_SYNC_CALL_COND_WAIT = 7,
  PLAT_SYNC_CALL_COND_DESTROY = 8,
};

// Called before each hooked call with the PLAT_MUTEX, PLAT_SEMAPHORE or
// PLAT_COND it works on. Returns 0 to let the call run, else an error number
// with which the call fails (errno set) without reaching the system.
using PLAT_SYNC_CALL_HOOK = int (*)(PLAT_SYNC_CALL call, const void* object);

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

// Initialises a condition variable. Returns true on success.
bool plat_condInit(PLAT_COND* cond);
// Destroys a condition variable that nobody waits on. Returns true on success.
bool plat_condDestroy(PLAT_COND* cond);
// Requires `mutex` held exactly once by the caller. Releases it, sleeps until
// woken (or spuriously), and takes it again; callers wait in a loop on their
// condition. Returns false, without sleeping and with the mutex still held,
// when the wait fails.
bool plat_condWait(PLAT_COND* cond, PLAT_MUTEX* mutex);
// Wakes every thread waiting on `cond`.
void plat_condBroadcast(PLAT_COND* cond);

// Returns a non-zero value that names the calling thread among the live
// threads of the process: the thread pointer, which glibc points at the
// thread's control block (the value pthread_self names it by). One register
// read, inline: the write locks ask for it on every lock and unlock.
inline uintptr_t plat_threadSelf() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }

// Installs (or with null removes) the hook that sees the calls above.
void plat_syncSetCallHook(PLAT_SYNC_CALL_HOOK hook);

#endif
