// The digest-protected bin file: layout checked against OpenSSL's MD5,
// damage, path length and link refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/log_capture.h"
#include "qxufutils/qxuf_digest_binfile.h"
#include "support/temp_dir.h"
#include "support/test_util.h"

namespace {

// Takes the digest-protected bin file through create, write, complete and close, then through open
// and read, and compares the bytes on disk with a layout worked out separately: 16 bytes of MD5
// over all that follows, 1024 bytes of header words, and the data from offset 1040. makeFile
// supplies completed files, which the tests then damage, cut, link or try to overwrite. A new file
// takes its path at complete, so a writer that fails or closes earlier must leave the path as it
// was. Return codes are checked together with the log lines that explain them.
std::string md5Of(const std::string& bytes) { return qxuf_test::opensslDigest(EVP_md5(), bytes); }

// Creates a completed file at `path` with header words 1..4 and `data`.
void makeFile(const std::string& path, const std::string& data) {
  QX_UF_BINFILE handle;
  // A failed ASSERT leaves this helper but not the calling test, which then goes on to its own
  // checks.
  ASSERT_EQ(qx_uf_createBinFile(path.c_str(), &handle), 1);
  // The size goes in as the wanted length and comes back as the length transferred, so it has to
  // be a variable.
  uint64_t size = data.size();
  ASSERT_EQ(qx_uf_writeDataToBinFile(&handle, data.data(), &size, 0), 1);
  EXPECT_EQ(size, data.size());
  // The words have to be set before complete, because the digest stored there covers the header as
  // well as the data.
  for (uint32_t i = 0; i < 4; ++i) handle.words[i] = i + 1;
  ASSERT_EQ(qx_uf_completeBinFile(&handle), 1);
  ASSERT_EQ(qx_uf_closeBinFile(&handle), 1);
  EXPECT_EQ(handle.stream, nullptr);
}

TEST(DigestBinFile, LayoutIsDigestHeaderThenData) {
  TempDir dir;
  std::string path = (dir.path() / "cache.bin").string();
  std::string data(3000, '\0');
  // The values wrap at 256: i = 37 gives 259, stored as 3. Neighbouring bytes differ, so data
  // shifted by one place would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  makeFile(path, data);

  std::string bytes = qxuf_test::readFileBytes(path);
  ASSERT_EQ(bytes.size(), 1040u + data.size());
  // The digest cannot cover its own 16 bytes, so the sum starts right behind them.
  EXPECT_EQ(bytes.substr(0, 16), md5Of(bytes.substr(16))) << "MD5 of bytes 16 to the end";
  // Four 32-bit words, lowest byte first, take 16 of the 1024 header bytes; the 1008 bytes from
  // offset 32 to 1040 belong to words left at zero.
  const uint8_t words[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  EXPECT_EQ(bytes.substr(16, 16), std::string(reinterpret_cast<const char*>(words), 16));
  EXPECT_EQ(bytes.substr(32, 1008), std::string(1008, '\0'));
  EXPECT_EQ(bytes.substr(1040), data);

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DigestBinFile, OpenVerifiesAndReadsFromTheDataArea) {
  TempDir dir;
  std::string path = (dir.path() / "cache.bin").string();
  makeFile(path, "abcdefghij");
  QX_UF_BINFILE handle;
  ASSERT_EQ(qx_uf_openBinFile(path.c_str(), &handle), 1);
  EXPECT_EQ(handle.words[0], 1u);
  EXPECT_EQ(handle.words[3], 4u);
  char buffer[8] = {};
  uint64_t size = 4;
  ASSERT_EQ(qx_uf_readDataFromBinFile(&handle, buffer, &size, -1), 1) << "position is 1040 after open";
  EXPECT_EQ(std::string(buffer, size), "abcd");
  // Position -1 goes on where the last read stopped, so these three bytes follow "abcd".
  size = 3;
  ASSERT_EQ(qx_uf_readDataFromBinFile(&handle, buffer, &size, -1), 1);
  EXPECT_EQ(std::string(buffer, size), "efg");
  size = 2;
  // An explicit position counts from the start of the data area: 0 gives "ab", not the digest at
  // the start of the file.
  ASSERT_EQ(qx_uf_readDataFromBinFile(&handle, buffer, &size, 0), 1);
  EXPECT_EQ(std::string(buffer, size), "ab");
  // Eight bytes are asked for at position 8 of 10. The call still returns 1 and sets the size to
  // 2, so a caller has to look at the size to notice a short read.
  size = 8;
  ASSERT_EQ(qx_uf_readDataFromBinFile(&handle, buffer, &size, 8), 1);
  EXPECT_EQ(std::string(buffer, size), "ij") << "short at the end of the file";
  EXPECT_EQ(qx_uf_readDataFromBinFile(nullptr, buffer, &size, 0), -1);
  qx_uf_closeBinFile(&handle);
  EXPECT_EQ(qx_uf_closeBinFile(nullptr), -1);
}

TEST(DigestBinFile, HeaderOnlyFileOpens) {
  TempDir dir;
  std::string path = (dir.path() / "empty.bin").string();
  // With no data the file ends right after its header, at 1040 bytes, and the zero-length write in
  // makeFile has to succeed too.
  makeFile(path, "");
  QX_UF_BINFILE handle;
  EXPECT_EQ(qx_uf_openBinFile(path.c_str(), &handle), 1);
  qx_uf_closeBinFile(&handle);
}

TEST(DigestBinFile, ChangedOrUncompletedFileIsRefused) {
  TempDir dir;
  std::string path = (dir.path() / "cache.bin").string();
  makeFile(path, std::string(2000, 'd'));
  std::string bytes = qxuf_test::readFileBytes(path);
  LogCapture capture;
  // The offsets are the first and last byte of the digest (0, 15), the first and last byte of the
  // header (16, 1039), one byte amid the data and the last byte, 3039. One flipped bit in any of
  // them must be noticed.
  for (size_t at : {size_t{0}, size_t{15}, size_t{16}, size_t{1039}, size_t{2000}, bytes.size() - 1}) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    qxuf_test::writeFileBytes(path, changed);
    QX_UF_BINFILE handle;
    EXPECT_EQ(qx_uf_openBinFile(path.c_str(), &handle), -403) << at;
    EXPECT_EQ(handle.stream, nullptr);
  }
  EXPECT_TRUE(capture.contains("Integrity check failed! GenMD5="));
  EXPECT_TRUE(capture.contains("Error! The integrity checking of '" + path + "' is not successful."));

  // These cuts leave an empty file, part of a digest, and a full header without its 2000 data
  // bytes. The last has the size of a valid empty file, but its digest was taken over the data
  // too.
  for (size_t length : {size_t{0}, size_t{10}, size_t{1040}}) {
    qxuf_test::writeFileBytes(path, bytes.substr(0, length));
    QX_UF_BINFILE handle;
    EXPECT_EQ(qx_uf_openBinFile(path.c_str(), &handle), -403) << "cut to " << length;
  }
  QX_UF_BINFILE handle;
  // This is the 1040-byte file left by the last pass of the loop, still damaged, which is why the
  // open at the end is refused as well.
  std::string cut = qxuf_test::readFileBytes(path);
  ASSERT_EQ(qx_uf_createBinFile(path.c_str(), &handle), 1);
  qx_uf_closeBinFile(&handle);
  EXPECT_EQ(qxuf_test::readFileBytes(path), cut) << "a file created but never completed does not replace it";
  EXPECT_EQ(qx_uf_openBinFile(path.c_str(), &handle), -403);
}

TEST(DigestBinFile, PathLengthLimit) {
  TempDir dir;
  std::string base = dir.path().string() + "/";
  // Both subtractions below are unsigned and would wrap for a longer base. The bound also leaves
  // at least 40 characters for the file name.
  ASSERT_LT(base.size(), 200u);
  std::string path239 = base + std::string(239 - base.size(), 'p');
  std::string path240 = base + std::string(240 - base.size(), 'p');
  ASSERT_EQ(path239.size(), 239u);
  QX_UF_BINFILE handle;
  EXPECT_EQ(qx_uf_createBinFile(path239.c_str(), &handle), 1);
  qx_uf_closeBinFile(&handle);
  LogCapture capture;
  // The refused path is one character longer than the accepted one, so the pair pins the limit
  // exactly.
  EXPECT_EQ(qx_uf_createBinFile(path240.c_str(), &handle), -5);
  EXPECT_EQ(qx_uf_openBinFile(path240.c_str(), &handle), -5);
  EXPECT_TRUE(capture.has("The input filename is too long (240)! Acceptable length (not including null "
                          "terminator) is 239.",
                          0));
  EXPECT_EQ(qx_uf_createBinFile(nullptr, &handle), -1);
  EXPECT_EQ(qx_uf_createBinFile("", &handle), -1);
  EXPECT_EQ(qx_uf_openBinFile(path239.c_str(), nullptr), -1);
}

TEST(DigestBinFile, LinksAreRefusedAndLeftIntact) {
  TempDir dir;
  std::string target = (dir.path() / "target.bin").string();
  makeFile(target, "keep me");
  std::string before = qxuf_test::readFileBytes(target);
  std::string hard = (dir.path() / "hard.bin").string();
  std::string soft = (dir.path() / "soft.bin").string();
  // A hard link raises the link count of the file itself, so from here on both names count as hard
  // links, the original one included.
  ASSERT_EQ(link(target.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), soft.c_str()), 0);

  LogCapture capture;
  QX_UF_BINFILE handle;
  EXPECT_EQ(qx_uf_createBinFile(hard.c_str(), &handle), -415);
  EXPECT_EQ(qx_uf_openBinFile(hard.c_str(), &handle), -415);
  // The file behind the soft link has two names as well, yet the code is -414: the link itself is
  // examined, not what it points to.
  EXPECT_EQ(qx_uf_createBinFile(soft.c_str(), &handle), -414);
  EXPECT_EQ(qx_uf_openBinFile(soft.c_str(), &handle), -414);
  EXPECT_EQ(qx_uf_openBinFile(target.c_str(), &handle), -415) << "the target has two names now";
  EXPECT_TRUE(capture.has("The file " + hard + " is a hard link.", 1));
  EXPECT_TRUE(capture.has("The file " + soft + " is a soft link.", 1));
  EXPECT_EQ(qxuf_test::readFileBytes(target), before) << "a refused create truncates nothing";

  std::string folder = (dir.path() / "folder").string();
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_LT(qx_uf_openBinFile(folder.c_str(), &handle), 0);
  // A path with nothing at it passes the check; otherwise create could not make a new file.
  EXPECT_EQ(_checkFileAttributes((dir.path() / "missing.bin").string().c_str()), 1);
}

// The link check on its own, as an owner calls it before touching a file.
TEST(DigestBinFile, LinkCheckAloneRefusesBothLinkKinds) {
  TempDir dir;
  std::string plain = (dir.path() / "plain.bin").string();
  // The soft link points to `plain` and the hard link to `twice`, because a second name on `plain`
  // would turn its expected result into -415.
  makeFile(plain, "one name");
  std::string twice = (dir.path() / "twice.bin").string();
  makeFile(twice, "two names");
  std::string hard = (dir.path() / "hard.bin").string();
  std::string soft = (dir.path() / "soft.bin").string();
  ASSERT_EQ(link(twice.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(plain.c_str(), soft.c_str()), 0);
  std::string folder = (dir.path() / "folder").string();
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // On many file systems a subfolder raises the link count of its parent. The folder must still
  // pass, so the count may not be held against folders.
  ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0700), 0);

  struct Case {
    std::string path;
    int32_t expected;
    const char* message;
  } cases[] = {
      {plain, 1, nullptr},
      {(dir.path() / "missing.bin").string(), 1, nullptr},
      {folder, 1, nullptr},
      {hard, -415, "is a hard link."},
      {twice, -415, "is a hard link."},
      {soft, -414, "is a soft link."},
  };
  for (const Case& item : cases) {
    // A capture per case keeps earlier messages out, so a count of 0 speaks for this path alone.
    LogCapture capture;
    EXPECT_EQ(_checkFileAttributes(item.path.c_str()), item.expected) << item.path;
    if (item.message != nullptr)
      EXPECT_TRUE(capture.has("The file " + item.path + " " + item.message, 1)) << item.path;
    else
      EXPECT_EQ(capture.count(), 0u) << item.path;
  }
}

// The codes of the failures below the link checks, each on its own
// condition: a file that is not there (-2), a folder that is not there (-9),
// a file that is neither a regular file nor a folder (-416), a stream whose
// file cannot be read back for the digest (-408).
TEST(DigestBinFile, OpenCreateAndDigestFailureCodes) {
  TempDir dir;
  std::string missing = (dir.path() / "missing.bin").string();
  std::string noFolder = (dir.path() / "no" / "such.bin").string();
  std::string fifo = (dir.path() / "fifo.bin").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  LogCapture capture;
  QX_UF_BINFILE handle;
  EXPECT_EQ(qx_uf_openBinFile(missing.c_str(), &handle), -2);
  EXPECT_TRUE(capture.has("Fail to open the file, " + missing + "!", 1));
  // Opening does not tell a missing folder from a missing file, while create has its own code, -9,
  // for a place where it cannot make a file.
  EXPECT_EQ(qx_uf_openBinFile(noFolder.c_str(), &handle), -2);
  EXPECT_EQ(qx_uf_createBinFile(noFolder.c_str(), &handle), -9);
  EXPECT_TRUE(capture.has("Fail to create the file, " + noFolder + "!", 1));
  EXPECT_EQ(handle.stream, nullptr);
  // A plain open of a FIFO for reading waits for a writer, so the refusal also has to come without
  // blocking.
  EXPECT_EQ(qx_uf_openBinFile(fifo.c_str(), &handle), -416);
  EXPECT_EQ(qx_uf_createBinFile(fifo.c_str(), &handle), -416);
  EXPECT_TRUE(capture.has("The file " + fifo + " is not a regular file.", 1));
  struct stat info {};
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "a refused create leaves the path alone";
  EXPECT_EQ(qx_uf_openBinFile(dir.path().c_str(), &handle), -2) << "a folder cannot be opened as the file";
  EXPECT_EQ(qx_uf_createBinFile(dir.path().c_str(), &handle), -9) << "nor be replaced by one";

  // The digest is computed by reading the file back; a descriptor that can
  // only write makes that read fail.
  std::string path = (dir.path() / "cache.bin").string();
  ASSERT_EQ(qx_uf_createBinFile(path.c_str(), &handle), 1);
  // Opening the descriptor's entry under /proc reaches the same file again without knowing the
  // name it is being written under.
  std::string self = "/proc/self/fd/" + std::to_string(fileno(handle.stream));
  int writeOnly = open(self.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writeOnly, 0);
  // dup2 puts the write-only descriptor under the number the stream already uses, so the stream
  // goes on unaware and its next read fails. The spare descriptor can then be closed.
  ASSERT_GE(dup2(writeOnly, fileno(handle.stream)), 0);
  close(writeOnly);
  EXPECT_EQ(qx_uf_completeBinFile(&handle), -408);
  EXPECT_TRUE(capture.has("Fail to generate the MD5 string!", 1));
  // Close succeeds although complete failed: it releases the handle and drops the unfinished file.
  EXPECT_EQ(qx_uf_closeBinFile(&handle), 1);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the uncompleted file never took the name";
}

// Limits the size of files this process may write for its lifetime, with
// SIGXFSZ ignored so that a write beyond the limit fails (EFBIG) as a write
// to a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // The signal is ignored before the limit is lowered, since the default action of SIGXFSZ ends
    // the process at the first write beyond it.
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    // Lowering just the soft limit lets the destructor raise it again without special rights.
    limited.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    // The limit goes back first, so that no write can meet it with the signal's old action in
    // place.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  // A copy would restore the saved settings a second time, possibly while another limit is in
  // force.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // The test stops when this is false, because its writes would then not fail.
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
  bool ok_ = false;
};

// A transfer that the file system refuses gives -6 with its messages, and
// the file at the path stays as it was.
TEST(DigestBinFile, RefusedWritesGiveTransferFailure) {
  TempDir dir;
  std::string path = (dir.path() / "cache.bin").string();
  makeFile(path, "old data");
  std::string before = qxuf_test::readFileBytes(path);
  std::string data(4000, 'd');
  struct Case {
    // 10 bytes end inside the digest and 1000 inside the header, so create fails. 2000 lets the
    // 1040 bytes before the data through and ends inside the 4000 data bytes.
    rlim_t limit;
    bool createFails;
    std::string line;  // the start of the line that names the failure
  } cases[] = {
      {10, true, "Fail to reserve spaces for storing MD5 string for " + path + "!"},
      {1000, true, "Fail to reserve spaces for storing the header for " + path + "!"},
      {2000, false, "Fail to write the data (length=4000) to the file! nWriteSize="},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    QX_UF_BINFILE handle;
    {
      // The inner block lifts the limit before the checks below, while the handle outlives it so
      // that its stream can be examined.
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.ok());
      int32_t created = qx_uf_createBinFile(path.c_str(), &handle);
      EXPECT_EQ(created, c.createFails ? -6 : 1) << c.limit;
      if (created == 1) {
        uint64_t size = data.size();
        EXPECT_EQ(qx_uf_writeDataToBinFile(&handle, data.data(), &size, 0), -6) << c.limit;
        qx_uf_closeBinFile(&handle);
      }
    }
    // This holds on both ways here: after a create that failed and after the close that follows a
    // failed write.
    EXPECT_EQ(handle.stream, nullptr);
    EXPECT_TRUE(capture.contains(c.line)) << c.line;
    EXPECT_EQ(qxuf_test::readFileBytes(path), before) << c.limit;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
  }
  // A zeroed handle has no stream, and both transfers must report that as a failed transfer, not
  // as a bad argument.
  QX_UF_BINFILE closed{};
  uint64_t size = 4;
  char buffer[4];
  EXPECT_EQ(qx_uf_readDataFromBinFile(&closed, buffer, &size, 0), -6) << "a handle without a stream";
  EXPECT_EQ(qx_uf_writeDataToBinFile(&closed, buffer, &size, 0), -6);
}

}  // namespace
