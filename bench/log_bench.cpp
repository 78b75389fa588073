// Cost of a log call: one that no sink wants (the filter refuses, or nothing is
// installed) against one that the host writes.
#include <benchmark/benchmark.h>

#include "peer_ratio.h"
#include "qxuf.h"
#include "qxuflog/qxuf_log.h"

namespace {

uint8_t refuse(int32_t, const char*, uint32_t, const char*) { return 0; }
uint8_t accept(int32_t, const char*, uint32_t, const char*) { return 1; }
int32_t sink(int32_t, const char*, const char*, uint32_t, const char*, uint32_t, const char* text,
             uint32_t length) {
  benchmark::DoNotOptimize(text);
  benchmark::DoNotOptimize(length);
  return 0;
}

void BM_LogNoCallbacks(benchmark::State& state) {
  QX_UF_initLog(0, nullptr, nullptr);
  for (auto _ : state) QXUF_LOG(QXUF_LOG_DEBUG, "url=%s score=%d", "example.com/a", 81);
}
BENCHMARK(BM_LogNoCallbacks);

void BM_LogFilterRefuses(benchmark::State& state) {
  QX_UF_initLog(1, sink, refuse);
  for (auto _ : state) QXUF_LOG(QXUF_LOG_DEBUG, "url=%s score=%d", "example.com/a", 81);
  QX_UF_initLog(0, nullptr, nullptr);
}
BENCHMARK(BM_LogFilterRefuses);

void BM_LogHostWrites(benchmark::State& state) {
  QX_UF_initLog(1, sink, accept);
  for (auto _ : state) QXUF_LOG(QXUF_LOG_DEBUG, "url=%s score=%d", "example.com/a", 81);
  QX_UF_initLog(0, nullptr, nullptr);
}
BENCHMARK(BM_LogHostWrites);

// Peer: the C library's own bounded formatting of the same message.
void BM_PeerSnprintf(benchmark::State& state) {
  char buffer[8192];
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintf(buffer, sizeof buffer, "url=%s score=%d", "example.com/a", 81));
  }
}
BENCHMARK(BM_PeerSnprintf);

}  // namespace

QXUF_BENCH_PEERS({"BM_LogNoCallbacks", "BM_PeerSnprintf", qxuf_bench::RatioKind::kSpeed},
                 {"BM_LogFilterRefuses", "BM_PeerSnprintf", qxuf_bench::RatioKind::kSpeed},
                 {"BM_LogHostWrites", "BM_PeerSnprintf", qxuf_bench::RatioKind::kSpeed});
QXUF_BENCH_MAIN()
