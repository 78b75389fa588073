// Rating database lookup at 1M keys with cascading records of both rating
// classes: an exact hit (the host's placeholder, then the stored key) and a
// miss that walks every stage of a five-label host with three directories
// (domain, exact, file, directory, two directory-cascade levels and four
// parent domains: ten index probes), on 1 and 8 threads. Beside it, the same
// probe sequences on std::unordered_map holding the same keys. The miss
// lookups per second per core are items_per_second / threads.
// QXUF_BENCH_SMOKE shrinks the key count to 10,000.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "basalt_core/datainfoex/datainfoex.h"
#include "basalt_core/ratedb/ratedb.h"
#include "basalt_core/ratedb/ratedb_internal.h"
#include "rating_probes.h"

namespace {

constexpr uint32_t kFlags = VKT_RATEDB_LOOKUP_CASCADE | VKT_RATEDB_LOOKUP_REGEXP | VKT_RATEDB_LOOKUP_ASN;
constexpr size_t kKeysPerHost = 4;  // the placeholder and three records

size_t keyCount() { return std::getenv("QXUF_BENCH_SMOKE") != nullptr ? 10000 : 1000000; }

std::string host(size_t i) {
  return "w" + std::to_string(i) + ".d" + std::to_string(i % 997) + ".s" + std::to_string(i % 31) + ".example.com";
}

VKT_RateData rating(uint32_t categories, uint8_t score) {
  VKT_RateData data = {};
  data.rating.categories = categories;
  data.rating.score = score;
  data.rating.credLevel = 2;
  return data;
}

struct Fixture {
  VKT_RateDB* db = nullptr;
  std::unordered_map<std::string, uint32_t> map;
  std::vector<std::string> hits;
  std::vector<std::string> misses;

  Fixture() {
    const size_t hosts = keyCount() / kKeysPerHost;
    const VKT_RateDBOpt opt = {VKT_RATEDB_FLAG_RE, 0, 0, 0, 0, 0, 0};
    VKT_RateDB_init(&db, int32_t(keyCount()), &opt);
    const VKT_RateData class1 = rating(0x7F7F7F05, 60);
    const VKT_RateData class2 = rating(0x7F7F7F27, 40);
    const VKT_RateData plain = rating(0xFF7F7F05, 80);
    const VKT_RateData fiveLabels = rating(0x7F7F7F05, 70);
    VKT_RateDB_add(&db, VKT_RATEDB_ACT_ADD, "z.y.x.w.v/", 10, &fiveLabels, 0);  // parent walks of five labels
    for (size_t i = 0; i < hosts; ++i) {
      const std::string h = host(i);
      const std::string keys[] = {h + "/a/", h + "/a/b/", h + "/a/b/c/index.html"};
      const VKT_RateData* data[] = {&class1, &class2, &plain};
      for (int k = 0; k < 3; ++k) {
        VKT_RateDB_add(&db, VKT_RATEDB_ACT_ADD, keys[k].data(), int32_t(keys[k].size()), data[k], 0);
        map.emplace(keys[k], uint32_t(k + 1));
      }
      map.emplace(h + "/", 9);
      hits.push_back(keys[2]);
      misses.push_back(h + "/p1/p2/p3/file.html?q=1");
    }
  }
  ~Fixture() { VKT_RateDB_uninit(&db); }
};

Fixture& fixture() {
  static Fixture built;
  return built;
}

void runLookups(benchmark::State& state, const std::vector<std::string>& keys) {
  VKT_RateDB* db = fixture().db;
  size_t next = size_t(state.thread_index()) * 7919 % keys.size();
  VKT_RateDBResult result;
  for (auto _ : state) {
    const std::string& key = keys[next];
    next = next + 1 == keys.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(VKT_RateDB_lookup(&db, kFlags, key.data(), int32_t(key.size()), &result));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RateDBExactHit(benchmark::State& state) { runLookups(state, fixture().hits); }
BENCHMARK(BM_RateDBExactHit)->Threads(1)->Threads(8)->UseRealTime();

void BM_RateDBCascadedMiss(benchmark::State& state) { runLookups(state, fixture().misses); }
BENCHMARK(BM_RateDBCascadedMiss)->Threads(1)->Threads(8)->UseRealTime();

void runMapProbes(benchmark::State& state, const std::vector<std::string>& keys, bool hit) {
  const auto& map = fixture().map;
  size_t next = size_t(state.thread_index()) * 7919 % keys.size();
  std::string probe;
  for (auto _ : state) {
    const std::string& key = keys[next];
    next = next + 1 == keys.size() ? 0 : next + 1;
    for (std::string_view part : probesOf(key, hit)) {
      probe.assign(part);
      benchmark::DoNotOptimize(map.find(probe));
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UnorderedMapExactHit(benchmark::State& state) { runMapProbes(state, fixture().hits, true); }
BENCHMARK(BM_UnorderedMapExactHit)->Threads(1)->Threads(8)->UseRealTime();

void BM_UnorderedMapCascadedMiss(benchmark::State& state) { runMapProbes(state, fixture().misses, false); }
BENCHMARK(BM_UnorderedMapCascadedMiss)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
