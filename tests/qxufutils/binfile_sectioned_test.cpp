// The sectioned bin file: byte layout against OpenSSL's MD5, section reads,
// seeks, appends (also behind a section that was never completed) and modes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/file_faults.h"
#include "support/log_capture.h"
#include "qxufutils/qxuf_binfile.h"
#include "support/temp_dir.h"
#include "support/test_util.h"

namespace {

// Builds the expected bytes of sectioned bin files by hand and compares them with what the writer
// leaves and the reader returns. The format is a 4-byte section count, then for each section an
// 8-byte length, 16 digest bytes and the data. The fixture's helpers write one section from open
// to close, open with a given mode and section, and drain the current section. A new section
// counts once close has succeeded, and the tests on cut, stale and failed files build on that
// rule. Close sets the caller's handle to null, also when it fails.
std::string md5Of(const std::string& bytes) { return qxuf_test::opensslDigest(EVP_md5(), bytes); }

// Gives the lowest `bytes` bytes of the value, lowest first: le(834, 4) is 42 03 00 00 in hex, as
// 834 = 3 * 256 + 66.
std::string le(uint64_t value, size_t bytes) {
  std::string out;
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// One section as the format lays it out: length, digest (or zeros), data.
std::string sectionBytes(const std::string& data, bool checksum) {
  // The length counts the data without the 24 bytes in front of it, so 100 data bytes make a
  // section of 124.
  return le(data.size(), 8) + (checksum ? md5Of(data) : std::string(16, '\0')) + data;
}

// Used on both sides of a comparison, so that a mismatch is printed as rows of 16 bytes led by
// their offset instead of raw binary text.
std::string hexDump(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out += "\n" + std::to_string(i) + ":";
    out += ' ';
    // The cast matters where char is signed: a byte such as 0xC3 would shift to a negative index.
    // The low digit needs none, since the mask leaves 0 to 15.
    out += kDigits[static_cast<unsigned char>(bytes[i]) >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Turns each byte into one UTF-16 unit, which is right for ASCII text; the test with other
// characters writes them out itself.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string pattern(size_t length, char seed) {
  std::string out(length, '\0');
  // Steps of 13 wrap at 256 and, 13 being odd, run through all 256 byte values before repeating,
  // so a piece read from a wrong offset is noticed.
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>(seed + i * 13);
  return out;
}

class SectionedBinFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

  // Writes one section of `data` in `mode` (write or append bits, checksum).
  void addSection(const std::filesystem::path& path, uint32_t mode, const std::string& data) {
    QXUF_BINFILE* handle = nullptr;
    std::u16string name = wide(path.string());
    ASSERT_EQ(qxuf_openBinFile(&handle, name.c_str(), mode, -1), 0);
    uint64_t written = 0;
    // Without data there is no write call, and `written` stays 0 for the check below.
    if (!data.empty()) {
      ASSERT_EQ(qxuf_writeBinFile(&handle, data.data(), data.size(), &written), 0);
    }
    EXPECT_EQ(written, data.size());
    ASSERT_EQ(qxuf_closeBinFile(&handle), 0);
    // The pointer must be null after close, so that a second close or read is refused instead of
    // using a released handle.
    EXPECT_EQ(handle, nullptr);
  }

  // Returns the code instead of asserting on it, so tests can expect failures. The widened name
  // lives until the call has returned.
  int32_t open(const std::filesystem::path& path, uint32_t mode, int32_t section, QXUF_BINFILE** handle) {
    std::u16string name = wide(path.string());
    return qxuf_openBinFile(handle, name.c_str(), mode, section);
  }

  // Reads the current section to its end in `piece`-byte reads.
  std::string readSection(QXUF_BINFILE** handle, uint64_t piece) {
    std::string out(piece, '\0'), all;
    for (;;) {
      uint64_t got = 0;
      int32_t result = qxuf_readBinFile(handle, out.data(), piece, &got);
      // The end has its own code, so a section of 100 bytes read in pieces of 64 takes three
      // calls: 64, 36, then the end.
      if (result == QXUF_BINFILE_END) return all;
      if (result != 0) {
        // Records the failure but still returns what was read, so the caller's comparison shows
        // how far it came.
        ADD_FAILURE() << "read failed with " << result;
        return all;
      }
      // A last piece may be short, so `got` bytes are taken and the rest of the buffer is left
      // out.
      all.append(out.data(), got);
    }
  }

  TempDir dir_;
};

TEST_F(SectionedBinFileTest, LayoutOfWrittenAndAppendedSections) {
  std::filesystem::path path = file("rules.bin");
  std::string first = pattern(100, 'a'), second = pattern(10, 'Z');
  addSection(path, QXUF_BINFILE_MODE_WRITE | QXUF_BINFILE_MODE_CHECKSUM, first);
  std::string expected = le(1, 4) + sectionBytes(first, true);
  EXPECT_EQ(hexDump(qxuf_test::readFileBytes(path)), hexDump(expected));
  // 4 bytes of count, 24 of section header and 100 of data.
  EXPECT_EQ(qxuf_test::readFileBytes(path).size(), 128u);

  addSection(path, QXUF_BINFILE_MODE_APPEND | QXUF_BINFILE_MODE_CHECKSUM, second);
  // An append changes the count at the start of the file from 1 to 2 and leaves the first
  // section's bytes alone.
  expected = le(2, 4) + sectionBytes(first, true) + sectionBytes(second, true);
  EXPECT_EQ(hexDump(qxuf_test::readFileBytes(path)), hexDump(expected));
  EXPECT_EQ(qxuf_test::readFileBytes(path).size(), 162u);

  // The checksum bit belongs to one opening, so a file can mix sections with and without a digest.
  addSection(path, QXUF_BINFILE_MODE_APPEND, "no digest");
  expected = le(3, 4) + sectionBytes(first, true) + sectionBytes(second, true) + sectionBytes("no digest", false);
  EXPECT_EQ(hexDump(qxuf_test::readFileBytes(path)), hexDump(expected));
}

TEST_F(SectionedBinFileTest, ReadsASectionInPiecesThenSaysEnd) {
  std::filesystem::path path = file("rules.bin");
  addSection(path, QXUF_BINFILE_MODE_WRITE | QXUF_BINFILE_MODE_CHECKSUM, pattern(100, 'a'));
  QXUF_BINFILE* handle = nullptr;
  ASSERT_EQ(open(path, QXUF_BINFILE_MODE_READ | QXUF_BINFILE_MODE_CHECKSUM, 0, &handle), 0);
  char buffer[64];
  uint64_t got = 0;
  ASSERT_EQ(qxuf_readBinFile(&handle, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 64u);
  ASSERT_EQ(qxuf_readBinFile(&handle, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 36u);
  EXPECT_EQ(qxuf_readBinFile(&handle, buffer, sizeof buffer, &got), QXUF_BINFILE_END);
  // `got` is set to 0 at the end, so the 36 from the last read does not linger.
  EXPECT_EQ(got, 0u);
  uint64_t written = 0;
  EXPECT_EQ(qxuf_writeBinFile(&handle, "x", 1, &written), -1) << "read-only handle";
  EXPECT_EQ(qxuf_closeBinFile(&handle), 0);
  // The first close set the handle to null, and closing a null handle is refused.
  EXPECT_EQ(qxuf_closeBinFile(&handle), -1);
}

TEST_F(SectionedBinFileTest, SeekRestartsOrContinues) {
  std::filesystem::path path = file("rules.bin");
  std::string data[3] = {pattern(50, 'a'), pattern(9000, 'b'), pattern(20, 'c')};
  addSection(path, QXUF_BINFILE_MODE_WRITE | QXUF_BINFILE_MODE_CHECKSUM, data[0]);
  for (int i = 1; i < 3; ++i) addSection(path, QXUF_BINFILE_MODE_APPEND | QXUF_BINFILE_MODE_CHECKSUM, data[i]);

  QXUF_BINFILE* handle = nullptr;
  // Section -1 opens the file without entering a section; a seek has to follow before anything can
  // be read.
  ASSERT_EQ(open(path, QXUF_BINFILE_MODE_READ | QXUF_BINFILE_MODE_CHECKSUM, -1, &handle), 0);
  char buffer[10];
  EXPECT_EQ(qxuf_readBinFile(&handle, buffer, sizeof buffer, nullptr), QXUF_BINFILE_END) << "no section yet";
  ASSERT_EQ(qxuf_seekBinFileSect(&handle, 1), 0);
  // 9000 bytes in pieces of 4096 arrive as 4096, 4096 and 808.
  EXPECT_EQ(readSection(&handle, 4096), data[1]);
  ASSERT_EQ(qxuf_seekBinFileSect(&handle, 0), 0) << "restart from the first section";
  EXPECT_EQ(readSection(&handle, 7), data[0]);
  ASSERT_EQ(qxuf_seekBinFileSect(&handle, 1), 0);
  // Ten of 9000 bytes are read, so the next seek has to find section 2 from the middle of section
  // 1 and not from its end.
  ASSERT_EQ(qxuf_readBinFile(&handle, buffer, sizeof buffer, nullptr), 0);
  ASSERT_EQ(qxuf_seekBinFileSect(&handle, 2), 0) << "skips the rest of section 1";
  EXPECT_EQ(readSection(&handle, 3), data[2]);
  // With three sections the valid numbers are 0 to 2, and a refused seek must leave the handle
  // able to make a valid one.
  EXPECT_EQ(qxuf_seekBinFileSect(&handle, 3), -1);
  EXPECT_EQ(qxuf_seekBinFileSect(&handle, -1), -1);
  ASSERT_EQ(qxuf_seekBinFileSect(&handle, 2), 0);
  EXPECT_EQ(readSection(&handle, 64), data[2]);
  qxuf_closeBinFile(&handle);
}

TEST_F(SectionedBinFileTest, ChangedDataFailsOnlyTheVerifiedSeek) {
  std::filesystem::path path = file("rules.bin");
  addSection(path, QXUF_BINFILE_MODE_WRITE | QXUF_BINFILE_MODE_CHECKSUM, pattern(100, 'a'));
  std::string bytes = qxuf_test::readFileBytes(path);
  // The data starts at offset 28, after the 4-byte count and the 24-byte header, so this flips one
  // bit of data byte 50.
  bytes[28 + 50] ^= 1;
  qxuf_test::writeFileBytes(path, bytes);
  LogCapture capture;
  QXUF_BINFILE* handle = nullptr;
  EXPECT_EQ(open(path, QXUF_BINFILE_MODE_READ | QXUF_BINFILE_MODE_CHECKSUM, 0, &handle), -2);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(capture.has("File check sum not match in section(0)", 0));
  // Opening without a section checks no digest, so the same damage shows at the seek instead.
  ASSERT_EQ(open(path, QXUF_BINFILE_MODE_READ | QXUF_BINFILE_MODE_CHECKSUM, -1, &handle), 0);
  EXPECT_EQ(qxuf_seekBinFileSect(&handle, 0), -2);
  qxuf_closeBinFile(&handle);
  ASSERT_EQ(open(path, QXUF_BINFILE_MODE_READ, 0, &handle), 0) << "no verification without the checksum bit";
  EXPECT_EQ(readSection(&handle, 1000).size(), 100u);
  qxuf_closeBinFile(&handle);
}

TEST_F(SectionedBinFileTest, ShortFiles) {
  std::filesystem::path path = file("short.bin");
  qxuf_test::writeFileBytes(path, "0123456789");
  LogCapture capture;
  QXUF_BINFILE* handle = nullptr;
  EXPECT_EQ(open(path, QXUF_BINFILE_MODE_READ, -1, &handle), -1);
  EXPECT_TRUE(capture.contains("Invalid file format: '" + path.string() + "', "));
  // Append accepts the file that reading refused and replaces its ten bytes, so none of the digits
  // may remain.
  addSection(path, QXUF_BINFILE_MODE_APPEND | QXUF_BINFILE_MODE_CHECKSUM, "abc");
  EXPECT_EQ(hexDump(qxuf_test::readFileBytes(path)), hexDump(le(1, 4) + sectionBytes("abc", true)))
      << "the short file became an empty sectioned file first";

  // A section whose data the file does not hold: reading stops with -1.
  qxuf_test::writeFileBytes(path, le(1, 4) + le(100, 8) + std::string(16, '\0') + "only ten b");
  ASSERT_EQ(open(path, QXUF_BINFILE_MODE_READ, 0, &handle), 0);
  char buffer[200];
  uint64_t got = 0;
  // The header promises 100 bytes and the file holds 10. They are delivered with result 0, and the
  // next read reports the lack; `got` alone tells the caller that the read was short.
  ASSERT_EQ(qxuf_readBinFile(&handle, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(qxuf_readBinFile(&handle, buffer, sizeof buffer, &got), -1);
  qxuf_closeBinFile(&handle);
  // Verification needs all 100 bytes, so it fails at open. The code is -1 for missing data, where
  // -2 stands for data that does not match its digest.
  EXPECT_EQ(open(path, QXUF_BINFILE_MODE_READ | QXUF_BINFILE_MODE_CHECKSUM, 0, &handle), -1);
}

// A file cut inside a section header's digest holds no complete section
// there, also when its data would be empty: seeking it fails in both read
// modes, like a file cut inside the length or the data.
TEST_F(SectionedBinFileTest, HeaderCutInsideItsDigestFailsTheSeek) {
  std::filesystem::path path = file("cut.bin");
  const std::string whole = le(2, 4) + sectionBytes("", false) + sectionBytes("", false);
  // The count says 834 sections; the second header lacks its digest.
  const std::string found = std::string("B\x03\x00\x00", 4) + std::string(32, '\0');
  // The second header starts at offset 28 and its digest at 36, so the first three cases keep 36,
  // 37 and 51 of the 52 bytes. `found` also ends where that digest should begin.
  struct Case {
    std::string bytes;
    int32_t section;
  } cases[] = {
      {whole.substr(0, 4 + 24 + 8), 1},   // digest missing
      {whole.substr(0, 4 + 24 + 9), 1},   // one digest byte
      {whole.substr(0, 4 + 24 + 23), 1},  // one digest byte short
      {found, 1},
      {le(2, 4) + sectionBytes("ab", false) + le(3, 8) + std::string(8, '\0'), 1},  // data of 3 bytes
  };
  for (const Case& c : cases) {
    for (uint32_t mode : {QXUF_BINFILE_MODE_READ, QXUF_BINFILE_MODE_READ | QXUF_BINFILE_MODE_CHECKSUM}) {
      SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes, mode " << mode);
      qxuf_test::writeFileBytes(path, c.bytes);
      LogCapture capture;
      QXUF_BINFILE* handle = nullptr;
      EXPECT_EQ(open(path, mode, c.section, &handle), -1);
      EXPECT_EQ(handle, nullptr);
      EXPECT_TRUE(capture.contains("Cannot seek to section(" + std::to_string(c.section) + ")"));
      // The file opens as long as no section is asked for, since the damage lies in the second
      // header.
      ASSERT_EQ(open(path, mode, -1, &handle), 0);
      EXPECT_EQ(qxuf_seekBinFileSect(&handle, c.section), -1);
      char buffer[8];
      // After a failed seek the handle is in no section, so reading gives the end and not bytes
      // from wherever the file position stands.
      EXPECT_EQ(qxuf_readBinFile(&handle, buffer, sizeof buffer, nullptr), QXUF_BINFILE_END) << "in no section";
      qxuf_closeBinFile(&handle);
    }
  }
  // The whole file reads its two empty sections.
  qxuf_test::writeFileBytes(path, whole);
  QXUF_BINFILE* handle = nullptr;
  ASSERT_EQ(open(path, QXUF_BINFILE_MODE_READ, 1, &handle), 0);
  // The first read in an empty section already gives the end.
  EXPECT_EQ(readSection(&handle, 8), "");
  qxuf_closeBinFile(&handle);
}

TEST_F(SectionedBinFileTest, AppendCutsOffASectionThatWasNeverCompleted) {
  std::filesystem::path path = file("rules.bin");
  std::string first = pattern(40, 'a');
  std::string completed = le(1, 4) + sectionBytes(first, true);
  // A writer stopped after reserving the next header and writing some data.
  qxuf_test::writeFileBytes(path, completed + std::string(24, '\0') + "stale bytes of a lost section");
  // The count says 1, so the append starts at 4 + 24 + 40 = 68. The 53 stale bytes there are
  // longer than the new section's 27, so overwriting without cutting would leave a tail.
  addSection(path, QXUF_BINFILE_MODE_APPEND | QXUF_BINFILE_MODE_CHECKSUM, "new");
  EXPECT_EQ(hexDump(qxuf_test::readFileBytes(path)), hexDump(le(2, 4) + sectionBytes(first, true) + sectionBytes("new", true)));

  qxuf_test::writeFileBytes(path, le(0, 4) + le(77, 8) + std::string(16, 'x') + "stale");
  // With a count of 0 the header behind it means nothing, whatever length it states, and the new
  // section starts at offset 4.
  addSection(path, QXUF_BINFILE_MODE_APPEND, "first");
  EXPECT_EQ(hexDump(qxuf_test::readFileBytes(path)), hexDump(le(1, 4) + sectionBytes("first", false)));

  QXUF_BINFILE* handle = nullptr;
  ASSERT_EQ(open(path, QXUF_BINFILE_MODE_READ, 0, &handle), 0);
  EXPECT_EQ(readSection(&handle, 64), "first");
  qxuf_closeBinFile(&handle);
}

TEST_F(SectionedBinFileTest, ReadAppendReadsOldSectionsAndAddsOne) {
  std::filesystem::path path = file("rules.bin");
  addSection(path, QXUF_BINFILE_MODE_WRITE | QXUF_BINFILE_MODE_CHECKSUM, pattern(30, 'a'));
  QXUF_BINFILE* handle = nullptr;
  ASSERT_EQ(open(path, QXUF_BINFILE_MODE_READ | QXUF_BINFILE_MODE_APPEND | QXUF_BINFILE_MODE_CHECKSUM, 0, &handle),
            0);
  char buffer[10];
  uint64_t got = 0;
  ASSERT_EQ(qxuf_readBinFile(&handle, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), pattern(30, 'a').substr(0, 10));
  // The append writes at the end of the file while the read position stays inside section 0; the
  // next check reads the remaining 20 bytes as 7, 7 and 6.
  ASSERT_EQ(qxuf_writeBinFile(&handle, "appended", 8, nullptr), 0);
  EXPECT_EQ(readSection(&handle, 7), pattern(30, 'a').substr(10)) << "reading goes on where it was";
  EXPECT_EQ(qxuf_seekBinFileSect(&handle, 1), -1) << "the new section is not complete yet";
  ASSERT_EQ(qxuf_closeBinFile(&handle), 0);
  EXPECT_EQ(hexDump(qxuf_test::readFileBytes(path)),
            hexDump(le(2, 4) + sectionBytes(pattern(30, 'a'), true) + sectionBytes("appended", true)));

  LogCapture capture;
  std::filesystem::path empty = file("empty.bin");
  qxuf_test::writeFileBytes(empty, "");
  EXPECT_EQ(open(empty, QXUF_BINFILE_MODE_READ | QXUF_BINFILE_MODE_APPEND, 0, &handle), -1);
  EXPECT_TRUE(capture.contains("Cannot seek to section(0) in an empty file"));
  // The section is checked before append would set up an empty sectioned file, so a refused open
  // leaves the file without even a count.
  EXPECT_EQ(qxuf_test::readFileBytes(empty), "") << "refused before the file was touched";
}

TEST_F(SectionedBinFileTest, ModeCombinations) {
  std::filesystem::path path = file("rules.bin");
  addSection(path, QXUF_BINFILE_MODE_WRITE, "zero");
  LogCapture capture;
  QXUF_BINFILE* handle = nullptr;
  // Read with write is treated as read with append: the old section is still readable, and the
  // write adds a second one.
  ASSERT_EQ(open(path, QXUF_BINFILE_MODE_READ | QXUF_BINFILE_MODE_WRITE, 0, &handle), 0);
  EXPECT_TRUE(capture.has("read|write mode is invalid, use read/append mode instead", 2));
  EXPECT_EQ(readSection(&handle, 64), "zero");
  ASSERT_EQ(qxuf_writeBinFile(&handle, "one", 3, nullptr), 0) << "it appends";
  ASSERT_EQ(qxuf_closeBinFile(&handle), 0);
  EXPECT_EQ(qxuf_test::readFileBytes(path), le(2, 4) + sectionBytes("zero", false) + sectionBytes("one", false));

  ASSERT_EQ(open(path, QXUF_BINFILE_MODE_APPEND | QXUF_BINFILE_MODE_WRITE, -1, &handle), 0);
  EXPECT_TRUE(capture.has("append|write mode is invalid, use append mode instead", 2));
  // Nothing was written, yet close completes a section of length 0, which adds the 24 header bytes
  // to the size below.
  ASSERT_EQ(qxuf_closeBinFile(&handle), 0);
  EXPECT_EQ(qxuf_test::readFileBytes(path).size(), 4u + 28u + 27u + 24u) << "appended, not truncated";

  // The checksum bit alone does not say whether to read, write or append, so there is nothing to
  // open the file for.
  EXPECT_EQ(open(path, QXUF_BINFILE_MODE_CHECKSUM, -1, &handle), -1);
  EXPECT_TRUE(capture.has("Non-Support open flasgs(00000001)", 0));
  // The file holds three sections by now, so number 5 is out of range.
  EXPECT_EQ(open(path, QXUF_BINFILE_MODE_READ, 5, &handle), -1);
  EXPECT_EQ(qxuf_openBinFile(&handle, nullptr, QXUF_BINFILE_MODE_READ, -1), -1);
  EXPECT_EQ(qxuf_openBinFile(nullptr, u"x", QXUF_BINFILE_MODE_READ, -1), -1);
  EXPECT_EQ(qxuf_readBinFile(nullptr, nullptr, 1, nullptr), -1);
}

// An append whose data or section header cannot be written (a full disk) is
// not counted: close fails and cuts the file back to where the append began,
// so readers still find exactly the completed sections.
TEST_F(SectionedBinFileTest, FailedAppendIsCutBackAndFailsTheClose) {
  std::filesystem::path path = file("rules.bin");
  struct Case {
    uint32_t mode;
    // Writes: 1 and 2 the data, then at close 3 the section length, 4 the
    // digest (without checksums: the count), 5 the count.
    int failFrom;
  } cases[] = {
      {QXUF_BINFILE_MODE_APPEND | QXUF_BINFILE_MODE_CHECKSUM, 1},
      {QXUF_BINFILE_MODE_APPEND | QXUF_BINFILE_MODE_CHECKSUM, 2},
      {QXUF_BINFILE_MODE_APPEND | QXUF_BINFILE_MODE_CHECKSUM, 3},
      {QXUF_BINFILE_MODE_APPEND | QXUF_BINFILE_MODE_CHECKSUM, 4},
      {QXUF_BINFILE_MODE_APPEND | QXUF_BINFILE_MODE_CHECKSUM, 5},
      {QXUF_BINFILE_MODE_APPEND, 2},
      {QXUF_BINFILE_MODE_APPEND, 4},
      {QXUF_BINFILE_MODE_READ | QXUF_BINFILE_MODE_APPEND, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " failing from write " << c.failFrom);
    // Write mode replaces what the last case left, so every case starts from the same two
    // sections.
    addSection(path, QXUF_BINFILE_MODE_WRITE | QXUF_BINFILE_MODE_CHECKSUM, pattern(40, 'a'));
    addSection(path, QXUF_BINFILE_MODE_APPEND | QXUF_BINFILE_MODE_CHECKSUM, pattern(30, 'b'));
    std::string before = qxuf_test::readFileBytes(path);
    QXUF_BINFILE* handle = nullptr;
    // Opened before the disk fills up, so that `failFrom` counts from the first data write.
    ASSERT_EQ(open(path, c.mode, -1, &handle), 0);
    {
      qxuf_test::FullDiskFrom full(c.failFrom);
      int32_t first = qxuf_writeBinFile(&handle, "first part", 10, nullptr);
      int32_t second = qxuf_writeBinFile(&handle, "second part", 11, nullptr);
      // From failure point 3 on both data writes succeed and the close alone reports the loss, so
      // a writer has to check the result of close.
      EXPECT_EQ(first, c.failFrom <= 1 ? -1 : 0);
      EXPECT_EQ(second, c.failFrom <= 2 ? -1 : 0);
      // A failed data write is remembered: close fails as well, and does not count a section with
      // part of its data.
      EXPECT_EQ(qxuf_closeBinFile(&handle), -1);
    }
    EXPECT_EQ(handle, nullptr);
    // With failure point 5 the new section's length and digest are already in the file when the
    // count fails, and they have to be cut off too.
    EXPECT_EQ(hexDump(qxuf_test::readFileBytes(path)), hexDump(before)) << "the file is as it was";
    // And it takes the next append as if nothing had happened.
    addSection(path, QXUF_BINFILE_MODE_APPEND | QXUF_BINFILE_MODE_CHECKSUM, "next");
    EXPECT_EQ(hexDump(qxuf_test::readFileBytes(path)),
              hexDump(le(3, 4) + sectionBytes(pattern(40, 'a'), true) + sectionBytes(pattern(30, 'b'), true) +
                      sectionBytes("next", true)));
  }
}

// The two direct openings, on handles the caller allocates and sets up, take
// the same wide path as the open operation (here one outside ASCII).
TEST_F(SectionedBinFileTest, DirectOpeningsTakeWidePaths) {
  std::u16string name = wide(dir_.path().string()) + u"/Ctx\u7f13\u5b58.bin";
  // The same two characters in UTF-8, three bytes each, which shows how the wide path is turned
  // into a name on disk.
  std::filesystem::path onDisk = dir_.path() / "Ctx\xe7\xbc\x93\xe5\xad\x98.bin";
  std::string image = pattern(300, 'i');

  // Allocated with malloc because the handle is given up to close, which nulls the pointer; the
  // test does not free it itself.
  auto* handle = static_cast<QXUF_BINFILE*>(std::malloc(sizeof(QXUF_BINFILE)));
  ASSERT_NE(handle, nullptr);
  // Fresh memory holds arbitrary values, so the handle has to be reset before a direct opening
  // uses it.
  qxuf_resetBinFileHandle(handle, false);
  ASSERT_EQ(_openWrite(handle, name.c_str()), 0);
  uint64_t written = 0;
  ASSERT_EQ(qxuf_writeBinFile(&handle, image.data(), image.size(), &written), 0);
  EXPECT_EQ(written, image.size());
  ASSERT_EQ(qxuf_closeBinFile(&handle), 0);
  // The handle was set up without checksums, so the digest bytes are zeros.
  EXPECT_EQ(hexDump(qxuf_test::readFileBytes(onDisk)), hexDump(le(1, 4) + sectionBytes(image, false)));

  handle = static_cast<QXUF_BINFILE*>(std::malloc(sizeof(QXUF_BINFILE)));
  ASSERT_NE(handle, nullptr);
  qxuf_resetBinFileHandle(handle, false);
  ASSERT_EQ(_openRead(handle, name.c_str(), 0), 0);
  EXPECT_EQ(readSection(&handle, 128), image);
  ASSERT_EQ(qxuf_closeBinFile(&handle), 0);

  // This handle can live on the stack because both openings fail and it is not passed to close;
  // the descriptor must still be -1 afterwards, with nothing left open.
  QXUF_BINFILE stacked;
  qxuf_resetBinFileHandle(&stacked, false);
  EXPECT_EQ(_openRead(&stacked, nullptr, 0), -1);
  EXPECT_EQ(_openWrite(&stacked, u""), -1);
  EXPECT_EQ(stacked.fd, -1);
}

}  // namespace
