// A protected section file opened for writing replaces the file at its path
// only when close completes it: until then the old file stays, and a failed
// write, a full disk or a kill at any moment leaves the old file intact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "basalt_core/runtime_test_support.h"
#include "basalt_core/sectfile_fixture.h"
#include "support/file_faults.h"

using namespace sectfile_test;

namespace {

// About 30 system writes of 4096 bytes.
const std::vector<std::pair<uint32_t, std::string>> kSections = {{0, sampleData(40000, 1)},
                                                                 {VKT_SECT_ENCIPHERED, sampleData(20000, 2)},
                                                                 {VKT_SECT_COMPRESSED, sampleData(60000, 3)}};

// Writes kSections to `path` in 3000-byte pieces. Returns true when every
// call succeeded.
bool writeSections(const std::string& path) {
  // Failures are returned, not asserted, because the disk-full and kill tests run this function
  // expecting it to be cut short.
  VKT_SectFile* file = nullptr;
  if (openFile(path, VKT_SECTFILE_WRITE, &file) != 0) return false;
  bool ok = true;
  for (const auto& [flags, data] : kSections) {
    ok = ok && VKT_SectFile_newSect(file, flags, nullptr) == 0;
    // 40000 bytes go out as thirteen pieces of 3000 and one of 1000. The test of ok ends the loop
    // at the first refused piece.
    for (size_t at = 0; ok && at < data.size(); at += 3000)
      ok = VKT_SectFile_write(file, data.data() + at, std::min<size_t>(3000, data.size() - at), nullptr) == 0;
  }
  // close stands before ok so that it runs after a failed write as well: it frees the file and
  // removes the temporary one, which the disk-full test checks for.
  return VKT_SectFile_close(&file) == 0 && ok;
}

// True when `path` holds exactly kSections.
bool holdsNewFile(const std::string& path) {
  VKT_SectFile* file = nullptr;
  // A file that cannot be opened counts as not new, which is how the old text file is told apart.
  if (openFile(path, VKT_SECTFILE_READ, &file) != 0) return false;
  bool same = file->sectionCount == kSections.size();
  // The loop ends at the first difference but still falls through to the close. The enciphered
  // section has 20000 bytes, exactly 1250 blocks, so asDelivered adds no padding here.
  for (uint32_t i = 0; same && i < kSections.size(); ++i) {
    std::string got;
    same = VKT_SectFile_seekSect(file, i) == 0 && readSection(file, 4096, &got) == VKT_SECTFILE_END_OF_SECTION &&
           got == asDelivered(kSections[i].second, kSections[i].first);
  }
  VKT_SectFile_close(&file);
  return same;
}

using qxuf_test::folderEntries;

TEST(SectFileReplace, NewFileTakesThePathOnlyAtClose) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("Url.ptn");
  qxuf_test::writeFileBytes(path, "old pattern file");
  struct stat old {};
  ASSERT_EQ(stat(path.c_str(), &old), 0);

  VKT_SectFile* file = nullptr;
  ASSERT_EQ(openFile(path, VKT_SECTFILE_WRITE, &file), 0);
  ASSERT_EQ(VKT_SectFile_write(file, "new data", 8, nullptr), 0);
  EXPECT_EQ(qxuf_test::readFileBytes(path), "old pattern file") << "the old file stays while writing";
  std::vector<std::string> entries = folderEntries(dir.path());
  // Two entries mean the unfinished data has a file of its own. Reading it as entries[1] counts on
  // Url.ptn being listed first, as it is when names are sorted, since it is the beginning of the
  // other name.
  ASSERT_EQ(entries.size(), 2u);
  std::string prefix = "Url.ptn." + std::to_string(getpid()) + ".";
  // rfind with position 0 can match only at the start, so this is a prefix test; for process 4321
  // the name begins with "Url.ptn.4321.".
  EXPECT_EQ(entries[1].rfind(prefix, 0), 0u) << entries[1];
  EXPECT_EQ(entries[1].substr(entries[1].size() - 4), ".tmp");
  struct stat temp {};
  ASSERT_EQ(stat((dir.path() / entries[1]).c_str(), &temp), 0);
  // While it is being written, the file can be read and written by its owner alone.
  EXPECT_EQ(temp.st_mode & 0777, 0600u);
  ASSERT_EQ(VKT_SectFile_close(&file), 0);

  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Url.ptn"});
  struct stat now {};
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  // Old and temporary file existed side by side, so their inode numbers differ; an equal number
  // here would mean the old file had been written over in place.
  EXPECT_NE(now.st_ino, old.st_ino) << "a new file took the name";
  ASSERT_EQ(openFile(path, VKT_SECTFILE_READ, &file), 0);
  std::string got;
  EXPECT_EQ(readSection(file, 64, &got), VKT_SECTFILE_END_OF_SECTION);
  EXPECT_EQ(got, "new data");
  VKT_SectFile_close(&file);
}

TEST(SectFileReplace, SymbolicLinkIsReplacedNotWrittenThrough) {
  qxuf_test::TempDir dir;
  std::string victim = dir.pathOf("victim.txt"), path = dir.pathOf("Url.ptn");
  qxuf_test::writeFileBytes(victim, "keep");
  std::filesystem::create_symlink(victim, path);
  ASSERT_TRUE(writeSections(path));
  EXPECT_EQ(qxuf_test::readFileBytes(victim), "keep");
  // is_symlink looks at the name itself without following it, so this shows that the link is gone,
  // not just that its target is a regular file.
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(holdsNewFile(path));
}

TEST(SectFileReplace, FullDiskAtAnyWriteKeepsTheOldFile) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("Url.ptn");
  qxuf_test::writeFileBytes(path, "old pattern file");
  int writes = qxuf_test::fullDiskAtEveryWrite([&] { return writeSections(path); },
                                               [&](int failFrom) {
                                                 EXPECT_EQ(qxuf_test::readFileBytes(path), "old pattern file")
                                                     << failFrom;
                                                 // A failed save must also clean up: the folder holds
                                                 // the old file and no temporary one.
                                                 EXPECT_EQ(folderEntries(dir.path()),
                                                           std::vector<std::string>{"Url.ptn"})
                                                     << failFrom;
                                               });
  // The sections hold 120000 bytes, about 29 writes of 4096. The data is random so that
  // compression hardly shrinks it; far fewer writes would leave most failure points untried.
  EXPECT_GT(writes, 25) << "the file takes about 30 writes";
  EXPECT_TRUE(holdsNewFile(path));
}

TEST(SectFileReplace, KillAtAnyPointLeavesTheOldFileOrTheNewOne) {
  qxuf_test::TempDir dir;
  std::string path = dir.pathOf("Url.ptn");
  const std::string old = "old pattern file";
  qxuf_test::writeFileBytes(path, old);
  int oldSeen = 0;
  int kills = qxuf_test::killAtEveryPoint([&] { return writeSections(path); },
                                          [&](int point) {
                                            bool isOld = qxuf_test::readFileBytes(path) == old;
                                            // The old text is compared first, and the full read of
                                            // three sections is done only when that fails. A
                                            // half-written file would be neither.
                                            bool isNew = !isOld && holdsNewFile(path);
                                            EXPECT_TRUE(isOld || isNew) << "killed at point " << point;
                                            oldSeen += isOld;
                                            // Only the killed writer's own temporary file can be left.
                                            EXPECT_LE(folderEntries(dir.path()).size(), 2u) << point;
                                          });
  EXPECT_GT(kills, 25);
  // Without this the test would also pass if the old file had been gone at every point.
  EXPECT_GT(oldSeen, 0);
  // A later writer removes what the killed ones left behind.
  ASSERT_TRUE(writeSections(path));
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Url.ptn"});
  EXPECT_TRUE(holdsNewFile(path));
}

}  // namespace
