// Pattern cache lookup (qx_uf_lookupPtn: URL normalization, the database
// lookup under the handle's read lock, the rating record filled) at 1M keys,
// on 1 and 8 threads: an exact hit, a cascaded miss that walks every stage of
// a five-label host with three directories, and a hit through a further key
// (a record's expression captures a URL in the query, which is normalized and
// looked up in turn). Beside it, a careful user's peer: std::unordered_map
// under std::shared_mutex holding the same keys, probed with the same key
// prefixes under a shared lock per lookup and the value copied out, on the
// normalized key; and the normalization alone, which the peer leaves out.
// QXUF_BENCH_SMOKE shrinks the key count to 10,000.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "basalt_core/datainfoex/datainfoex.h"
#include "basalt_core/ratedb/ratedb.h"
#include "ptncache/qxuf_ptn_cache.h"
#include "qxufurl/qxuf_url_process.h"
#include "rating_probes.h"

namespace {

constexpr size_t kKeysPerHost = 4;     // the host key and three records
constexpr size_t kFurtherEvery = 16;   // hosts with a record whose expression captures a URL
constexpr char kExpression[] = "u=([a-z0-9./]+)";

size_t keyCount() { return std::getenv("QXUF_BENCH_SMOKE") != nullptr ? 10000 : 1000000; }

std::string host(size_t i) {
  return "w" + std::to_string(i) + ".d" + std::to_string(i % 997) + ".s" + std::to_string(i % 31) + ".example.com";
}

VKT_RateData rating(uint32_t categories, uint8_t score) {
  VKT_RateData data = {};
  data.rating.categories = categories;
  data.rating.score = score;
  data.rating.credLevel = 2;
  data.rating.ttl = 3600;
  return data;
}

struct Fixture {
  PtnCacheHandle* handle = nullptr;
  std::unordered_map<std::string, VKT_Rating> map;
  mutable std::shared_mutex mapLock;
  std::vector<std::string> hits, misses, further;  // URLs as the engine passes them
  std::vector<std::string> hitKeys, missKeys;      // their normalized keys, for the peer

  void add(VKT_RateDB** db, const std::string& key, const VKT_RateData& data) {
    VKT_RateDB_add(db, VKT_RATEDB_ACT_ADD, key.data(), int32_t(key.size()), &data, int32_t(sizeof data));
    map.emplace(key, data.rating);
  }

  Fixture() {
    qx_uf_initPtnHandle(&handle);
    const size_t hosts = keyCount() / kKeysPerHost;
    const VKT_RateDBOpt opt = {VKT_RATEDB_FLAG_RE, 0, 0, 0, 0, 0, 0};
    VKT_RateDB* db = nullptr;
    VKT_RateDB_init(&db, int32_t(keyCount() + hosts / kFurtherEvery * 2), &opt);
    const VKT_RateData class1 = rating(0x7F7F7F05, 60);
    const VKT_RateData class2 = rating(0x7F7F7F27, 40);
    const VKT_RateData plain = rating(0xFF7F7F05, 80);
    VKT_RateData capture = rating(0xFF7F7F05, 30);
    capture.regExp = kExpression;
    capture.regExpLength = uint16_t(sizeof kExpression - 1);
    capture.regExpDigit = 1;
    add(&db, "z.y.x.w.v:80/", rating(0x7F7F7F05, 70));  // parent walks of five labels
    for (size_t i = 0; i < hosts; ++i) {
      const std::string h = host(i);
      const std::string keys[] = {h + ":80/a/", h + ":80/a/b/", h + ":80/a/b/c/index.html"};
      const VKT_RateData* data[] = {&class1, &class2, &plain};
      for (int k = 0; k < 3; ++k) add(&db, keys[k], *data[k]);
      hits.push_back("http://" + h + "/a/b/c/index.html");
      hitKeys.push_back(keys[2]);
      misses.push_back("http://" + h + "/p1/p2/p3/file.html?q=1");
      missKeys.push_back(h + ":80/p1/p2/p3/file.html?q=1");
      if (i % kFurtherEvery == 0) {
        add(&db, h + ":80/r", capture);
        further.push_back("http://" + h + "/r?u=" + host((i * 7 + 1) % hosts) + "/a/b/c/index.html");
      }
    }
    handle->pRateDB = db;
    const VKT_PtnVersion version = {3, 45, 0};
    _verVktToQxufe(&version, &handle->stVerInfo);
  }
  ~Fixture() { qx_uf_uninitPtnHandle(&handle); }
};

Fixture& fixture() {
  static Fixture built;
  return built;
}

void runLookups(benchmark::State& state, const std::vector<std::string>& urls, int32_t expected) {
  PtnCacheHandle* handle = fixture().handle;
  size_t next = size_t(state.thread_index()) * 7919 % urls.size();
  QX_UF_RATING_DATA_EX rating = {};
  QX_UF_CASCADE_TTL cascade = {};
  char match[256];
  for (auto _ : state) {
    const std::string& url = urls[next];
    next = next + 1 == urls.size() ? 0 : next + 1;
    const int32_t result = qx_uf_lookupPtn(handle, url.data(), uint32_t(url.size()), &rating, &cascade, 0, match,
                                           int32_t(sizeof match));
    if (result != expected) {
      state.SkipWithError("unexpected lookup result");
      break;
    }
    benchmark::DoNotOptimize(rating);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PtnLookupExactHit(benchmark::State& state) { runLookups(state, fixture().hits, 1); }
BENCHMARK(BM_PtnLookupExactHit)->Threads(1)->Threads(8)->UseRealTime();

void BM_PtnLookupCascadedMiss(benchmark::State& state) { runLookups(state, fixture().misses, -411); }
BENCHMARK(BM_PtnLookupCascadedMiss)->Threads(1)->Threads(8)->UseRealTime();

void BM_PtnLookupFurtherKey(benchmark::State& state) { runLookups(state, fixture().further, 1); }
BENCHMARK(BM_PtnLookupFurtherKey)->Threads(1)->Threads(8)->UseRealTime();

void BM_NormalizeOnly(benchmark::State& state) {
  const std::vector<std::string>& urls = fixture().hits;
  size_t next = size_t(state.thread_index()) * 7919 % urls.size();
  NormalizedURLData record;
  for (auto _ : state) {
    const std::string& url = urls[next];
    next = next + 1 == urls.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(
        qx_uf_processURLEx_Raw(QX_UF_PTN_URL_OPTIONS, url.data(), uint32_t(url.size()), &record));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalizeOnly)->Threads(1)->Threads(8)->UseRealTime();

void runMapProbes(benchmark::State& state, const std::vector<std::string>& keys, bool hit) {
  const Fixture& f = fixture();
  size_t next = size_t(state.thread_index()) * 7919 % keys.size();
  std::string probe;
  VKT_Rating copy = {};
  for (auto _ : state) {
    const std::string& key = keys[next];
    next = next + 1 == keys.size() ? 0 : next + 1;
    std::shared_lock<std::shared_mutex> lock(f.mapLock);
    for (std::string_view part : probesOf(key, hit)) {
      probe.assign(part);
      auto found = f.map.find(probe);
      if (found != f.map.end()) copy = found->second;
    }
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SharedMutexMapExactHit(benchmark::State& state) { runMapProbes(state, fixture().hitKeys, true); }
BENCHMARK(BM_SharedMutexMapExactHit)->Threads(1)->Threads(8)->UseRealTime();

void BM_SharedMutexMapCascadedMiss(benchmark::State& state) { runMapProbes(state, fixture().missKeys, false); }
BENCHMARK(BM_SharedMutexMapCascadedMiss)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
