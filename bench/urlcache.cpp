// URL cache: lookups in a 128 MiB main cache (28-byte records, cascade number
// 3) filled with 1M processed URLs of the public-suffix corpus (url_corpus.h)
// - three in four stored as the exact URL, one in four at its host with the
// cascade flag - each lookup under the cache's read lock as the engine takes
// it (QX_UF_RWLOCK): hits (exact, or through the host's cascading record),
// misses with parent domains off and on, on 1 and 8 threads (hits also on 2
// and 4, and without the lock as the ceiling of their scaling). The lookups walk
// 8192 records of URLs drawn across the whole table, so the table is read as
// the engine reads it, not from one cache line, and every hit raises a hit
// count. Beside it, as the peer, a careful user's concurrent map:
// std::unordered_map of the key texts under a std::shared_mutex, making the
// same probes (exact key, directory levels, parent domains) with the clock
// read once per lookup. Also inserts into a full cache (purges included).
// QXUF_BENCH_SMOKE shrinks the fill to 20000 keys in 16 MiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "peer_ratio.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "qxufutils/qxuf_rwlock.h"
#include "url_corpus.h"
#include "urlcache/urlcache.h"

namespace {

constexpr uint32_t kDataSize = 28;
constexpr int8_t kCascadeNumber = 3;
constexpr uint32_t kLookupRecords = 8192;
constexpr uint32_t kOptions = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE | QXUF_URL_OPT_SHORT_HOST_TLD |
                              QXUF_URL_OPT_PUNYCODE;

bool smoke() { return std::getenv("QXUF_BENCH_SMOKE") != nullptr; }

// Normalized texts of `count` corpus URLs (ASCII, IDN and IPv4 as 8:1:1) from `seed`.
std::vector<std::string> normalizedTexts(uint32_t seed, int count) {
  const qxuf_bench::Suffixes suffixes = qxuf_bench::loadSuffixes();
  std::vector<std::string> texts;
  if (suffixes.ascii.empty() || suffixes.idn.empty()) return texts;
  qxuf_bench::CorpusMaker maker(suffixes, seed);
  auto record = std::make_unique<NormalizedURLData>();
  while (static_cast<int>(texts.size()) < count) {
    for (const std::string& url : maker.makeMixed())
      if (qx_uf_processURLEx_Raw(kOptions, url.data(), static_cast<uint32_t>(url.size()), record.get()) == 1)
        texts.emplace_back(record->szNormalizedURL, record->ui32NormalizedURLLen);
  }
  texts.resize(static_cast<size_t>(count));
  return texts;
}

// Length of the level-0 prefix (host, ':', port and the first '/').
size_t hostLevel(const std::string& text) { return text.find('/') + 1; }

// Processed records of every `step`-th text, round robin, kLookupRecords of them.
std::vector<NormalizedURLData> recordsOf(const std::vector<std::string>& texts) {
  const uint32_t count = std::min<uint32_t>(kLookupRecords, static_cast<uint32_t>(texts.size()));
  std::vector<NormalizedURLData> records(count);
  const size_t step = texts.size() / count;
  for (uint32_t n = 0; n < count; ++n) {
    const std::string& text = texts[n * step];
    qx_uf_processURLEx_Raw(kOptions, text.data(), static_cast<uint32_t>(text.size()), &records[n]);
  }
  return records;
}

// The peer's entry: the datum with the record's expiry and cascade flag.
struct PeerEntry {
  uint8_t data[kDataSize];
  int64_t expiry;
  bool cascades;
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// The filled cache and peer, and the lookup records; built once for all runs.
struct Fixture {
  QX_URLCACHE_ENGINE engine{};
  QX_UF_RWLOCK* lock = nullptr;
  std::unordered_map<std::string, PeerEntry, TextHash, std::equal_to<>> peer;
  mutable std::shared_mutex peerLock;
  std::vector<NormalizedURLData> hits, misses;
  uint32_t stored = 0;

  Fixture() {
    const int keys = smoke() ? 20000 : 1000000;
    QX_URLCACHE_init(&engine, smoke() ? 16 << 20 : 128 << 20, kDataSize, 0, kCascadeNumber);
    lock = qx_uf_createRWLock(false);
    const std::vector<std::string> texts = normalizedTexts(14, keys);
    uint8_t data[kDataSize] = {7};
    for (size_t n = 0; n < texts.size(); ++n) {
      // One in four is rated at its host, for every URL below it.
      const bool atHost = n % 4 == 3;
      const std::string key = atHost ? texts[n].substr(0, hostLevel(texts[n])) : texts[n];
      if (QX_URLCACHE_insert(&engine, key.c_str(), data, kDataSize, atHost ? 0 : -1, atHost ? 1 : 0, 0, 86400,
                             nullptr, 0) == 0)
        ++stored;
      PeerEntry entry{};
      entry.expiry = std::time(nullptr) + 86400;
      entry.cascades = atHost;
      peer.emplace(key, entry);
    }
    hits = recordsOf(texts);
    misses = recordsOf(normalizedTexts(15, kLookupRecords));
  }
  ~Fixture() {
    qx_uf_freeRWLock(lock);
    QX_URLCACHE_uninit(&engine);
  }
};

const Fixture& fixture() {
  static const Fixture built;
  return built;
}

enum class Kind { kHit, kMiss, kMissParents };

const std::vector<NormalizedURLData>& lookupsOf(const Fixture& f, Kind kind) {
  return kind == Kind::kHit ? f.hits : f.misses;
}

// Runs `lookup` (key, parent domains; returns true when found) over the
// lookup records of `kind`, each thread from its own place in the ring, and
// reports lookups per second and the share that found a datum.
template <typename Lookup>
void runLookups(benchmark::State& state, Kind kind, Lookup lookup) {
  const std::vector<NormalizedURLData>& lookups = lookupsOf(fixture(), kind);
  if (lookups.empty()) {
    state.SkipWithError("no public suffix list at /usr/share/publicsuffix (package publicsuffix)");
    return;
  }
  const bool parents = kind == Kind::kMissParents;
  uint64_t found = 0;
  size_t at = static_cast<size_t>(state.thread_index()) * 1009;
  for (auto _ : state) found += lookup(lookups[at++ % lookups.size()], parents) ? 1 : 0;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["found"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()),
                                               benchmark::Counter::kAvgThreads);
}

// One cache lookup, under the cache's read lock when `locked`.
bool cacheLookup(const Fixture& f, const NormalizedURLData& key, bool parents, bool locked, uint8_t* out) {
  if (locked) qx_uf_lockReadLock(f.lock);
  const int32_t result =
      QX_URLCACHE_lookup(&f.engine, &key, out, kDataSize, nullptr, parents ? 1 : 0, nullptr, nullptr, 0, nullptr, 0);
  if (locked) qx_uf_unlockReadLock(f.lock);
  benchmark::DoNotOptimize(out);
  return result == 0;
}

void BM_UrlCacheLookup(benchmark::State& state, Kind kind) {
  const Fixture& f = fixture();
  uint8_t out[kDataSize];
  runLookups(state, kind,
             [&](const NormalizedURLData& key, bool parents) { return cacheLookup(f, key, parents, true, out); });
}

// The same hits without the lock: the ceiling of the locked runs' scaling.
void BM_UnlockedCacheLookup(benchmark::State& state, Kind kind) {
  const Fixture& f = fixture();
  uint8_t out[kDataSize];
  runLookups(state, kind,
             [&](const NormalizedURLData& key, bool parents) { return cacheLookup(f, key, parents, false, out); });
}

// The peer's probe of one prefix: a hit that counts when `anyHit` or it cascades.
bool peerProbe(const Fixture& f, std::string_view prefix, bool anyHit, int64_t now, uint8_t* out) {
  const auto entry = f.peer.find(prefix);
  if (entry == f.peer.end() || entry->second.expiry < now || !(anyHit || entry->second.cascades)) return false;
  std::memcpy(out, entry->second.data, kDataSize);
  return true;
}

// The same probes as the cache: exact key (unless it ends in '/'), the
// deepest level beyond the cascade number, levels from there to 0, parent domains.
bool peerLookup(const Fixture& f, std::string_view text, bool parents, uint8_t* out) {
  const int64_t now = std::time(nullptr);
  if (text.back() != '/' && peerProbe(f, text, true, now, out)) return true;
  size_t ends[QX_URLCACHE_MAX_LEVELS];
  size_t count = 0;
  for (size_t at = 0; at < text.size() && count < QX_URLCACHE_MAX_LEVELS; ++at)
    if (text[at] == '/') ends[count++] = at + 1;
  const size_t deepest = count - 1, cascadeNumber = static_cast<size_t>(kCascadeNumber);
  if (deepest > cascadeNumber && peerProbe(f, text.substr(0, ends[deepest]), true, now, out)) return true;
  const size_t first = std::min(deepest, cascadeNumber);
  for (size_t k = first + 1; k-- > 0;)
    if (peerProbe(f, text.substr(0, ends[k]), k == first, now, out)) return true;
  if (!parents) return false;
  for (size_t at = 0; at + 1 < ends[0]; ++at)
    if (text[at] == '.' && peerProbe(f, text.substr(at + 1, ends[0] - at - 1), false, now, out)) return true;
  return false;
}

void BM_PeerMapLookup(benchmark::State& state, Kind kind) {
  const Fixture& f = fixture();
  uint8_t out[kDataSize];
  runLookups(state, kind, [&](const NormalizedURLData& key, bool parents) {
    std::shared_lock<std::shared_mutex> shared(f.peerLock);
    const bool found = peerLookup(f, std::string_view(key.szNormalizedURL, key.ui32NormalizedURLLen), parents, out);
    benchmark::DoNotOptimize(out);
    return found;
  });
}

// Hits also on 2 and 4 threads, for the read lock's scaling.
#define QXUF_LOOKUP_RUNS(function)                                                                           \
  BENCHMARK_CAPTURE(function, hit, Kind::kHit)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime(); \
  BENCHMARK_CAPTURE(function, miss, Kind::kMiss)->Threads(1)->Threads(8)->UseRealTime();                       \
  BENCHMARK_CAPTURE(function, miss_parents, Kind::kMissParents)->Threads(1)->Threads(8)->UseRealTime()
QXUF_LOOKUP_RUNS(BM_UrlCacheLookup);
QXUF_LOOKUP_RUNS(BM_PeerMapLookup);
BENCHMARK_CAPTURE(BM_UnlockedCacheLookup, hit, Kind::kHit)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Inserts of new keys into a cache that is full before timing starts (64 MiB;
// 4 MiB under QXUF_BENCH_SMOKE). A fixed count of inserts, so that the purges
// a full table makes now and then (each frees 9% of its records) are spread
// over the inserts they serve rather than timed alone.
void BM_UrlCacheInsertFull(benchmark::State& state) {
  QX_URLCACHE_ENGINE engine{};
  QX_URLCACHE_init(&engine, smoke() ? 4 << 20 : 64 << 20, kDataSize, 0, kCascadeNumber);
  uint8_t data[kDataSize] = {1};
  char key[64];
  uint64_t n = 0;
  const int32_t records = engine.mhash.i32nHashData;
  for (int32_t stored = 0; stored < records && n < 8ull * static_cast<uint64_t>(records); ++n) {
    std::snprintf(key, sizeof key, "k%llu.example.com:80/x.html", static_cast<unsigned long long>(n));
    if (QX_URLCACHE_insert(&engine, key, data, kDataSize, -1, 0, 0, 86400, nullptr, 0) == 0) ++stored;
  }
  for (auto _ : state) {
    std::snprintf(key, sizeof key, "k%llu.example.com:80/x.html", static_cast<unsigned long long>(n++));
    int32_t result = QX_URLCACHE_insert(&engine, key, data, kDataSize, -1, 0, 0, 86400, nullptr, 0);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["records"] = records;
  QX_URLCACHE_uninit(&engine);
}
BENCHMARK(BM_UrlCacheInsertFull)->Unit(benchmark::kNanosecond)->Iterations(smoke() ? 2000 : 400000);

}  // namespace

QXUF_BENCH_PEERS({"BM_UrlCacheLookup", "BM_PeerMapLookup", qxuf_bench::RatioKind::kSpeed});
QXUF_BENCH_MAIN()
