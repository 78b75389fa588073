// URL cache: lookup time for a hit and a miss at path depths 1, 4 and 8, and
// inserts per second on a full 64 MiB cache (every insert past the fill
// purges now and then), beside one bare hash cache probe as the peer: a
// cascaded lookup costs one such probe per level it tries.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "mhash/mhash.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufutils/qxuf_url_process.h"
#include "urlcache/urlcache.h"

namespace {

constexpr int32_t kCacheSize = 64 * 1024 * 1024;
constexpr uint32_t kDataSize = 28;

// "host/d1/.../dN/page.html?q=1" as a processed-URL record.
std::unique_ptr<NormalizedURLData> urlAtDepth(const std::string& host, int depth) {
  std::string url = "http://" + host + "/";
  for (int n = 1; n <= depth; ++n) url += "d" + std::to_string(n) + "/";
  url += "page.html?q=1";
  auto record = std::make_unique<NormalizedURLData>();
  qx_uf_processURLEx_Raw(QXUF_URL_OPT_SHORT_HOST_TLD, url.c_str(), static_cast<uint32_t>(url.size()), record.get());
  return record;
}

// A main cache (28-byte records, cascade number 3) of 64 MiB.
struct Cache {
  Cache() { QX_URLCACHE_init(&engine, kCacheSize, kDataSize, 0, 3); }
  ~Cache() { QX_URLCACHE_uninit(&engine); }
  QX_URLCACHE_ENGINE engine{};
};

// Hit: the host's level-0 record cascades, so the lookup walks the exact key
// and every level down to 0. Miss: nothing stored, parent domains on, so it
// also tries both parent domains.
void BM_UrlCacheLookup(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const bool hit = state.range(1) != 0;
  Cache cache;
  uint8_t data[kDataSize] = {1};
  if (hit) QX_URLCACHE_insert(&cache.engine, "www.example.com:80/", data, kDataSize, 0, 1, 0, 86400, nullptr, 0);
  std::unique_ptr<NormalizedURLData> key = urlAtDepth("www.example.com", depth);
  uint8_t out[kDataSize];
  uint8_t level = 0;
  for (auto _ : state) {
    int32_t result = QX_URLCACHE_lookup(&cache.engine, key.get(), out, kDataSize, &level, hit ? 0 : 1, nullptr,
                                        nullptr, 0, nullptr, 0);
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(hit ? "hit at level 0" : "miss, parent domains on");
}
BENCHMARK(BM_UrlCacheLookup)->ArgsProduct({{1, 4, 8}, {1, 0}})->ArgNames({"depth", "hit"});

// The peer: one hash cache probe of a key of the same length, which hits.
void BM_MHashProbe(benchmark::State& state) {
  Cache cache;
  std::unique_ptr<NormalizedURLData> key = urlAtDepth("www.example.com", 4);
  uint8_t data[kDataSize] = {1};
  QX_MHAH_insert(&cache.engine.mhash, key->szNormalizedURL, key->ui32NormalizedURLLen, data, 86400, 0, nullptr,
                 nullptr, 0);
  uint8_t out[kDataSize];
  for (auto _ : state) {
    int32_t result = QX_MHAH_lookup(&cache.engine.mhash, key->szNormalizedURL,
                                    static_cast<int32_t>(key->ui32NormalizedURLLen), out, kDataSize, nullptr,
                                    nullptr, nullptr, 0);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_MHashProbe);

// Inserts of new keys into a 64 MiB cache that is full before timing starts.
void BM_UrlCacheInsertFull(benchmark::State& state) {
  Cache cache;
  uint8_t data[kDataSize] = {1};
  char key[64];
  uint64_t n = 0;
  const int32_t records = cache.engine.mhash.i32nHashData;
  for (int32_t stored = 0; stored < records && n < 8ull * static_cast<uint64_t>(records); ++n) {
    std::snprintf(key, sizeof key, "k%llu.example.com:80/x.html", static_cast<unsigned long long>(n));
    if (QX_URLCACHE_insert(&cache.engine, key, data, kDataSize, -1, 0, 0, 86400, nullptr, 0) == 0) ++stored;
  }
  for (auto _ : state) {
    std::snprintf(key, sizeof key, "k%llu.example.com:80/x.html", static_cast<unsigned long long>(n++));
    int32_t result = QX_URLCACHE_insert(&cache.engine, key, data, kDataSize, -1, 0, 0, 86400, nullptr, 0);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["records"] = records;
}
BENCHMARK(BM_UrlCacheInsertFull)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
