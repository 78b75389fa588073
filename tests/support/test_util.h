// test_util.h - small helpers shared by the test executables: hex text,
// reproducible random bytes and Python fixture runs; the temporary folder and
// the log capture of support/ are visible here under qxuf_test:: too.
#ifndef QXUF_TESTS_SUPPORT_TEST_UTIL_H
#define QXUF_TESTS_SUPPORT_TEST_UTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include <sstream>

#include "qxuf.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qxuf_test {

using Bytes = std::vector<uint8_t>;

inline Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string toHex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
  }
  return out;
}

inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }

inline Bytes fromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Reproducible pseudo-random bytes: every run checks the same inputs.
class RandomBytes {
 public:
  explicit RandomBytes(uint32_t seed) : engine_(seed) {}
  Bytes bytes(size_t n) {
    Bytes out(n);
    for (auto& byte : out) byte = uint8_t(engine_());
    return out;
  }
  uint32_t below(uint32_t bound) { return bound == 0 ? 0 : uint32_t(engine_() % bound); }

 private:
  std::mt19937 engine_;
};

using ::TempDir;
using ::LogCapture;

// Returns the whole content of the file `path` ("" when it cannot be read).
inline std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Replaces the content of the file `path` with `bytes`.
inline void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Returns the raw digest of `bytes` under OpenSSL's `algorithm` (the oracle of
// the library's own digests).
inline std::string opensslDigest(const EVP_MD* algorithm, const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, algorithm, nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// Runs `script` with the Python that has the fixture packages, with
// tests/support on its module path and `arguments` appended; returns its
// standard output, or fails the test.
inline std::string runPython(const std::string& script, const std::string& arguments = "") {
  TempDir dir;
  std::filesystem::path file = dir.path() / "fixture.py";
  std::ofstream(file) << "import sys\nsys.path.insert(0, '" QXUF_TEST_SOURCE_DIR "/support')\n"
                      << script;
  std::string command = std::string(QXUF_TEST_PYTHON) + " '" + file.string() + "' " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return "";
  }
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0) output.append(buffer, got);
  int status = pclose(pipe);
  EXPECT_EQ(status, 0) << "fixture script failed: " << command;
  return output;
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace qxuf_test

#endif
