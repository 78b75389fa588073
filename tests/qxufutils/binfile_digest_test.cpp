// The digest-protected bin file: layout checked against OpenSSL's MD5,
// damage, path length and link refusals.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/log_capture.h"
#include "qxufutils/qxuf_digest_binfile.h"
#include "support/temp_dir.h"
#include "support/test_util.h"

namespace {

std::string md5Of(const std::string& bytes) { return qxuf_test::opensslDigest(EVP_md5(), bytes); }

// Creates a completed file at `path` with header words 1..4 and `data`.
void makeFile(const std::string& path, const std::string& data) {
  QX_UF_BINFILE handle;
  ASSERT_EQ(qx_uf_createBinFile(path.c_str(), &handle), 1);
  uint64_t size = data.size();
  ASSERT_EQ(qx_uf_writeDataToBinFile(&handle, data.data(), &size, 0), 1);
  EXPECT_EQ(size, data.size());
  for (uint32_t i = 0; i < 4; ++i) handle.words[i] = i + 1;
  ASSERT_EQ(qx_uf_completeBinFile(&handle), 1);
  ASSERT_EQ(qx_uf_closeBinFile(&handle), 1);
  EXPECT_EQ(handle.stream, nullptr);
}

TEST(DigestBinFile, LayoutIsDigestHeaderThenData) {
  TempDir dir;
  std::string path = (dir.path() / "cache.bin").string();
  std::string data(3000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  makeFile(path, data);

  std::string bytes = qxuf_test::readFileBytes(path);
  ASSERT_EQ(bytes.size(), 1040u + data.size());
  EXPECT_EQ(bytes.substr(0, 16), md5Of(bytes.substr(16))) << "MD5 of bytes 16 to the end";
  const uint8_t words[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  EXPECT_EQ(bytes.substr(16, 16), std::string(reinterpret_cast<const char*>(words), 16));
  EXPECT_EQ(bytes.substr(32, 1008), std::string(1008, '\0'));
  EXPECT_EQ(bytes.substr(1040), data);

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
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
  size = 3;
  ASSERT_EQ(qx_uf_readDataFromBinFile(&handle, buffer, &size, -1), 1);
  EXPECT_EQ(std::string(buffer, size), "efg");
  size = 2;
  ASSERT_EQ(qx_uf_readDataFromBinFile(&handle, buffer, &size, 0), 1);
  EXPECT_EQ(std::string(buffer, size), "ab");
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

  for (size_t length : {size_t{0}, size_t{10}, size_t{1040}}) {
    qxuf_test::writeFileBytes(path, bytes.substr(0, length));
    QX_UF_BINFILE handle;
    EXPECT_EQ(qx_uf_openBinFile(path.c_str(), &handle), -403) << "cut to " << length;
  }
  QX_UF_BINFILE handle;
  ASSERT_EQ(qx_uf_createBinFile(path.c_str(), &handle), 1);
  qx_uf_closeBinFile(&handle);
  EXPECT_EQ(qx_uf_openBinFile(path.c_str(), &handle), -403) << "created but never completed";
}

TEST(DigestBinFile, PathLengthLimit) {
  TempDir dir;
  std::string base = dir.path().string() + "/";
  ASSERT_LT(base.size(), 200u);
  std::string path239 = base + std::string(239 - base.size(), 'p');
  std::string path240 = base + std::string(240 - base.size(), 'p');
  ASSERT_EQ(path239.size(), 239u);
  QX_UF_BINFILE handle;
  EXPECT_EQ(qx_uf_createBinFile(path239.c_str(), &handle), 1);
  qx_uf_closeBinFile(&handle);
  LogCapture capture;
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
  ASSERT_EQ(link(target.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), soft.c_str()), 0);

  LogCapture capture;
  QX_UF_BINFILE handle;
  EXPECT_EQ(qx_uf_createBinFile(hard.c_str(), &handle), -415);
  EXPECT_EQ(qx_uf_openBinFile(hard.c_str(), &handle), -415);
  EXPECT_EQ(qx_uf_createBinFile(soft.c_str(), &handle), -414);
  EXPECT_EQ(qx_uf_openBinFile(soft.c_str(), &handle), -414);
  EXPECT_EQ(qx_uf_openBinFile(target.c_str(), &handle), -415) << "the target has two names now";
  EXPECT_TRUE(capture.has("The file " + hard + " is a hard link.", 1));
  EXPECT_TRUE(capture.has("The file " + soft + " is a soft link.", 1));
  EXPECT_EQ(qxuf_test::readFileBytes(target), before) << "a refused create truncates nothing";

  std::string folder = (dir.path() / "folder").string();
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_LT(qx_uf_openBinFile(folder.c_str(), &handle), 0);
  EXPECT_EQ(_checkFileAttributes((dir.path() / "missing.bin").string().c_str()), 1);
}

// The link check on its own, as an owner calls it before touching a file.
TEST(DigestBinFile, LinkCheckAloneRefusesBothLinkKinds) {
  TempDir dir;
  std::string plain = (dir.path() / "plain.bin").string();
  makeFile(plain, "one name");
  std::string twice = (dir.path() / "twice.bin").string();
  makeFile(twice, "two names");
  std::string hard = (dir.path() / "hard.bin").string();
  std::string soft = (dir.path() / "soft.bin").string();
  ASSERT_EQ(link(twice.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(plain.c_str(), soft.c_str()), 0);
  std::string folder = (dir.path() / "folder").string();
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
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
    LogCapture capture;
    EXPECT_EQ(_checkFileAttributes(item.path.c_str()), item.expected) << item.path;
    if (item.message != nullptr)
      EXPECT_TRUE(capture.has("The file " + item.path + " " + item.message, 1)) << item.path;
    else
      EXPECT_EQ(capture.count(), 0u) << item.path;
  }
}

}  // namespace
