// Platform read-only mappings of whole files and the checked opens behind
// them: links, second names, FIFOs (without blocking) and folders refused on
// the opened descriptor; the file open while mapped, and the failed steps of
// releasing a mapping reported one by one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/plat_fs.h"
#include "platform/plat_mmap.h"
#include "platform/plat_stream.h"
#include "support/map_faults.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(PlatMmap, MapsTheWholeFileReadOnly) {
  TempDir dir;
  // The length is no multiple of 4096, so a size rounded up to whole pages would show. The bytes
  // step by 7 and repeat only after 256, so most shifts of the data would show as well.
  std::string content(100000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
  const fs::path file = dir.file("data.bin", content);
  PLAT_MAPPING mapping{};
  int error = -1;
  ASSERT_EQ(plat_mapFile(file.c_str(), &mapping, &error), PLAT_MAP_OK);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(mapping.size, content.size());
  EXPECT_EQ(std::memcmp(mapping.data, content.data(), content.size()), 0);
  // Unmapping sets the field to -1, so the number is kept here to ask about the descriptor
  // afterwards.
  const int fd = mapping.fd;
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the file stays open while it is mapped";
  EXPECT_EQ(plat_unmapFile(&mapping, &error), PLAT_UNMAP_OK);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(mapping.data, nullptr);
  EXPECT_EQ(mapping.size, 0u);
  EXPECT_EQ(mapping.fd, -1);
  // Cleared so that EBADF can only come from the fcntl below.
  errno = 0;
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "unmapping closes the file";
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(plat_unmapFile(&mapping, &error), PLAT_UNMAP_OK) << "an empty mapping is left alone";
}

// Each failed step is reported, with the first one's error; both steps run
// and the mapping is emptied whatever they give.
TEST(PlatMmap, UnmapReportsEachFailedStep) {
  TempDir dir;
  const fs::path file = dir.file("data.bin", "content");
  struct Case {
    // The same bits choose the steps that are made to fail and are the result expected from the
    // unmapping.
    uint32_t failing;
    // With both steps failing this is EINVAL, from the view, and not the EIO of the later close.
    int error;
  } cases[] = {{PLAT_UNMAP_OK, 0},
               {PLAT_UNMAP_VIEW_FAILED, EINVAL},
               {PLAT_UNMAP_CLOSE_FAILED, EIO},
               {PLAT_UNMAP_VIEW_FAILED | PLAT_UNMAP_CLOSE_FAILED, EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    PLAT_MAPPING mapping{};
    int error = -1;
    // Unmapping empties the structure even when a step fails, so each case needs a mapping of its
    // own.
    ASSERT_EQ(plat_mapFile(file.c_str(), &mapping, &error), PLAT_MAP_OK);
    const int fd = mapping.fd;
    uint32_t failed = 0;
    {
      // The inner scope limits the forced failures to the one unmapping call.
      qxuf_test::FailingUnmap failing(c.failing);
      failed = plat_unmapFile(&mapping, &error);
    }
    EXPECT_EQ(failed, c.failing);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(mapping.data, nullptr);
    EXPECT_EQ(mapping.fd, -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the file is closed whatever the steps gave";
  }
}

TEST(PlatMmap, RefusedFiles) {
  TempDir dir;
  const fs::path file = dir.file("data.bin", "content");
  fs::create_symlink(file, dir.path() / "link");
  // A second name raises the link count of the file itself to two, so the file counts as
  // hard-linked under either name.
  fs::create_hard_link(file, dir.path() / "second");
  // This one passes the checks of the open and fails a step later, because mmap takes no length of
  // zero. Hence its different status.
  dir.file("empty", "");
  dir.folder("folder");
  // Nobody ever opens the writing end, so a plain blocking open for reading would wait here
  // forever.
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    PLAT_MAP_STATUS status;
    int error;
  } cases[] = {{"link", PLAT_MAP_OPEN_FAILED, ELOOP},     {"second", PLAT_MAP_OPEN_FAILED, EMLINK},
               {"fifo", PLAT_MAP_OPEN_FAILED, EINVAL},    {"folder", PLAT_MAP_OPEN_FAILED, EINVAL},
               {"missing", PLAT_MAP_OPEN_FAILED, ENOENT}, {"empty", PLAT_MAP_MAP_FAILED, EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every field starts with a value that is not its empty one, so the checks below prove that a
    // failed call resets all three.
    PLAT_MAPPING mapping{reinterpret_cast<const uint8_t*>(&c), 1, 5};
    int error = 0;
    EXPECT_EQ(plat_mapFile((dir.path() / c.name).c_str(), &mapping, &error), c.status);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(mapping.data, nullptr);
    EXPECT_EQ(mapping.size, 0u);
    EXPECT_EQ(mapping.fd, -1);
  }
}

// The checked open of plat_fs.h, and the read-only stream over it.
TEST(PlatMmap, CheckedOpensForReading) {
  TempDir dir;
  const fs::path file = dir.file("data.txt", "line\n");
  fs::create_symlink(file, dir.path() / "link");
  fs::create_hard_link(file, dir.path() / "second");
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const uint32_t access = PLAT_FS_READ | PLAT_FS_PRIVATE | PLAT_FS_CHECKED;
  struct Case {
    const char* name;
    int error;
    // The stream open reports the refusal twice, as its own status and as the errno value that the
    // descriptor open leaves.
    PLAT_STREAM_STATUS status;
  } cases[] = {{"link", ELOOP, PLAT_STREAM_SYMLINK},
               {"second", EMLINK, PLAT_STREAM_HARDLINK},
               {"fifo", EINVAL, PLAT_STREAM_NOT_REGULAR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(plat_fsOpen((dir.path() / c.name).c_str(), access, PLAT_FS_OPEN_EXISTING), -1);
    EXPECT_EQ(errno, c.error);
    // Starts as a success, so the refusal has to overwrite it; the good open further down starts
    // from a failure for the same reason.
    PLAT_STREAM_STATUS status = PLAT_STREAM_OK;
    int error = 0;
    EXPECT_EQ(plat_streamOpenRead((dir.path() / c.name).c_str(), &status, &error), nullptr);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error, c.error);
  }
  // While the second name exists, data.txt has two links and would be refused with EMLINK as well.
  fs::remove(dir.path() / "second");
  PLAT_STREAM_STATUS status = PLAT_STREAM_INFO_FAILED;
  int error = -1;
  FILE* stream = plat_streamOpenRead(file.c_str(), &status, &error);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(status, PLAT_STREAM_OK);
  char line[16] = {};
  EXPECT_NE(std::fgets(line, sizeof line, stream), nullptr);
  EXPECT_STREQ(line, "line\n");
  EXPECT_EQ(std::fputs("x", stream), EOF) << "read only";
  std::fclose(stream);
  const int fd = plat_fsOpen(file.c_str(), access, PLAT_FS_OPEN_EXISTING);
  ASSERT_GE(fd, 0);
  // O_NONBLOCK lets a FIFO be opened without waiting for a writer. Left set, it would stay with
  // the descriptor for its later users.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor blocks again after the check";
  plat_fsClose(fd);
}

}  // namespace
