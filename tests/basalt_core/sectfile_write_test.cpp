// Files the library writes, checked by the independent Python checker, and
// the writer's rewrite rules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "basalt_core/runtime_test_support.h"
#include "basalt_core/sectfile_fixture.h"

using namespace sectfile_test;

namespace {

// Files are written with the library and then judged from outside, by the Python checker, or read
// back with the library. Most tests follow the order the writer needs: open for writing, newSect
// and write for each section, perhaps a seek back to an earlier one, then close, which puts the
// file at its path. The rewrite tests show what that seek permits: the old content stays until a
// write is accepted, and a write that does not fit makes the close fail. The last tests cover
// arguments and modes, whose faults return -1 without spoiling the file.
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
    // In the implicit case flags are not passed on, so the first section has to be a plain one
    // with data; the write itself starts section 0.
    if (!(implicitFirst && i == 0)) {
      // 99 is no index used here, so a newSect that left it unset would be noticed.
      uint32_t index = 99;
      ASSERT_EQ(VKT_SectFile_newSect(file, sections[i].flags, &index), 0);
      EXPECT_EQ(index, i);
    }
    const std::string& data = sections[i].data;
    // Empty data makes no write call at all; the section exists because of newSect alone.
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
  // Pieces of 1000 bytes are not a multiple of 16, so enciphered sections have to carry part of a
  // block from one write to the next.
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
  // Follows the data area from the end of the 64-byte header. Section 0 is 64 to 164, the empty
  // section 1 starts and ends at 164, and section 2 starts there too.
  uint64_t expectedOffset = 64;
  for (size_t i = 0; i < sections.size(); ++i) {
    const VerifiedSection& got = checked.sections[i];
    EXPECT_EQ(got.number("flags"), sections[i].flags);
    EXPECT_EQ(got.number("offset"), expectedOffset) << "sections lie back to back";
    expectedOffset += got.number("size");
    // A section followed by newSect records where the next one starts; the last section was ended
    // by close and records 0.
    EXPECT_EQ(got.number("end_offset"), i + 1 < sections.size() ? expectedOffset : 0u) << i;
    if (sections[i].flags & VKT_SECT_ENCIPHERED) {
      // The 8195-byte section grows to 513 blocks, 8208 bytes, while the 32-byte one already fills
      // its two blocks.
      EXPECT_EQ(got.number("size") % 16, 0u);
    }
    // The digest is compared with the one of the delivered data, so for an enciphered section the
    // zero padding counts as data.
    EXPECT_EQ(got.fields.at("data_sha1"), sha1Hex(asDelivered(sections[i].data, sections[i].flags))) << i;
  }
  // The last end must meet the recorded data length, so no bytes lie between the sections and the
  // table.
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
  // Header and one entry, 112 bytes: the empty section takes a table entry but no data.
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
  // The replacement has the same 100 bytes as the first content, so it fills the section without
  // growing into the one behind it.
  std::string first = sampleData(100, 1), second = sampleData(300, 2), replaced = sampleData(100, 3);
  VKT_SectFile* file = nullptr;
  ASSERT_EQ(openFile(path, VKT_SECTFILE_WRITE, &file), 0);
  ASSERT_EQ(VKT_SectFile_write(file, first.data(), first.size(), nullptr), 0);
  ASSERT_EQ(VKT_SectFile_newSect(file, 0, nullptr), 0);
  ASSERT_EQ(VKT_SectFile_write(file, second.data(), second.size(), nullptr), 0);
  // Seeking away also ends section 1, whose digest must be complete from here on.
  ASSERT_EQ(VKT_SectFile_seekSect(file, 0), 0);
  // The refusal does not count against the file: the close below still succeeds.
  EXPECT_EQ(VKT_SectFile_newSect(file, 0, nullptr), -1) << "no new section after a seek";
  // The first write after the seek starts the section over and the second one appends, 60 + 40 =
  // 100. If each write started over, the digest would cover 40 bytes.
  ASSERT_EQ(VKT_SectFile_write(file, replaced.data(), 60, nullptr), 0);
  ASSERT_EQ(VKT_SectFile_write(file, replaced.data() + 60, 40, nullptr), 0);
  ASSERT_EQ(VKT_SectFile_close(&file), 0);

  Verified checked = verify(path);
  ASSERT_TRUE(checked.valid) << "both section digests must be right";
  ASSERT_EQ(checked.sections.size(), 2u);
  EXPECT_EQ(checked.sections[0].fields.at("data_sha1"), sha1Hex(replaced));
  EXPECT_EQ(checked.sections[1].fields.at("data_sha1"), sha1Hex(second));
  // Without the rewrite this would be 164, where section 1 starts, as for a section that newSect
  // ended.
  EXPECT_EQ(checked.sections[0].number("end_offset"), 0u) << "ended by a seek";
}

// A rewrite that would outgrow the section is refused before it stores
// anything: the section keeps what it held, and since the file lacks what the
// caller wrote, close fails and the file at the path stays the old one.
TEST(SectFileWrite, RefusedRewriteLeavesTheSectionAsItWasAndFailsTheClose) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("rewrite.ptn");
  std::string first = sampleData(100, 1), second = sampleData(300, 2), replaced = sampleData(200, 3);
  qxuf_test::writeFileBytes(path, "the previous file");
  struct Case {
    // In each case before + refused is one more than the section holds: 101 against 100 for a
    // plain section, 113 against 112 for an enciphered one. The cases cover a refusal at the first
    // write, halfway and with the section already full; the last one shows that the limit does not
    // hang on the digest.
    uint64_t before;  // bytes of the rewrite accepted before the refused write
    uint64_t refused;
    uint32_t flags;
  } cases[] = {{0, 101, 0},
               {60, 41, 0},
               {100, 1, 0},
               // Enciphered, the 100 bytes took 7 blocks, so 112 bytes fit.
               {0, 113, VKT_SECT_ENCIPHERED},
               {100, 13, VKT_SECT_ENCIPHERED},
               {0, 113, VKT_SECT_ENCIPHERED | VKT_SECT_NO_DIGEST}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "before " << c.before << " refused " << c.refused << " flags " << c.flags);
    VKT_SectFile* file = nullptr;
    ASSERT_EQ(openFile(path, VKT_SECTFILE_WRITE, &file), 0);
    ASSERT_EQ(VKT_SectFile_newSect(file, c.flags, nullptr), 0);
    ASSERT_EQ(VKT_SectFile_write(file, first.data(), first.size(), nullptr), 0);
    // The second section starts right behind the first, which is why a rewrite of section 0 has no
    // room to grow.
    ASSERT_EQ(VKT_SectFile_newSect(file, 0, nullptr), 0);
    ASSERT_EQ(VKT_SectFile_write(file, second.data(), second.size(), nullptr), 0);
    ASSERT_EQ(VKT_SectFile_seekSect(file, 0), 0);
    // No empty write is made for 0, so that the refused write is the very first one after the
    // seek.
    if (c.before > 0) {
      ASSERT_EQ(VKT_SectFile_write(file, replaced.data(), c.before, nullptr), 0);
    }
    // Both values are copied before the refused write, because the comparisons need the state as
    // it was. After 100 enciphered bytes, 96 have gone out as six blocks and 4 wait in the pending
    // block.
    const VKT_SectEntry before = file->table[0];
    const uint32_t pending = file->blockFill;
    uint64_t written = 99;
    uint64_t allowed = (c.flags & VKT_SECT_ENCIPHERED) ? 112 : 100;
    // The source continues where the accepted part ended; at most 113 of its 200 bytes are used.
    EXPECT_EQ(VKT_SectFile_write(file, replaced.data() + c.before, c.refused, &written), -1);
    // The count starts at 99, so zero proves that the call set it, and that no part of the write
    // was taken even though some of it would have fitted.
    EXPECT_EQ(written, 0u);
    // Sizes are copied out of the packed entries before they are compared.
    const uint64_t sizeBefore = before.size, sizeAfter = file->table[0].size;
    EXPECT_EQ(sizeAfter, sizeBefore) << "nothing of the refused write is stored";
    // An unchanged digest matters as much as the size: a changed one would no longer belong to the
    // content that was kept.
    EXPECT_EQ(std::memcmp(file->table[0].sha1, before.sha1, sizeof before.sha1), 0);
    EXPECT_EQ(file->blockFill, pending);
    if (c.before == 0) {
      // Here only the seek came before, so the size is still that of the first content, 100 bytes
      // or 112 with padding.
      EXPECT_EQ(sizeBefore, allowed) << "the old content is kept until a write is accepted";
    }
    // This differs from a refused newSect or a faulty argument, after which close still succeeds.
    // The file is gone all the same, and the pointer is cleared.
    EXPECT_EQ(VKT_SectFile_close(&file), -1) << "a write failed, so the file is not complete";
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(qxuf_test::readFileBytes(path), "the previous file");
    // Counts the folder's entries; the one that may remain is the previous file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
  }
}

// A discarded written file never takes the place of its path; a discarded
// reader is closed.
TEST(SectFileWrite, DiscardKeepsTheFileAtThePath) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("discard.ptn");
  qxuf_test::writeFileBytes(path, "the previous file");
  VKT_SectFile* file = nullptr;
  ASSERT_EQ(openFile(path, VKT_SECTFILE_WRITE, &file), 0);
  std::string data = sampleData(5000, 4);
  ASSERT_EQ(VKT_SectFile_write(file, data.data(), data.size(), nullptr), 0);
  // Takes the place of close: the data written so far is dropped, yet the call reports success
  // because nothing went wrong.
  ASSERT_EQ(VKT_SectFile_discard(&file), 0);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(qxuf_test::readFileBytes(path), "the previous file");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";

  // Puts a real section file at the path, since the text there until now could not be opened for
  // reading.
  writeWithLibrary(path, {{0, data}}, 1000);
  ASSERT_EQ(openFile(path, VKT_SECTFILE_READ, &file), 0);
  ASSERT_EQ(VKT_SectFile_discard(&file), 0);
  EXPECT_EQ(file, nullptr);
  // The pointer was cleared by the discard above, so a second one is an argument fault and not a
  // double free.
  EXPECT_EQ(VKT_SectFile_discard(&file), -1);
  EXPECT_EQ(VKT_SectFile_discard(nullptr), -1);
}

// A seek that no write follows leaves the section's content and digest.
TEST(SectFileWrite, SeekWithoutWritesKeepsTheSection) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("keep.ptn");
  std::string first = sampleData(100, 1), second = sampleData(300, 2);
  // The three kinds end differently: plain data just stops, a compressed stream has its own end,
  // and an enciphered section is padded to a block.
  for (uint32_t flags : {0u, uint32_t{VKT_SECT_COMPRESSED}, uint32_t{VKT_SECT_ENCIPHERED}}) {
    VKT_SectFile* file = nullptr;
    ASSERT_EQ(openFile(path, VKT_SECTFILE_WRITE, &file), 0);
    ASSERT_EQ(VKT_SectFile_newSect(file, flags, nullptr), 0);
    ASSERT_EQ(VKT_SectFile_write(file, first.data(), first.size(), nullptr), 0);
    ASSERT_EQ(VKT_SectFile_newSect(file, 0, nullptr), 0);
    ASSERT_EQ(VKT_SectFile_write(file, second.data(), second.size(), nullptr), 0);
    // Close follows directly, with section 0 current and nothing new in it. A seek that emptied
    // the section or reset its digest at once, or a close that ended the stream or padded the
    // block a second time, would show when it is read.
    ASSERT_EQ(VKT_SectFile_seekSect(file, 0), 0);
    ASSERT_EQ(VKT_SectFile_close(&file), 0);
    ASSERT_EQ(openFile(path, VKT_SECTFILE_READ, &file), 0);
    std::string got;
    EXPECT_EQ(readSection(file, 64, &got), VKT_SECTFILE_END_OF_SECTION) << flags;
    // The enciphered section returns 112 bytes, the 100 written and 12 zeros.
    EXPECT_EQ(got, asDelivered(first, flags)) << flags;
    VKT_SectFile_close(&file);
  }
}

// An enciphered section whose input lies in the context's work buffer while
// a partial block waits: the pending block is enciphered without touching
// the input that is still to be read.
TEST(SectFileWrite, InputInTheWorkBufferBehindAPendingBlock) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("work.ptn");
  std::string head = sampleData(5, 1), rest = sampleData(100, 2);
  VKT_SectFile* file = nullptr;
  ASSERT_EQ(openFile(path, VKT_SECTFILE_WRITE, &file), 0);
  ASSERT_EQ(VKT_SectFile_newSect(file, VKT_SECT_ENCIPHERED, nullptr), 0);
  ASSERT_EQ(VKT_SectFile_write(file, head.data(), head.size(), nullptr), 0);
  // Makes sure that a partial block really waits; otherwise the write below would not reach the
  // case being tested.
  ASSERT_EQ(file->blockFill, 5u);
  std::memcpy(file->work, rest.data(), rest.size());
  // The first 11 bytes of rest complete the pending block and 89 are still to be read from work. A
  // 16-byte block enciphered at the start of work would overwrite bytes 11 to 15 before they were
  // used.
  ASSERT_EQ(VKT_SectFile_writeData(file, file->work, rest.size()), 0);
  ASSERT_EQ(VKT_SectFile_close(&file), 0);

  Verified checked = verify(path);
  ASSERT_TRUE(checked.valid);
  // 5 + 100 bytes are padded with 7 zeros to 112, and the digest covers them in that order.
  EXPECT_EQ(checked.sections[0].fields.at("data_sha1"), sha1Hex(asDelivered(head + rest, VKT_SECT_ENCIPHERED)));
}

TEST(SectFileWrite, ArgumentsAndModes) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("modes.ptn");
  // A value that is not null shows that a failing open clears the pointer; it is not used as a
  // file.
  VKT_SectFile* file = reinterpret_cast<VKT_SectFile*>(1);
  PathHolder holder(path);
  EXPECT_EQ(VKT_SectFile_open(nullptr, nullptr, VKT_SECTFILE_WRITE, &file), -1);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(VKT_SectFile_open(nullptr, holder.get(), VKT_SECTFILE_WRITE, nullptr), -1);
  // Reading and writing exclude each other, and 0 asks for neither, so both are refused.
  EXPECT_EQ(VKT_SectFile_open(nullptr, holder.get(), VKT_SECTFILE_READ | VKT_SECTFILE_WRITE, &file), -1);
  EXPECT_EQ(VKT_SectFile_open(nullptr, holder.get(), 0, &file), -1);
  EXPECT_EQ(VKT_SectFile_open(nullptr, holder.get(), VKT_SECTFILE_READ, &file), -1) << "missing file";
  // The path names no file, yet this open succeeds because no file is wanted. The object can be
  // closed, but it has no section to write to or seek in.
  ASSERT_EQ(VKT_SectFile_open(nullptr, holder.get(), VKT_SECTFILE_NO_FILE | VKT_SECTFILE_READ, &file), 0);
  EXPECT_EQ(VKT_SectFile_write(file, "x", 1, nullptr), -1);
  EXPECT_EQ(VKT_SectFile_seekSect(file, 0), -1);
  EXPECT_EQ(VKT_SectFile_close(&file), 0);
  // close cleared the pointer, so closing again is refused without touching freed memory.
  EXPECT_EQ(VKT_SectFile_close(&file), -1);
  EXPECT_EQ(VKT_SectFile_getInfo(nullptr, nullptr), -1);

  ASSERT_EQ(VKT_SectFile_open(nullptr, holder.get(), VKT_SECTFILE_WRITE, &file), 0);
  EXPECT_EQ(VKT_SectFile_newSect(file, 8, nullptr), -1) << "unknown flag";
  char buffer[4];
  uint64_t length = sizeof buffer;
  EXPECT_EQ(VKT_SectFile_read(file, buffer, &length), -1) << "no reading in write mode";
  // Index 1 is past the end, as no second section has been started.
  EXPECT_EQ(VKT_SectFile_seekSect(file, 1), -1);
  // Three refused calls came before, and the close still completes the file: a call refused for
  // its arguments or mode does not count as a failed write.
  ASSERT_EQ(VKT_SectFile_close(&file), 0);
}

// Every argument fault is logged as "invalid parameters" at level 1.
TEST(SectFileWrite, ArgumentFaultsAreLogged) {
  qxuf_test::TempDir dir;
  PathHolder holder(dir.pathOf("faults.ptn"));
  VKT_SectFile* writer = nullptr;
  ASSERT_EQ(VKT_SectFile_open(nullptr, holder.get(), VKT_SECTFILE_WRITE, &writer), 0);
  // A file object that is valid but has no file behind it, for the cases where the pointer is good
  // and the mode is wrong.
  VKT_SectFile* none = nullptr;
  ASSERT_EQ(VKT_SectFile_open(nullptr, holder.get(), VKT_SECTFILE_NO_FILE, &none), 0);
  // Must be null when the case "close empty" runs, so the failing opens before it may not leave
  // anything in it.
  VKT_SectFile* out = nullptr;
  char buffer[4];
  uint64_t length = sizeof buffer;
  VKT_SectFileInfo info{};
  // The calls are stored and run later. They hold references to the locals above, so writer and
  // none have to stay open until the loop has ended.
  const std::pair<const char*, std::function<int32_t()>> cases[] = {
      {"open without out", [&] { return VKT_SectFile_open(nullptr, holder.get(), VKT_SECTFILE_WRITE, nullptr); }},
      {"open without path", [&] { return VKT_SectFile_open(nullptr, nullptr, VKT_SECTFILE_WRITE, &out); }},
      {"open read and write", [&] { return VKT_SectFile_open(nullptr, holder.get(), 3, &out); }},
      {"open no mode", [&] { return VKT_SectFile_open(nullptr, holder.get(), 0, &out); }},
      {"close null", [&] { return VKT_SectFile_close(nullptr); }},
      {"close empty", [&] { return VKT_SectFile_close(&out); }},
      {"newSect null", [&] { return VKT_SectFile_newSect(nullptr, 0, nullptr); }},
      {"newSect flags", [&] { return VKT_SectFile_newSect(writer, 8, nullptr); }},
      {"newSect read mode", [&] { return VKT_SectFile_newSect(none, 0, nullptr); }},
      {"write null", [&] { return VKT_SectFile_write(nullptr, "x", 1, nullptr); }},
      {"write null buffer", [&] { return VKT_SectFile_write(writer, nullptr, 1, nullptr); }},
      {"write no file", [&] { return VKT_SectFile_write(none, "x", 1, nullptr); }},
      {"read null", [&] { return VKT_SectFile_read(nullptr, buffer, &length); }},
      {"read null length", [&] { return VKT_SectFile_read(writer, buffer, nullptr); }},
      {"read write mode", [&] { return VKT_SectFile_read(writer, buffer, &length); }},
      {"readEx null buffer", [&] { return VKT_SectFile_readEx(writer, nullptr, 4, nullptr); }},
      {"seek null", [&] { return VKT_SectFile_seekSect(nullptr, 0); }},
      {"seek no file", [&] { return VKT_SectFile_seekSect(none, 0); }},
      {"seek beyond", [&] { return VKT_SectFile_seekSect(writer, 5); }},
      {"getInfo null", [&] { return VKT_SectFile_getInfo(nullptr, &info); }},
      {"getInfo no info", [&] { return VKT_SectFile_getInfo(writer, nullptr); }},
      {"openSect null", [&] { return VKT_SectFile_openSect(nullptr, 0); }},
      {"openSect beyond", [&] { return VKT_SectFile_openSect(writer, 3); }},
      {"endSect null", [&] { return VKT_SectFile_endSect(nullptr, false); }},
      {"writeData null", [&] { return VKT_SectFile_writeData(nullptr, nullptr, 0); }},
  };
  for (const auto& [name, call] : cases) {
    // A new capture for each case, made before the call, so that a message logged for an earlier
    // case cannot pass for this one.
    qxuf_test::LogCapture capture;
    EXPECT_EQ(call(), -1) << name;
    EXPECT_TRUE(capture.has("invalid parameters", QXUF_LOG_ERROR)) << name;
  }
  EXPECT_EQ(VKT_SectFile_close(&none), 0);
  // Success here shows that none of the faulty calls on writer, the null buffer included, marked
  // the file as failed.
  EXPECT_EQ(VKT_SectFile_close(&writer), 0);
}

}  // namespace
