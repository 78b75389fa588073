// Reading protected section files that the independent Python writer made:
// every section kind, larger header and entry sizes, and the reader's limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basalt_core/runtime_test_support.h"
#include "basalt_core/sectfile_fixture.h"

using namespace sectfile_test;

namespace {

// Files made by the independent generator are opened with the library, and what it delivers is
// compared with the data they were made from. One parameterized test reads well-formed files of
// different section kinds and layouts; another takes files that are wrong in one respect and
// expects either open or the first reading to fail. Both turn a parameter into a GenSpec, generate
// the file in a temporary folder and read it through readSection. Two single tests cover how the
// end of a section is reported and what a section without a digest lets through.
struct ReadCase {
  const char* name;
  // Bits that add up, given to every section of the file: 1 for no digest, 2 for compressed, 4 for
  // enciphered, so 6 is compressed and enciphered.
  uint32_t flags;
  uint32_t headerLength;
  uint32_t entrySize;
  bool unpadded;
};

// GoogleTest finds this overload through the type's namespace, so it has to stay beside ReadCase;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class SectFileReadTest : public ::testing::TestWithParam<ReadCase> {};

// Section sizes around the 16-byte block and the 8192-byte work buffer.
const std::vector<size_t> kSizes = {0, 1, 15, 16, 17, 8191, 8192, 8193, 70001};

TEST_P(SectFileReadTest, DeliversEverySectionAsWritten) {
  const ReadCase& c = GetParam();
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("gen.ptn");
  GenSpec spec;
  spec.headerLength = c.headerLength;
  spec.entrySize = c.entrySize;
  spec.unpaddedSizes = c.unpadded;
  std::vector<std::string> datas;
  for (size_t i = 0; i < kSizes.size(); ++i) {
    // The seed differs per section, so a reader that delivered a neighbour's bytes would be
    // noticed, and both compressible and random data occur.
    datas.push_back(sampleData(kSizes[i], static_cast<uint32_t>(i), i % 2 == 0));
    spec.sections.push_back({c.flags, datas.back(), ""});
  }
  generate(path, spec);

  VKT_SectFile* file = nullptr;
  ASSERT_EQ(openFile(path, VKT_SECTFILE_READ, &file), 0);
  VKT_SectFileInfo info{};
  ASSERT_EQ(VKT_SectFile_getInfo(file, &info), 0);
  EXPECT_EQ(info.sectionCount, kSizes.size());
  EXPECT_EQ(info.currentSection, 0u);
  // Sections in order, then backwards, in pieces that straddle every boundary.
  std::vector<size_t> order;
  for (size_t i = 0; i < kSizes.size(); ++i) order.push_back(i);
  // The index is tested before it is decremented, so the unsigned count runs from 8 down to 0 and
  // stops. The last section comes twice in a row, which also checks that seeking to the current
  // section starts it again from its first byte.
  for (size_t i = kSizes.size(); i-- > 0;) order.push_back(i);
  for (size_t index : order) {
    ASSERT_EQ(VKT_SectFile_seekSect(file, static_cast<uint32_t>(index)), 0) << index;
    std::string got;
    // 777 is 48 * 16 + 9, so pieces end inside cipher blocks, and the eleventh piece (7770 to
    // 8547) crosses the 8192-byte mark in the longer sections.
    EXPECT_EQ(readSection(file, 777, &got), VKT_SECTFILE_END_OF_SECTION) << index;
    // With flags 4 the 17-byte section comes back as 32 bytes, the last 15 of them zero. This
    // holds for the unpadded size mode too; compressed sections come back at their exact length.
    EXPECT_EQ(got, asDelivered(datas[index], c.flags)) << "section " << index;
    uint64_t length = 10;
    char byte[10];
    EXPECT_EQ(VKT_SectFile_read(file, byte, &length), VKT_SECTFILE_END_OF_SECTION) << "stays at the end";
    EXPECT_EQ(length, 0u);
  }
  EXPECT_EQ(VKT_SectFile_close(&file), 0);
  EXPECT_EQ(file, nullptr);
}

// The pairs 80 and 64 add 16 bytes to the header and to each entry, which the reader has to step
// over. The names become test names, so they must be unique and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SectFileReadTest,
    ::testing::Values(ReadCase{"plain", 0, 64, 48, false}, ReadCase{"nodigest", 1, 64, 48, false},
                      ReadCase{"compressed", 2, 64, 48, false}, ReadCase{"enciphered", 4, 64, 48, false},
                      ReadCase{"both", 6, 64, 48, false}, ReadCase{"plain_large_header", 0, 80, 64, false},
                      ReadCase{"compressed_large_header", 2, 80, 64, false},
                      ReadCase{"enciphered_large_header", 4, 80, 64, false},
                      ReadCase{"both_large_header", 6, 80, 64, false},
                      ReadCase{"enciphered_unpadded", 4, 80, 64, true},
                      ReadCase{"both_unpadded", 6, 64, 48, true}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(SectFileRead, LongReadDeliversWhatIsLeftThenEnd) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("gen.ptn");
  generate(path, GenSpec{64, 48, false, "", {{0, "0123456789", ""}}});
  VKT_SectFile* file = nullptr;
  ASSERT_EQ(openFile(path, VKT_SECTFILE_READ, &file), 0);
  char buffer[64];
  uint64_t read = 0;
  ASSERT_EQ(VKT_SectFile_readEx(file, buffer, 4, &read), 0);
  EXPECT_EQ(std::string(buffer, read), "0123");
  // 64 bytes are asked for and 6 are left: the short read still succeeds, and the end is reported
  // by the call after it.
  ASSERT_EQ(VKT_SectFile_readEx(file, buffer, sizeof buffer, &read), 0);
  EXPECT_EQ(std::string(buffer, read), "456789");
  EXPECT_EQ(VKT_SectFile_readEx(file, buffer, sizeof buffer, &read), VKT_SECTFILE_END_OF_SECTION);
  EXPECT_EQ(VKT_SectFile_readEx(file, buffer, sizeof buffer, &read), VKT_SECTFILE_END_OF_SECTION);
  // The last successful read left 6 here, so zero shows that the call at the end sets the count
  // itself.
  EXPECT_EQ(read, 0u);
  uint64_t none = 0;
  EXPECT_EQ(VKT_SectFile_read(file, buffer, &none), VKT_SECTFILE_END_OF_SECTION) << "an empty request at the end";
  VKT_SectFile_close(&file);
}

TEST(SectFileRead, UndigestedSectionIsNotVerified) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("gen.ptn");
  generate(path, GenSpec{64, 48, false, "", {{0, "first", ""}, {1, "second", ""}}});
  Verified checked = verify(path);
  ASSERT_TRUE(checked.valid);
  // The checker insists that an undigested entry holds 20 zero bytes.
  ASSERT_EQ(checked.sections.size(), 2u);
  std::string bytes = qxuf_test::readFileBytes(path);
  size_t at = checked.sections[1].number("offset");
  // Section 1 has flag 1 and is stored as it is, so its first stored byte is the 's'. Header and
  // table are untouched, which is why open still succeeds.
  bytes[at] = 'S';
  qxuf_test::writeFileBytes(path, bytes);
  VKT_SectFile* file = nullptr;
  ASSERT_EQ(openFile(path, VKT_SECTFILE_READ, &file), 0);
  ASSERT_EQ(VKT_SectFile_seekSect(file, 1), 0);
  std::string got;
  EXPECT_EQ(readSection(file, 64, &got), VKT_SECTFILE_END_OF_SECTION);
  EXPECT_EQ(got, "Second");
  VKT_SectFile_close(&file);
}

// Files that are well formed and correctly digested but describe something
// the reader must refuse.
struct RefusedCase {
  const char* name;
  GenSpec spec;
  // Any value but 0 ends the test after open; readResult is then not looked at.
  int32_t openResult;
  int32_t readResult;  // of reading section 0 when open succeeds
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class SectFileRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SectFileRefusedTest, IsRefusedCleanly) {
  const RefusedCase& c = GetParam();
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("gen.ptn");
  generate(path, c.spec);
  VKT_SectFile* file = nullptr;
  int32_t result = openFile(path, VKT_SECTFILE_READ, &file);
  // Opening and reading are told apart on purpose: a wrong layout must be caught before a caller
  // gets a file, a bad stream only once it is unpacked.
  ASSERT_EQ(result, c.openResult);
  if (result != 0) {
    EXPECT_EQ(file, nullptr);
    return;
  }
  std::string got;
  EXPECT_EQ(readSection(file, 100, &got), c.readResult);
  VKT_SectFile_close(&file);
}


// Flag 1 leaves out the digest, so the layout or stream check has to do the refusing. With "abc"
// stored at 64 the table starts at 67: offset 68 lies inside it, and size 4 reaches 68. In
// size_huge, 64 + (2^64 - 1) wraps round to 63, which a plain sum would take for a small end. The
// stream cases open and fail at the first read; an empty stream is an error too, unlike a
// compressed section of empty data, which has a stream of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, SectFileRefusedTest,
    ::testing::Values(
        RefusedCase{"no_sections", GenSpec{64, 48, false, "", {}}, -1, 0},
        RefusedCase{"another_key", GenSpec{64, 48, false, "\"key\": \"000102030405060708090a0b0c0d0e0f\"", {{0, "x", ""}}},
                    -1, 0},
        RefusedCase{"another_check_value", GenSpec{64, 48, false, "\"check\": \"0000000000000000\"", {{0, "x", ""}}},
                    -1, 0},
        RefusedCase{"entry_size_32", GenSpec{64, 32, false, "", {{0, "x", ""}}}, -1, 0},
        RefusedCase{"entry_size_not_16", GenSpec{64, 56, false, "", {{0, "x", ""}}}, -1, 0},
        RefusedCase{"header_length_not_16", GenSpec{72, 48, false, "", {{0, "x", ""}}}, -1, 0},
        RefusedCase{"offset_in_header", GenSpec{64, 48, false, "", {{1, "abc", "\"record_offset\": 10"}}}, -1, 0},
        RefusedCase{"offset_in_table", GenSpec{64, 48, false, "", {{1, "abc", "\"record_offset\": 68"}}}, -1, 0},
        RefusedCase{"size_into_table", GenSpec{64, 48, false, "", {{1, "abc", "\"record_size\": 4"}}}, -1, 0},
        RefusedCase{"size_huge", GenSpec{64, 48, false, "", {{5, "abc", "\"record_size\": 18446744073709551615"}}},
                    -1, 0},
        RefusedCase{"garbage_stream", GenSpec{64, 48, false, "", {{3, "", "\"stored\": \"0011223344556677\""}}}, 0, -1},
        // The first half of zlib.compress(b"hello world hello world", 9): cut stream.
        RefusedCase{"cut_stream", GenSpec{64, 48, false, "", {{3, "", "\"stored\": \"78dacb48cdc9c957\""}}}, 0, -1},
        RefusedCase{"empty_stream", GenSpec{64, 48, false, "", {{3, "", "\"stored\": \"\""}}}, 0, -1}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
