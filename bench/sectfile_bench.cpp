// Opening and reading a 64 MiB protected section file: plain, compressed,
// enciphered and mixed sections. Beside it in the same run: the verification
// pass alone (open and make every section current, reading nothing) and, as
// the peer, reading the same file's bytes once through VKT_File, so the cost of
// reading every section twice (verify, then use) can be read off the figures.
// Throughput counts the plain bytes delivered (64 MiB per iteration; 4 MiB
// when QXUF_BENCH_SMOKE is set, for the build's quick run).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "basalt_core/runtime/vkt_file.h"
#include "basalt_core/runtime/vkt_path.h"
#include "basalt_core/runtime/vkt_sectfile.h"

namespace {

const uint64_t kFileBytes = std::getenv("QXUF_BENCH_SMOKE") != nullptr ? 4ull << 20 : 64ull << 20;
const uint64_t kSectionBytes = kFileBytes / 16;
constexpr uint64_t kReadPiece = 64 << 10;

// Section layouts: every section plain, compressed or enciphered, or the four
// kinds (plain, compressed, enciphered, both) in turn.
enum Layout : int { kPlain = 0, kCompressed = 2, kEnciphered = 4, kMixed = 100 };

uint32_t flagsOf(Layout layout, uint64_t section) {
  static const uint32_t kCycle[] = {0, VKT_SECT_COMPRESSED, VKT_SECT_ENCIPHERED,
                                    VKT_SECT_COMPRESSED | VKT_SECT_ENCIPHERED};
  return layout == kMixed ? kCycle[section % 4] : static_cast<uint32_t>(layout);
}

// Pattern-like text: host and path records with random labels, compressing
// about threefold.
std::vector<char> sampleText(uint64_t length) {
  static const char* kWords[] = {"H\t", "P\t", ".com/", ".net/", "/index", "\t81\n", "\t49\n", "www."};
  std::vector<char> out;
  out.reserve(length);
  uint32_t state = 12345;
  while (out.size() < length) {
    state = state * 1664525u + 1013904223u;
    const char* word = kWords[state >> 29];
    for (const char* c = word; *c && out.size() < length; ++c) out.push_back(*c);
    for (uint32_t i = 0; i < 1 + (state >> 8) % 6 && out.size() < length; ++i) {
      state = state * 1664525u + 1013904223u;
      out.push_back(static_cast<char>('a' + (state >> 24) % 26));
    }
  }
  return out;
}

class BenchFiles {
 public:
  ~BenchFiles() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // Returns the path of the file for `layout`, writing it on first use.
  const std::string& path(Layout layout) {
    auto found = paths_.find(layout);
    if (found != paths_.end()) return found->second;
    if (dir_.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "qxuf-bench-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    }
    std::string file = dir_ + "/layout" + std::to_string(layout) + ".ptn";
    write(file, layout);
    return paths_[layout] = file;
  }

 private:
  static void write(const std::string& file, Layout layout) {
    std::vector<char> text = sampleText(kSectionBytes);
    VKT_Path* path = nullptr;
    VKT_Path_create(nullptr, file.c_str(), VKT_PATH_UTF8, &path);
    VKT_SectFile* out = nullptr;
    if (VKT_SectFile_open(nullptr, path, VKT_SECTFILE_WRITE, &out) != 0) std::abort();
    for (uint64_t section = 0; section < kFileBytes / kSectionBytes; ++section) {
      if (VKT_SectFile_newSect(out, flagsOf(layout, section), nullptr) != 0) std::abort();
      text[section] ^= 1;  // sections differ
      if (VKT_SectFile_write(out, text.data(), text.size(), nullptr) != 0) std::abort();
    }
    if (VKT_SectFile_close(&out) != 0) std::abort();
    VKT_Path_destroy(&path);
  }

  std::string dir_;
  std::map<int, std::string> paths_;
};

BenchFiles g_files;

// Opens the file and makes every section current; with `readAll` reads each
// section to its end. Returns the plain bytes delivered.
uint64_t openAndRead(const VKT_Path* path, bool readAll, std::vector<char>* buffer) {
  VKT_SectFile* file = nullptr;
  if (VKT_SectFile_open(nullptr, path, VKT_SECTFILE_READ, &file) != 0) std::abort();
  VKT_SectFileInfo info{};
  VKT_SectFile_getInfo(file, &info);
  uint64_t delivered = 0;
  for (uint32_t section = 0; section < info.sectionCount; ++section) {
    if (section > 0 && VKT_SectFile_seekSect(file, section) != 0) std::abort();
    while (readAll) {
      uint64_t length = buffer->size();
      int32_t result = VKT_SectFile_read(file, buffer->data(), &length);
      if (result == VKT_SECTFILE_END_OF_SECTION) break;
      if (result != 0) std::abort();
      delivered += length;
    }
  }
  VKT_SectFile_close(&file);
  return delivered;
}

void runSectFile(benchmark::State& state, bool readAll) {
  Layout layout = static_cast<Layout>(state.range(0));
  const std::string& file = g_files.path(layout);
  VKT_Path* path = nullptr;
  VKT_Path_create(nullptr, file.c_str(), VKT_PATH_UTF8, &path);
  std::vector<char> buffer(kReadPiece);
  for (auto _ : state) benchmark::DoNotOptimize(openAndRead(path, readAll, &buffer));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.counters["stored_MiB"] = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
  VKT_Path_destroy(&path);
}

void BM_SectFileOpenAndRead(benchmark::State& state) { runSectFile(state, true); }
void BM_SectFileVerifyOnly(benchmark::State& state) { runSectFile(state, false); }

// Peer: the stored bytes of the same file read once, in work-buffer pieces.
void BM_RawFileReadOnce(benchmark::State& state) {
  const std::string& file = g_files.path(static_cast<Layout>(state.range(0)));
  VKT_Path* path = nullptr;
  VKT_Path_create(nullptr, file.c_str(), VKT_PATH_UTF8, &path);
  std::vector<char> buffer(VKT_SECTFILE_WORK_SIZE);
  for (auto _ : state) {
    VKT_File* in = nullptr;
    if (VKT_File_open(nullptr, path, VKT_FOPEN_READ | VKT_FOPEN_BUFFERED, &in) != 0) std::abort();
    uint64_t count = 0, total = 0;
    while (VKT_File_read(in, buffer.data(), buffer.size(), &count) == 0) total += count;
    benchmark::DoNotOptimize(total);
    VKT_File_close(&in);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  VKT_Path_destroy(&path);
}

#define QXUF_SECTFILE_LAYOUTS ->Arg(kPlain)->Arg(kCompressed)->Arg(kEnciphered)->Arg(kMixed)
BENCHMARK(BM_SectFileOpenAndRead) QXUF_SECTFILE_LAYOUTS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectFileVerifyOnly) QXUF_SECTFILE_LAYOUTS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFileReadOnce)->Arg(kPlain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
