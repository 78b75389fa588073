// Rating database storage at 1M keys: URL hash index lookups (hit and miss)
// and data hash adds and lookups (adding a record that is there) with the
// index 50, 90 and 99% full, each beside std::unordered_map holding the same
// keys in the same run. Counters give the walk lengths the fill leads to: for
// the URL hash the entries a hit or a miss visits and the longest chain, for
// the data hash the slots a hit or a miss probes and the longest probe.
// QXUF_BENCH_SMOKE shrinks the key count to 10,000.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "basalt_core/datahash/datahash.h"
#include "basalt_core/urlhash/urlhash.h"
#include "crypto/md5.h"

namespace {

constexpr int64_t kRecordSize = 24;

size_t keyCount() { return std::getenv("QXUF_BENCH_SMOKE") != nullptr ? 10000 : 1000000; }

int32_t slotsFor(size_t keys, int64_t fillPercent) { return int32_t(keys * 100 / size_t(fillPercent)); }

// URL-like keys; the misses have the same shape.
const std::vector<std::string>& urlKeys(bool hit) {
  static const auto make = [](const char* prefix) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < keyCount(); ++i) {
      keys.push_back(std::string(prefix) + std::to_string(i) + ".example.com:80/path/" + std::to_string(i * 7919) +
                     "/index.html");
    }
    return keys;
  };
  static const std::vector<std::string> hits = make("www.host");
  static const std::vector<std::string> misses = make("www.miss");
  return hit ? hits : misses;
}

// 24-byte records, distinct in their first eight bytes.
const std::vector<std::string>& records() {
  static const std::vector<std::string> stored = [] {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < keyCount(); ++i) {
      std::string record(kRecordSize, '\x7f');
      uint32_t words[2] = {i, i * 2654435761u};
      std::memcpy(record.data(), words, sizeof words);
      out.push_back(record);
    }
    return out;
  }();
  return stored;
}

const uint8_t* entryAt(const VKT_URLHash& index, uint32_t link) {
  void* address = nullptr;
  VKT_MemPage_getObjById(index.extIndex, link & ~VKT_URLHASH_EXT_LINK, &address);
  return static_cast<const uint8_t*>(address);
}

// A filled URL hash index with the walk lengths its chains give.
struct UrlIndex {
  VKT_URLHash index = {};
  double hitWalk = 0;   // mean entries a hit visits
  double missWalk = 0;  // mean entries a miss visits
  uint32_t longest = 0;

  explicit UrlIndex(int64_t fill) {
    const std::vector<std::string>& keys = urlKeys(true);
    const int32_t slots = slotsFor(keys.size(), fill);
    VKT_URLHash_init(&index, slots, uint32_t(slots));
    for (size_t i = 0; i < keys.size(); ++i) {
      VKT_URLHash_add(&index, keys[i].data(), int32_t(keys[i].size()), uint32_t(i % 0xFFFFFF) + 1, 0);
    }
    // Every chain is a slot and the extended entries behind it.
    double hitSum = 0, missSum = 0, stored = 0;
    for (int32_t slot = 0; slot < slots; ++slot) {
      const uint8_t* entry = index.table + uint64_t(slot) * 12;
      uint32_t length = 0;
      while (entry != nullptr && std::memcmp(entry, "\0\0\0\0", 4) != 0) {
        hitSum += ++length;
        uint32_t link = 0;
        std::memcpy(&link, entry + 8, 4);
        entry = link == 0 ? nullptr : entryAt(index, link);
      }
      stored += length;
      missSum += length == 0 ? 1 : length;
      if (length > longest) longest = length;
    }
    hitWalk = hitSum / stored;
    missWalk = missSum / slots;
  }
  ~UrlIndex() { VKT_URLHash_uninit(&index); }
};

UrlIndex& urlIndex(int64_t fill) {
  static std::map<int64_t, std::unique_ptr<UrlIndex>> built;
  auto& slot = built[fill];
  if (!slot) slot = std::make_unique<UrlIndex>(fill);
  return *slot;
}

void BM_URLHashLookup(benchmark::State& state) {
  UrlIndex& url = urlIndex(state.range(0));
  const std::vector<std::string>& keys = urlKeys(state.range(1) != 0);
  size_t next = 0;
  uint32_t dataId = 0;
  for (auto _ : state) {
    const std::string& key = keys[next];
    next = next + 1 == keys.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(VKT_URLHash_lookup(&url.index, key.data(), int32_t(key.size()), &dataId));
  }
  state.counters["walk_hit"] = url.hitWalk;
  state.counters["walk_miss"] = url.missWalk;
  state.counters["longest_chain"] = url.longest;
}
BENCHMARK(BM_URLHashLookup)->ArgsProduct({{50, 90, 99}, {1, 0}})->ArgNames({"fill", "hit"});

void BM_UnorderedMapUrlLookup(benchmark::State& state) {
  static const auto map = [] {
    std::unordered_map<std::string, uint32_t> out;
    out.reserve(keyCount());
    const std::vector<std::string>& keys = urlKeys(true);
    for (size_t i = 0; i < keys.size(); ++i) out.emplace(keys[i], uint32_t(i) + 1);
    return out;
  }();
  const std::vector<std::string>& keys = urlKeys(state.range(0) != 0);
  size_t next = 0;
  for (auto _ : state) {
    const std::string& key = keys[next];
    next = next + 1 == keys.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(map.find(key));
  }
  state.counters["load_factor"] = map.load_factor();
}
BENCHMARK(BM_UnorderedMapUrlLookup)->Arg(1)->Arg(0)->ArgName("hit");

// A data hash of 24-byte records, filled with every stored record.
struct RecordStore {
  VKT_DataHash hash = VKT_DATAHASH_NONE;

  explicit RecordStore(int64_t fill) {
    VKT_DataHash_init(&hash, slotsFor(keyCount(), fill), 0, 0, kRecordSize);
    uint32_t dataId = 0;
    for (const std::string& record : records()) VKT_DataHash_add(&hash, record.data(), kRecordSize, &dataId);
  }
  ~RecordStore() { VKT_DataHash_uninit(&hash, nullptr); }
};

// Slots a linear probe visits: for each stored record from its home slot to
// its slot, for a miss from any slot to the next empty one.
void probeCounters(const VKT_DataHash& hash, benchmark::State& state) {
  const auto slots = uint32_t(hash.indexCount);
  std::vector<bool> used(slots);
  double hitSum = 0, missSum = 0, stored = 0;
  uint32_t longest = 0;
  for (uint32_t slot = 0; slot < slots; ++slot) {
    const uint8_t* entry = hash.table + uint64_t(slot) * 3;
    uint32_t dataId = entry[0] | uint32_t(entry[1]) << 8 | uint32_t(entry[2]) << 16;
    if (dataId == 0) continue;
    used[slot] = true;
    const void* record = nullptr;
    VKT_DataHash_getById(&hash, dataId, &record, nullptr);
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(record, kRecordSize, digest);
    uint32_t home = 0;
    std::memcpy(&home, digest, 4);
    uint32_t probe = (slot + slots - home % slots) % slots + 1;
    hitSum += probe;
    stored += 1;
    if (probe > longest) longest = probe;
  }
  // Walking back from the end, each slot's distance to the next empty slot.
  uint32_t run = 0;
  for (uint32_t pass = 0; pass < 2; ++pass) {
    for (uint32_t slot = slots; slot-- > 0;) {
      run = used[slot] ? run + 1 : 0;
      if (pass == 1) missSum += run + 1;
    }
  }
  state.counters["probe_hit"] = hitSum / stored;
  state.counters["probe_miss"] = missSum / slots;
  state.counters["longest_probe"] = longest;
}

// Seconds per add of a benchmark that adds `count` records per iteration.
benchmark::Counter perAdd(size_t count, const benchmark::State& state) {
  return benchmark::Counter(double(count) * double(state.iterations()),
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Adds every record into a fresh data hash; the time per add is the
// iteration time divided by the record count.
void BM_DataHashAdd(benchmark::State& state) {
  const std::vector<std::string>& stored = records();
  uint32_t dataId = 0;
  for (auto _ : state) {
    state.PauseTiming();
    VKT_DataHash hash = VKT_DATAHASH_NONE;
    VKT_DataHash_init(&hash, slotsFor(stored.size(), state.range(0)), 0, 0, kRecordSize);
    state.ResumeTiming();
    for (const std::string& record : stored) VKT_DataHash_add(&hash, record.data(), kRecordSize, &dataId);
    state.PauseTiming();
    probeCounters(hash, state);
    VKT_DataHash_uninit(&hash, nullptr);
    state.ResumeTiming();
  }
  state.counters["time_per_add"] = perAdd(stored.size(), state);
}
BENCHMARK(BM_DataHashAdd)->Arg(50)->Arg(90)->Arg(99)->ArgName("fill")->Unit(benchmark::kMillisecond);

void BM_UnorderedMapRecordAdd(benchmark::State& state) {
  const std::vector<std::string>& stored = records();
  uint32_t nextId = 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto map = std::make_unique<std::unordered_map<std::string, uint32_t>>();
    map->reserve(stored.size());
    state.ResumeTiming();
    for (const std::string& record : stored) benchmark::DoNotOptimize(map->try_emplace(record, nextId++));
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  state.counters["time_per_add"] = perAdd(stored.size(), state);
}
BENCHMARK(BM_UnorderedMapRecordAdd)->Unit(benchmark::kMillisecond);

// A lookup in a data hash is the add of a record it holds: it returns the
// stored copy's id and changes nothing. (A miss would store the record; its
// probe length is the probe_miss counter.)
void BM_DataHashLookup(benchmark::State& state) {
  static std::map<int64_t, std::unique_ptr<RecordStore>> built;
  auto& store = built[state.range(0)];
  if (!store) store = std::make_unique<RecordStore>(state.range(0));
  const std::vector<std::string>& stored = records();
  size_t next = 0;
  uint32_t dataId = 0;
  for (auto _ : state) {
    const std::string& record = stored[next];
    next = next + 1 == stored.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(VKT_DataHash_add(&store->hash, record.data(), kRecordSize, &dataId));
  }
  probeCounters(store->hash, state);
}
BENCHMARK(BM_DataHashLookup)->Arg(50)->Arg(90)->Arg(99)->ArgName("fill");

void BM_UnorderedMapRecordLookup(benchmark::State& state) {
  static const auto map = [] {
    std::unordered_map<std::string, uint32_t> out;
    out.reserve(keyCount());
    uint32_t nextId = 1;
    for (const std::string& record : records()) out.try_emplace(record, nextId++);
    return out;
  }();
  const std::vector<std::string>& stored = records();
  size_t next = 0;
  for (auto _ : state) {
    const std::string& record = stored[next];
    next = next + 1 == stored.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(map.find(record));
  }
}
BENCHMARK(BM_UnorderedMapRecordLookup);

}  // namespace

BENCHMARK_MAIN();
