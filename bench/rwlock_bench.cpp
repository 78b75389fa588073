// Read-write locks beside pthread_rwlock in the same run: read lock plus
// unlock on 1, 2, 4 and 8 threads, the same around a short read-only critical
// section (and that section without any lock, the ceiling of its scaling),
// and write lock plus unlock on one thread. After the runs come each run's
// time against pthread_rwlock's run of the same thread count, and the scaling
// of every multi-threaded case: its throughput against N times its own
// one-thread throughput (1.00 is linear). Figures are medians of repeated
// runs; on a shared machine pin the process (taskset) and use
// `make bench`'s repetitions with random interleaving.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdint>
#include <vector>

#include "basalt_core/runtime/vkt_rwlock.h"
#include "peer_ratio.h"
#include "qxufutils/qxuf_rwlock.h"
#include "scaling_reporter.h"

namespace {

QX_UF_RWLOCK* g_qxuf = nullptr;
VKT_RWLock* g_vkt = nullptr;
pthread_rwlock_t g_pthread = PTHREAD_RWLOCK_INITIALIZER;

// The locks behind one shape, so that every case runs each alike.
struct Qxuf {
  static void lockRead() { qx_uf_lockReadLock(g_qxuf); }
  static void unlockRead() { qx_uf_unlockReadLock(g_qxuf); }
  static void lockWrite() { qx_uf_lockWriteLock(g_qxuf); }
  static void unlockWrite() { qx_uf_unlockWriteLock(g_qxuf); }
};
struct Vkt {
  static void lockRead() { VKT_RWLock_lockRead(g_vkt); }
  static void unlockRead() { VKT_RWLock_unlockRead(g_vkt); }
  static void lockWrite() { VKT_RWLock_lockWrite(g_vkt); }
  static void unlockWrite() { VKT_RWLock_unlockWrite(g_vkt); }
};
struct Pthread {
  static void lockRead() { pthread_rwlock_rdlock(&g_pthread); }
  static void unlockRead() { pthread_rwlock_unlock(&g_pthread); }
  static void lockWrite() { pthread_rwlock_wrlock(&g_pthread); }
  static void unlockWrite() { pthread_rwlock_unlock(&g_pthread); }
};
// No lock at all: the ceiling of the critical-section case.
struct NoLock {
  static void lockRead() {}
  static void unlockRead() {}
};

// Shared data that the critical section reads and nobody writes.
uint8_t g_table[128];

// FNV-1a over the table: read-only, about as long as a short cache probe.
uint32_t readSection() {
  uint32_t hash = 2166136261u;
  for (uint8_t byte : g_table) hash = (hash ^ byte) * 16777619u;
  return hash;
}

template <typename Lock>
void BM_ReadLockUnlock(benchmark::State& state) {
  for (auto _ : state) {
    Lock::lockRead();
    Lock::unlockRead();
  }
  state.SetItemsProcessed(state.iterations());
}

template <typename Lock>
void BM_ReadSection(benchmark::State& state) {
  for (auto _ : state) {
    Lock::lockRead();
    benchmark::DoNotOptimize(readSection());
    Lock::unlockRead();
  }
  state.SetItemsProcessed(state.iterations());
}

template <typename Lock>
void BM_WriteLockUnlock(benchmark::State& state) {
  for (auto _ : state) {
    Lock::lockWrite();
    Lock::unlockWrite();
  }
  state.SetItemsProcessed(state.iterations());
}

void onThreads(benchmark::internal::Benchmark* b) { b->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime(); }

BENCHMARK_TEMPLATE(BM_ReadLockUnlock, Qxuf)->Apply(onThreads);
BENCHMARK_TEMPLATE(BM_ReadLockUnlock, Vkt)->Apply(onThreads);
BENCHMARK_TEMPLATE(BM_ReadLockUnlock, Pthread)->Apply(onThreads);
BENCHMARK_TEMPLATE(BM_ReadSection, Qxuf)->Apply(onThreads);
BENCHMARK_TEMPLATE(BM_ReadSection, Vkt)->Apply(onThreads);
BENCHMARK_TEMPLATE(BM_ReadSection, Pthread)->Apply(onThreads);
BENCHMARK_TEMPLATE(BM_ReadSection, NoLock)->Apply(onThreads);
BENCHMARK_TEMPLATE(BM_WriteLockUnlock, Qxuf);
BENCHMARK_TEMPLATE(BM_WriteLockUnlock, Vkt);
BENCHMARK_TEMPLATE(BM_WriteLockUnlock, Pthread);

const std::vector<qxuf_bench::PeerPair> kPeers = {
    {"BM_ReadLockUnlock<Qxuf>", "BM_ReadLockUnlock<Pthread>", qxuf_bench::RatioKind::kTime},
    {"BM_ReadLockUnlock<Vkt>", "BM_ReadLockUnlock<Pthread>", qxuf_bench::RatioKind::kTime},
    {"BM_ReadSection<Qxuf>", "BM_ReadSection<Pthread>", qxuf_bench::RatioKind::kTime},
    {"BM_ReadSection<Vkt>", "BM_ReadSection<Pthread>", qxuf_bench::RatioKind::kTime},
    {"BM_WriteLockUnlock<Qxuf>", "BM_WriteLockUnlock<Pthread>", qxuf_bench::RatioKind::kTime},
    {"BM_WriteLockUnlock<Vkt>", "BM_WriteLockUnlock<Pthread>", qxuf_bench::RatioKind::kTime},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (size_t n = 0; n < sizeof g_table; ++n) g_table[n] = static_cast<uint8_t>(n * 7);
  g_qxuf = qx_uf_createRWLock(false);
  if (g_qxuf == nullptr || VKT_RWLock_create(nullptr, &g_vkt) != 0) return 1;
  qxuf_bench::ScalingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(kPeers);
  reporter.printScaling();
  benchmark::Shutdown();
  qx_uf_freeRWLock(g_qxuf);
  VKT_RWLock_destroy(&g_vkt);
  return 0;
}
