// The plain driver of a fuzz harness, for builds without libFuzzer (g++,
// the sanitizer build, ctest): runs every seed file named on the command
// line (files, or folders of files in name order), then a fixed number of
// mutations of them drawn from a fixed random sequence, so every run checks
// the same inputs.
//
//   qxuf_fuzz_<name> [--mutations=N] [--max-len=N] SEED...
//
// N defaults to 2000 mutations (QXUF_FUZZ_MUTATIONS overrides it) and inputs
// are cut at 65536 bytes. Exits 0 when every input passed; a failed check
// aborts with the input, as under libFuzzer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/fuzz_check.h"
#include "support/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

// Bytes that parsers of text and binary formats treat specially.
const uint8_t kInteresting[] = {0,   1,   '/', '\\', '?', '#', '%', ':', '@', '.', '[', ']', '-',
                                '_', ',', '=', '&', ' ', '\n', '\r', '0', '9', 'a', 'f', 'x', 'X',
                                'u', 0x7F, 0x80, 0xBF, 0xC3, 0xE2, 0xF0, 0xFE, 0xFF};

void run(const Input& input) {
  // An exact-size heap copy, so that a read past the end is caught.
  std::vector<uint8_t> copy(input);
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

void collect(const std::filesystem::path& path, std::vector<Input>* seeds) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::directory_iterator(path))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  for (const auto& file : files) {
    std::string bytes = qxuf_fuzz::readFile(file.string());
    seeds->emplace_back(bytes.begin(), bytes.end());
  }
}

// One to four random edits of a seed, some splicing in part of another.
Input mutate(std::mt19937& rng, const std::vector<Input>& seeds, size_t maxLength) {
  Input out = seeds[rng() % seeds.size()];
  for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
    const size_t pos = rng() % (out.size() + 1);
    switch (rng() % 8) {
      case 0:
        if (pos < out.size()) out[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (pos < out.size()) out[pos] = static_cast<uint8_t>(rng());
        break;
      case 2:
        out.insert(out.begin() + pos, kInteresting[rng() % sizeof kInteresting]);
        break;
      case 3:
        if (pos < out.size()) out.erase(out.begin() + pos, out.begin() + std::min(out.size(), pos + 1 + rng() % 16));
        break;
      case 4: {
        const size_t n = 1 + rng() % 64;
        const uint8_t byte = kInteresting[rng() % sizeof kInteresting];
        out.insert(out.begin() + pos, n, byte);
        break;
      }
      case 5: {
        const Input& other = seeds[rng() % seeds.size()];
        if (other.empty()) break;
        const size_t from = rng() % other.size();
        const size_t n = std::min(other.size() - from, static_cast<size_t>(1 + rng() % 256));
        out.insert(out.begin() + pos, other.begin() + from, other.begin() + from + n);
        break;
      }
      case 6:
        out.resize(pos);
        break;
      default:
        if (pos + 4 <= out.size()) {
          const uint32_t values[] = {0, 1, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
                                     static_cast<uint32_t>(rng())};
          const uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
          std::memcpy(out.data() + pos, &v, 4);
        }
        break;
    }
  }
  if (out.size() > maxLength) out.resize(maxLength);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long mutations = 2000;
  if (const char* text = std::getenv("QXUF_FUZZ_MUTATIONS")) mutations = std::strtoul(text, nullptr, 10);
  size_t maxLength = 65536;
  std::vector<Input> seeds;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--mutations=", 12) == 0) {
      mutations = std::strtoul(argv[i] + 12, nullptr, 10);
    } else if (std::strncmp(argv[i], "--max-len=", 10) == 0) {
      maxLength = std::strtoul(argv[i] + 10, nullptr, 10);
    } else {
      collect(argv[i], &seeds);
    }
  }
  seeds.emplace_back();  // the empty input is always among them
  for (const Input& seed : seeds) run(seed);
  std::mt19937 rng(0x5EED);
  for (unsigned long i = 0; i < mutations; ++i) run(mutate(rng, seeds, maxLength));
  std::printf("replayed %zu seeds and %lu mutations\n", seeds.size(), mutations);
  return 0;
}
