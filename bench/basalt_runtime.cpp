// Core runtime speed beside peers in the same run: buffered VKT_File
// sequential write and read of 64 MiB beside stdio fwrite/fread, and a
// VKT_RWLock read lock plus unlock beside QX_UF_RWLOCK and pthread_rwlock.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "basalt_core/runtime/vkt_file.h"
#include "basalt_core/runtime/vkt_rwlock.h"
#include "peer_ratio.h"
#include "qxufutils/qxuf_rwlock.h"

namespace {

// The file benchmarks time whole passes: open, 64 MiB moved in chunks of state.range(0) bytes,
// close. Scratch files are removed after the loop, outside the timing. Each VKT_File benchmark has
// a stdio twin with the same chunk sizes, so the peer lines at the end compare equal work. The
// lock benchmarks share one global lock per kind among the threads of a run. Thread 0 creates and
// destroys the VKT and QX_UF locks around the loop, relying on the library to hold all threads
// together at the loop's start and end.
constexpr uint64_t kFileBytes = 64ull << 20;

// The process id keeps runs at the same time apart, and the name keeps the benchmarks apart:
// process 4711 with "vkt-read" and no TMPDIR gets /tmp/qxuf-bench-4711-vkt-read.
std::string benchFile(const char* name) {
  const char* base = std::getenv("TMPDIR");
  std::filesystem::path dir = base != nullptr ? base : "/tmp";
  return (dir / (std::string("qxuf-bench-") + std::to_string(getpid()) + "-" + name)).string();
}

// Writes kFileBytes in chunks of state.range(0) bytes through a buffered VKT_File.
void BM_VktFileWrite(benchmark::State& state) {
  std::string name = benchFile("vkt-write");
  std::vector<char> chunk(static_cast<size_t>(state.range(0)), 'v');
  VKT_Path* path = nullptr;
  VKT_Path_create(nullptr, name.c_str(), VKT_PATH_UTF8, &path);
  for (auto _ : state) {
    VKT_File* file = nullptr;
    if (VKT_File_open(nullptr, path, 0x96, &file) != 0) {
      state.SkipWithError("open failed");
      // SkipWithError does not leave the loop by itself; the break does, and still reaches the
      // cleanup below.
      break;
    }
    // The chunk size must divide kFileBytes, or the last write would pass 64 MiB while the
    // reported bytes would not. 64 gives 1,048,576 calls and 1024 gives 65,536.
    for (uint64_t done = 0; done < kFileBytes; done += chunk.size()) VKT_File_write(file, chunk.data(), chunk.size(), nullptr);
    VKT_File_close(&file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  VKT_Path_destroy(&path);
  std::filesystem::remove(name);
}

void BM_StdioWrite(benchmark::State& state) {
  std::string name = benchFile("stdio-write");
  std::vector<char> chunk(static_cast<size_t>(state.range(0)), 's');
  for (auto _ : state) {
    FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) {
      state.SkipWithError("open failed");
      break;
    }
    for (uint64_t done = 0; done < kFileBytes; done += chunk.size()) std::fwrite(chunk.data(), 1, chunk.size(), file);
    // fclose writes out what stdio still buffers, so it belongs inside the timed loop.
    std::fclose(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  std::filesystem::remove(name);
}

// Makes a 64 MiB file for the read benchmarks with stdio.
std::string makeReadFile(const char* tag) {
  // Callers run this before their timed loop, so making the file costs them nothing in the result.
  std::string name = benchFile(tag);
  FILE* file = std::fopen(name.c_str(), "wb");
  std::vector<char> block(1 << 20, 'r');
  // 64 blocks of 1 MiB make exactly kFileBytes. After a failed open the null test skips the
  // writing, and the name is returned all the same.
  for (uint64_t done = 0; file != nullptr && done < kFileBytes; done += block.size())
    std::fwrite(block.data(), 1, block.size(), file);
  if (file != nullptr) std::fclose(file);
  return name;
}

void BM_VktFileRead(benchmark::State& state) {
  std::string name = makeReadFile("vkt-read");
  std::vector<char> chunk(static_cast<size_t>(state.range(0)));
  VKT_Path* path = nullptr;
  VKT_Path_create(nullptr, name.c_str(), VKT_PATH_UTF8, &path);
  for (auto _ : state) {
    VKT_File* file = nullptr;
    if (VKT_File_open(nullptr, path, 0x81, &file) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    // The end of the file is found by the first read that returns non-zero, not by counting up to
    // kFileBytes.
    uint64_t count = 0, total = 0;
    while (VKT_File_read(file, chunk.data(), chunk.size(), &count) == 0) total += count;
    benchmark::DoNotOptimize(total);
    VKT_File_close(&file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  VKT_Path_destroy(&path);
  std::filesystem::remove(name);
}

void BM_StdioRead(benchmark::State& state) {
  std::string name = makeReadFile("stdio-read");
  std::vector<char> chunk(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
      state.SkipWithError("open failed");
      break;
    }
    uint64_t total = 0;
    // fread returns 0 at the end of the file, while a short last block would still be added to the
    // total.
    size_t count;
    while ((count = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) total += count;
    // Using the total keeps the compiler from dropping the sum.
    benchmark::DoNotOptimize(total);
    std::fclose(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  std::filesystem::remove(name);
}

BENCHMARK(BM_VktFileWrite)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioWrite)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VktFileRead)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioRead)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

// Read lock plus unlock; with several threads all share one lock.
VKT_RWLock* g_vktLock = nullptr;
QX_UF_RWLOCK* g_qxufLock = nullptr;
// The static initializer makes this lock ready before any thread runs, so its benchmark needs no
// setup by thread 0.
pthread_rwlock_t g_pthreadLock = PTHREAD_RWLOCK_INITIALIZER;

void BM_VktRWLockRead(benchmark::State& state) {
  // Other threads may get past this line before the lock exists; they first read g_vktLock inside
  // the loop, which starts only once every thread has arrived.
  if (state.thread_index() == 0) VKT_RWLock_create(nullptr, &g_vktLock);
  for (auto _ : state) {
    VKT_RWLock_lockRead(g_vktLock);
    VKT_RWLock_unlockRead(g_vktLock);
  }
  // All threads have left the loop by now, so none can still hold the lock.
  if (state.thread_index() == 0) VKT_RWLock_destroy(&g_vktLock);
}

void BM_QxufRWLockRead(benchmark::State& state) {
  // Each run, with its own thread count, gets a new lock.
  if (state.thread_index() == 0) g_qxufLock = qx_uf_createRWLock(false);
  for (auto _ : state) {
    qx_uf_lockReadLock(g_qxufLock);
    qx_uf_unlockReadLock(g_qxufLock);
  }
  if (state.thread_index() == 0) {
    qx_uf_freeRWLock(g_qxufLock);
    g_qxufLock = nullptr;
  }
}

void BM_PthreadRWLockRead(benchmark::State& state) {
  for (auto _ : state) {
    pthread_rwlock_rdlock(&g_pthreadLock);
    pthread_rwlock_unlock(&g_pthreadLock);
  }
}

// ThreadRange(1, 4) runs 1, 2 and 4 threads. Real time is used so that time a thread spends
// waiting also counts.
BENCHMARK(BM_VktRWLockRead)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_QxufRWLockRead)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_PthreadRWLockRead)->ThreadRange(1, 4)->UseRealTime();

}  // namespace

// The names are plain strings that the compiler does not check, so renaming a benchmark means
// changing them here too. Both library locks are set against the same pthread benchmark, which
// makes their ratios comparable.
QXUF_BENCH_PEERS({"BM_VktFileWrite", "BM_StdioWrite", qxuf_bench::RatioKind::kSpeed},
                 {"BM_VktFileRead", "BM_StdioRead", qxuf_bench::RatioKind::kSpeed},
                 {"BM_VktRWLockRead", "BM_PthreadRWLockRead", qxuf_bench::RatioKind::kSpeed},
                 {"BM_QxufRWLockRead", "BM_PthreadRWLockRead", qxuf_bench::RatioKind::kSpeed});
QXUF_BENCH_MAIN()
