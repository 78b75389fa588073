// Both bin files, when they create a whole file (the sectioned bin file in
// write mode, the digest-protected bin file from create to complete), leave
// the file at the path as it was until the new one is complete: a full disk,
// a failed write or a kill at any moment keeps the old file.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qxufutils/qxuf_binfile.h"
#include "qxufutils/qxuf_digest_binfile.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "support/test_util.h"

namespace {

// Checks that both bin file writers build a new file beside the old one and put it in place in one
// step: the sectioned file at close, the digest-protected file at complete. Each half has a
// function that does a full writing run and reports success, and one that computes the bytes such
// a run must leave. The fault helpers repeat the run with the disk filling up, or the process
// being killed, at successive points, and a checker then looks at the folder. Because a broken run
// leaves the old file, all repetitions work on the same path.
std::string le(uint64_t value, size_t bytes) {
  std::string out;
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

std::string md5Of(const std::string& bytes) { return qxuf_test::opensslDigest(EVP_md5(), bytes); }

std::string pattern(size_t length, uint32_t seed) {
  std::string out(length, '\0');
  uint32_t state = seed;
  for (char& c : out) {
    // The state wraps at 32 bits, and the top byte is taken because the low bits of such a
    // sequence repeat after a few steps. A seed gives the same bytes every time, so the expected
    // images can be computed from the same data.
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

using qxuf_test::folderEntries;

// The folder holds nothing but the file `name` with `content`, mode 0600.
void expectOnlyPrivateFile(const TempDir& dir, const std::string& name, const std::string& content) {
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{name});
  EXPECT_EQ(qxuf_test::readFileBytes(dir.pathOf(name)), content);
  struct stat info {};
  ASSERT_EQ(stat(dir.pathOf(name).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// ---- Sectioned bin file in write mode ----

const std::string kSectionData = pattern(50000, 7);

// Writes kSectionData as the one section of a new file in 5000-byte pieces.
// Returns true when every call succeeded.
bool writeSectioned(const std::string& path) {
  // Each byte becomes one UTF-16 unit, which suits ASCII paths.
  std::u16string name(path.begin(), path.end());
  QXUF_BINFILE* handle = nullptr;
  if (qxuf_openBinFile(&handle, name.c_str(), QXUF_BINFILE_MODE_WRITE | QXUF_BINFILE_MODE_CHECKSUM, -1) != 0)
    return false;
  bool ok = true;
  // 50000 bytes in pieces of 5000 make ten writes, and the first failure ends the loop.
  for (size_t at = 0; ok && at < kSectionData.size(); at += 5000)
    ok = qxuf_writeBinFile(&handle, kSectionData.data() + at, 5000, nullptr) == 0;
  // Close stands on the left so that it runs even after a failed write; the other way round a
  // failure would leave the handle open.
  return qxuf_closeBinFile(&handle) == 0 && ok;
}

// Section count, data length, digest, data: 28 bytes stand before the data.
std::string sectionedImage() { return le(1, 4) + le(kSectionData.size(), 8) + md5Of(kSectionData) + kSectionData; }

TEST(SectionedBinFileReplace, NewFileTakesThePathOnlyAtClose) {
  TempDir dir;
  std::string path = dir.pathOf("CtxCache.bin");
  qxuf_test::writeFileBytes(path, "old cache");
  std::u16string name(path.begin(), path.end());
  QXUF_BINFILE* handle = nullptr;
  ASSERT_EQ(qxuf_openBinFile(&handle, name.c_str(), QXUF_BINFILE_MODE_WRITE, -1), 0);
  ASSERT_EQ(qxuf_writeBinFile(&handle, "new", 3, nullptr), 0);
  // The data has been written by now, but a reader of the path must still find the old content.
  EXPECT_EQ(qxuf_test::readFileBytes(path), "old cache");
  EXPECT_EQ(folderEntries(dir.path()).size(), 2u) << "the new file is written under a temporary name";
  ASSERT_EQ(qxuf_closeBinFile(&handle), 0);
  // The file was opened without the checksum bit, so the 16 digest bytes are zeros.
  expectOnlyPrivateFile(dir, "CtxCache.bin", le(1, 4) + le(3, 8) + std::string(16, '\0') + "new");
}

TEST(SectionedBinFileReplace, FullDiskAtAnyWriteKeepsTheOldFile) {
  TempDir dir;
  std::string path = dir.pathOf("CtxCache.bin");
  qxuf_test::writeFileBytes(path, "old cache");
  // The second function runs after a failed attempt and wants the old content with no temporary
  // file beside it. The attempt that meets no failure leaves the new image checked at the end.
  int writes = qxuf_test::fullDiskAtEveryWrite([&] { return writeSectioned(path); },
                                               [&](int failFrom) {
                                                 EXPECT_EQ(qxuf_test::readFileBytes(path), "old cache") << failFrom;
                                                 EXPECT_EQ(folderEntries(dir.path()),
                                                           std::vector<std::string>{"CtxCache.bin"})
                                                     << failFrom;
                                               });
  EXPECT_EQ(writes, 13) << "10 data writes, the length, the digest and the count";
  EXPECT_EQ(qxuf_test::readFileBytes(path), sectionedImage());
}

TEST(SectionedBinFileReplace, KillAtAnyPointLeavesTheOldFileOrTheNewOne) {
  TempDir dir;
  std::string path = dir.pathOf("CtxCache.bin");
  qxuf_test::writeFileBytes(path, "old cache");
  int kills = qxuf_test::killAtEveryPoint([&] { return writeSectioned(path); },
                                          [&](int point) {
                                            std::string now = qxuf_test::readFileBytes(path);
                                            // A third content, such as a header without its data,
                                            // would mean that the path was written in place.
                                            EXPECT_TRUE(now == "old cache" || now == sectionedImage())
                                                << "killed at point " << point;
                                            // A killed writer cannot clean up, so one temporary
                                            // file may remain; more would mean that leftovers pile
                                            // up from run to run.
                                            EXPECT_LE(folderEntries(dir.path()).size(), 2u) << point;
                                          });
  EXPECT_GE(kills, 15) << "data writes, seeks and the header writes";
  ASSERT_TRUE(writeSectioned(path));
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"CtxCache.bin"}) << "leftovers removed";
  EXPECT_EQ(qxuf_test::readFileBytes(path), sectionedImage());
}

// ---- Digest-protected bin file from create to complete ----

const std::string kDigestData = pattern(30000, 11);

// The steps of a digest-protected bin file's writer, with a kill point after
// each call (the stdio stream's writes are not seen by the file-call hook).
bool writeDigested(const std::string& path) {
  QX_UF_BINFILE handle;
  if (qx_uf_createBinFile(path.c_str(), &handle) != 1) return false;
  qxuf_test::killPoint();
  for (size_t at = 0; at < kDigestData.size(); at += 3000) {
    // The call sets the size to what it transferred, so it is given afresh for every piece.
    uint64_t size = 3000;
    // Position -1 carries on from the last piece, and the first one lands at the start of the
    // data, where create leaves the position.
    if (qx_uf_writeDataToBinFile(&handle, kDigestData.data() + at, &size, -1) != 1) return false;
    qxuf_test::killPoint();
  }
  // Set before complete, which puts the header and the digest over it into the file.
  handle.words[0] = 42;
  if (qx_uf_completeBinFile(&handle) != 1) return false;
  qxuf_test::killPoint();
  return qx_uf_closeBinFile(&handle) == 1;
}

std::string digestedImage() {
  // One word of 4 bytes and 1020 zero bytes make up the 1024-byte header. The digest covers header
  // and data.
  std::string rest = le(42, 4) + std::string(1020, '\0') + kDigestData;
  return md5Of(rest) + rest;
}

TEST(DigestBinFileReplace, NewFileTakesThePathAtComplete) {
  TempDir dir;
  std::string path = dir.pathOf("FrCache.bin");
  qxuf_test::writeFileBytes(path, "old cache");
  QX_UF_BINFILE handle;
  ASSERT_EQ(qx_uf_createBinFile(path.c_str(), &handle), 1);
  uint64_t size = kDigestData.size();
  ASSERT_EQ(qx_uf_writeDataToBinFile(&handle, kDigestData.data(), &size, 0), 1);
  EXPECT_EQ(qxuf_test::readFileBytes(path), "old cache");
  EXPECT_EQ(folderEntries(dir.path()).size(), 2u);
  handle.words[0] = 42;
  ASSERT_EQ(qx_uf_completeBinFile(&handle), 1);
  // The handle is still open here, so it is complete, not close, that puts the new file at the
  // path.
  EXPECT_EQ(qxuf_test::readFileBytes(path), digestedImage());
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"FrCache.bin"});
  // The handle stays usable after complete: the data reads back.
  std::string back(100, '\0');
  size = back.size();
  // Position 0 is the first data byte, although complete has just worked on the digest and header
  // in front of it.
  ASSERT_EQ(qx_uf_readDataFromBinFile(&handle, back.data(), &size, 0), 1);
  EXPECT_EQ(back, kDigestData.substr(0, 100));
  ASSERT_EQ(qx_uf_closeBinFile(&handle), 1);
  expectOnlyPrivateFile(dir, "FrCache.bin", digestedImage());
}

TEST(DigestBinFileReplace, CloseWithoutCompleteKeepsTheOldFile) {
  TempDir dir;
  std::string path = dir.pathOf("FrCache.bin");
  qxuf_test::writeFileBytes(path, "old cache");
  QX_UF_BINFILE handle;
  ASSERT_EQ(qx_uf_createBinFile(path.c_str(), &handle), 1);
  uint64_t size = 10;
  ASSERT_EQ(qx_uf_writeDataToBinFile(&handle, kDigestData.data(), &size, 0), 1);
  // Close reports success although the new data is thrown away; a writer that wants its file has
  // to call complete.
  ASSERT_EQ(qx_uf_closeBinFile(&handle), 1);
  EXPECT_EQ(qxuf_test::readFileBytes(path), "old cache");
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"FrCache.bin"});
}

TEST(DigestBinFileReplace, KillAtAnyPointLeavesTheOldFileOrTheNewOne) {
  TempDir dir;
  std::string path = dir.pathOf("FrCache.bin");
  qxuf_test::writeFileBytes(path, "old cache");
  int oldSeen = 0, newSeen = 0;
  int kills = qxuf_test::killAtEveryPoint([&] { return writeDigested(path); },
                                          [&](int point) {
                                            std::string now = qxuf_test::readFileBytes(path);
                                            bool isOld = now == "old cache", isNew = now == digestedImage();
                                            EXPECT_TRUE(isOld || isNew) << "killed at point " << point;
                                            oldSeen += isOld;
                                            newSeen += isNew;
                                          });
  // One point after create, ten after the writes (30000 / 3000) and one after complete. The first
  // eleven come before the new file is in place, so the old one is seen 11 times and the new one
  // once.
  EXPECT_EQ(kills, 12) << "after create, each of 10 writes and complete";
  EXPECT_EQ(oldSeen, 11);
  EXPECT_EQ(newSeen, 1) << "killed after complete, before close";
  ASSERT_TRUE(writeDigested(path));
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"FrCache.bin"}) << "leftovers removed";
}

}  // namespace
