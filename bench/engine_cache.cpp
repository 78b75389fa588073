// Engine cache: qx_uf_lookupCache per second in a cache filled through
// qx_uf_updateCache with 1M URLs of the public-suffix corpus (url_corpus.h),
// each processed as the main table keys them - three in four rated for the
// exact URL, one in four at its host with the cascade bit - beside 64 purge
// records (half exact, half for a whole host) so that the purge list is
// searched as it is in service. Hits and misses (URLs never stored) on 1 and 8
// threads, with the options block's default no-cascading list; the lookups
// walk 8192 raw URLs drawn across the whole fill, each checked to hit (or, for
// the misses, generated from another seed).
//
// Beside it, in the same run and on the same URLs, the parts a hit is made of,
// each alone: the two URL processings (the road's flags for the purge list,
// the fixed flags of the main table besides), the purge-list lookup with
// parent domains and the main-table hit with the same cascade check, both
// through the URL cache's operations under the handle's read lock. Their sum
// is the hit's peer: a hit should cost no more than its parts. The same calls
// made in a row by the benchmark (BM_HitInline) tell the engine cache's own
// cost apart from that of the parts running together. The scaling lines set
// every 8-thread rate against 8 times its own 1-thread rate.
// QXUF_BENCH_SMOKE shrinks the fill to 10000 URLs in 2 MiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qxufeng/qxuf_context_options.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "qxufutils/qxuf_match_list.h"
#include "qxufutils/qxuf_rwlock.h"
#include "scaling_reporter.h"
#include "url_corpus.h"
#include "urlcache/urlcache.h"

namespace {

// The road's flags of the lookups, and the flags the main table's keys get besides.
constexpr uint32_t kRoadFlags = 0;
constexpr uint32_t kFixedFlags = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE | QXUF_URL_OPT_SHORT_HOST_TLD;
constexpr uint32_t kLookupUrls = 8192;
constexpr uint32_t kPurgeRecords = 64;
constexpr uint32_t kTtl = 86400;

bool smoke() { return std::getenv("QXUF_BENCH_SMOKE") != nullptr; }

// `count` raw corpus URLs (ASCII, IDN and IPv4 as 8:1:1) from `seed`; none
// without the public suffix list.
std::vector<std::string> rawUrls(uint32_t seed, size_t count) {
  const qxuf_bench::Suffixes suffixes = qxuf_bench::loadSuffixes();
  std::vector<std::string> urls;
  if (suffixes.ascii.empty() || suffixes.idn.empty()) return urls;
  qxuf_bench::CorpusMaker maker(suffixes, seed);
  while (urls.size() < count) {
    for (std::string& url : maker.makeMixed()) urls.push_back(std::move(url));
  }
  urls.resize(count);
  return urls;
}

bool process(uint32_t flags, const std::string& url, NormalizedURLData* record) {
  return qx_uf_processURLEx_Raw(flags, url.data(), static_cast<uint32_t>(url.size()), record) == 1;
}

// The rating stored for the n-th URL: every fourth one cascades from its host.
QX_UF_RATING_DATA_EX ratingOf(size_t n) {
  QX_UF_RATING_DATA_EX rating{};
  rating.u32ResultCode = QX_UF_RESULT_LOCAL_STORE | (n % 4 == 3 ? QX_UF_RESULT_CASCADE : 0);
  rating.u32CategoryCount = 2;
  rating.au8Category[0] = static_cast<uint8_t>(n % 90);
  rating.au8Category[1] = 91;
  rating.au8Category[2] = rating.au8Category[3] = QX_UF_CATEGORY_NONE;
  rating.u32CredibilityLevel = 2;
  rating.u8Score = 71;
  rating.u32MessageID = static_cast<uint32_t>(n);
  return rating;
}

// The filled cache, its no-cascading list and the lookup URLs with their
// processed keys; built once for all runs.
struct Fixture {
  QX_UF_CACHE_HANDLE* handle = nullptr;
  QX_UF_MATCH_LIST* noCascade = nullptr;
  std::vector<std::string> hits, misses;
  std::vector<NormalizedURLData> purgeKeys, mainKeys;  // of the hits: road flags, fixed flags too

  Fixture() {
    const size_t keys = smoke() ? 10000 : 1000000;
    // 128 MiB hold 1.56M records of 28 bytes: room for the whole fill.
    if (qx_uf_initCache(&handle, smoke() ? 2 << 20 : 128 << 20, 0, 0) != 1) return;
    if (qx_uf_initMatchList(&noCascade, true) != 1 ||
        qx_uf_buildSimpleMatchList(noCascade, QX_UF_DEFAULT_NO_CASCADE_LIST,
                                   static_cast<uint32_t>(std::strlen(QX_UF_DEFAULT_NO_CASCADE_LIST)), nullptr) != 1)
      return;
    auto record = std::make_unique<NormalizedURLData>();
    // Purge records before the fill: the records stored after them carry
    // the purge version, so the hits stay hits.
    const std::vector<std::string> purged = rawUrls(16, kPurgeRecords);
    for (size_t n = 0; n < purged.size(); ++n) {
      if (process(kRoadFlags, purged[n], record.get()))
        qx_uf_addPurgeRecord(handle, record.get(), n % 2 ? 0 : -1, static_cast<uint32_t>(n + 1), kTtl);
    }
    const std::vector<std::string> urls = rawUrls(14, keys);
    for (size_t n = 0; n < urls.size(); ++n) {
      const QX_UF_RATING_DATA_EX rating = ratingOf(n);
      if (process(kRoadFlags | kFixedFlags, urls[n], record.get()))
        qx_uf_updateCache(handle, record.get(), n % 4 == 3 ? 0 : -1, kTtl, &rating);
    }
    pickHits(urls);
    misses = rawUrls(15, kLookupUrls);
  }
  ~Fixture() {
    qx_uf_uninitMatchList(&noCascade);
    qx_uf_uninitCache(&handle);
  }

  // Takes URLs spread over the whole fill that hit (a key displaced by
  // another of its slot, or refused cascading by its extension, does not),
  // then their keys, each processed in its place: a record's part pointers
  // point into its own text, so a copy would not serve as a key.
  void pickHits(const std::vector<std::string>& urls) {
    const size_t step = std::max<size_t>(1, urls.size() / kLookupUrls);
    for (size_t start = 0; start < step && hits.size() < kLookupUrls; start += std::max<size_t>(1, step / 2)) {
      for (size_t n = start; n < urls.size() && hits.size() < kLookupUrls; n += step)
        if (isHit(urls[n])) hits.push_back(urls[n]);
    }
    purgeKeys.resize(hits.size());
    mainKeys.resize(hits.size());
    for (size_t n = 0; n < hits.size(); ++n) {
      process(kRoadFlags, hits[n], &purgeKeys[n]);
      process(kRoadFlags | kFixedFlags, hits[n], &mainKeys[n]);
    }
  }

  bool isHit(const std::string& url) const {
    QX_UF_RATING_DATA_EX result{};
    uint32_t outcome = QX_UF_CACHE_OUTCOME_MISS;
    return qx_uf_lookupCache(handle, url.data(), static_cast<uint32_t>(url.size()), &result, nullptr, &outcome,
                             noCascade, kRoadFlags) == 1 &&
           outcome == QX_UF_CACHE_OUTCOME_HIT;
  }
};

const Fixture& fixture() {
  static const Fixture built;
  return built;
}

// Runs `call` over `ring`, each thread from its own place, and reports calls
// per second and the share that found (a hit, a record, a processed URL).
template <typename Item, typename Call>
void runRing(benchmark::State& state, const std::vector<Item>& ring, Call call) {
  if (ring.empty()) {
    state.SkipWithError("no lookup URLs: no public suffix list at /usr/share/publicsuffix (package publicsuffix)");
    return;
  }
  uint64_t found = 0;
  size_t at = static_cast<size_t>(state.thread_index()) * 1009;
  for (auto _ : state) found += call(ring[at++ % ring.size()]) ? 1 : 0;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["found"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()),
                                               benchmark::Counter::kAvgThreads);
}

enum class Kind { kHit, kMiss };

void BM_EngineCacheLookup(benchmark::State& state, Kind kind) {
  const Fixture& f = fixture();
  QX_UF_RATING_DATA_EX result{};
  QX_UF_CASCADE_TTL words{};
  runRing(state, kind == Kind::kHit ? f.hits : f.misses, [&](const std::string& url) {
    uint32_t outcome = QX_UF_CACHE_OUTCOME_MISS;
    qx_uf_lookupCache(f.handle, url.data(), static_cast<uint32_t>(url.size()), &result, &words, &outcome,
                      f.noCascade, kRoadFlags);
    benchmark::DoNotOptimize(result);
    return outcome == QX_UF_CACHE_OUTCOME_HIT;
  });
}

// The parts of a hit, in the order the lookup makes them.
enum class Part { kRoadProcessing, kFixedProcessing, kPurgeList, kMainTable };

// One processing of every hit URL with `flags`.
void runProcessing(benchmark::State& state, uint32_t flags) {
  auto record = std::make_unique<NormalizedURLData>();
  runRing(state, fixture().hits, [&](const std::string& url) {
    const bool done = process(flags, url, record.get());
    benchmark::DoNotOptimize(record->szNormalizedURL);
    return done;
  });
}

// One URL cache lookup of `key` in the purge list or the main table, with
// the arguments the engine cache passes for that table. Returns its result.
int32_t tableLookup(const Fixture& f, const NormalizedURLData& key, bool purgeList, QX_UF_CACHE_RECORD* record,
                    uint32_t* version) {
  uint8_t level = 0;
  uint32_t ttl = 0;
  if (purgeList)
    return g_qxUrlCacheOps.lookup(f.handle->pPurge, &key, version, sizeof *version, &level, 1, &ttl, nullptr, 0,
                                  nullptr, 0);
  return g_qxUrlCacheOps.lookup(f.handle->pMain, &key, record, sizeof *record, &level, 0, &ttl,
                                _checkCascadingCallback, reinterpret_cast<uintptr_t>(f.noCascade), nullptr, 0);
}

// Lookups of `keys` in one table, each under the handle's read lock.
void runTableLookups(benchmark::State& state, const std::vector<NormalizedURLData>& keys, bool purgeList) {
  const Fixture& f = fixture();
  QX_UF_CACHE_RECORD record;
  uint32_t version = 0;
  runRing(state, keys, [&](const NormalizedURLData& key) {
    qx_uf_lockReadLock(f.handle->lock);
    const int32_t result = tableLookup(f, key, purgeList, &record, &version);
    qx_uf_unlockReadLock(f.handle->lock);
    benchmark::DoNotOptimize(record);
    benchmark::DoNotOptimize(version);
    return result == 0;
  });
}

void BM_HitPart(benchmark::State& state, Part part) {
  const Fixture& f = fixture();
  switch (part) {
    case Part::kRoadProcessing: return runProcessing(state, kRoadFlags);
    case Part::kFixedProcessing: return runProcessing(state, kRoadFlags | kFixedFlags);
    case Part::kPurgeList: return runTableLookups(state, f.purgeKeys, true);
    case Part::kMainTable: return runTableLookups(state, f.mainKeys, false);
  }
}

// The calls of a hit made in a row by the benchmark itself: the hit without
// the engine cache's own code, but with its parts sharing the caches as they
// do in the hit. Set against the hit, it tells the engine cache's own cost
// from the parts' cost of running together.
void BM_HitInline(benchmark::State& state) {
  const Fixture& f = fixture();
  auto purgeKey = std::make_unique<NormalizedURLData>();
  auto key = std::make_unique<NormalizedURLData>();
  QX_UF_CACHE_RECORD record;
  uint32_t version = 0;
  runRing(state, f.hits, [&](const std::string& url) {
    if (!process(kRoadFlags, url, purgeKey.get()) || !process(kRoadFlags | kFixedFlags, url, key.get())) return false;
    qx_uf_lockReadLock(f.handle->lock);
    tableLookup(f, *purgeKey, true, &record, &version);
    const int32_t result = tableLookup(f, *key, false, &record, &version);
    qx_uf_unlockReadLock(f.handle->lock);
    benchmark::DoNotOptimize(record);
    benchmark::DoNotOptimize(version);
    return result == 0;
  });
}

void onThreads(benchmark::internal::Benchmark* b) { b->Threads(1)->Threads(8)->UseRealTime(); }

BENCHMARK_CAPTURE(BM_EngineCacheLookup, hit, Kind::kHit)->Apply(onThreads);
BENCHMARK_CAPTURE(BM_EngineCacheLookup, miss, Kind::kMiss)->Apply(onThreads);
BENCHMARK_CAPTURE(BM_HitPart, road_processing, Part::kRoadProcessing)->Apply(onThreads);
BENCHMARK_CAPTURE(BM_HitPart, fixed_processing, Part::kFixedProcessing)->Apply(onThreads);
BENCHMARK_CAPTURE(BM_HitPart, purge_list, Part::kPurgeList)->Apply(onThreads);
BENCHMARK_CAPTURE(BM_HitPart, main_table, Part::kMainTable)->Apply(onThreads);
BENCHMARK(BM_HitInline)->Apply(onThreads);

// The hit against the sum of its parts, on each thread count that all of them ran on.
void printHitAgainstParts(const qxuf_bench::ScalingReporter& reporter) {
  static const char* const kParts[] = {"BM_HitPart/road_processing", "BM_HitPart/fixed_processing",
                                       "BM_HitPart/purge_list", "BM_HitPart/main_table"};
  std::vector<std::string> lines;
  for (int64_t threads : {1, 8}) {
    const double hit = reporter.secondsPerIteration("BM_EngineCacheLookup/hit", threads);
    double sum = 0;
    bool complete = hit > 0;
    std::string terms;
    for (const char* part : kParts) {
      const double seconds = reporter.secondsPerIteration(part, threads);
      complete = complete && seconds > 0;
      sum += seconds;
      terms += (terms.empty() ? "" : " + ") + std::to_string(std::lround(seconds * 1e9));
    }
    if (!complete) continue;
    char ratio[96];
    std::snprintf(ratio, sizeof ratio, " = %.0f ns)  time  %.2f", sum * 1e9, hit / sum);
    lines.push_back("  BM_EngineCacheLookup/hit/threads:" + std::to_string(threads) + " vs sum of parts (" + terms +
                    ratio);
  }
  if (lines.empty()) return;
  std::printf("\nThe hit against its peer, the sum of its parts (real time per iteration, medians of\n"
              "repeated runs; time = our time / peer time):\n");
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qxuf_bench::ScalingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios({{"BM_EngineCacheLookup/hit", "BM_HitInline", qxuf_bench::RatioKind::kTime}});
  printHitAgainstParts(reporter);
  reporter.printScaling();
  benchmark::Shutdown();
  return 0;
}
