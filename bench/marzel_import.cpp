// The Marzel import of a patch file of 100,000 records (10,000 when
// QXUF_BENCH_SMOKE is set) into a store at the patch's from-version, through
// qx_uf_importMarzelPatterns: the file's sections read and verified, each
// record's action read from its JSON value, each record put, the version
// and settings written, and the folder work of an import (meta file, file
// search, purge walk). Beside it in the same run, the peer: a bare LevelDB
// put loop of the same keys and values into a fresh store with the same
// options (4 MB write buffer, 8 MB block cache, no sync), which is the floor
// of writing those records at all. Both report records per second.
//
// The patch file is written once per run through the section-file writer
// (one plain data section); each iteration starts from a fresh store at
// version 100, made outside the timing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "basalt_core/runtime/vkt_path.h"
#include "basalt_core/runtime/vkt_sectfile.h"
#include "marzeldb/marzel_ptn_file.h"
#include "marzeldb/marzeldb_key.h"
#include "marzelutils/qxuf_marzel_ptn_import.h"

namespace {

const bool kSmoke = std::getenv("QXUF_BENCH_SMOKE") != nullptr;
const uint32_t kRecords = kSmoke ? 10000 : 100000;
constexpr uint32_t kFromVersion = 101;
constexpr char kRecordValue[] = "{\"a\":1,\"f\":3,\"t\":2100,\"r\":[5,255,255,255],\"s\":49}";

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void appendU32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// The value length in the pattern file's 7-bit groups.
void appendLength(std::string* out, uint32_t length) {
  while (length >= 128) {
    out->push_back(static_cast<char>(255 - (length & 0x7F)));
    length >>= 7;
  }
  out->push_back(static_cast<char>(length));
}

void writeSection(VKT_SectFile* file, const std::string& bytes) {
  uint64_t written = 0;
  if (VKT_SectFile_newSect(file, 0, nullptr) != 0 ||
      VKT_SectFile_write(file, bytes.data(), bytes.size(), &written) != 0 || written != bytes.size()) {
    std::abort();
  }
}

// The folders and records of the run, made once, removed at exit.
struct Scene {
  Scene() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxuf-marzel-import-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    ptn = folder + "/ptn";
    work = folder + "/work";
    std::filesystem::create_directories(ptn);
    VKT_Digest* hasher = nullptr;
    if (MarzelDB_init_hasher(&hasher) != 0) std::abort();
    keys.resize(kRecords * MARZELDB_KEY_SIZE);
    for (uint32_t n = 0; n < kRecords; ++n) {
      const std::string text = "host" + std::to_string(n) + ".example.com:80/p/";
      MarzelDB_get_url_hash(hasher, text.data(), text.size(), keys.data() + n * MARZELDB_KEY_SIZE);
    }
    MarzelDB_uninit_hasher(&hasher);
    writePatch(ptn + "/dup" + std::string(8 - std::to_string(kFromVersion).size(), '0') +
               std::to_string(kFromVersion) + ".ptn");
  }
  ~Scene() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  const uint8_t* key(uint32_t n) const { return keys.data() + n * MARZELDB_KEY_SIZE; }

  void writePatch(const std::string& path) const {
    std::string header;
    for (uint32_t field : {MARZEL_PTN_SIGNATURE, 3u, kFromVersion, kFromVersion, 0u, 1u}) appendU32(&header, field);
    header += std::string("\x00\x01", 2);
    std::string data;
    appendU32(&data, MARZEL_PTN_SECTION_PATCH);
    appendU32(&data, kFromVersion);
    for (uint32_t n = 0; n < kRecords; ++n) {
      data.append(reinterpret_cast<const char*>(key(n)), MARZELDB_KEY_SIZE);
      appendLength(&data, sizeof kRecordValue - 1);
      data.append(kRecordValue, sizeof kRecordValue - 1);
    }
    VKT_Path* file = nullptr;
    VKT_SectFile* sections = nullptr;
    if (VKT_Path_create(nullptr, path.c_str(), VKT_PATH_UTF8, &file) != 0 ||
        VKT_SectFile_open(nullptr, file, VKT_SECTFILE_WRITE, &sections) != 0) {
      std::abort();
    }
    writeSection(sections, header);
    writeSection(sections, data);
    if (VKT_SectFile_close(&sections) != 0) std::abort();
    VKT_Path_destroy(&file);
  }

  // A fresh work folder whose current store holds version 100 of type 0,
  // and a handle opened on it.
  MarzelDBHandle* freshStore() const {
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    MarzelDBHandle* handle = nullptr;
    if (qx_uf_initMarzelDBHandle(&handle, 0, 0, 0) != QX_UF_OK ||
        qx_uf_openMarzelDB(handle, wide(work + "/marzel").c_str()) != QX_UF_OK ||
        _updateVersionToMarzelDB(handle, kFromVersion - 1) != QX_UF_OK ||
        _updateTypeToMarzelDB(handle, 0) != QX_UF_OK) {
      std::abort();
    }
    return handle;
  }

  std::string folder, ptn, work;
  std::vector<uint8_t> keys;
};

Scene& scene() {
  static Scene instance;
  return instance;
}

void closeHandle(MarzelDBHandle* handle) {
  qx_uf_closeMarzelDB(handle);
  qx_uf_uninitMarzelDBHandle(&handle);
}

void BM_ImportPatchFile(benchmark::State& state) {
  Scene& s = scene();
  const QX_UF_CPU_RES_CTRL_OPT control = {0, nullptr, nullptr};
  const int32_t types[] = {1, 0};
  const std::u16string ptn = wide(s.ptn), work = wide(s.work);
  for (auto _ : state) {
    state.PauseTiming();
    MarzelDBHandle* handle = s.freshStore();
    state.ResumeTiming();
    if (qx_uf_importMarzelPatterns(handle, ptn.c_str(), work.c_str(), 0, &control, types, 2) != QX_UF_OK ||
        handle->ui32Version.load() != kFromVersion) {
      state.SkipWithError("import failed");
    }
    state.PauseTiming();
    closeHandle(handle);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
  state.SetLabel("records");
}
BENCHMARK(BM_ImportPatchFile)->Unit(benchmark::kMillisecond)->Iterations(kSmoke ? 1 : 5);

// The peer: the same records put one by one straight into LevelDB.
void BM_BareLevelDBPuts(benchmark::State& state) {
  Scene& s = scene();
  const std::string path = s.folder + "/bare";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(path);
    leveldb_options_t* options = leveldb_options_create();
    leveldb_options_set_create_if_missing(options, 1);
    leveldb_options_set_write_buffer_size(options, 4096 * 1024);
    leveldb_cache_t* cache = leveldb_cache_create_lru(8192 * 1024);
    leveldb_options_set_cache(options, cache);
    leveldb_writeoptions_t* write = leveldb_writeoptions_create();
    char* error = nullptr;
    leveldb_t* db = leveldb_open(options, path.c_str(), &error);
    if (error != nullptr) std::abort();
    state.ResumeTiming();
    for (uint32_t n = 0; n < kRecords && error == nullptr; ++n) {
      leveldb_put(db, write, reinterpret_cast<const char*>(s.key(n)), MARZELDB_KEY_SIZE, kRecordValue,
                  sizeof kRecordValue - 1, &error);
    }
    if (error != nullptr) state.SkipWithError("put failed");
    state.PauseTiming();
    leveldb_free(error);
    leveldb_close(db);
    leveldb_writeoptions_destroy(write);
    leveldb_options_destroy(options);
    leveldb_cache_destroy(cache);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
  state.SetLabel("records");
}
BENCHMARK(BM_BareLevelDBPuts)->Unit(benchmark::kMillisecond)->Iterations(kSmoke ? 1 : 5);

}  // namespace

BENCHMARK_MAIN();
