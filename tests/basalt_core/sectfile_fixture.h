// Helpers of the protected section file tests: the independent Python writer
// and checker (sectfile_tool.py), SHA-1 from OpenSSL, and small file helpers.
#ifndef QXUF_TESTS_BASALT_CORE_SECTFILE_FIXTURE_H
#define QXUF_TESTS_BASALT_CORE_SECTFILE_FIXTURE_H

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "basalt_core/runtime/vkt_path.h"
#include "basalt_core/runtime/vkt_sectfile.h"
#include "support/test_util.h"

namespace sectfile_test {

// One section of a generated file: flags and either its data (written to a
// data file) or its stored bytes as they are, plus optional recorded values.
struct GenSection {
  uint32_t flags = 0;
  std::string data;
  std::string extraJson;  // further JSON members, e.g. "\"record_size\": 5"
};

struct GenSpec {
  uint32_t headerLength = 64;
  uint32_t entrySize = 48;
  bool unpaddedSizes = false;
  std::string extraJson;  // further top-level JSON members
  std::vector<GenSection> sections;
};

// A section line of the checker's summary.
struct VerifiedSection {
  std::map<std::string, std::string> fields;
  uint64_t number(const std::string& name) const { return std::stoull(fields.at(name)); }
};

struct Verified {
  bool valid = false;
  std::map<std::string, uint64_t> header;
  std::vector<VerifiedSection> sections;
};

inline std::string hexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

inline std::string sha1Hex(const std::string& bytes) {
  return hexOf(qxuf_test::opensslDigest(EVP_sha1(), bytes));
}

// Runs the tool with `arguments`; returns its standard output, `*exitCode` its status.
inline std::string runTool(const std::string& arguments, int* exitCode) {
  std::string command = std::string(QXUF_TEST_PYTHON) + " '" QXUF_TEST_SOURCE_DIR "/basalt_core/sectfile_tool.py' '" +
                        QXUF_FORMAT_KEYS_PATH "' " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *exitCode = -1;
    return "";
  }
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0) output.append(buffer, got);
  int status = pclose(pipe);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}


// Writes the file `out` as `spec` describes, with data files beside it.
inline void generate(const std::string& out, const GenSpec& spec) {
  std::ostringstream json;
  json << "{\"header_length\": " << spec.headerLength << ", \"entry_size\": " << spec.entrySize
       << ", \"size_mode\": \"" << (spec.unpaddedSizes ? "unpadded" : "padded") << "\"";
  if (!spec.extraJson.empty()) json << ", " << spec.extraJson;
  json << ", \"sections\": [";
  for (size_t i = 0; i < spec.sections.size(); ++i) {
    const GenSection& section = spec.sections[i];
    std::string dataFile = out + ".data" + std::to_string(i);
    qxuf_test::writeFileBytes(dataFile, section.data);
    json << (i ? ", " : "") << "{\"flags\": " << section.flags << ", \"data_file\": \"" << dataFile << "\"";
    if (!section.extraJson.empty()) json << ", " << section.extraJson;
    json << "}";
  }
  json << "]}";
  qxuf_test::writeFileBytes(out + ".json", json.str());
  int exitCode = 0;
  runTool("gen '" + out + "' '" + out + ".json'", &exitCode);
  ASSERT_EQ(exitCode, 0) << "generator failed for " << json.str();
}

// Runs the checker on `path`.
inline Verified verify(const std::string& path) {
  Verified result;
  int exitCode = 0;
  std::istringstream lines(runTool("verify '" + path + "'", &exitCode));
  result.valid = exitCode == 0;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, value;
    words >> name;
    if (name != "section") {
      words >> value;
      result.header[name] = std::stoull(value);
      continue;
    }
    VerifiedSection section;
    while (words >> name >> value) section.fields[name] = value;
    result.sections.push_back(section);
  }
  return result;
}

// A VKT_Path for `text`, freed with the object.
class PathHolder {
 public:
  explicit PathHolder(const std::string& text) { VKT_Path_create(nullptr, text.c_str(), VKT_PATH_UTF8, &path_); }
  ~PathHolder() { VKT_Path_destroy(&path_); }
  PathHolder(const PathHolder&) = delete;
  PathHolder& operator=(const PathHolder&) = delete;
  const VKT_Path* get() const { return path_; }

 private:
  VKT_Path* path_ = nullptr;
};

inline int32_t openFile(const std::string& path, uint32_t mode, VKT_SectFile** out) {
  PathHolder holder(path);
  return VKT_SectFile_open(nullptr, holder.get(), mode, out);
}

// Reads the current section to its end in pieces of `piece` bytes. Returns the
// status that ended the reading (-102 at a clean end) and the bytes in `*data`.
inline int32_t readSection(VKT_SectFile* file, uint64_t piece, std::string* data) {
  std::vector<char> buffer(piece);
  for (;;) {
    uint64_t length = piece;
    int32_t result = VKT_SectFile_read(file, buffer.data(), &length);
    if (result) return result;
    if (length == 0 || length > piece) return -9999;  // success must deliver bytes
    data->append(buffer.data(), length);
  }
}

// `data` as the reader delivers it: enciphered, uncompressed sections come in
// whole blocks, padded with zeros.
inline std::string asDelivered(const std::string& data, uint32_t flags) {
  if ((flags & VKT_SECT_ENCIPHERED) && !(flags & VKT_SECT_COMPRESSED) && data.size() % 16)
    return data + std::string(16 - data.size() % 16, '\0');
  return data;
}

// Deterministic test data; `compressible` repeats short runs.
inline std::string sampleData(size_t length, uint32_t seed, bool compressible = false) {
  std::string out(length, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < length; ++i) {
    state = state * 1664525u + 1013904223u;
    out[i] = compressible ? static_cast<char>('a' + (i / 7 + seed) % 5) : static_cast<char>(state >> 24);
  }
  return out;
}

}  // namespace sectfile_test

#endif
