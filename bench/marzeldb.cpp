// Marzel store gets on a store of 1M records (10,000 when QXUF_BENCH_SMOKE is
// set), for keys that are there (hit) and keys that are not (miss), beside a
// bare leveldb_get of the same keys on the same open database in the same run:
// the store's own cost is what MarzelDB_get adds to the LevelDB read.
//
// The store is opened with the handle's default sizes (4096 KB write buffer,
// 8192 KB block cache) and no checksum verification; the bare get uses
// LevelDB's default read options, which verify nothing either. Keys are the
// store's 10-byte keys of host texts, read in a shuffled order that both
// benchmarks share.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "marzeldb/marzeldb.h"
#include "marzeldb/marzeldb_key.h"

namespace {

const uint32_t kRecords = std::getenv("QXUF_BENCH_SMOKE") != nullptr ? 10000 : 1000000;
constexpr uint32_t kBatch = 10000;
constexpr char kRecordValue[] = "{\"a\":1,\"f\":3,\"t\":2100,\"r\":[5,255,255,255],\"s\":49}";

using Key = std::array<char, MARZELDB_KEY_SIZE>;

// The keys of the texts "<prefix><n>.example.com:80/" for n below `count`.
std::vector<Key> keysOf(const std::string& prefix, uint32_t count) {
  VKT_Digest* hasher = nullptr;
  MarzelDB_init_hasher(&hasher);
  std::vector<Key> keys(count);
  for (uint32_t n = 0; n < count; ++n) {
    std::string text = prefix + std::to_string(n) + ".example.com:80/";
    MarzelDB_get_url_hash(hasher, text.data(), text.size(), reinterpret_cast<uint8_t*>(keys[n].data()));
  }
  MarzelDB_uninit_hasher(&hasher);
  return keys;
}

// One store filled once for every benchmark of the run, removed at exit.
struct Store {
  Store() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxuf-marzel-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    std::string path = folder + "/store";
    MarzelDBOptions options{path.c_str(), 4096ull << 10, 8192ull << 10, 0};
    if (MarzelDB_init(&db, &options) != MARZELDB_OK) std::abort();
    hits = keysOf("host", kRecords);
    misses = keysOf("miss", kRecords);
    fill();
    std::mt19937 shuffle(7);
    std::shuffle(hits.begin(), hits.end(), shuffle);
    std::shuffle(misses.begin(), misses.end(), shuffle);
    bareRead = leveldb_readoptions_create();
  }
  ~Store() {
    leveldb_readoptions_destroy(bareRead);
    MarzelDB_uninit(&db);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Writes the records in batches and compacts them into table files, as an
  // import leaves a store.
  void fill() {
    leveldb_writeoptions_t* write = leveldb_writeoptions_create();
    leveldb_writebatch_t* batch = leveldb_writebatch_create();
    for (uint32_t n = 0; n < kRecords; ++n) {
      leveldb_writebatch_put(batch, hits[n].data(), MARZELDB_KEY_SIZE, kRecordValue, sizeof kRecordValue - 1);
      if ((n + 1) % kBatch == 0 || n + 1 == kRecords) {
        char* error = nullptr;
        leveldb_write(db->database, write, batch, &error);
        if (error != nullptr) std::abort();
        leveldb_writebatch_clear(batch);
      }
    }
    leveldb_writebatch_destroy(batch);
    leveldb_writeoptions_destroy(write);
    leveldb_compact_range(db->database, nullptr, 0, nullptr, 0);
  }

  std::string folder;
  MarzelDB* db = nullptr;
  std::vector<Key> hits, misses;
  leveldb_readoptions_t* bareRead = nullptr;
};

Store& store() {
  static Store instance;
  return instance;
}

void BM_MarzelDBGet(benchmark::State& state) {
  Store& s = store();
  const std::vector<Key>& keys = state.range(0) != 0 ? s.hits : s.misses;
  const int32_t expected = state.range(0) != 0 ? MARZELDB_OK : MARZELDB_NOT_FOUND;
  size_t next = 0;
  for (auto _ : state) {
    char* value = nullptr;
    uint64_t length = 0;
    int32_t result = MarzelDB_get(s.db, keys[next].data(), &value, &length);
    if (result != expected) state.SkipWithError("unexpected get result");
    MarzelDB_freeValue(value);
    if (++next == keys.size()) next = 0;
  }
  state.SetLabel(state.range(0) != 0 ? "hit" : "miss");
}
BENCHMARK(BM_MarzelDBGet)->Arg(1)->Arg(0)->ArgName("hit");

// The peer: LevelDB's own get of the same keys on the same database.
void BM_BareLevelDBGet(benchmark::State& state) {
  Store& s = store();
  const std::vector<Key>& keys = state.range(0) != 0 ? s.hits : s.misses;
  const bool hit = state.range(0) != 0;
  size_t next = 0;
  for (auto _ : state) {
    char* error = nullptr;
    size_t length = 0;
    char* value = leveldb_get(s.db->database, s.bareRead, keys[next].data(), MARZELDB_KEY_SIZE, &length, &error);
    if (error != nullptr || (value != nullptr) != hit) state.SkipWithError("unexpected get result");
    leveldb_free(value);
    leveldb_free(error);
    if (++next == keys.size()) next = 0;
  }
  state.SetLabel(hit ? "hit" : "miss");
}
BENCHMARK(BM_BareLevelDBGet)->Arg(1)->Arg(0)->ArgName("hit");

}  // namespace

BENCHMARK_MAIN();
