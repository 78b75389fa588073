// Read lock plus unlock of the library's read-write lock on 1 and 8 threads,
// beside pthread_rwlock in the same run.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include "peer_ratio.h"
#include "qxufutils/qxuf_rwlock.h"

namespace {

QX_UF_RWLOCK* g_lock = nullptr;
pthread_rwlock_t g_peer = PTHREAD_RWLOCK_INITIALIZER;

void BM_QxufReadLockUnlock(benchmark::State& state) {
  if (state.thread_index() == 0) g_lock = qx_uf_createRWLock(false);
  for (auto _ : state) {
    qx_uf_lockReadLock(g_lock);
    qx_uf_unlockReadLock(g_lock);
  }
  if (state.thread_index() == 0) {
    qx_uf_freeRWLock(g_lock);
    g_lock = nullptr;
  }
}
BENCHMARK(BM_QxufReadLockUnlock)->Threads(1)->Threads(8)->UseRealTime();

void BM_PthreadReadLockUnlock(benchmark::State& state) {
  for (auto _ : state) {
    pthread_rwlock_rdlock(&g_peer);
    pthread_rwlock_unlock(&g_peer);
  }
}
BENCHMARK(BM_PthreadReadLockUnlock)->Threads(1)->Threads(8)->UseRealTime();

void BM_QxufWriteLockUnlock(benchmark::State& state) {
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  for (auto _ : state) {
    qx_uf_lockWriteLock(lock);
    qx_uf_unlockWriteLock(lock);
  }
  qx_uf_freeRWLock(lock);
}
BENCHMARK(BM_QxufWriteLockUnlock);

void BM_PthreadWriteLockUnlock(benchmark::State& state) {
  for (auto _ : state) {
    pthread_rwlock_wrlock(&g_peer);
    pthread_rwlock_unlock(&g_peer);
  }
}
BENCHMARK(BM_PthreadWriteLockUnlock);

}  // namespace

QXUF_BENCH_PEERS({"BM_QxufReadLockUnlock", "BM_PthreadReadLockUnlock", qxuf_bench::RatioKind::kSpeed},
                 {"BM_QxufWriteLockUnlock", "BM_PthreadWriteLockUnlock", qxuf_bench::RatioKind::kSpeed});
QXUF_BENCH_MAIN()
