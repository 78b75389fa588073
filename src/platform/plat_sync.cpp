// Mutexes, semaphores and condition variables on POSIX threads.
#include "platform/plat_sync.h"

#include <atomic>
#include <cerrno>

#include "platform/plat_retry.h"

namespace {

std::atomic<PLAT_SYNC_CALL_HOOK> g_callHook{nullptr};

// Asks the installed hook about one call. Returns false (errno set) when the
// hook makes it fail. Unset, this is one relaxed load: the locks' fast paths
// run through here.
inline bool hookAllows(PLAT_SYNC_CALL call, const void* object) {
  PLAT_SYNC_CALL_HOOK hook = g_callHook.load(std::memory_order_relaxed);
  if (hook == nullptr) return true;
  int error = hook(call, object);
  if (error == 0) return true;
  errno = error;
  return false;
}

}  // namespace

bool plat_mutexInit(PLAT_MUTEX* mutex) {
  if (!hookAllows(PLAT_SYNC_CALL_MUTEX_INIT, mutex)) return false;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  bool ok = pthread_mutex_init(&mutex->handle, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

void plat_mutexDestroy(PLAT_MUTEX* mutex) { pthread_mutex_destroy(&mutex->handle); }

void plat_mutexLock(PLAT_MUTEX* mutex) { pthread_mutex_lock(&mutex->handle); }

bool plat_mutexTryLock(PLAT_MUTEX* mutex) { return pthread_mutex_trylock(&mutex->handle) == 0; }

void plat_mutexUnlock(PLAT_MUTEX* mutex) { pthread_mutex_unlock(&mutex->handle); }

bool plat_semInit(PLAT_SEMAPHORE* sem, unsigned count) {
  if (!hookAllows(PLAT_SYNC_CALL_SEM_INIT, sem)) return false;
  return sem_init(&sem->handle, 0, count) == 0;
}

bool plat_semDestroy(PLAT_SEMAPHORE* sem) {
  if (!hookAllows(PLAT_SYNC_CALL_SEM_DESTROY, sem)) return false;
  return sem_destroy(&sem->handle) == 0;
}

bool plat_semWait(PLAT_SEMAPHORE* sem) {
  if (!hookAllows(PLAT_SYNC_CALL_SEM_WAIT, sem)) return false;
  return plat_retryOnSignal([&] { return sem_wait(&sem->handle); }) == 0;
}

bool plat_semPost(PLAT_SEMAPHORE* sem) {
  if (!hookAllows(PLAT_SYNC_CALL_SEM_POST, sem)) return false;
  return sem_post(&sem->handle) == 0;
}

bool plat_semPostUpTo(PLAT_SEMAPHORE* sem, int maximum) {
  if (!hookAllows(PLAT_SYNC_CALL_SEM_POST, sem)) return false;
  int value = 0;
  if (sem_getvalue(&sem->handle, &value) != 0 || value >= maximum) return false;
  return sem_post(&sem->handle) == 0;
}

bool plat_condInit(PLAT_COND* cond) {
  if (!hookAllows(PLAT_SYNC_CALL_COND_INIT, cond)) return false;
  return pthread_cond_init(&cond->handle, nullptr) == 0;
}

bool plat_condDestroy(PLAT_COND* cond) {
  if (!hookAllows(PLAT_SYNC_CALL_COND_DESTROY, cond)) return false;
  return pthread_cond_destroy(&cond->handle) == 0;
}

bool plat_condWait(PLAT_COND* cond, PLAT_MUTEX* mutex) {
  if (!hookAllows(PLAT_SYNC_CALL_COND_WAIT, cond)) return false;
  // A signal does not end the wait early: pthread_cond_wait resumes it or
  // returns as a spurious wake-up, which the caller's loop absorbs.
  int error = pthread_cond_wait(&cond->handle, &mutex->handle);
  if (error == 0) return true;
  errno = error;
  return false;
}

void plat_condBroadcast(PLAT_COND* cond) { pthread_cond_broadcast(&cond->handle); }

void plat_syncSetCallHook(PLAT_SYNC_CALL_HOOK hook) { g_callHook.store(hook, std::memory_order_release); }
