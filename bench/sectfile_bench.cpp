// Opening and reading a 64 MiB protected section file: plain, compressed,
// enciphered and mixed sections. Beside it in the same run: the verification
// pass alone (open and make every section current, reading nothing) and, as
// the peer, reading the same file's bytes once through VKT_File, so the cost of
// reading every section twice (verify, then use) can be read off the figures.
// Throughput counts the plain bytes delivered (64 MiB per iteration; 4 MiB
// when QXUF_BENCH_SMOKE is set, for the build's quick run).
//
// Writing: a whole protected section file, sectioned bin file and
// digest-protected bin file of a small (64 KiB) and a large size replace the
// file of the previous iteration; beside them, as the peers, the same bytes
// written once through VKT_File into a truncated file, without and with a
// final fsync, so the cost of the writers' own work and of making the file
// durable can be read off the figures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "basalt_core/runtime/vkt_file.h"
#include "basalt_core/runtime/vkt_path.h"
#include "basalt_core/runtime/vkt_sectfile.h"
#include "qxufutils/qxuf_binfile.h"
#include "qxufutils/qxuf_digest_binfile.h"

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

// Sizes of the written files: small and large (KiB).
const int64_t kSmallWriteKiB = 64;
const int64_t kLargeWriteKiB = std::getenv("QXUF_BENCH_SMOKE") != nullptr ? 1024 : 16384;
constexpr uint64_t kWritePiece = 64 << 10;

// A folder for the written files, removed at exit.
class WriteFolder {
 public:
  WriteFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxuf-bench-w-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~WriteFolder() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  std::string pathOf(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

WriteFolder g_writeFolder;

// Runs `write` (path, text) once per iteration over a file of state.range(1) KiB.
template <typename Writer>
void runWrite(benchmark::State& state, const std::string& name, Writer write) {
  uint64_t bytes = static_cast<uint64_t>(state.range(1)) << 10;
  std::vector<char> text = sampleText(bytes);
  std::string file = g_writeFolder.pathOf(name);
  for (auto _ : state) write(file, text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// A protected section file of state.range(0)'s layout in four sections.
void BM_SectFileWrite(benchmark::State& state) {
  Layout layout = static_cast<Layout>(state.range(0));
  runWrite(state, "write.ptn", [layout](const std::string& file, const std::vector<char>& text) {
    VKT_Path* path = nullptr;
    VKT_Path_create(nullptr, file.c_str(), VKT_PATH_UTF8, &path);
    VKT_SectFile* out = nullptr;
    if (VKT_SectFile_open(nullptr, path, VKT_SECTFILE_WRITE, &out) != 0) std::abort();
    uint64_t quarter = text.size() / 4;
    for (uint64_t section = 0; section < 4; ++section) {
      if (VKT_SectFile_newSect(out, flagsOf(layout, section), nullptr) != 0) std::abort();
      for (uint64_t at = 0; at < quarter; at += kWritePiece) {
        uint64_t length = std::min(kWritePiece, quarter - at);
        if (VKT_SectFile_write(out, text.data() + section * quarter + at, length, nullptr) != 0) std::abort();
      }
    }
    if (VKT_SectFile_close(&out) != 0) std::abort();
    VKT_Path_destroy(&path);
  });
}

// A sectioned bin file with checksum, written in write mode (one section).
void BM_BinFileWrite(benchmark::State& state) {
  runWrite(state, "write.bin", [](const std::string& file, const std::vector<char>& text) {
    std::u16string name(file.begin(), file.end());
    QXUF_BINFILE* out = nullptr;
    uint32_t mode = QXUF_BINFILE_MODE_WRITE | QXUF_BINFILE_MODE_CHECKSUM;
    if (qxuf_openBinFile(&out, name.c_str(), mode, -1) != 0) std::abort();
    for (uint64_t at = 0; at < text.size(); at += kWritePiece) {
      uint64_t length = std::min<uint64_t>(kWritePiece, text.size() - at);
      if (qxuf_writeBinFile(&out, text.data() + at, length, nullptr) != 0) std::abort();
    }
    if (qxuf_closeBinFile(&out) != 0) std::abort();
  });
}

// A digest-protected bin file: create, data, complete, close.
void BM_DigestBinFileWrite(benchmark::State& state) {
  runWrite(state, "write.dbin", [](const std::string& file, const std::vector<char>& text) {
    QX_UF_BINFILE handle;
    if (qx_uf_createBinFile(file.c_str(), &handle) != 1) std::abort();
    for (uint64_t at = 0; at < text.size(); at += kWritePiece) {
      uint64_t length = std::min<uint64_t>(kWritePiece, text.size() - at);
      if (qx_uf_writeDataToBinFile(&handle, text.data() + at, &length, -1) != 1) std::abort();
    }
    if (qx_uf_completeBinFile(&handle) != 1) std::abort();
    qx_uf_closeBinFile(&handle);
  });
}

// Peer: the same bytes through VKT_File into the emptied file; range(0) 1
// adds an fsync before the close.
void BM_RawFileWrite(benchmark::State& state) {
  bool sync = state.range(0) != 0;
  runWrite(state, "write.raw", [sync](const std::string& file, const std::vector<char>& text) {
    VKT_Path* path = nullptr;
    VKT_Path_create(nullptr, file.c_str(), VKT_PATH_UTF8, &path);
    VKT_File* out = nullptr;
    uint32_t flags = VKT_FOPEN_WRITE | VKT_FOPEN_CREATE | VKT_FOPEN_TRUNCATE | VKT_FOPEN_BUFFERED;
    if (VKT_File_open(nullptr, path, flags, &out) != 0) std::abort();
    for (uint64_t at = 0; at < text.size(); at += kWritePiece) {
      uint64_t length = std::min<uint64_t>(kWritePiece, text.size() - at);
      if (VKT_File_write(out, text.data() + at, length, nullptr) != 0) std::abort();
    }
    if (sync && VKT_File_sync(out) != 0) std::abort();
    VKT_File_close(&out);
    VKT_Path_destroy(&path);
  });
}

#define QXUF_WRITE_SIZES(first) ->Args({first, kSmallWriteKiB})->Args({first, kLargeWriteKiB})
BENCHMARK(BM_SectFileWrite) QXUF_WRITE_SIZES(kPlain) QXUF_WRITE_SIZES(kEnciphered)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BinFileWrite) QXUF_WRITE_SIZES(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DigestBinFileWrite) QXUF_WRITE_SIZES(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawFileWrite) QXUF_WRITE_SIZES(0) QXUF_WRITE_SIZES(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#define QXUF_SECTFILE_LAYOUTS ->Arg(kPlain)->Arg(kCompressed)->Arg(kEnciphered)->Arg(kMixed)
BENCHMARK(BM_SectFileOpenAndRead) QXUF_SECTFILE_LAYOUTS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectFileVerifyOnly) QXUF_SECTFILE_LAYOUTS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFileReadOnce)->Arg(kPlain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
