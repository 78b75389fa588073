// Damage to a protected section file is found where it must be: header,
// extra header and table at open, a section when it is made current.
#include <gtest/gtest.h>

#include <string>

#include "basalt_core/runtime_test_support.h"
#include "basalt_core/sectfile_fixture.h"

using namespace sectfile_test;

namespace {

// Each test puts a damaged version of a good three-section file on disk and checks which call
// reports the damage. SetUp keeps the sound bytes in original_ and the checker's view of them in
// checked_, so a test can aim at real offsets and no damage carries over to the next try. file_ is
// shared with TearDown, which closes it unless it is null, so a test that opens twice has to close
// in between.
class SectFileCorruptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.pathOf("gen.ptn");
    // Header and entries are each 16 bytes longer than the 64 and 48 the library writes, which
    // gives the tests extra header and entry bytes to damage.
    GenSpec spec{80, 64, false, "", {{0, sampleData(300, 1), ""}, {2, sampleData(5000, 2, true), ""},
                                      {6, sampleData(700, 3), ""}}};
    generate(path_, spec);
    original_ = qxuf_test::readFileBytes(path_);
    checked_ = verify(path_);
    ASSERT_TRUE(checked_.valid);
    ASSERT_EQ(checked_.sections.size(), 3u);
  }

  // Opens the file with byte `at` flipped. Returns open's result; a file
  // that opened is left in `file_`.
  int32_t openFlipped(size_t at) {
    std::string bytes = original_;
    // XOR with a nonzero mask changes the byte whatever it held, so no offset can turn out
    // undamaged by chance.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    qxuf_test::writeFileBytes(path_, bytes);
    return openFile(path_, VKT_SECTFILE_READ, &file_);
  }

  void TearDown() override {
    if (file_ != nullptr) VKT_SectFile_close(&file_);
  }

  qxuf_test::TempDir dir_;
  std::string path_;
  std::string original_;
  Verified checked_;
  VKT_SectFile* file_ = nullptr;
};

TEST_F(SectFileCorruptionTest, HeaderExtraHeaderOrTableByteFailsOpen) {
  // The table ends the file, so three 64-byte entries start 192 bytes before the end. Offsets 64
  // and 79 are the first and last extra header byte, and tableOffset + 50 lies past the first 48
  // bytes of an entry.
  size_t tableOffset = original_.size() - 3 * 64;
  for (size_t at : {size_t{0}, size_t{19}, size_t{20}, size_t{23}, size_t{24}, size_t{36}, size_t{47}, size_t{63},
                    size_t{64}, size_t{79}, tableOffset, tableOffset + 5, tableOffset + 30, tableOffset + 47,
                    tableOffset + 50, original_.size() - 1}) {
    EXPECT_EQ(openFlipped(at), -1) << "byte " << at;
    EXPECT_EQ(file_, nullptr);
  }
}

TEST_F(SectFileCorruptionTest, SectionByteFailsWhenTheSectionIsMadeCurrent) {
  size_t inSection2 = checked_.sections[2].number("offset") + 100;
  ASSERT_EQ(openFlipped(inSection2), 0);
  EXPECT_EQ(VKT_SectFile_seekSect(file_, 1), 0);
  EXPECT_EQ(VKT_SectFile_seekSect(file_, 2), VKT_SECTFILE_DIGEST_MISMATCH);
  char buffer[16];
  uint64_t length = sizeof buffer;
  EXPECT_EQ(VKT_SectFile_read(file_, buffer, &length), -1) << "a failed section is not read";
  EXPECT_EQ(VKT_SectFile_seekSect(file_, 0), 0) << "the file stays usable";
  std::string got;
  EXPECT_EQ(readSection(file_, 128, &got), VKT_SECTFILE_END_OF_SECTION);
  EXPECT_EQ(got, sampleData(300, 1));
  VKT_SectFile_close(&file_);

  // open makes section 0 current, so damage to the last of its 300 bytes already fails the open,
  // with the digest status instead of -1.
  EXPECT_EQ(openFlipped(checked_.sections[0].number("offset") + 299), VKT_SECTFILE_DIGEST_MISMATCH);
  EXPECT_EQ(file_, nullptr);
}

TEST_F(SectFileCorruptionTest, EveryTruncationIsRefused) {
  for (size_t length = 0; length < original_.size(); ++length) {
    qxuf_test::writeFileBytes(path_, original_.substr(0, length));
    int32_t result = openFile(path_, VKT_SECTFILE_READ, &file_);
    if (length < 64) {
      EXPECT_EQ(result, VKT_SECTFILE_DIGEST_MISMATCH) << length;
    } else {
      EXPECT_EQ(result, -1) << length;
    }
    // Stopping here keeps the next round from overwriting the only pointer to an open file.
    ASSERT_EQ(file_, nullptr) << length;
  }
}

TEST(SectFileCorruption, EveryTruncationOfAWrittenFileIsRefused) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("lib.ptn");
  VKT_SectFile* file = nullptr;
  ASSERT_EQ(openFile(path, VKT_SECTFILE_WRITE, &file), 0);
  ASSERT_EQ(VKT_SectFile_write(file, "section zero", 12, nullptr), 0);
  ASSERT_EQ(VKT_SectFile_newSect(file, 0, nullptr), 0);
  ASSERT_EQ(VKT_SectFile_write(file, "one", 3, nullptr), 0);
  ASSERT_EQ(VKT_SectFile_close(&file), 0);
  std::string original = qxuf_test::readFileBytes(path);
  // The data is 12 + 3 = 15 bytes. The first write went into section 0 without a newSect, so one
  // newSect gives two table entries.
  ASSERT_EQ(original.size(), 64u + 15u + 2 * 48u);
  for (size_t length = 0; length < original.size(); ++length) {
    qxuf_test::writeFileBytes(path, original.substr(0, length));
    EXPECT_NE(openFile(path, VKT_SECTFILE_READ, &file), 0) << length;
    ASSERT_EQ(file, nullptr);
  }
}

}  // namespace
