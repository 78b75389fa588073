// marzel_ptn_writer.h - writes Marzel pattern files for the tests through the
// independent Python writer (tests/basalt_core/marzel_ptn_tool.py, on the
// section-file writer sectfile_tool.py), never through the library, and
// returns what the writer's reference reader finds in each data section.
#ifndef QXUF_TESTS_SUPPORT_MARZEL_PTN_WRITER_H
#define QXUF_TESTS_SUPPORT_MARZEL_PTN_WRITER_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_util.h"

namespace qxuf_test {

struct MarzelGenRecord {
  std::string key;                         // bytes (10 for a well-formed record)
  std::string value;                       // bytes
  std::optional<std::string> lengthBytes;  // the length bytes as they stand
};

struct MarzelGenSection {
  uint32_t flags = 0;  // section-file flags: 1 no digest, 2 zlib, 4 AES
  uint32_t type = 0;
  uint32_t version = 0;
  std::vector<MarzelGenRecord> records;
  std::string tail;                 // bytes after the records
  std::optional<std::string> data;  // the whole section as it stands
};

struct MarzelGenSpec {
  uint32_t signature = 360001;
  uint32_t reserved1 = 3;
  uint32_t from = 0;
  uint32_t to = 0;
  uint32_t reserved2 = 0;
  uint32_t firstSection = 1;
  std::string settings;                 // bytes after the 24 header bytes
  std::optional<std::string> section0;  // section 0 as it stands
  uint32_t section0Flags = 0;
  std::vector<MarzelGenSection> sections;
};

// What the reference reader finds in one data section.
struct MarzelExpectedRecord {
  std::string keyHex;
  uint64_t valueLength;
  std::string valueSha1Hex;
};

struct MarzelExpectedSection {
  bool hasInfo = false;
  uint32_t type = 0;
  uint32_t version = 0;
  std::vector<MarzelExpectedRecord> records;
  bool endsCleanly = false;  // every byte read as records
};

inline std::string marzelHex(const std::string& bytes) {
  return toHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline std::string marzelSpecJson(const MarzelGenSpec& spec) {
  std::ostringstream json;
  json << "{\"header\": {\"signature\": " << spec.signature << ", \"reserved1\": " << spec.reserved1
       << ", \"from\": " << spec.from << ", \"to\": " << spec.to << ", \"reserved2\": " << spec.reserved2
       << ", \"first_section\": " << spec.firstSection << "}, \"settings\": \"" << marzelHex(spec.settings)
       << "\", \"section0_flags\": " << spec.section0Flags;
  if (spec.section0) json << ", \"section0\": \"" << marzelHex(*spec.section0) << "\"";
  json << ", \"sections\": [";
  for (size_t i = 0; i < spec.sections.size(); ++i) {
    const MarzelGenSection& section = spec.sections[i];
    json << (i ? ", " : "") << "{\"flags\": " << section.flags << ", \"type\": " << section.type
         << ", \"version\": " << section.version << ", \"tail\": \"" << marzelHex(section.tail) << "\"";
    if (section.data) json << ", \"data\": \"" << marzelHex(*section.data) << "\"";
    json << ", \"records\": [";
    for (size_t r = 0; r < section.records.size(); ++r) {
      const MarzelGenRecord& record = section.records[r];
      json << (r ? ", " : "") << "{\"key\": \"" << marzelHex(record.key) << "\", \"value\": \""
           << marzelHex(record.value) << "\"";
      if (record.lengthBytes) json << ", \"length\": \"" << marzelHex(*record.lengthBytes) << "\"";
      json << "}";
    }
    json << "]}";
  }
  json << "]}";
  return json.str();
}

// Writes the Marzel pattern file `out` as `spec` says. Returns what a reader
// must find in data sections 1 to n (element i - 1 for section i).
inline std::vector<MarzelExpectedSection> writeMarzelPtn(const std::filesystem::path& out,
                                                         const MarzelGenSpec& spec) {
  std::filesystem::path specFile = out.string() + ".json";
  writeFileBytes(specFile, marzelSpecJson(spec));
  std::string output = runPython(
      "sys.path.insert(0, '" QXUF_TEST_SOURCE_DIR "/basalt_core')\n"
      "import marzel_ptn_tool\n"
      "sys.exit(marzel_ptn_tool.main(sys.argv))\n",
      "'" QXUF_FORMAT_KEYS_PATH "' gen '" + out.string() + "' '" + specFile.string() + "'");
  std::filesystem::remove(specFile);
  std::vector<MarzelExpectedSection> sections(spec.sections.size());
  for (const std::string& line : splitLines(output)) {
    std::istringstream words(line);
    std::string kind, detail;
    size_t index = 0;
    words >> kind >> index;
    if (index == 0 || index > sections.size()) {
      ADD_FAILURE() << "unexpected writer line: " << line;
      continue;
    }
    MarzelExpectedSection& section = sections[index - 1];
    if (kind == "section") {
      words >> detail;
      section.hasInfo = detail == "info";
      if (section.hasInfo) words >> section.type >> section.version;
    } else if (kind == "record") {
      MarzelExpectedRecord record;
      words >> record.keyHex >> record.valueLength >> record.valueSha1Hex;
      section.records.push_back(record);
    } else if (kind == "end") {
      words >> detail;
      section.endsCleanly = detail == "ok";
    }
  }
  return sections;
}

// Writes each file of `files` (path and spec) in one run of the writer.
inline void writeMarzelPtnFiles(const std::vector<std::pair<std::filesystem::path, MarzelGenSpec>>& files) {
  if (files.empty()) return;
  std::filesystem::path listFile = files.front().first.string() + ".list.json";
  std::ostringstream json;
  json << "[";
  for (size_t i = 0; i < files.size(); ++i) {
    json << (i ? ", " : "") << "{\"out\": \"" << files[i].first.string() << "\", \"spec\": "
         << marzelSpecJson(files[i].second) << "}";
  }
  json << "]";
  writeFileBytes(listFile, json.str());
  runPython(
      "sys.path.insert(0, '" QXUF_TEST_SOURCE_DIR "/basalt_core')\n"
      "import marzel_ptn_tool\n"
      "sys.exit(marzel_ptn_tool.main(sys.argv))\n",
      "'" QXUF_FORMAT_KEYS_PATH "' genmany '" + listFile.string() + "'");
  std::filesystem::remove(listFile);
}

}  // namespace qxuf_test

#endif
