// The URL engine's Marzel lookup (qx_uf_lookupMarzel: normalization, the
// read lock, the candidate cascade and the rating mapping) per URL, on a
// store of 1M records (10,000 when QXUF_BENCH_SMOKE is set), on 1 and 8
// threads, for URLs whose exact text has a record (hit, one store read) and
// URLs none of whose ten candidates has one (full-cascade miss, ten reads).
// Beside it in the same run, the peer: LevelDB's own gets of the same record
// keys on the same open database (one per hit, the ten candidate keys per
// miss), which is the floor that the store reads put under every lookup.
//
// Records are written straight through LevelDB in batches and compacted
// into table files, as an import leaves a store; the store is then opened
// through a handle with its default sizes and no checksum verification.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "marzeldb/marzeldb_key.h"
#include "marzelutils/qxuf_marzel_lookup.h"

namespace {

const bool kSmoke = std::getenv("QXUF_BENCH_SMOKE") != nullptr;
const uint32_t kRecords = kSmoke ? 10000 : 1000000;
const uint32_t kUrls = kSmoke ? 2000 : 100000;  // URLs the loops walk, of each kind
constexpr uint32_t kBatch = 10000;
constexpr char kRecordValue[] = "{\"a\":1,\"f\":3,\"t\":2100,\"r\":[5,255,255,255],\"s\":49}";

using Key = std::array<char, MARZELDB_KEY_SIZE>;

std::string hitUrl(uint32_t n) { return "host" + std::to_string(n) + ".example.com/p/q/f.html?k=v"; }
std::string hitKeyText(uint32_t n) { return "host" + std::to_string(n) + ".example.com:80/p/q/f.html?k=v"; }
std::string missUrl(uint32_t n) { return "miss" + std::to_string(n) + ".example.org/p/q/f.html?k=v"; }

// The ten candidate texts of a miss URL, as the cascade walks them.
std::vector<std::string> missCandidates(uint32_t n) {
  const std::string host = "miss" + std::to_string(n) + ".example.org";
  return {host + ":80/p/q/f.html?k=v", host + ":80/p/q/f.html", host + ":80/p/q/", host + ":80/p/", host + ":80/",
          host + ":0/", "example.org:80/", "example.org:0/", "org:80/", "org:0/"};
}

Key keyOf(VKT_Digest* hasher, const std::string& text) {
  Key key;
  MarzelDB_get_url_hash(hasher, text.data(), text.size(), reinterpret_cast<uint8_t*>(key.data()));
  return key;
}

// One store filled once for every benchmark of the run, removed at exit.
struct Store {
  Store() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxuf-marzel-lookup-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    const std::string path = folder + "/store";
    VKT_Digest* hasher = nullptr;
    if (MarzelDB_init_hasher(&hasher) != 0) std::abort();
    fill(path, hasher);
    std::vector<uint32_t> order(kUrls);
    for (uint32_t i = 0; i < kUrls; ++i) order[i] = static_cast<uint32_t>((uint64_t{i} * kRecords) / kUrls);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (uint32_t n : order) {
      hits.push_back(hitUrl(n));
      hitKeys.push_back(keyOf(hasher, hitKeyText(n)));
      misses.push_back(missUrl(n));
      for (const std::string& text : missCandidates(n)) missKeys.push_back(keyOf(hasher, text));
    }
    MarzelDB_uninit_hasher(&hasher);
    if (qx_uf_initMarzelDBHandle(&handle, 0, 0, 0) != QX_UF_OK) std::abort();
    const std::u16string wide(path.begin(), path.end());
    if (qx_uf_openMarzelDB(handle, wide.c_str()) != QX_UF_OK) std::abort();
    bareRead = leveldb_readoptions_create();
  }
  ~Store() {
    leveldb_readoptions_destroy(bareRead);
    qx_uf_closeMarzelDB(handle);
    qx_uf_uninitMarzelDBHandle(&handle);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  static void fill(const std::string& path, VKT_Digest* hasher) {
    leveldb_options_t* options = leveldb_options_create();
    leveldb_options_set_create_if_missing(options, 1);
    char* error = nullptr;
    leveldb_t* db = leveldb_open(options, path.c_str(), &error);
    if (error != nullptr) std::abort();
    leveldb_writeoptions_t* write = leveldb_writeoptions_create();
    leveldb_writebatch_t* batch = leveldb_writebatch_create();
    for (uint32_t n = 0; n < kRecords; ++n) {
      const Key key = keyOf(hasher, hitKeyText(n));
      leveldb_writebatch_put(batch, key.data(), key.size(), kRecordValue, sizeof kRecordValue - 1);
      if ((n + 1) % kBatch == 0 || n + 1 == kRecords) {
        leveldb_write(db, write, batch, &error);
        if (error != nullptr) std::abort();
        leveldb_writebatch_clear(batch);
      }
    }
    leveldb_writebatch_destroy(batch);
    leveldb_writeoptions_destroy(write);
    leveldb_compact_range(db, nullptr, 0, nullptr, 0);
    leveldb_close(db);
    leveldb_options_destroy(options);
  }

  std::string folder;
  MarzelDBHandle* handle = nullptr;
  std::vector<std::string> hits, misses;
  std::vector<Key> hitKeys, missKeys;  // ten keys per miss URL
  leveldb_readoptions_t* bareRead = nullptr;
};

Store& store() {
  static Store instance;
  return instance;
}

void BM_LookupMarzel(benchmark::State& state) {
  Store& s = store();
  const bool hit = state.range(0) != 0;
  const std::vector<std::string>& urls = hit ? s.hits : s.misses;
  const int32_t expected = hit ? int32_t{QX_UF_OK} : int32_t{QX_UF_ERR_NOT_FOUND};
  size_t next = (static_cast<size_t>(state.thread_index()) * urls.size()) / static_cast<size_t>(state.threads());
  for (auto _ : state) {
    QX_UF_RATING_DATA_EX rating{};
    QX_UF_CASCADE_TTL cascade{};
    const std::string& url = urls[next];
    int32_t result = qx_uf_lookupMarzel(s.handle, url.data(), static_cast<int32_t>(url.size()), &rating, &cascade, 0,
                                        nullptr, 0);
    if (result != expected) state.SkipWithError("unexpected lookup result");
    benchmark::DoNotOptimize(rating);
    if (++next == urls.size()) next = 0;
  }
  state.SetLabel(hit ? "hit" : "full-cascade miss");
}
BENCHMARK(BM_LookupMarzel)->Arg(1)->Arg(0)->ArgName("hit")->Threads(1)->Threads(8)->UseRealTime();

// The peer: LevelDB's own gets of the keys each lookup reads.
void BM_BareLevelDBGets(benchmark::State& state) {
  Store& s = store();
  const bool hit = state.range(0) != 0;
  const std::vector<Key>& keys = hit ? s.hitKeys : s.missKeys;
  const size_t perUrl = hit ? 1 : 10;
  const size_t urls = keys.size() / perUrl;
  leveldb_t* db = s.handle->pDB.load()->database;
  size_t next = (static_cast<size_t>(state.thread_index()) * urls) / static_cast<size_t>(state.threads());
  for (auto _ : state) {
    for (size_t k = 0; k < perUrl; ++k) {
      char* error = nullptr;
      size_t length = 0;
      char* value = leveldb_get(db, s.bareRead, keys[next * perUrl + k].data(), MARZELDB_KEY_SIZE, &length, &error);
      if (error != nullptr || (value != nullptr) != hit) state.SkipWithError("unexpected get result");
      leveldb_free(value);
      leveldb_free(error);
    }
    if (++next == urls) next = 0;
  }
  state.SetLabel(hit ? "hit: 1 get" : "miss: 10 gets");
}
BENCHMARK(BM_BareLevelDBGets)->Arg(1)->Arg(0)->ArgName("hit")->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
