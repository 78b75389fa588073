// The Marzel pattern file reader against files of the independent Python
// writer: full and patch files, every value-length form, header and section
// info variants, and every cut and flipped byte of records and of whole
// files, compared with the writer's reference reader.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "marzeldb/marzel_ptn_file.h"
#include "support/marzel_ptn_writer.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using qxuf_test::LogCapture;
using qxuf_test::MarzelExpectedSection;
using qxuf_test::MarzelGenRecord;
using qxuf_test::MarzelGenSection;
using qxuf_test::MarzelGenSpec;
using qxuf_test::TempDir;

// Builds the string from an iterator range, so zero bytes inside the data are kept; a C-string
// construction would stop at the first one.
std::string bytesOf(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string randomBytes(qxuf_test::RandomBytes* random, size_t length) { return bytesOf(random->bytes(length)); }

std::string sha1Hex(const std::string& bytes) {
  return qxuf_test::marzelHex(qxuf_test::opensslDigest(EVP_sha1(), bytes));
}

// Leaves the third member empty, so the writer encodes the value length itself; tests that need a
// particular length form put its literal bytes there instead.
MarzelGenRecord record(qxuf_test::RandomBytes* random, size_t valueLength) {
  return {randomBytes(random, MARZEL_PTN_KEY_SIZE), randomBytes(random, valueLength), std::nullopt};
}

// A data section of version 5, and a file to version 5 of such sections.
MarzelGenSection section5(std::vector<MarzelGenRecord> records) {
  MarzelGenSection section;
  section.version = 5;
  section.records = std::move(records);
  return section;
}

MarzelGenSpec spec5(std::vector<MarzelGenSection> sections, std::string settings = "") {
  MarzelGenSpec spec;
  spec.to = 5;
  spec.settings = std::move(settings);
  spec.sections = std::move(sections);
  return spec;
}

// One record as the reader delivered it.
struct ReadRecord {
  std::string key;
  std::string value;
  // Memberwise equality lets whole vectors of records be compared with a single EXPECT_EQ.
  bool operator==(const ReadRecord&) const = default;
};

// The records of the current section up to the first result that is not 0,
// which `*end` receives.
std::vector<ReadRecord> readRecords(MarzelPtnFile** file, int32_t* end) {
  // The caller must have sought the section with a non-null info. A seek without one leaves the
  // position at the section's first byte, and the info bytes would then be read as the start of a
  // key.
  std::vector<ReadRecord> records;
  MarzelRecord record;
  for (;;) {
    *end = marzel_readOneRecord(file, &record);
    if (*end != MARZEL_PTN_OK) return records;
    EXPECT_EQ(record.ui64KeyLength, MARZEL_PTN_KEY_SIZE);
    // Key and value are copied out at once because the same MarzelRecord is passed to the next
    // read. Building from pointer and length keeps zero bytes in binary values.
    records.push_back({std::string(reinterpret_cast<char*>(record.key), record.ui64KeyLength),
                       std::string(reinterpret_cast<char*>(record.value), record.ui64ValueLength)});
  }
}

// The same records through the whole-section reader.
std::vector<ReadRecord> readAllRecords(MarzelPtnFile** file, int32_t* end) {
  std::vector<ReadRecord> records;
  *end = marzel_readAllRecords(
      file,
      [](void* context, MarzelRecord* record) -> int32_t {
        // The lambda captures nothing, so it can convert to a plain function pointer; the result
        // vector reaches it through the context argument instead.
        static_cast<std::vector<ReadRecord>*>(context)->push_back(
            {std::string(reinterpret_cast<char*>(record->key), record->ui64KeyLength),
             std::string(reinterpret_cast<char*>(record->value), record->ui64ValueLength)});
        // Zero asks for the next record. Any stop is thus the reader's own, and `*end` tells a
        // whole section from a damaged one.
        return 0;
      },
      &records);
  return records;
}

// Covers only the `records` of the section. Bytes given through `tail` or `data` do not show up
// here, which is why a section with a damaged tail can still be compared with its good records.
std::vector<ReadRecord> recordsOf(const MarzelGenSection& section) {
  std::vector<ReadRecord> records;
  for (const MarzelGenRecord& record : section.records) records.push_back({record.key, record.value});
  return records;
}

// Checks that section `index` reads as the reference reader found it, once
// record by record and once through the whole-section reader.
void expectAsReference(MarzelPtnFile** file, uint32_t index, const MarzelExpectedSection& expected) {
  // Each pass seeks again, because the first pass has already consumed the section.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE("section " + std::to_string(index) + (pass ? " whole" : " one by one"));
    MarzelSectionInfo info = {};
    int32_t result = marzel_seekSection(file, index, &info);
    // A section too short for its info has to fail at the seek, and there is nothing to read after
    // that. `continue` rather than `return` lets the second pass check the same refusal again.
    if (!expected.hasInfo) {
      EXPECT_EQ(result, MARZEL_PTN_FAILED);
      continue;
    }
    ASSERT_EQ(result, MARZEL_PTN_OK);
    EXPECT_EQ(info.ui32Type, expected.type);
    EXPECT_EQ(info.ui32Version, expected.version);
    int32_t end = 0;
    std::vector<ReadRecord> records = pass ? readAllRecords(file, &end) : readRecords(file, &end);
    // The two readers report a clean end differently: the single-record reader ends with
    // MARZEL_PTN_NO_RECORD, the whole-section reader with MARZEL_PTN_OK. Damage gives
    // MARZEL_PTN_FAILED from both.
    EXPECT_EQ(end, expected.endsCleanly ? (pass ? MARZEL_PTN_OK : MARZEL_PTN_NO_RECORD) : MARZEL_PTN_FAILED);
    // Must be fatal: the loop below indexes both vectors with one counter. The records before a
    // damaged one count too, so a reader that drops or adds one fails here.
    ASSERT_EQ(records.size(), expected.records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(qxuf_test::marzelHex(records[i].key), expected.records[i].keyHex);
      EXPECT_EQ(records[i].value.size(), expected.records[i].valueLength);
      // The reference supplies only the length and SHA-1 of a value, so the value that was read is
      // hashed before comparing.
      EXPECT_EQ(sha1Hex(records[i].value), expected.records[i].valueSha1Hex);
    }
  }
}

class MarzelPtnFileTest : public ::testing::Test {
 protected:
  // Closes what a test left open, including after an ASSERT returned early. It runs before the
  // members are destroyed, so the file is closed while `dir_` still exists. A failed open or an
  // explicit close leaves `file_` null, and then nothing is done.
  void TearDown() override {
    if (file_ != nullptr) {
      EXPECT_EQ(marzel_closePtnFile(&file_), MARZEL_PTN_OK);
    }
  }

  std::vector<MarzelExpectedSection> write(const MarzelGenSpec& spec) { return qxuf_test::writeMarzelPtn(path_, spec); }

  // Overwrites `file_`, so a test that opens several files in turn must close each successful one
  // first. A refused open needs no close, since it leaves the pointer null.
  int32_t open(const fs::path& path) { return marzel_openPtnFile(&file_, path.u16string().c_str()); }
  int32_t open() { return open(path_); }

  void close() { ASSERT_EQ(marzel_closePtnFile(&file_), MARZEL_PTN_OK); }

  MarzelPtnHeader header() {
    MarzelPtnHeader header = {};
    EXPECT_EQ(marzel_getPtnHeader(&file_, &header), MARZEL_PTN_OK);
    return header;
  }

  uint16_t config() {
    // Starts at a value no test here expects, so a getter that reports success without writing its
    // result is noticed.
    uint16_t config = 0xFFFF;
    EXPECT_EQ(marzel_getPtnConfig(&file_, &config), MARZEL_PTN_OK);
    return config;
  }

  uint32_t sectionCount() {
    uint32_t count = 0;
    EXPECT_EQ(marzel_getSectionCount(&file_, &count), MARZEL_PTN_OK);
    return count;
  }

  // Must stay declared before `path_`, whose initializer calls `dir_.path()`; members are
  // initialized in declaration order.
  TempDir dir_;
  fs::path path_ = dir_.path() / "fup00000100.ptn";
  MarzelPtnFile* file_ = nullptr;
  qxuf_test::RandomBytes random_{23};
};

void expectHeader(const MarzelPtnHeader& header, const std::vector<uint32_t>& fields) {
  // The extra parentheses are needed because the preprocessor would otherwise split the braced
  // list at its commas into separate macro arguments.
  EXPECT_EQ((std::vector<uint32_t>{header.ui32Signature, header.ui32Reserved1, header.ui32FromVersion,
                                   header.ui32ToVersion, header.ui32Reserved2, header.ui32FirstSection}),
            fields);
}

TEST_F(MarzelPtnFileTest, ReadsAFullFileRecordByRecord) {
  MarzelGenSpec spec;
  spec.reserved1 = 0x01020304;
  spec.from = 0;
  spec.to = 100;
  spec.reserved2 = 0xA0B0C0D0;
  spec.firstSection = 1;
  // The explicit length 2 keeps the trailing zero byte, which a plain C-string conversion would
  // drop, leaving the header with one setting instead of two.
  spec.settings = std::string("\x01\x00", 2);
  MarzelGenSection full;
  full.type = MARZEL_PTN_SECTION_FULL;
  full.version = 100;
  // One value of each length form and around the section file's 8192-byte pieces.
  for (size_t length : {0, 1, 127, 128, 254, 300, 8191, 8192, 8193, 16383, 16384}) {
    // The lengths sit on the edges of the encoding: 127 is the largest for one byte, 128 the first
    // for two, 16383 (127 + 127 * 128) the last for two, and 16384 the first for three as well as
    // the largest value accepted.
    full.records.push_back(record(&random_, length));
  }
  spec.sections = {full};
  std::vector<MarzelExpectedSection> expected = write(spec);
  ASSERT_EQ(open(), MARZEL_PTN_OK);
  EXPECT_EQ(file_->ui32Mode, MARZEL_PTN_MODE_READ);
  expectHeader(header(), {360001, 0x01020304, 0, 100, 0xA0B0C0D0, 1});
  EXPECT_EQ(config(), 0x0001);  // bLookupWithIPWhenKnown 1 (low byte), bLookupWithIPWhenUnknown 0
  // The header is section 0 and is counted, so one data section gives 2 and data sections are
  // numbered from 1.
  EXPECT_EQ(sectionCount(), 2u);

  MarzelSectionInfo info = {};
  ASSERT_EQ(marzel_seekSection(&file_, 1, &info), MARZEL_PTN_OK);
  EXPECT_EQ(info.ui32Type, MARZEL_PTN_SECTION_FULL);
  EXPECT_EQ(info.ui32Version, 100u);
  int32_t end = 0;
  EXPECT_EQ(readRecords(&file_, &end), recordsOf(full));
  EXPECT_EQ(end, MARZEL_PTN_NO_RECORD);
  MarzelRecord record;
  EXPECT_EQ(marzel_readOneRecord(&file_, &record), MARZEL_PTN_NO_RECORD) << "again at every call";
  expectAsReference(&file_, 1, expected[0]);
}

TEST_F(MarzelPtnFileTest, ReadsAPatchFileWithEveryLengthFormAndSectionEncoding) {
  MarzelGenSpec spec;
  spec.from = 101;
  spec.to = 103;
  spec.settings = std::string("\x00\x01", 2);
  auto json = [](int action, int score) {
    return "{\"a\": " + std::to_string(action) + ", \"s\": " + std::to_string(score) + ", \"r\": [5]}";
  };
  std::string five = "12345";
  // All eight forms share this one key, so the test also requires records with equal keys to be
  // delivered separately and in file order.
  std::string key = randomBytes(&random_, MARZEL_PTN_KEY_SIZE);
  // 5 in one to four bytes, then the lengths of the worked examples.
  std::vector<MarzelGenRecord> forms = {
      {key, five, std::string("\x05", 1)},
      {key, five, std::string("\xFA\x00", 2)},
      {key, five, std::string("\xFA\xFF\x00", 3)},
      {key, five, std::string("\xFA\xFF\xFF\x00", 4)},
      {key, randomBytes(&random_, 128), std::string("\xFF\x01", 2)},
      {key, randomBytes(&random_, 300), std::string("\xD3\x02", 2)},
      {key, randomBytes(&random_, 254), std::string("\x81\x01", 2)},
      {key, randomBytes(&random_, 16384), std::string("\xFF\xFF\x01", 3)},
  };
  // Plain, compressed, compressed and enciphered, undigested: the reader gets
  // whole records from each. (An enciphered section that is not compressed
  // delivers its padding to the next 16 bytes as data, so no writer makes one.)
  const uint32_t flags[] = {0, 2, 6, 1};
  // Every flag value gets the same eight forms and then 40 JSON records with fresh keys, so a
  // difference between the sections points to the section encoding and not to the record parsing.
  for (uint32_t i = 0; i < 4; ++i) {
    MarzelGenSection patch;
    patch.flags = flags[i];
    patch.type = MARZEL_PTN_SECTION_PATCH;
    patch.version = 101 + i;
    patch.records = forms;
    for (int r = 0; r < 40; ++r) {
      patch.records.push_back({randomBytes(&random_, MARZEL_PTN_KEY_SIZE), json(1 + r % 2, r), std::nullopt});
    }
    spec.sections.push_back(patch);
  }
  std::vector<MarzelExpectedSection> expected = write(spec);
  ASSERT_EQ(open(), MARZEL_PTN_OK);
  expectHeader(header(), {360001, 3, 101, 103, 0, 1});
  EXPECT_EQ(config(), 0x0100);
  ASSERT_EQ(sectionCount(), 5u);
  for (uint32_t index = 1; index <= 4; ++index) {
    SCOPED_TRACE("flags " + std::to_string(flags[index - 1]));
    MarzelSectionInfo info = {};
    ASSERT_EQ(marzel_seekSection(&file_, index, &info), MARZEL_PTN_OK);
    EXPECT_EQ(info.ui32Type, MARZEL_PTN_SECTION_PATCH);
    EXPECT_EQ(info.ui32Version, 100 + index);
    int32_t end = 0;
    // Odd sections are read record by record and even ones through the callback. The result is
    // compared with the generator's own input, a check that does not depend on the reference
    // reader; expectAsReference then runs both readers on each section.
    std::vector<ReadRecord> records = index % 2 ? readRecords(&file_, &end) : readAllRecords(&file_, &end);
    EXPECT_EQ(records, recordsOf(spec.sections[index - 1]));
    EXPECT_EQ(end, index % 2 ? MARZEL_PTN_NO_RECORD : MARZEL_PTN_OK);
    expectAsReference(&file_, index, expected[index - 1]);
  }
}

TEST_F(MarzelPtnFileTest, HeaderSectionOfEverySize) {
  struct Case {
    std::string name;
    size_t settingBytes;  // bytes after the 24 header bytes (or a cut, below)
    size_t cutTo;         // section 0 cut to this many bytes (0: not cut)
    uint16_t config;
    const char* missingSetting;  // the debug line about the first setting missing
  };
  const std::vector<Case> cases = {
      {"24 bytes", 0, 0, 0x0100, "This header doesn't contain bLookupWithIPWhenKnown"},
      {"25 bytes", 1, 0, 0x0107, "This header doesn't contain bLookupWithIPWhenUnknown"},
      {"26 bytes", 2, 0, 0x0807, nullptr},
      {"30 bytes", 6, 0, 0x0807, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarzelGenSpec spec;
    spec.from = 7;
    spec.to = 9;
    // Takes only the first `settingBytes` bytes. With one byte, 07 becomes the low byte and the
    // second setting keeps its default 1, giving 0x0107; with two the result is 0x0807, and the
    // bytes after those do not change it.
    spec.settings = std::string("\x07\x08\x09\x0A\x0B\x0C", c.settingBytes);
    write(spec);
    LogCapture log;
    ASSERT_EQ(open(), MARZEL_PTN_OK);
    // Opening does not apply the settings of section 0; the header() call below loads them. The
    // order of these calls is therefore part of the test: the defaults can only be seen before it.
    EXPECT_EQ(config(), 0x0100) << "defaults before the header is loaded";
    expectHeader(header(), {360001, 3, 7, 9, 0, 1});
    EXPECT_EQ(config(), c.config);
    if (c.missingSetting != nullptr) {
      EXPECT_TRUE(log.has(c.missingSetting, QXUF_LOG_DEBUG));
    }
    EXPECT_EQ(sectionCount(), 1u);
    // Needed in the loop, since the next round rewrites the same path and overwrites `file_`.
    close();
  }
}

TEST_F(MarzelPtnFileTest, AHeaderThatDoesNotLoadIsResetToItsDefaults) {
  struct Case {
    std::string section0;
    std::string message;
  };
  std::string good(24, '\0');
  const uint32_t fields[] = {360001, 9, 10, 11, 12, 13};
  std::memcpy(good.data(), fields, sizeof fields);  // little-endian host
  std::string badSignature = good;
  badSignature[0] = 0x42;  // 360001 is 0x057E41
  const std::vector<Case> cases = {
      {good.substr(0, 23), "Incorrect header size 23, should be 24."},
      {"", "Incorrect header size 0, should be 24."},
      {badSignature + "\x01\x01", "Invalid signature in header 360002 != 360001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MarzelGenSpec spec;
    // Supplies the raw bytes of section 0 in place of a generated header. The open still succeeds,
    // so a wrong size or signature only shows when the header is loaded.
    spec.section0 = c.section0;
    write(spec);
    ASSERT_EQ(open(), MARZEL_PTN_OK);
    // A header loaded before: the failure must not leave a half-loaded one.
    file_->header = MarzelPtnHeader{360001, 1, 2, 0, 4, 5};
    // Set to the opposite of its default 0, together with header fields that differ from theirs,
    // so that the values left by the failed load can be told from the ones planted here.
    file_->bLookupWithIPWhenKnown = 1;
    LogCapture log;
    MarzelPtnHeader header = {};
    EXPECT_EQ(marzel_getPtnHeader(&file_, &header), MARZEL_PTN_FAILED);
    EXPECT_TRUE(log.has(c.message, QXUF_LOG_ERROR));
    expectHeader(file_->header, {360001, 3, 0, 0, 0, 1});
    EXPECT_EQ(marzel_getPtnHeader(&file_, &header), MARZEL_PTN_FAILED) << "still unloaded, tried again";
    close();
  }
}

TEST_F(MarzelPtnFileTest, SeekRefusals) {
  MarzelGenSection section = section5({record(&random_, 3)});
  write(spec5({section, section}));
  ASSERT_EQ(open(), MARZEL_PTN_OK);
  // Two data sections plus section 0 give 3, so 2 is the last valid index and 3 the first one past
  // the end.
  ASSERT_EQ(sectionCount(), 3u);
  MarzelSectionInfo info = {};
  {
    LogCapture log;
    EXPECT_EQ(marzel_seekSection(&file_, 0, &info), MARZEL_PTN_FAILED);
    EXPECT_TRUE(log.has("Patch version must be larger than 0.", QXUF_LOG_FATAL));
  }
  ASSERT_EQ(marzel_seekSection(&file_, 1, nullptr), MARZEL_PTN_OK) << "the info is optional";
  uint8_t bytes[MARZEL_PTN_SECTION_INFO_SIZE];
  uint64_t got = 0;
  ASSERT_EQ(VKT_SectFile_readEx(file_->pSectFile, bytes, sizeof bytes, &got), 0);
  // The eight bytes are type 0 and version 5 as little-endian 32-bit numbers. Reading them here
  // shows that a seek without an info does not skip them.
  EXPECT_EQ(qxuf_test::toHex(bytes, got), "0000000005000000") << "left at the section's start";
  MarzelRecord record;
  {
    LogCapture log;
    EXPECT_EQ(marzel_seekSection(&file_, 3, &info), MARZEL_PTN_FAILED);
    EXPECT_EQ(log.count(), 0u) << "seeking the section count logs nothing";
    EXPECT_EQ(marzel_seekSection(&file_, 4, &info), MARZEL_PTN_FAILED);
  }
  // A failed seek does not leave the earlier section readable. Callers must seek successfully
  // again before reading, as the next lines do.
  EXPECT_EQ(marzel_readOneRecord(&file_, &record), MARZEL_PTN_FAILED) << "the current section was ended";
  ASSERT_EQ(marzel_seekSection(&file_, 2, &info), MARZEL_PTN_OK);
  EXPECT_EQ(info.ui32Version, 5u);
  EXPECT_EQ(marzel_readOneRecord(&file_, &record), MARZEL_PTN_OK);
}

TEST_F(MarzelPtnFileTest, SectionInfoCutShort) {
  MarzelGenSpec spec = spec5({});
  for (size_t length = 0; length < MARZEL_PTN_SECTION_INFO_SIZE; ++length) {
    MarzelGenSection section;
    // `data` gives the raw section contents. The lengths run from 0 to 7, one byte short of a full
    // info, and the section with `length` bytes has index `length` + 1.
    section.data = std::string("\x01\x00\x00\x00\x05\x00\x00", length);
    spec.sections.push_back(section);
  }
  write(spec);
  ASSERT_EQ(open(), MARZEL_PTN_OK);
  for (uint32_t index = 1; index <= MARZEL_PTN_SECTION_INFO_SIZE; ++index) {
    LogCapture log;
    MarzelSectionInfo info = {};
    EXPECT_EQ(marzel_seekSection(&file_, index, &info), MARZEL_PTN_FAILED);
    EXPECT_TRUE(log.has("Can't get section info for section " + std::to_string(index), QXUF_LOG_ERROR));
  }
}

TEST_F(MarzelPtnFileTest, DigestMismatchAtOpenAndAtSeek) {
  MarzelGenSection section = section5({record(&random_, 20)});
  write(spec5({section, section}, std::string("\x00\x01", 2)));
  std::string bytes = qxuf_test::readFileBytes(path_);
  // Plain sections lie back to back after the 64-byte header.
  const size_t section0 = 64, section1 = section0 + 26, section2 = section1 + 8 + 10 + 1 + 20;
  auto flipped = [&](size_t at) {
    std::string copy = bytes;
    copy[at] = static_cast<char>(copy[at] ^ 0x01);
    qxuf_test::writeFileBytes(path_, copy);
  };

  // Byte 5 of section 0 belongs to the header fields. Section 0 is verified while opening, so this
  // flip already refuses the file.
  flipped(section0 + 5);
  {
    LogCapture log;
    EXPECT_EQ(open(), MARZEL_PTN_CHECKSUM);
    EXPECT_EQ(file_, nullptr);
    EXPECT_TRUE(log.has("Cannot open file, checksum error.", QXUF_LOG_FATAL));
  }
  // Offset 12 in section 2 is past the 8 info bytes, inside the record's key. Data sections are
  // verified only when sought, so the open and the seek to section 1 succeed and only section 2
  // reports the mismatch.
  flipped(section2 + 12);
  ASSERT_EQ(open(), MARZEL_PTN_OK);
  MarzelSectionInfo info = {};
  EXPECT_EQ(marzel_seekSection(&file_, 1, &info), MARZEL_PTN_OK);
  EXPECT_EQ(marzel_seekSection(&file_, 2, &info), MARZEL_PTN_CHECKSUM);
  close();
  flipped(bytes.size() - 3);  // the table: the header digest no longer matches
  {
    LogCapture log;
    EXPECT_EQ(open(), MARZEL_PTN_FAILED);
    EXPECT_TRUE(log.has("Cannot open file, error code = -1.", QXUF_LOG_FATAL));
  }
}

TEST_F(MarzelPtnFileTest, DamagedRecordsAreRefused) {
  // Each tail isolates one refusal. The fourth FF still announces another byte, exceeding the
  // four-byte limit. FE FF 01 is 1 + 0 * 128 + 1 * 16384 = 16385, and all its value bytes are
  // present, so the size limit refuses it and not missing data. A key cut to 7 bytes is reported
  // by the same message as a missing length.
  std::string key(MARZEL_PTN_KEY_SIZE, 'k');
  struct Case {
    std::string name;
    std::string tail;  // bytes after one good record
    std::string message;
    int32_t level;
  };
  const std::vector<Case> cases = {
      {"five length bytes", key + std::string("\xFF\xFF\xFF\xFF\x01", 5), "VarInt size too large, limit is (4)",
       QXUF_LOG_ERROR},
      {"16385", key + std::string("\xFE\xFF\x01", 3) + std::string(16385, 'v'),
       "Value size too large, limit is (16384)", QXUF_LOG_ERROR},
      {"no length", key, "Failed to read value length", QXUF_LOG_ERROR},
      {"length cut", key + "\xFF", "Failed to read value length", QXUF_LOG_ERROR},
      {"key cut", key.substr(0, 7), "Failed to read value length", QXUF_LOG_ERROR},
      {"value cut", key + "\x05" + "abcd", "Failed to read value", QXUF_LOG_FATAL},
  };
  MarzelGenSpec spec = spec5({});
  MarzelGenSection good = section5({record(&random_, 9)});
  for (const Case& c : cases) {
    MarzelGenSection section = good;
    section.tail = c.tail;
    spec.sections.push_back(section);
  }
  write(spec);
  ASSERT_EQ(open(), MARZEL_PTN_OK);
  for (uint32_t index = 1; index <= cases.size(); ++index) {
    const Case& c = cases[index - 1];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(marzel_seekSection(&file_, index, nullptr), MARZEL_PTN_OK);
    uint8_t info[MARZEL_PTN_SECTION_INFO_SIZE];
    uint64_t got = 0;
    // The seek without an info left the position at the section's start, so the eight info bytes
    // are read here by hand before the records.
    ASSERT_EQ(VKT_SectFile_readEx(file_->pSectFile, info, sizeof info, &got), 0);
    LogCapture log;
    int32_t end = 0;
    EXPECT_EQ(readRecords(&file_, &end), recordsOf(good)) << "the good record comes first";
    EXPECT_EQ(end, MARZEL_PTN_FAILED);
    EXPECT_TRUE(log.has(c.message, c.level));
  }
}

// One section per cut of a record section at every byte, and per flipped
// byte (two ways), each read as the reference reader reads it.
TEST_F(MarzelPtnFileTest, EveryCutAndFlippedByteOfARecordSection) {
  // A patch section of version 42: info, then records with lengths of one,
  // two and four bytes (130 = 2 + 1 * 128 is FD 01; FD FF FF 00 is 2).
  auto key = [&] { return randomBytes(&random_, MARZEL_PTN_KEY_SIZE); };
  // The finished section is 203 bytes: 8 of info, then records of 14, 11, 142, 16 and 12 bytes.
  // The length 8 is passed because the literal contains zero bytes.
  std::string data = std::string("\x01\x00\x00\x00\x2A\x00\x00\x00", 8);
  // The two literals must stay separate: in "\x03abc" the hex escape would also take a, b and c as
  // digits.
  data += key() + "\x03" + "abc";
  // An empty value. Its zero length byte is built with a count, because a literal "\x00" would
  // append nothing.
  data += key() + std::string(1, '\0');
  data += key() + "\xFD\x01" + randomBytes(&random_, 130);
  data += key() + "\xFD\xFF\xFF" + std::string(1, '\0') + "xy";
  data += key() + "\x01" + "z";

  MarzelGenSpec spec;
  spec.to = 42;
  // Runs up to and including the full size, so the section at position `data.size()` of the list
  // is the undamaged one that the checks below rely on.
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    MarzelGenSection section;
    section.data = data.substr(0, cut);
    spec.sections.push_back(section);
  }
  for (size_t at = 0; at < data.size(); ++at) {
    // 0x80 flips the bit that says whether another length byte follows, 0x7F the seven value bits.
    // For the first length 03, 0x7F gives 7C, a length of 124. 0x80 gives 83, which is 124 with
    // more to come, and the 'a' (97) after it makes 124 + 97 * 128 = 12540.
    for (char mask : {'\x80', '\x7F'}) {
      MarzelGenSection section;
      section.data = data;
      (*section.data)[at] = static_cast<char>((*section.data)[at] ^ mask);
      spec.sections.push_back(section);
    }
  }
  // The damage is put in before the file is written, so seeks are expected to succeed or fail on
  // the info, not on a digest. This lets the damaged bytes reach the record parser.
  std::vector<MarzelExpectedSection> expected = write(spec);
  ASSERT_EQ(expected.back().hasInfo, true);
  ASSERT_TRUE(expected[data.size()].endsCleanly) << "the uncut section is whole";
  ASSERT_EQ(expected[data.size()].records.size(), 5u);
  ASSERT_EQ(open(), MARZEL_PTN_OK);
  // 204 cuts and 406 flips make 610 data sections; section 0 is the one added.
  ASSERT_EQ(sectionCount(), spec.sections.size() + 1);
  for (uint32_t index = 1; index <= spec.sections.size(); ++index) {
    expectAsReference(&file_, index, expected[index - 1]);
    // A fatal assertion inside the helper only returns from the helper. Without this check the
    // loop would go on and repeat the failure for hundreds of sections.
    if (HasFatalFailure()) return;
  }
}

// Every cut of a whole file and every flipped byte: the cut is refused at
// open; a flip in the header, section 0 or the table at open, a flip in a
// data section at its seek.
TEST_F(MarzelPtnFileTest, EveryCutAndFlippedByteOfTheFile) {
  MarzelGenSection section = section5({record(&random_, 4), record(&random_, 200)});
  write(spec5({section, section}, std::string("\x01\x01", 2)));
  const std::string bytes = qxuf_test::readFileBytes(path_);
  const size_t section0 = 64, section1 = section0 + 26, section2 = section1 + 8 + 2 * 10 + 1 + 4 + 2 + 200,
               table = section2 + (section2 - section1);
  // Confirms the computed layout before offsets are used to choose expected results. Section 1
  // starts at 90, section 2 at 325 and the table at 560; with three 48-byte entries, one per
  // section, the file has 704 bytes.
  ASSERT_EQ(bytes.size(), table + 3 * 48);
  fs::path damaged = dir_.path() / "damaged.ptn";
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    qxuf_test::writeFileBytes(damaged, bytes.substr(0, cut));
    int32_t result = open(damaged);
    // Both codes are allowed because the result depends on where the cut falls; only cuts inside
    // the 64-byte header are pinned to one code below.
    ASSERT_TRUE(result == MARZEL_PTN_FAILED || result == MARZEL_PTN_CHECKSUM) << "cut at " << cut;
    ASSERT_EQ(file_, nullptr);
    if (cut < 64) {
      EXPECT_EQ(result, MARZEL_PTN_CHECKSUM) << "shorter than the header";
    }
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string copy = bytes;
    copy[at] = static_cast<char>(copy[at] ^ 0x01);
    qxuf_test::writeFileBytes(damaged, copy);
    int32_t result = open(damaged);
    SCOPED_TRACE("flip at " + std::to_string(at));
    // The header and the table give MARZEL_PTN_FAILED, while section 0 gives MARZEL_PTN_CHECKSUM,
    // so callers can tell a broken structure from broken section contents.
    if (at < section0 || at >= table) {
      ASSERT_EQ(result, MARZEL_PTN_FAILED);
      continue;
    }
    if (at < section1) {
      ASSERT_EQ(result, MARZEL_PTN_CHECKSUM);
      continue;
    }
    ASSERT_EQ(result, MARZEL_PTN_OK);
    uint32_t damagedSection = at < section2 ? 1 : 2;
    // Both sections are sought each time, to show that a damaged section does not stop the intact
    // one from being reached, whether it comes before or after.
    for (uint32_t index = 1; index <= 2; ++index) {
      EXPECT_EQ(marzel_seekSection(&file_, index, nullptr),
                index == damagedSection ? MARZEL_PTN_CHECKSUM : MARZEL_PTN_OK);
    }
    close();
  }
}

TEST_F(MarzelPtnFileTest, WholeSectionReaderStopsWhereTheCallbackSays) {
  MarzelGenSection three = section5({record(&random_, 1), record(&random_, 2), record(&random_, 3)});
  MarzelGenSection damaged = three;
  // Three bytes after the last whole record, too few for a key, so the section ends in damage
  // after three good records.
  damaged.tail = "cut";
  write(spec5({section5({}), three, damaged}));
  ASSERT_EQ(open(), MARZEL_PTN_OK);
  struct Counter {
    int calls = 0;
    int stopAt = 0;  // 0: never
  };
  auto count = [](void* context, MarzelRecord*) -> int32_t {
    auto* counter = static_cast<Counter*>(context);
    // The increment comes first, so `stopAt` 1 stops at the first record. The count is at least 1
    // when compared, so a `stopAt` of 0 never matches.
    return ++counter->calls == counter->stopAt ? 1 : 0;
  };
  Counter counter;
  ASSERT_EQ(marzel_seekSection(&file_, 1, nullptr), MARZEL_PTN_OK);
  ASSERT_EQ(file_->pSectFile->currentSection, 1u);
  MarzelSectionInfo info;
  // Sought again with an info, which moves past the info bytes; after the seek above they would
  // still be next in line.
  ASSERT_EQ(marzel_seekSection(&file_, 1, &info), MARZEL_PTN_OK);
  MarzelRecord record;
  EXPECT_EQ(marzel_readOneRecord(&file_, &record), MARZEL_PTN_NO_RECORD);
  ASSERT_EQ(marzel_seekSection(&file_, 1, &info), MARZEL_PTN_OK);
  EXPECT_EQ(marzel_readAllRecords(&file_, count, &counter), MARZEL_PTN_OK);
  EXPECT_EQ(counter.calls, 0) << "a section of only its info calls nothing";

  counter = {0, 1};
  ASSERT_EQ(marzel_seekSection(&file_, 2, &info), MARZEL_PTN_OK);
  EXPECT_EQ(marzel_readAllRecords(&file_, count, &counter), MARZEL_PTN_STOPPED);
  EXPECT_EQ(counter.calls, 1);
  counter = {0, 0};
  // No new seek: reading resumes after the record the callback stopped at. That record counts as
  // delivered, so 2 of the 3 remain.
  EXPECT_EQ(marzel_readAllRecords(&file_, count, &counter), MARZEL_PTN_OK) << "the rest of the section";
  EXPECT_EQ(counter.calls, 2);

  counter = {0, 0};
  ASSERT_EQ(marzel_seekSection(&file_, 3, &info), MARZEL_PTN_OK);
  EXPECT_EQ(marzel_readAllRecords(&file_, count, &counter), MARZEL_PTN_FAILED);
  EXPECT_EQ(counter.calls, 3) << "every whole record before the damaged one";
}

TEST_F(MarzelPtnFileTest, ArgumentsAndOpenFailures) {
  write(spec5({}));
  LogCapture log;
  EXPECT_EQ(marzel_openPtnFile(nullptr, path_.u16string().c_str()), MARZEL_PTN_FAILED);
  EXPECT_EQ(marzel_openPtnFile(&file_, nullptr), MARZEL_PTN_FAILED);
  // A non-null pointer that is not a pattern file. The open must treat it purely as an output and
  // never follow it.
  MarzelPtnFile* stale = reinterpret_cast<MarzelPtnFile*>(&log);
  EXPECT_EQ(marzel_openPtnFile(&stale, (dir_.path() / "missing.ptn").u16string().c_str()), MARZEL_PTN_FAILED);
  EXPECT_EQ(stale, nullptr) << "cleared by a failed open";
  EXPECT_TRUE(log.has("Cannot open file, error code = -1.", QXUF_LOG_FATAL));
  // 0xD800 is a high surrogate with no partner, so the string is not valid UTF-16 and the path
  // conversion fails before any file is looked up.
  const char16_t lone[] = {u'a', 0xD800, 0};
  EXPECT_EQ(marzel_openPtnFile(&file_, lone), MARZEL_PTN_FAILED);
  EXPECT_TRUE(log.has("Cannot create file path buffer, error code = -102.", QXUF_LOG_FATAL));

  MarzelPtnFile* none = nullptr;
  MarzelPtnHeader header;
  uint16_t config;
  uint32_t count;
  MarzelRecord record;
  auto callback = [](void*, MarzelRecord*) -> int32_t { return 0; };
  // Drops the lines of the open failures above, so that the count at the end covers only the calls
  // from here on.
  log.clear();
  EXPECT_EQ(marzel_closePtnFile(nullptr), MARZEL_PTN_FAILED);
  EXPECT_EQ(marzel_closePtnFile(&none), MARZEL_PTN_FAILED);
  EXPECT_EQ(marzel_getPtnHeader(&none, &header), MARZEL_PTN_FAILED);
  EXPECT_EQ(marzel_getPtnConfig(nullptr, &config), MARZEL_PTN_FAILED);
  EXPECT_EQ(marzel_getSectionCount(&none, &count), MARZEL_PTN_FAILED);
  EXPECT_EQ(marzel_seekSection(&none, 1, nullptr), MARZEL_PTN_FAILED);
  EXPECT_EQ(marzel_readOneRecord(&none, &record), MARZEL_PTN_FAILED);
  EXPECT_EQ(marzel_readAllRecords(&none, callback, nullptr), MARZEL_PTN_FAILED);
  ASSERT_EQ(open(), MARZEL_PTN_OK);
  EXPECT_EQ(marzel_getPtnHeader(&file_, nullptr), MARZEL_PTN_FAILED);
  EXPECT_EQ(marzel_getPtnConfig(&file_, nullptr), MARZEL_PTN_FAILED);
  EXPECT_EQ(marzel_getSectionCount(&file_, nullptr), MARZEL_PTN_FAILED);
  EXPECT_EQ(marzel_readOneRecord(&file_, nullptr), MARZEL_PTN_FAILED);
  EXPECT_EQ(marzel_readAllRecords(&file_, nullptr, nullptr), MARZEL_PTN_FAILED);
  size_t invalid = 0;
  for (const CapturedLine& line : log.lines()) invalid += line.text == "Invalid parameters" && line.level == 0;
  // Eight calls with a null or empty handle and five with a null output or callback each log the
  // line once. A null info for marzel_seekSection is allowed, so it is not among the five. Adding
  // a refused call above changes this number.
  EXPECT_EQ(invalid, 13u);
  EXPECT_EQ(marzel_closePtnFile(&file_), MARZEL_PTN_OK);
  // A successful close clears the caller's pointer, which also keeps TearDown from closing the
  // file a second time.
  EXPECT_EQ(file_, nullptr);
}

}  // namespace
