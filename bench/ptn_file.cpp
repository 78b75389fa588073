// Rating pattern files at 1M records: loading a full pattern (MB/s of the
// file, and the peak heap the load takes) and applying a delta (records per
// second into a rating database). Beside them in the same run, as the peers:
// the same database dump loaded from memory (the database's own cost, without
// the section file's digest pass and reads), the file's bytes read once and
// hashed with OpenSSL's SHA-1 (the floor of any verified read), and the
// delta's records parsed from memory into a std::unordered_map (the floor of
// applying them without the file and the rating database's stores).
// QXUF_BENCH_SMOKE shrinks the record count to 10,000. The input files are
// made once per run with the library's own writers in a temporary folder.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "basalt_core/PatternUtils/vkt_ptn_file.h"
#include "basalt_core/PatternUtils/vkt_ptn_reader.h"
#include "basalt_core/mempage/stream.h"
#include "basalt_core/ratedb/ratedb.h"
#include "basalt_core/runtime/vkt_path.h"
#include "basalt_core/runtime/vkt_sectfile.h"
#include "support/temp_dir.h"

extern "C" {
// glibc's own allocator entry points, which do the real work for the replacements below; calling
// malloc or free from those would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {

// Live heap bytes and their peak, counted while `g_tracking` is on.
std::atomic<bool> g_tracking{false};
// Signed, because freeing a block that was allocated before tracking began can take the live count
// below zero.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

// Adds a block's usable size to the live count for sign 1 and subtracts it for sign -1. The usable
// size can be asked again when the block is freed, where the requested size is no longer known.
void counted(void* block, int64_t sign) {
  if (block == nullptr || !g_tracking.load(std::memory_order_relaxed)) return;
  const int64_t change = sign * int64_t(malloc_usable_size(block));
  // fetch_add returns the count before the change, so the change is added again to get this
  // thread's new total.
  const int64_t live = g_live.fetch_add(change) + change;
  int64_t peak = g_peak.load();
  // Raises the peak without a lock. A failed exchange reloads `peak`, so the loop ends once this
  // thread has stored its total or another has stored one at least as high. With a peak of 120 and
  // a live count going from 100 to 150, 150 is stored.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}

// Measures the peak heap above the start while it lives.
class PeakHeap {
 public:
  // The counters are cleared before tracking goes on, so the peak is relative to this moment. They
  // are global, so only one PeakHeap may live at a time.
  PeakHeap() {
    g_live = 0;
    g_peak = 0;
    g_tracking = true;
  }
  ~PeakHeap() { g_tracking = false; }
  int64_t peak() const { return g_peak.load(); }
};

}  // namespace

extern "C" void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  counted(block, 1);
  return block;
}
extern "C" void* calloc(size_t count, size_t size) {
  void* block = __libc_calloc(count, size);
  counted(block, 1);
  return block;
}
// The old block is taken off the count before the call, since it may have been moved and released
// afterwards and its size could then not be asked.
extern "C" void* realloc(void* block, size_t size) {
  counted(block, -1);
  void* grown = __libc_realloc(block, size);
  counted(grown != nullptr ? grown : block, 1);
  return grown;
}
extern "C" void free(void* block) {
  // Counted first, because the usable size may be read only while the block is still allocated.
  counted(block, -1);
  __libc_free(block);
}

namespace {

int64_t recordCount() { return std::getenv("QXUF_BENCH_SMOKE") != nullptr ? 10000 : 1000000; }

std::string keyOf(int64_t i) {
  return "www.host" + std::to_string(i % 50000) + ".example.com:80/path/" + std::to_string(i) + "/index.html";
}

// The caller owns the database and must release it with VKT_RateDB_uninit.
VKT_RateDB* newDatabase() {
  VKT_RateDB* db = nullptr;
  const VKT_RateDBOpt options = {VKT_RATEDB_FLAG_INFO, 0, 0, int32_t(recordCount() * 2), 0, 0, 0};
  if (VKT_RateDB_init(&db, int32_t(recordCount() + 50000), &options) != 0) std::abort();
  return db;
}

VKT_RateData ratingOf(int64_t i) {
  VKT_RateData data = {};
  // The low byte runs from 1 to 90 under three fixed 0x7F bytes: record 0 gets 0x7F7F7F01 and
  // record 89 gets 0x7F7F7F5A.
  data.rating.categories = 0x7F7F7F00u | uint32_t(1 + i % 90);
  data.rating.score = uint8_t(i % 101);
  data.rating.credLevel = uint8_t(i % 4);
  data.rating.ttl = uint32_t(i % 3600);
  return data;
}

// Writes a pattern file of a header of `type` and the sections `write` adds.
template <typename Body>
void writePattern(const std::string& path, uint32_t type, uint32_t patch, Body body) {
  VKT_Path* name = nullptr;
  VKT_SectFile* file = nullptr;
  if (VKT_Path_create(nullptr, path.c_str(), VKT_PATH_UTF8, &name) != 0 ||
      VKT_SectFile_open(nullptr, name, VKT_SECTFILE_WRITE, &file) != 0) {
    std::abort();
  }
  VKT_PtnHeader header = {};
  header.signature = VKT_PTN_SIGNATURE;
  header.engineVersion = VKT_PTN_ENGINE_VERSION;
  header.minorVersion = 45;
  header.patchVersion = patch;
  header.fileType = type;
  header.startSection = 1;
  const uint8_t flags[2] = {0, 1};
  // The header and the two flag bytes are written before the new section is begun, so what `body`
  // writes follows in a section of its own.
  if (VKT_SectFile_write(file, &header, sizeof header, nullptr) != 0 ||
      VKT_SectFile_write(file, flags, sizeof flags, nullptr) != 0 || VKT_SectFile_newSect(file, 0, nullptr) != 0) {
    std::abort();
  }
  body(file);
  if (VKT_SectFile_close(&file) != 0) std::abort();
  VKT_Path_destroy(&name);
}

// The files of the run, made once.
struct Inputs {
  // Declared first because the two paths below are built from it, and members are initialized in
  // declaration order.
  TempDir dir;
  std::string full = dir.pathOf("UrlFull.ptn");
  std::string delta = dir.pathOf("UrlDelta.ptn");
  std::string dump;
  std::string lines;  // the delta's patch
  uint64_t fullBytes = 0;

  Inputs() {
    VKT_RateDB* db = newDatabase();
    for (int64_t i = 0; i < recordCount(); ++i) {
      const std::string key = keyOf(i);
      const VKT_RateData data = ratingOf(i);
      VKT_RateDB_add(&db, VKT_RATEDB_ACT_ADD, key.data(), int32_t(key.size()), &data, int32_t(sizeof data));
    }
    // The dump serves twice: as the body of the full pattern file and as the input of the load
    // from memory, so both load the same records.
    VKT_RateDB_dumpPtn(&db, nullptr, appendToString, &dump);
    VKT_RateDB_uninit(&db);
    writePattern(full, VKT_PTN_TYPE_FULL, 0, [this](VKT_SectFile* file) {
      if (VKT_SectFile_write(file, dump.data(), dump.size(), nullptr) != 0) std::abort();
    });
    fullBytes = std::filesystem::file_size(full);
    for (int64_t i = 0; i < recordCount(); ++i) {
      const std::string key = keyOf(i);
      // The line's leading number counts the whole record with its final newline, but not itself
      // or the tab after it. Record 0 has a 42-byte key and comes to 65 bytes, so its line starts
      // with 65.
      const std::string record = "PA\t" + std::to_string(key.size()) + "\t" + key + "\t0112\t" +
                                 std::to_string(i % 101) + "\t3600\t" + std::to_string(1 + i % 90) + "\t\t\n";
      lines += std::to_string(record.size()) + "\t" + record;
    }
    writePattern(delta, VKT_PTN_TYPE_DELTA, 1, [this](VKT_SectFile* file) {
      if (VKT_SectFile_write(file, lines.data(), lines.size(), nullptr) != 0) std::abort();
    });
  }

  // Write callback for the dump: it takes the whole buffer, reports that length as written and
  // returns 0 for success.
  static int32_t appendToString(void* context, void* buffer, uint64_t length, uint64_t* count) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(buffer), length);
    *count = length;
    return 0;
  }
};

// Built on the first call. The benchmarks call this ahead of their loops, which keeps the making
// of the files out of the timings.
Inputs& inputs() {
  static Inputs made;
  return made;
}

// Turns each byte into one UTF-16 unit, which is right only for ASCII paths.
std::u16string wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }

void BM_FullPatternLoad(benchmark::State& state) {
  Inputs& in = inputs();
  const std::u16string path = wide(in.full);
  int64_t peak = 0;
  for (auto _ : state) {
    // Restarted in each iteration, so the reported peak is that of the last load and not a sum
    // over iterations.
    PeakHeap heap;
    VKT_PtnFile* file = nullptr;
    VKT_RateDB* db = nullptr;
    // Opening is timed together with loading here, whereas the delta benchmark opens its file
    // while the timer is paused.
    if (vkt_openPtnFile(&file, path.c_str(), VKT_PTN_MODE_READ) != 0 || vkt_loadFullRating(&file, &db) != 0) {
      state.SkipWithError("load failed");
      break;
    }
    peak = heap.peak();
    state.PauseTiming();
    vkt_closePtnFile(&file);
    VKT_RateDB_uninit(&db);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * in.fullBytes));
  state.counters["records"] = double(recordCount());
  state.counters["file_MB"] = double(in.fullBytes) / 1e6;
  state.counters["peak_heap_MB"] = double(peak) / 1e6;
}
BENCHMARK(BM_FullPatternLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DumpLoadFromMemory(benchmark::State& state) {
  Inputs& in = inputs();
  // Copied before tracking starts, so the input bytes are not part of the reported peak heap.
  std::vector<uint8_t> bytes(in.dump.begin(), in.dump.end());
  int64_t peak = 0;
  for (auto _ : state) {
    PeakHeap heap;
    // A new stream for each iteration makes every load start at the first byte.
    VKT_MemStream stream = {bytes.data(), bytes.size(), 0};
    VKT_RateDB* db = nullptr;
    if (VKT_RateDB_initFromPtn(&db, nullptr, vkt_memStreamRead, &stream) != 0) {
      state.SkipWithError("load failed");
      break;
    }
    peak = heap.peak();
    state.PauseTiming();
    VKT_RateDB_uninit(&db);
    state.ResumeTiming();
  }
  // Uses the file's size, not the slightly different dump size, so that the rates of the full
  // load, this load and the SHA-1 read share one base.
  state.SetBytesProcessed(int64_t(state.iterations() * in.fullBytes));
  state.counters["peak_heap_MB"] = double(peak) / 1e6;
}
BENCHMARK(BM_DumpLoadFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileReadAndSha1(benchmark::State& state) {
  Inputs& in = inputs();
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    FILE* stream = std::fopen(in.full.c_str(), "rb");
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    size_t got = 0;
    // Reads in 64 KiB pieces, and only the `got` bytes are hashed, as the last piece may be
    // shorter.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), stream)) > 0)
      EVP_DigestUpdate(context, buffer.data(), got);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    benchmark::DoNotOptimize(digest);
    std::fclose(stream);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * in.fullBytes));
}
BENCHMARK(BM_FileReadAndSha1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Called by the delta loader for each record. `context` is the address of the caller's database
// pointer, because VKT_RateDB_add takes a pointer to that pointer. A negative result of the add
// becomes -1, and anything else counts as success.
int32_t applyRecord(void* context, VKT_RecInfo* record) {
  auto** db = static_cast<VKT_RateDB**>(context);
  const uint32_t action = vkt_recActionToAddAction(record->action);
  return VKT_RateDB_add(db, action, record->key, int32_t(record->keyLength), &record->data,
                        int32_t(sizeof record->data)) < 0
             ? -1
             : 0;
}

void BM_DeltaApply(benchmark::State& state) {
  Inputs& in = inputs();
  const std::u16string path = wide(in.delta);
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration gets an empty database, so records are always added and never meet those of
    // an earlier pass.
    VKT_RateDB* db = newDatabase();
    VKT_PtnFile* file = nullptr;
    if (vkt_openPtnFile(&file, path.c_str(), VKT_PTN_MODE_READ) != 0) std::abort();
    state.ResumeTiming();
    if (vkt_loadDeltaRating(&file, applyRecord, &db) != 0) {
      state.SkipWithError("delta failed");
      break;
    }
    state.PauseTiming();
    vkt_closePtnFile(&file);
    VKT_RateDB_uninit(&db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * recordCount());
  state.counters["delta_MB"] = double(in.lines.size()) / 1e6;
}
BENCHMARK(BM_DeltaApply)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeltaRecordsIntoUnorderedMap(benchmark::State& state) {
  Inputs& in = inputs();
  std::vector<char> copy(in.lines.begin(), in.lines.end());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(copy.data(), in.lines.data(), copy.size());  // the parser writes ASN lists in place
    std::unordered_map<std::string, VKT_Rating> map;
    // Reserved while the timer is paused, so growing the table does not add rehashing to the
    // measured time.
    map.reserve(size_t(recordCount()));
    state.ResumeTiming();
    for (size_t at = 0; at < copy.size();) {
      char* tab = static_cast<char*>(std::memchr(copy.data() + at, '\t', copy.size() - at));
      // The number ends at the tab, where strtoull stops. For a line starting with 65, the tab is
      // at offset 2, the record at 3 and the next line at 3 + 65 = 68.
      const uint64_t length = std::strtoull(copy.data() + at, nullptr, 10);
      char* record = tab + 1;
      // The parser gets a copy through a pointer, so `length` stays as read for the step to the
      // next line.
      uint64_t used = length;
      VKT_RecInfo info;
      if (VKT_TextBufToRecInfo(&info, record, &used) == 0)
        map[std::string(info.key, info.keyLength)] = info.data.rating;
      // Advances by the stated length even when the record did not parse, so one rejected record
      // does not misplace those after it.
      at = size_t(record - copy.data()) + length;
    }
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * recordCount());
}
BENCHMARK(BM_DeltaRecordsIntoUnorderedMap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
