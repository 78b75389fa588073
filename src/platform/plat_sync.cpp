// Mutexes and semaphores on POSIX threads.
#include "platform/plat_sync.h"

#include <cerrno>

bool plat_mutexInit(PLAT_MUTEX* mutex) {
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
  return sem_init(&sem->handle, 0, count) == 0;
}

bool plat_semDestroy(PLAT_SEMAPHORE* sem) { return sem_destroy(&sem->handle) == 0; }

bool plat_semWait(PLAT_SEMAPHORE* sem) {
  int rc;
  do {
    rc = sem_wait(&sem->handle);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool plat_semPost(PLAT_SEMAPHORE* sem) { return sem_post(&sem->handle) == 0; }

bool plat_semPostUpTo(PLAT_SEMAPHORE* sem, int maximum) {
  int value = 0;
  if (sem_getvalue(&sem->handle, &value) != 0 || value >= maximum) return false;
  return sem_post(&sem->handle) == 0;
}
