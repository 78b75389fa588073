// Fuzz harness of the Marzel pattern-file reader. Input: u8 fix-up flags of
// the section file (sectfile_form.h: bit 0 digests, bit 1 encipherment, bit 2
// check value), u8 the record at which the whole-section reader's callback
// says stop (0 never), then the protected section file in its plain form.
// The file is rebuilt and written to a scratch file, then read through the
// reader's whole calling order: open, header and settings, section count,
// and for every data section a seek with its info, the records one at a
// time, and the same section again through the whole-section reader.
//
// Beside it the harness reads each section's plain bytes through the
// section file directly and decodes them itself (a 10-byte key, the value
// length in 1 to 4 bytes of 7-bit groups, every group but the last stored as
// its complement, at most 16384 value bytes): every result must be a
// documented code, the header and settings those of section 0, and every
// record the one the decoder finds, keys of 10 bytes and values within the
// limit and inside their section, ending as the decoder's section ends.
#include <cstring>
#include <string>
#include <vector>

#include "basalt_core/runtime/vkt_path.h"
#include "basalt_core/runtime/vkt_sectfile.h"
#include "marzeldb/marzel_ptn_file.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"
#include "support/sectfile_form.h"

namespace {

using qxuf_fuzz::getU32;

constexpr uint32_t kMaxSections = 32;
constexpr size_t kMaxSectionBytes = 1 << 20;

struct Record {
  std::string key;
  std::string value;
  bool operator==(const Record&) const = default;
};

// A section as the harness's own decoder reads it.
struct Decoded {
  bool hasInfo = false;
  MarzelSectionInfo info = {};
  std::vector<Record> records;
  bool clean = false;  // every byte read as records (else the reader fails at the end)
};

Decoded decode(const std::string& data) {
  Decoded out;
  if (data.size() < MARZEL_PTN_SECTION_INFO_SIZE) return out;
  out.hasInfo = true;
  out.info = {getU32(data, 0), getU32(data, 4)};
  size_t at = MARZEL_PTN_SECTION_INFO_SIZE;
  while (at < data.size()) {
    Record record;
    record.key = data.substr(at, MARZEL_PTN_KEY_SIZE);
    at += record.key.size();
    uint64_t length = 0, scale = 1;
    for (uint32_t used = 0;; ++used, scale *= 128) {
      if (at == data.size() || used == MARZEL_PTN_LENGTH_MAX_BYTES) return out;
      const uint8_t byte = static_cast<uint8_t>(data[at++]);
      length += scale * (byte < 0x80 ? byte : 255u - byte);
      if (byte < 0x80) break;
    }
    if (length > MARZEL_PTN_VALUE_MAX || length > data.size() - at) return out;
    record.value = data.substr(at, length);
    at += length;
    out.records.push_back(record);
  }
  out.clean = true;
  return out;
}

bool documented(int32_t result) {
  return result == MARZEL_PTN_OK || result == MARZEL_PTN_FAILED || result == MARZEL_PTN_CHECKSUM ||
         result == MARZEL_PTN_NO_RECORD || result == MARZEL_PTN_STOPPED;
}

// The plain bytes of every section as the section file gives them; a
// section that does not read whole is left out (`read[i]` false).
struct PlainSections {
  std::vector<std::string> data;
  std::vector<bool> read;
};

PlainSections plainSections(const std::string& name) {
  PlainSections out;
  VKT_Path* path = nullptr;
  FUZZ_CHECK(VKT_Path_create(nullptr, name.c_str(), VKT_PATH_UTF8, &path) == 0, "path");
  VKT_SectFile* file = nullptr;
  if (VKT_SectFile_open(nullptr, path, VKT_SECTFILE_READ, &file) == 0) {
    const uint32_t count = file->sectionCount < kMaxSections ? file->sectionCount : kMaxSections;
    out.data.resize(count);
    out.read.resize(count, false);
    std::vector<uint8_t> buffer(64 << 10);
    for (uint32_t i = 0; i < count; ++i) {
      if (VKT_SectFile_seekSect(file, i) != 0) continue;
      int32_t result = 0;
      while (result == 0 && out.data[i].size() <= kMaxSectionBytes) {
        uint64_t got = 0;
        result = VKT_SectFile_readEx(file, buffer.data(), buffer.size(), &got);
        out.data[i].append(reinterpret_cast<char*>(buffer.data()), got);
        if (result == 0 && got == 0) break;
      }
      out.read[i] = result == VKT_SECTFILE_END_OF_SECTION || result == 0;
    }
    VKT_SectFile_close(&file);
  }
  VKT_Path_destroy(&path);
  return out;
}

Record recordOf(const MarzelRecord& record) {
  FUZZ_CHECK(record.ui64KeyLength == MARZEL_PTN_KEY_SIZE, "key length " + std::to_string(record.ui64KeyLength));
  FUZZ_CHECK(record.ui64ValueLength <= MARZEL_PTN_VALUE_MAX, "value length " + std::to_string(record.ui64ValueLength));
  return {std::string(reinterpret_cast<const char*>(record.key), record.ui64KeyLength),
          std::string(reinterpret_cast<const char*>(record.value), record.ui64ValueLength)};
}

// Reads the current section one record at a time. Returns the records; the
// last result in `*end`.
std::vector<Record> readOneByOne(MarzelPtnFile** file, int32_t* end) {
  std::vector<Record> records;
  auto* record = new MarzelRecord;
  for (;;) {
    *end = marzel_readOneRecord(file, record);
    FUZZ_CHECK(*end == MARZEL_PTN_OK || *end == MARZEL_PTN_NO_RECORD || *end == MARZEL_PTN_FAILED,
               "record result " + std::to_string(*end));
    if (*end != MARZEL_PTN_OK) break;
    records.push_back(recordOf(*record));
  }
  // The end stays the end.
  if (*end == MARZEL_PTN_NO_RECORD) FUZZ_CHECK(marzel_readOneRecord(file, record) == MARZEL_PTN_NO_RECORD, "again");
  delete record;
  return records;
}

struct Collected {
  std::vector<Record> records;
  uint32_t stopAt;
};

int32_t collect(void* context, MarzelRecord* record) {
  auto* collected = static_cast<Collected*>(context);
  collected->records.push_back(recordOf(*record));
  return collected->records.size() == collected->stopAt ? 1 : 0;
}

// Checks one data section against the decoder's reading of `plain` (when
// the section file gave it whole).
void checkSection(MarzelPtnFile** file, uint32_t index, const std::string* plain, uint8_t stopAt) {
  MarzelSectionInfo info = {0xA5A5A5A5, 0xA5A5A5A5};
  const int32_t sought = marzel_seekSection(file, index, &info);
  FUZZ_CHECK(documented(sought) && sought != MARZEL_PTN_NO_RECORD && sought != MARZEL_PTN_STOPPED,
             "seek result " + std::to_string(sought));
  const Decoded expected = plain != nullptr ? decode(*plain) : Decoded{};
  if (plain != nullptr) FUZZ_CHECK((sought == MARZEL_PTN_OK) == expected.hasInfo, "seek " + std::to_string(sought));
  if (sought != MARZEL_PTN_OK) return;
  int32_t end = 0;
  const std::vector<Record> records = readOneByOne(file, &end);
  if (plain != nullptr) {
    FUZZ_CHECK(info.ui32Type == expected.info.ui32Type && info.ui32Version == expected.info.ui32Version, "info");
    FUZZ_CHECK(records == expected.records, "records of section " + std::to_string(index));
    FUZZ_CHECK((end == MARZEL_PTN_NO_RECORD) == expected.clean, "section end " + std::to_string(end));
  }
  // Again through the whole-section reader, stopped at a record when asked.
  FUZZ_CHECK(marzel_seekSection(file, index, nullptr) == MARZEL_PTN_OK, "seek again");
  MarzelSectionInfo skipped;
  FUZZ_CHECK(marzel_readAllRecords(file, nullptr, nullptr) == MARZEL_PTN_FAILED, "no callback");
  FUZZ_CHECK(marzel_seekSection(file, index, &skipped) == MARZEL_PTN_OK, "seek a third time");
  Collected collected{{}, stopAt};
  const int32_t all = marzel_readAllRecords(file, collect, &collected);
  FUZZ_CHECK(all == MARZEL_PTN_OK || all == MARZEL_PTN_STOPPED || all == MARZEL_PTN_FAILED,
             "whole-section result " + std::to_string(all));
  const bool stopped = stopAt != 0 && records.size() >= stopAt;
  FUZZ_CHECK((all == MARZEL_PTN_STOPPED) == stopped, "stopped " + std::to_string(all));
  if (!stopped) FUZZ_CHECK((all == MARZEL_PTN_OK) == (end == MARZEL_PTN_NO_RECORD), "whole-section end");
  const size_t seen = stopped ? stopAt : records.size();
  FUZZ_CHECK(collected.records.size() == seen &&
                 std::equal(collected.records.begin(), collected.records.end(), records.begin()),
             "whole-section records");
}

void checkHeader(MarzelPtnFile** file, const std::string* plain) {
  MarzelPtnHeader header;
  const int32_t loaded = marzel_getPtnHeader(file, &header);
  FUZZ_CHECK(loaded == MARZEL_PTN_OK || loaded == MARZEL_PTN_FAILED, "header result " + std::to_string(loaded));
  uint16_t config = 0;
  FUZZ_CHECK(marzel_getPtnConfig(file, &config) == MARZEL_PTN_OK, "config");
  if (loaded != MARZEL_PTN_OK) {
    const MarzelPtnHeader& reset = (*file)->header;
    FUZZ_CHECK(reset.ui32Signature == MARZEL_PTN_SIGNATURE && reset.ui32Reserved1 == 3 && reset.ui32FromVersion == 0 &&
                   reset.ui32ToVersion == 0 && reset.ui32Reserved2 == 0 && reset.ui32FirstSection == 1,
               "header not back at its defaults");
  } else {
    FUZZ_CHECK(header.ui32Signature == MARZEL_PTN_SIGNATURE, "signature");
  }
  if (plain == nullptr) return;
  const bool readable = plain->size() >= MARZEL_PTN_HEADER_SIZE && getU32(*plain, 0) == MARZEL_PTN_SIGNATURE;
  FUZZ_CHECK((loaded == MARZEL_PTN_OK) == readable, "header result " + std::to_string(loaded));
  if (!readable) return;
  FUZZ_CHECK(std::memcmp(&header, plain->data(), MARZEL_PTN_HEADER_SIZE) == 0, "header fields");
  const uint8_t known = plain->size() > 24 ? static_cast<uint8_t>((*plain)[24]) : 0;
  const uint8_t unknown = plain->size() > 25 ? static_cast<uint8_t>((*plain)[25]) : 1;
  FUZZ_CHECK(config == (known | unknown << 8), "settings " + std::to_string(config));
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t fix = in.u8();
  const uint8_t stopAt = in.u8();
  static const std::string name = qxuf_fuzz::scratchPath("pattern.ptn");
  qxuf_fuzz::writeFile(name, qxuf_fuzz::sectfileStoredForm(in.rest(), fix));
  MarzelPtnFile* file = nullptr;
  const int32_t opened = marzel_openPtnFile(&file, qxuf_fuzz::widePath(name).c_str());
  FUZZ_CHECK(opened == MARZEL_PTN_OK || opened == MARZEL_PTN_FAILED || opened == MARZEL_PTN_CHECKSUM,
             "open result " + std::to_string(opened));
  if (opened != MARZEL_PTN_OK) {
    FUZZ_CHECK(file == nullptr, "a failed open left a handle");
    return;
  }
  const PlainSections plain = plainSections(name);
  auto section = [&](uint32_t i) { return i < plain.read.size() && plain.read[i] ? &plain.data[i] : nullptr; };
  checkHeader(&file, section(0));
  uint32_t count = 0;
  FUZZ_CHECK(marzel_getSectionCount(&file, &count) == MARZEL_PTN_OK && count == file->pSectFile->sectionCount,
             "section count");
  FUZZ_CHECK(marzel_seekSection(&file, 0, nullptr) == MARZEL_PTN_FAILED, "section 0 sought");
  for (uint32_t i = 1; i < count && i < kMaxSections; ++i) checkSection(&file, i, section(i), stopAt);
  FUZZ_CHECK(marzel_seekSection(&file, count, nullptr) == MARZEL_PTN_FAILED, "seek past the last section");
  const int32_t closed = marzel_closePtnFile(&file);
  FUZZ_CHECK(closed == MARZEL_PTN_OK || closed == MARZEL_PTN_FAILED, "close result " + std::to_string(closed));
  FUZZ_CHECK(file == nullptr, "close left the handle");
}
