// Files: open dispositions, buffered and unbuffered reads, writes and seeks
// (system calls counted through the platform hook), the close after a failed
// flush, and whole-file locks between descriptors and processes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "basalt_core/runtime/vkt_file.h"
#include "basalt_core/runtime/vkt_status.h"
#include "basalt_core/runtime_file_fixture.h"
#include "basalt_core/runtime_test_support.h"
#include "platform/plat_fs.h"
#include "support/file_faults.h"

namespace {

using qxuf_test::patternBytes;
using qxuf_test::readFileBytes;
using qxuf_test::writeFileBytes;
using runtime_file_test::g_calls;
using runtime_file_test::RuntimeFile;

// Each test drives the file functions on names in the fixture's temporary folder and compares
// three views: the returned status and counts, the handle's own fields, and the bytes on disk read
// separately from the handle. The fixture clears g_calls before each test; a test that sets
// failWrites must zero it again before a write that has to succeed. Handles from open() are
// references into the fixture's list, so a close that nulls one also keeps TearDown from closing
// it twice. The lock tests go from two handles in one process to another process.
TEST_F(RuntimeFile, OpenDispositions) {
  struct Case {
    uint32_t flags;
    bool existsBefore;
    int32_t status;
    const char* contentAfter;  // nullptr: the file does not exist afterwards
  };
  // Each row gets its own file, open0 to open14, so no row sees what another left. Where an
  // existing file is refused, as with 0x80 and 0x46, "old" must survive: a refusal may not
  // truncate.
  const Case cases[] = {
      {0x42, false, VKT_STATUS_UNSUPPORTED, nullptr},  // exclusive without create
      {0x40 | 0x4, false, VKT_STATUS_UNSUPPORTED, nullptr},  // neither read nor write
      {0x4, false, VKT_STATUS_UNSUPPORTED, nullptr},
      {0x80, true, VKT_STATUS_UNSUPPORTED, "old"},
      {0x1, false, VKT_STATUS_FAILED, nullptr},       // open existing
      {0x1, true, 0, "old"},
      {0x12, false, VKT_STATUS_FAILED, nullptr},      // truncate existing
      {0x12, true, 0, ""},
      {0x6, false, 0, ""},                            // open always
      {0x6, true, 0, "old"},
      {0x16, false, 0, ""},                           // create always
      {0x16, true, 0, ""},
      {0x46, false, 0, ""},                           // create new
      {0x46, true, VKT_STATUS_FAILED, "old"},
      {0x97, true, 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string file = "open" + std::to_string(n++);
    if (c.existsBefore) writeFileBytes(name(file), "old");
    // Starts as a non-null dummy, so a null after a refused open proves that the call itself
    // cleared the result.
    VKT_File* handle = reinterpret_cast<VKT_File*>(1);
    EXPECT_EQ(VKT_File_open(nullptr, path(file), c.flags, &handle), c.status) << "flags " << c.flags;
    if (c.status == 0) {
      ASSERT_NE(handle, nullptr);
      EXPECT_EQ(VKT_File_close(&handle), 0);
    } else {
      EXPECT_EQ(handle, nullptr);
    }
    bool exists = std::filesystem::exists(name(file));
    EXPECT_EQ(exists, c.contentAfter != nullptr) << "flags " << c.flags;
    // Contents are compared only if the file both exists and should, so a wrong existence is
    // reported once, by the check above.
    if (exists && c.contentAfter != nullptr) {
      EXPECT_EQ(readFileBytes(name(file)), c.contentAfter) << "flags " << c.flags;
    }
  }
  VKT_File* handle = nullptr;
  // A missing path or result address gives the general failure, not the status kept for flag
  // combinations that are refused.
  EXPECT_EQ(VKT_File_open(nullptr, nullptr, 0x1, &handle), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_File_open(nullptr, path("x"), 0x1, nullptr), VKT_STATUS_FAILED);
}

TEST_F(RuntimeFile, PrivateFilesAreOwnerOnlyAndNeverOpenedThroughALink) {
  uint32_t flags = VKT_FOPEN_WRITE | VKT_FOPEN_CREATE | VKT_FOPEN_EXCL | VKT_FOPEN_PRIVATE;
  // The mask belongs to the whole process, so it is put back right after the open, before the test
  // creates other files.
  mode_t oldMask = umask(0);  // without the flag a file would be created 0666
  VKT_File*& file = open("private", flags);
  umask(oldMask);
  ASSERT_NE(file, nullptr);
  struct stat info {};
  ASSERT_EQ(stat(name("private").c_str(), &info), 0);
  // Masking with 0777 drops the file type bits of st_mode and leaves the permissions: read and
  // write for the owner, nothing for the rest.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  writeFileBytes(name("target"), "keep");
  std::filesystem::create_symlink(name("target"), name("link"));
  VKT_File* handle = nullptr;
  // The exclusive flag is left out here, so the existing name is not in itself a reason to fail.
  // ELOOP then shows that the link was the reason, and the target keeps its contents.
  EXPECT_EQ(VKT_File_open(nullptr, path("link"), VKT_FOPEN_WRITE | VKT_FOPEN_CREATE | VKT_FOPEN_PRIVATE, &handle),
            VKT_STATUS_FAILED);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(readFileBytes(name("target")), "keep");
}

TEST_F(RuntimeFile, SyncRenameAndRemove) {
  VKT_File*& file = open("new", VKT_FOPEN_WRITE | VKT_FOPEN_CREATE | VKT_FOPEN_BUFFERED);
  ASSERT_EQ(VKT_File_write(file, "fresh", 5, nullptr), 0);
  EXPECT_EQ(VKT_File_sync(file), 0);
  // The handle is still open, so the five bytes can have reached the disk only through the sync,
  // not through the flush at close.
  EXPECT_EQ(readFileBytes(name("new")), "fresh") << "sync flushes the buffer";
  EXPECT_EQ(VKT_File_close(&file), 0);
  writeFileBytes(name("old"), "stale");
  // The target exists with other contents, so this checks that a rename replaces it. The same
  // rename again finds no source, and "old" must outlive that failure for the removal below.
  EXPECT_EQ(VKT_File_rename(path("new"), path("old")), 0);
  EXPECT_EQ(readFileBytes(name("old")), "fresh");
  EXPECT_FALSE(std::filesystem::exists(name("new")));
  EXPECT_EQ(VKT_File_rename(path("new"), path("old")), VKT_STATUS_FAILED);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(VKT_File_remove(path("old")), 0);
  EXPECT_FALSE(std::filesystem::exists(name("old")));
  EXPECT_EQ(VKT_File_remove(path("old")), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_File_rename(nullptr, path("old")), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_File_remove(nullptr), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_File_sync(nullptr), VKT_STATUS_FAILED);
}

// A replacement is written under a temporary name; commit puts it in place,
// a close without commit (or a failed commit) removes it.
TEST_F(RuntimeFile, ReplacementTakesThePathOnlyOnCommit) {
  // Lists the folder afresh at each call, which is how a leftover temporary file is noticed
  // without knowing its name.
  auto entries = [&] { return qxuf_test::folderEntries(dir_.path()); };
  writeFileBytes(name("cache"), "old");
  uint32_t flags = VKT_FOPEN_WRITE | VKT_FOPEN_REPLACE | VKT_FOPEN_BUFFERED;
  VKT_File*& dropped = open("cache", flags);
  ASSERT_EQ(VKT_File_write(dropped, "dropped", 7, nullptr), 0);
  // The two entries are the untouched "cache" and the replacement under its temporary name.
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_EQ(VKT_File_close(&dropped), 0);
  EXPECT_EQ(entries(), std::vector<std::string>{"cache"});
  EXPECT_EQ(readFileBytes(name("cache")), "old");

  // Reading may be added to a replacement as long as writing is asked for too; the request further
  // down with reading alone is refused.
  VKT_File*& kept = open("cache", flags | VKT_FOPEN_READ);
  ASSERT_EQ(VKT_File_write(kept, "new", 3, nullptr), 0);
  EXPECT_EQ(readFileBytes(name("cache")), "old") << "nothing reaches the path before the commit";
  EXPECT_EQ(VKT_File_commit(&kept), 0);
  EXPECT_EQ(kept, nullptr);
  EXPECT_EQ(readFileBytes(name("cache")), "new") << "the buffer was flushed first";
  EXPECT_EQ(entries(), std::vector<std::string>{"cache"});
  struct stat info {};
  ASSERT_EQ(stat(name("cache").c_str(), &info), 0);
  // The committed file is owner-only although the private flag was not given.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A commit whose flush fails removes the replacement.
  VKT_File*& failing = open("cache", flags);
  ASSERT_EQ(VKT_File_write(failing, "lost", 4, nullptr), 0);
  // Set after the write, which only filled the buffer. The four bytes meet the error when the
  // commit flushes them, and the handle is gone even though the commit failed.
  g_calls.failWrites = ENOSPC;
  EXPECT_EQ(VKT_File_commit(&failing), VKT_STATUS_FAILED);
  g_calls.failWrites = 0;
  EXPECT_EQ(failing, nullptr);
  EXPECT_EQ(readFileBytes(name("cache")), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"cache"});

  // A plain file's commit is a sync and a close.
  VKT_File*& plain = open("plain", VKT_FOPEN_WRITE | VKT_FOPEN_CREATE | VKT_FOPEN_BUFFERED);
  ASSERT_EQ(VKT_File_write(plain, "plain", 5, nullptr), 0);
  EXPECT_EQ(VKT_File_commit(&plain), 0);
  EXPECT_EQ(readFileBytes(name("plain")), "plain");
  EXPECT_EQ(VKT_File_commit(nullptr), VKT_STATUS_FAILED);

  VKT_File* refused = nullptr;
  EXPECT_EQ(VKT_File_open(nullptr, path("cache"), VKT_FOPEN_READ | VKT_FOPEN_REPLACE, &refused),
            VKT_STATUS_UNSUPPORTED) << "a replacement is written";
  // The folder "missing" does not exist, so the replacement cannot be created beside its target.
  // The flags are valid, hence the general failure and not the unsupported status.
  EXPECT_EQ(VKT_File_open(nullptr, path("missing/cache"), flags, &refused), VKT_STATUS_FAILED);
  EXPECT_EQ(refused, nullptr);
}

TEST_F(RuntimeFile, AppendWritesAtTheEnd) {
  writeFileBytes(name("log"), "abc");
  // One pass without the buffer and one with it. The file grows from 3 to 6 to 9 bytes, so the
  // second pass must start at 6.
  for (uint32_t flags : {0xAu, 0x8Au}) {
    VKT_File*& file = open("log", flags);
    // The argument is the distance to move on entry and the resulting absolute position on return,
    // so moving by 0 from the current position asks where the file stands.
    int64_t position = 0;
    ASSERT_EQ(VKT_File_seek(file, VKT_SEEK_CUR, &position), 0);
    EXPECT_EQ(position, flags == 0xA ? 3 : 6) << "the logical position starts at the end";
    EXPECT_EQ(VKT_File_write(file, "def", 3, nullptr), 0);
    EXPECT_EQ(VKT_File_close(&file), 0);
  }
  EXPECT_EQ(readFileBytes(name("log")), "abcdefdef");
}

TEST_F(RuntimeFile, BufferedReadToTheEnd) {
  std::string content = patternBytes(5000, 1);
  writeFileBytes(name("data"), content);
  VKT_File*& file = open("data", 0x81);
  std::string got(4096, '\0');
  uint64_t count = 0;
  EXPECT_EQ(VKT_File_read(file, got.data(), 4096, &count), 0);
  EXPECT_EQ(count, 4096u);
  EXPECT_EQ(VKT_File_read(file, got.data() + 0, 4096, &count), 0) << "the last partial chunk";
  EXPECT_EQ(count, 904u);
  EXPECT_EQ(got.substr(0, 904), content.substr(4096));
  // A value that cannot be left over from a correct call: the end of the file must store 0, not
  // leave the count alone.
  count = 7;
  // The end is reported only when nothing could be delivered. The read before it got 904 of 4096
  // bytes and still returned 0.
  EXPECT_EQ(VKT_File_read(file, got.data(), 4096, &count), VKT_STATUS_EOF);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file->eof, 1);
  // Even with the end mark set, a request for nothing succeeds instead of reporting the end.
  EXPECT_EQ(VKT_File_read(file, got.data(), 0, &count), 0) << "length 0 returns at once";
  int64_t offset = 0;
  EXPECT_EQ(VKT_File_seek(file, VKT_SEEK_SET, &offset), 0);
  EXPECT_EQ(file->eof, 0);

  // One request longer than the file delivers it all and still returns 0.
  std::string whole(10000, '\0');
  EXPECT_EQ(VKT_File_read(file, whole.data(), whole.size(), &count), 0);
  EXPECT_EQ(count, 5000u);
  EXPECT_EQ(whole.substr(0, 5000), content);
  // The hook records the length asked of the system, not the length delivered. Even the 10000-byte
  // request goes through the buffer in steps of 4096.
  for (uint64_t length : g_calls.reads) EXPECT_EQ(length, 4096u) << "reads are whole buffers";
}

TEST_F(RuntimeFile, BufferedWriteOfFiveThousandBytesMakesOneSystemWrite) {
  std::string content = patternBytes(5000, 2);
  VKT_File*& file = open("out", 0x97);
  uint64_t count = 0;
  EXPECT_EQ(VKT_File_write(file, content.data(), content.size(), &count), 0);
  EXPECT_EQ(count, 5000u);
  // The first 4096 bytes fill the buffer and go out in one write; the other 904 stay in memory
  // until the close, so the file is short on disk until then.
  ASSERT_EQ(g_calls.writes, std::vector<uint64_t>{4096});
  EXPECT_EQ(std::filesystem::file_size(name("out")), 4096u);
  EXPECT_EQ(file->bufferPos, 904u);
  EXPECT_EQ(VKT_File_close(&file), 0);
  EXPECT_EQ(g_calls.writes, (std::vector<uint64_t>{4096, 904}));
  EXPECT_EQ(readFileBytes(name("out")), content);
}

TEST_F(RuntimeFile, SeekInsideTheReadWindowMakesNoSystemCall) {
  std::string content = patternBytes(10000, 3);
  writeFileBytes(name("data"), content);
  VKT_File*& file = open("data", 0x81);
  char bytes[128];
  ASSERT_EQ(VKT_File_read(file, bytes, 100, nullptr), 0);
  // The first read loaded bytes 0 to 4095. Clearing the counts here leaves only the calls made by
  // the seeks and reads that follow.
  resetCounts();
  int64_t offset = 10;
  ASSERT_EQ(VKT_File_seek(file, VKT_SEEK_SET, &offset), 0);
  EXPECT_EQ(offset, 10);
  uint64_t count = 0;
  ASSERT_EQ(VKT_File_read(file, bytes, 5, &count), 0);
  EXPECT_EQ(std::string(bytes, 5), content.substr(10, 5));
  // The position is 15 after reading 5 bytes from 10, so moving by 4070 gives 4085, still inside
  // the window. The next 16 bytes take 11 from this buffer and 5 from the refill.
  offset = 4070;
  ASSERT_EQ(VKT_File_seek(file, VKT_SEEK_CUR, &offset), 0);
  EXPECT_EQ(offset, 4085);
  ASSERT_EQ(VKT_File_read(file, bytes, 16, &count), 0) << "crosses into the next buffer";
  EXPECT_EQ(std::string(bytes, 16), content.substr(4085, 16));
  EXPECT_EQ(g_calls.seeks, 0);
  EXPECT_EQ(g_calls.reads.size(), 1u) << "only the refill past the first buffer";

  // Outside the window the system position moves.
  offset = -3;
  // The file has 10000 bytes, so this lands on 9997 and the read after it can deliver just 3 of
  // the 16 bytes asked for.
  ASSERT_EQ(VKT_File_seek(file, VKT_SEEK_END, &offset), 0);
  EXPECT_EQ(offset, 9997);
  EXPECT_EQ(g_calls.seeks, 1);
  ASSERT_EQ(VKT_File_read(file, bytes, 16, &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::string(bytes, 3), content.substr(9997));
  // A position before the start is refused, and so is an unknown base, even with an offset of 0.
  offset = -1;
  EXPECT_EQ(VKT_File_seek(file, VKT_SEEK_SET, &offset), VKT_STATUS_FAILED);
  offset = 0;
  EXPECT_EQ(VKT_File_seek(file, 3, &offset), VKT_STATUS_FAILED);
}

TEST_F(RuntimeFile, ReadAfterWriteFlushesFirst) {
  std::string content = patternBytes(100, 4);
  writeFileBytes(name("data"), content);
  VKT_File*& file = open("data", 0x83);
  ASSERT_EQ(VKT_File_write(file, "XYZ", 3, nullptr), 0);
  // The three bytes are still in the buffer. The read has to write them out before the buffer can
  // serve it, then go on from position 3.
  EXPECT_TRUE(g_calls.writes.empty());
  char bytes[3];
  uint64_t count = 0;
  ASSERT_EQ(VKT_File_read(file, bytes, 3, &count), 0);
  EXPECT_EQ(std::string(bytes, 3), content.substr(3, 3)) << "the read continues after the written bytes";
  EXPECT_EQ(g_calls.writes, std::vector<uint64_t>{3});
  EXPECT_EQ(readFileBytes(name("data")).substr(0, 3), "XYZ") << "on disk before close";
}

TEST_F(RuntimeFile, WriteAfterReadContinuesAtTheLogicalPosition) {
  std::string content = patternBytes(10000, 5);
  writeFileBytes(name("data"), content);
  VKT_File*& file = open("data", 0x83);
  char bytes[10];
  ASSERT_EQ(VKT_File_read(file, bytes, 10, nullptr), 0);
  // The buffered read took 4096 bytes from the system for the 10 asked for, so the system position
  // is ahead of the logical one. The write must first go back to 10, or "ABC" would land beyond
  // the bytes that were read.
  ASSERT_EQ(VKT_File_write(file, "ABC", 3, nullptr), 0);
  int64_t offset = 0;
  ASSERT_EQ(VKT_File_seek(file, VKT_SEEK_CUR, &offset), 0);
  EXPECT_EQ(offset, 13);
  ASSERT_EQ(VKT_File_close(&file), 0);
  std::string expected = content;
  expected.replace(10, 3, "ABC");
  EXPECT_EQ(readFileBytes(name("data")), expected);
}

TEST_F(RuntimeFile, UnbufferedReadWriteSeekAndSize) {
  VKT_File*& file = open("plain", 0x17);
  uint64_t count = 0;
  ASSERT_EQ(VKT_File_write(file, "hello world", 11, &count), 0);
  EXPECT_EQ(count, 11u);
  // Without a buffer the write reaches the system at once, so the size below is right with no
  // flush.
  EXPECT_EQ(g_calls.writes, std::vector<uint64_t>{11});
  uint64_t size = 0;
  ASSERT_EQ(VKT_File_getSize(file, &size), 0);
  EXPECT_EQ(size, 11u);
  int64_t offset = 6;
  ASSERT_EQ(VKT_File_seek(file, VKT_SEEK_SET, &offset), 0);
  EXPECT_EQ(offset, 6);
  char bytes[32];
  ASSERT_EQ(VKT_File_read(file, bytes, sizeof bytes, &count), 0);
  EXPECT_EQ(std::string(bytes, count), "world");
  EXPECT_EQ(VKT_File_read(file, bytes, sizeof bytes, &count), VKT_STATUS_EOF);
  EXPECT_EQ(file->eof, 1);
  offset = 99;
  EXPECT_EQ(VKT_File_seek(file, 7, &offset), VKT_STATUS_FAILED);
  // The file has 11 bytes, so this would be position -9. The refused seek also sets the offset to
  // 0, so callers must not expect to find their own value there.
  offset = -20;
  EXPECT_EQ(VKT_File_seek(file, VKT_SEEK_END, &offset), VKT_STATUS_FAILED);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(VKT_File_read(nullptr, bytes, 1, &count), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_File_write(file, nullptr, 1, &count), VKT_STATUS_FAILED);
}

// A failed flush in close still releases the handle, buffer, mutex and
// object (the leak checker of the sanitizer build sees any leak) and reports
// the failure.
TEST_F(RuntimeFile, CloseAfterFailedFlushReleasesEverything) {
  VKT_File*& file = open("out", 0x97);
  ASSERT_EQ(VKT_File_write(file, "pending", 7, nullptr), 0);
  // The seven bytes are still buffered, so the error strikes in the close. The handle must be null
  // afterwards, since TearDown would otherwise close it again.
  g_calls.failWrites = EIO;
  EXPECT_EQ(VKT_File_close(&file), VKT_STATUS_FAILED);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(VKT_File_close(&file), VKT_STATUS_FAILED) << "nothing left to close";

  // A real device that refuses every write.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The injected error is switched off so that the failure below comes from the device itself.
  g_calls.failWrites = 0;
  VKT_Path* full = nullptr;
  ASSERT_EQ(VKT_Path_create(nullptr, "/dev/full", VKT_PATH_UTF8, &full), 0);
  // This path lies outside the temporary folder, so it is not made by path(); adding it to the
  // list lets TearDown release it.
  paths_.push_back(full);
  VKT_File* device = nullptr;
  ASSERT_EQ(VKT_File_open(nullptr, full, 0x82, &device), 0);
  // Succeeds because one byte only goes into the buffer; the device refuses it when the close
  // flushes.
  ASSERT_EQ(VKT_File_write(device, "x", 1, nullptr), 0);
  EXPECT_EQ(VKT_File_close(&device), VKT_STATUS_FAILED);
  EXPECT_EQ(device, nullptr);
}

TEST_F(RuntimeFile, FailedFlushKeepsTheBytesForARetry) {
  std::string content = patternBytes(6000, 6);
  VKT_File*& file = open("out", 0x97);
  g_calls.failWrites = ENOSPC;
  uint64_t count = 0;
  EXPECT_EQ(VKT_File_write(file, content.data(), content.size(), &count), VKT_STATUS_FAILED);
  // The caller must continue after these bytes, not send them again. The buffer still holds them
  // and they go out on the next flush.
  EXPECT_EQ(count, 4096u) << "the bytes taken into the buffer";
  g_calls.failWrites = 0;
  // Both uses of count are evaluated before the call overwrites it: the retry starts at byte 4096
  // and passes the remaining 1904.
  ASSERT_EQ(VKT_File_write(file, content.data() + count, content.size() - count, &count), 0);
  ASSERT_EQ(VKT_File_close(&file), 0);
  EXPECT_EQ(readFileBytes(name("out")), content);
}

// Whole-file locks between two open files of one process behave as between
// processes: shared locks coexist, an exclusive one excludes all others.
TEST_F(RuntimeFile, LocksBetweenTwoOpenFiles) {
  writeFileBytes(name("lock"), "");
  VKT_File*& first = open("lock", 0x6);
  VKT_File*& second = open("lock", 0x6);
  struct Case {
    uint32_t held;
    uint32_t asked;
    int32_t status;
  };
  // The second file always asks without waiting. Both files are used by one thread, so a waiting
  // request against a held lock would hang the test.
  const uint32_t nb = VKT_FLOCK_NONBLOCK;
  for (Case c : {Case{VKT_FLOCK_SHARED, VKT_FLOCK_SHARED | nb, 0},
                 Case{VKT_FLOCK_SHARED, VKT_FLOCK_EXCLUSIVE | nb, VKT_STATUS_FAILED},
                 Case{VKT_FLOCK_EXCLUSIVE, VKT_FLOCK_SHARED | nb, VKT_STATUS_FAILED},
                 Case{VKT_FLOCK_EXCLUSIVE, VKT_FLOCK_EXCLUSIVE | nb, VKT_STATUS_FAILED},
                 Case{0x7, VKT_FLOCK_SHARED | nb, VKT_STATUS_FAILED},  // any other type is exclusive
                 Case{0x11, VKT_FLOCK_EXCLUSIVE | nb, VKT_STATUS_FAILED}}) {
    ASSERT_EQ(VKT_File_lock(first, c.held), 0) << c.held;
    EXPECT_EQ(VKT_File_lock(second, c.asked), c.status) << c.held << " then " << c.asked;
    // Unlocking succeeds even in the rows where the second file was refused and holds nothing.
    EXPECT_EQ(VKT_File_unlock(second), 0);
    EXPECT_EQ(VKT_File_unlock(first), 0);
    // An exclusive lock can be had only when nobody holds any lock, so this proves that both
    // releases took effect.
    EXPECT_EQ(VKT_File_lock(second, VKT_FLOCK_EXCLUSIVE | nb), 0) << "free again";
    EXPECT_EQ(VKT_File_unlock(second), 0);
  }
  // Closing another open file of the same file does not drop the lock.
  ASSERT_EQ(VKT_File_lock(first, VKT_FLOCK_EXCLUSIVE), 0);
  EXPECT_EQ(VKT_File_close(&second), 0);
  VKT_File*& third = open("lock", 0x6);
  EXPECT_EQ(VKT_File_lock(third, VKT_FLOCK_SHARED | nb), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_File_lock(nullptr, VKT_FLOCK_SHARED), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_File_unlock(nullptr), VKT_STATUS_FAILED);
}

// util-linux flock(1), as another process, sees the locks.
TEST_F(RuntimeFile, LocksAreSeenByFlockCommand) {
  if (std::system("command -v flock >/dev/null 2>&1") != 0) GTEST_SKIP() << "flock(1) not installed";
  writeFileBytes(name("lock"), "");
  VKT_File*& file = open("lock", 0x6);
  auto tryLock = [&](const char* mode) {
    std::string command = "flock -n " + std::string(mode) + " '" + name("lock") + "' true";
    int status = std::system(command.c_str());
    // With -n, flock exits with 1 when the lock is taken and otherwise with the status of "true",
    // which is 0. A command that did not end normally gives -1, which matches neither.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(VKT_File_lock(file, VKT_FLOCK_SHARED), 0);
  EXPECT_EQ(tryLock("-s"), 0);
  EXPECT_EQ(tryLock("-x"), 1);
  // Changes the shared lock held by the same open file into an exclusive one without an unlock in
  // between; the single unlock below then frees it.
  ASSERT_EQ(VKT_File_lock(file, VKT_FLOCK_EXCLUSIVE), 0);
  EXPECT_EQ(tryLock("-s"), 1);
  ASSERT_EQ(VKT_File_unlock(file), 0);
  EXPECT_EQ(tryLock("-x"), 0);
}

// A lock that another process holds makes a waiting lock block until it is
// released. The child reports on a pipe; the parent waits until the child
// sleeps in the kernel, checks that it has not got the lock, and releases it.
TEST_F(RuntimeFile, WaitingLockBlocksWhileAnotherProcessHoldsIt) {
  writeFileBytes(name("lock"), "");
  VKT_File*& held = open("lock", 0x6);
  ASSERT_EQ(VKT_File_lock(held, VKT_FLOCK_EXCLUSIVE), 0);
  // Made before the fork, so the child has its path ready and the parent's fixture still releases
  // the original.
  VKT_Path* lockPath = path("lock");
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit at each point, so it never runs the fixture's TearDown or the
  // rest of the test program. Codes 2 to 6 tell which step failed.
  if (child == 0) {
    close(report[0]);
    // The child opens the file itself. The handle inherited through the fork shares the parent's
    // open file, and with it the lock.
    VKT_File* mine = nullptr;
    if (VKT_File_open(nullptr, lockPath, 0x6, &mine) != 0) _exit(2);
    // Getting the lock is the error here: the child first confirms that it sees the parent's lock
    // before it reports ready and waits.
    if (VKT_File_lock(mine, VKT_FLOCK_SHARED | VKT_FLOCK_NONBLOCK) == 0) _exit(3);
    char ready = 'r';
    if (write(report[1], &ready, 1) != 1) _exit(4);
    if (VKT_File_lock(mine, VKT_FLOCK_SHARED) != 0) _exit(5);
    char got = 'L';
    if (write(report[1], &got, 1) != 1) _exit(6);
    _exit(0);
  }
  // With the parent's write end closed, a child that exits early makes the reads below return 0
  // instead of blocking forever.
  close(report[1]);
  char byte = 0;
  ASSERT_EQ(read(report[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'r');
  // The 'r' is sent before the waiting lock is called, so it does not prove that the child is
  // blocked yet. Looking for 'L' at once could pass just because the child had not got that far.
  EXPECT_TRUE(qxuf_test::waitUntilAsleep("/proc/" + std::to_string(child) + "/stat"));
  pollfd pending{report[0], POLLIN, 0};
  // A timeout of 0 only looks. The result is 0 while the pipe is silent, but a child that has
  // exited also makes poll return 1 and fails the check.
  EXPECT_EQ(poll(&pending, 1, 0), 0) << "the child got the lock while it was held";
  ASSERT_EQ(VKT_File_unlock(held), 0);
  ASSERT_EQ(read(report[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'L');
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(report[0]);
}

}  // namespace
