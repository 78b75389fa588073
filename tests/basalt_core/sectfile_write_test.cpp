// Files the library writes, checked by the independent Python checker, and
// the writer's rewrite rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basalt_core/runtime_test_support.h"
#include "basalt_core/sectfile_fixture.h"

using namespace sectfile_test;

namespace {

struct WrittenSection {
  uint32_t flags;
  std::string data;
};

// Writes `sections` with the library, each after newSect (the first through
// a plain write when `implicitFirst`), in pieces of `piece` bytes.
void writeWithLibrary(const std::string& path, const std::vector<WrittenSection>& sections, size_t piece,
                      bool implicitFirst = false) {
  VKT_SectFile* file = nullptr;
  ASSERT_EQ(openFile(path, VKT_SECTFILE_WRITE, &file), 0);
  for (size_t i = 0; i < sections.size(); ++i) {
    if (!(implicitFirst && i == 0)) {
      uint32_t index = 99;
      ASSERT_EQ(VKT_SectFile_newSect(file, sections[i].flags, &index), 0);
      EXPECT_EQ(index, i);
    }
    const std::string& data = sections[i].data;
    for (size_t at = 0; at < data.size(); at += piece) {
      uint64_t written = 0;
      size_t length = std::min(piece, data.size() - at);
      ASSERT_EQ(VKT_SectFile_write(file, data.data() + at, length, &written), 0);
      EXPECT_EQ(written, length);
    }
  }
  ASSERT_EQ(VKT_SectFile_close(&file), 0);
}

TEST(SectFileWrite, CheckerAcceptsEveryKindTheWriterMakes) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("lib.ptn");
  std::vector<WrittenSection> sections = {
      {0, sampleData(100, 1)},          {0, ""},
      {0, sampleData(20000, 2)},        {1, sampleData(33, 3)},
      {2, sampleData(50000, 4, true)},  {4, sampleData(8195, 5)},
      {6, sampleData(70000, 6, true)},  {4, sampleData(32, 7)},
      {2, ""},                          {0, sampleData(5, 8)}};
  writeWithLibrary(path, sections, 1000, true);

  Verified checked = verify(path);
  ASSERT_TRUE(checked.valid);
  EXPECT_EQ(checked.header["header_length"], 64u);
  EXPECT_EQ(checked.header["entry_size"], 48u);
  EXPECT_EQ(checked.header["count"], sections.size());
  EXPECT_EQ(checked.header["reserved_zero"], 1u);
  EXPECT_EQ(checked.header["file_size"], 64 + checked.header["data_length"] + 48 * sections.size())
      << "the table of 48-byte entries ends the file";
  ASSERT_EQ(checked.sections.size(), sections.size());
  uint64_t expectedOffset = 64;
  for (size_t i = 0; i < sections.size(); ++i) {
    const VerifiedSection& got = checked.sections[i];
    EXPECT_EQ(got.number("flags"), sections[i].flags);
    EXPECT_EQ(got.number("offset"), expectedOffset) << "sections lie back to back";
    expectedOffset += got.number("size");
    EXPECT_EQ(got.number("end_offset"), i + 1 < sections.size() ? expectedOffset : 0u) << i;
    if (sections[i].flags & VKT_SECT_ENCIPHERED) {
      EXPECT_EQ(got.number("size") % 16, 0u);
    }
    EXPECT_EQ(got.fields.at("data_sha1"), sha1Hex(asDelivered(sections[i].data, sections[i].flags))) << i;
  }
  EXPECT_EQ(expectedOffset, 64 + checked.header["data_length"]);

  // And the library reads back what it wrote.
  VKT_SectFile* file = nullptr;
  ASSERT_EQ(openFile(path, VKT_SECTFILE_READ, &file), 0);
  for (size_t i = 0; i < sections.size(); ++i) {
    ASSERT_EQ(VKT_SectFile_seekSect(file, static_cast<uint32_t>(i)), 0);
    std::string got;
    EXPECT_EQ(readSection(file, 4096, &got), VKT_SECTFILE_END_OF_SECTION);
    EXPECT_EQ(got, asDelivered(sections[i].data, sections[i].flags)) << i;
  }
  VKT_SectFile_close(&file);
}

TEST(SectFileWrite, FileWithoutSectionsGetsAnEmptySectionZero) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("empty.ptn");
  VKT_SectFile* file = nullptr;
  ASSERT_EQ(openFile(path, VKT_SECTFILE_WRITE, &file), 0);
  ASSERT_EQ(VKT_SectFile_close(&file), 0);
  Verified checked = verify(path);
  ASSERT_TRUE(checked.valid);
  ASSERT_EQ(checked.sections.size(), 1u);
  EXPECT_EQ(checked.sections[0].number("flags"), 0u);
  EXPECT_EQ(checked.sections[0].number("size"), 0u);
  EXPECT_EQ(checked.header["file_size"], 64u + 48u);

  ASSERT_EQ(openFile(path, VKT_SECTFILE_READ, &file), 0);
  char byte;
  uint64_t length = 1;
  EXPECT_EQ(VKT_SectFile_read(file, &byte, &length), VKT_SECTFILE_END_OF_SECTION);
  VKT_SectFile_close(&file);
}

TEST(SectFileWrite, RewriteOfAnEarlierSectionRecordsItsNewDigest) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("rewrite.ptn");
  std::string first = sampleData(100, 1), second = sampleData(300, 2), replaced = sampleData(100, 3);
  VKT_SectFile* file = nullptr;
  ASSERT_EQ(openFile(path, VKT_SECTFILE_WRITE, &file), 0);
  ASSERT_EQ(VKT_SectFile_write(file, first.data(), first.size(), nullptr), 0);
  ASSERT_EQ(VKT_SectFile_newSect(file, 0, nullptr), 0);
  ASSERT_EQ(VKT_SectFile_write(file, second.data(), second.size(), nullptr), 0);
  ASSERT_EQ(VKT_SectFile_seekSect(file, 0), 0);
  EXPECT_EQ(VKT_SectFile_newSect(file, 0, nullptr), -1) << "no new section after a seek";
  EXPECT_EQ(VKT_SectFile_write(file, replaced.data(), 101, nullptr), -1) << "longer than the section";
  ASSERT_EQ(VKT_SectFile_write(file, replaced.data(), 60, nullptr), 0);
  ASSERT_EQ(VKT_SectFile_write(file, replaced.data() + 60, 40, nullptr), 0);
  EXPECT_EQ(VKT_SectFile_write(file, "x", 1, nullptr), -1) << "one byte beyond the section";
  ASSERT_EQ(VKT_SectFile_close(&file), 0);

  Verified checked = verify(path);
  ASSERT_TRUE(checked.valid) << "both section digests must be right";
  ASSERT_EQ(checked.sections.size(), 2u);
  EXPECT_EQ(checked.sections[0].fields.at("data_sha1"), sha1Hex(replaced));
  EXPECT_EQ(checked.sections[1].fields.at("data_sha1"), sha1Hex(second));
  EXPECT_EQ(checked.sections[0].number("end_offset"), 0u) << "ended by a seek";
}

TEST(SectFileWrite, ArgumentsAndModes) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("modes.ptn");
  VKT_SectFile* file = reinterpret_cast<VKT_SectFile*>(1);
  PathHolder holder(path);
  EXPECT_EQ(VKT_SectFile_open(nullptr, nullptr, VKT_SECTFILE_WRITE, &file), -1);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(VKT_SectFile_open(nullptr, holder.get(), VKT_SECTFILE_WRITE, nullptr), -1);
  EXPECT_EQ(VKT_SectFile_open(nullptr, holder.get(), VKT_SECTFILE_READ | VKT_SECTFILE_WRITE, &file), -1);
  EXPECT_EQ(VKT_SectFile_open(nullptr, holder.get(), 0, &file), -1);
  EXPECT_EQ(VKT_SectFile_open(nullptr, holder.get(), VKT_SECTFILE_READ, &file), -1) << "missing file";
  ASSERT_EQ(VKT_SectFile_open(nullptr, holder.get(), VKT_SECTFILE_NO_FILE | VKT_SECTFILE_READ, &file), 0);
  EXPECT_EQ(VKT_SectFile_write(file, "x", 1, nullptr), -1);
  EXPECT_EQ(VKT_SectFile_seekSect(file, 0), -1);
  EXPECT_EQ(VKT_SectFile_close(&file), 0);
  EXPECT_EQ(VKT_SectFile_close(&file), -1);
  EXPECT_EQ(VKT_SectFile_getInfo(nullptr, nullptr), -1);

  ASSERT_EQ(VKT_SectFile_open(nullptr, holder.get(), VKT_SECTFILE_WRITE, &file), 0);
  EXPECT_EQ(VKT_SectFile_newSect(file, 8, nullptr), -1) << "unknown flag";
  char buffer[4];
  uint64_t length = sizeof buffer;
  EXPECT_EQ(VKT_SectFile_read(file, buffer, &length), -1) << "no reading in write mode";
  EXPECT_EQ(VKT_SectFile_seekSect(file, 1), -1);
  ASSERT_EQ(VKT_SectFile_close(&file), 0);
}

}  // namespace
