// Fuzz harness of the digest-protected bin file. Input: u8 flags, then the
// file from offset 16 (header words, header, data); bit 0 of the flags puts
// the right MD5 in front, else the first 16 input bytes stand as the digest.
// Opening must give a documented result; an opened file must show the
// file's header words and header, and read its data area as the file holds
// it at any offset, short at the end. Its words and data written to a new
// file and completed must open again with the same words and data, behind
// the MD5 (OpenSSL) of bytes 16 to the end.
#include <cstring>
#include <string>

#include "qxufutils/qxuf_digest_binfile.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"

namespace {

constexpr uint64_t kMaxData = 1 << 16;

// Reads `size` bytes of the data area at `offset` and compares them with `file`.
void checkRead(QX_UF_BINFILE* handle, const std::string& file, int32_t offset, uint64_t size) {
  std::string buffer(size + 1, '\x5A');
  uint64_t got = size;
  FUZZ_CHECK(qx_uf_readDataFromBinFile(handle, buffer.data(), &got, offset) == 1, "read failed");
  const uint64_t at = QX_UF_BINFILE_DATA_OFFSET + static_cast<uint64_t>(offset);
  const uint64_t available = file.size() > at ? file.size() - at : 0;
  FUZZ_CHECK(got == (size < available ? size : available) && buffer[size] == '\x5A',
             "read " + std::to_string(got) + " of " + std::to_string(size) + " bytes at " + std::to_string(offset));
  FUZZ_CHECK(got == 0 || std::memcmp(buffer.data(), file.data() + at, got) == 0, "data read differs from the file");
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  std::string file = in.rest();
  if (flags & 1) file = qxuf_fuzz::md5(file) + file;
  static const std::string name = qxuf_fuzz::scratchPath("digest.bin");
  static const std::string copyName = qxuf_fuzz::scratchPath("digest-copy.bin");
  qxuf_fuzz::writeFile(name, file);

  QX_UF_BINFILE handle;
  const int32_t opened = qx_uf_openBinFile(name.c_str(), &handle);
  FUZZ_CHECK(opened == 1 || opened == QX_UF_BINFILE_ERR_OPEN || opened == QX_UF_BINFILE_ERR_INTEGRITY ||
                 opened == QX_UF_ERR_IO,
             "open result " + std::to_string(opened));
  if (opened != 1) {
    FUZZ_CHECK(handle.stream == nullptr, "a failed open left the stream");
    return;
  }
  FUZZ_CHECK(file.size() >= QX_UF_BINFILE_DIGEST_SIZE && qxuf_fuzz::md5(file.substr(16)) == file.substr(0, 16),
             "a file with a wrong digest opened");
  std::string header = file.substr(QX_UF_BINFILE_HEADER_OFFSET, QX_UF_BINFILE_HEADER_SIZE);
  header.resize(QX_UF_BINFILE_HEADER_SIZE, '\0');
  FUZZ_CHECK(file.size() < QX_UF_BINFILE_DATA_OFFSET ||
                 std::memcmp(handle.header, header.data(), QX_UF_BINFILE_HEADER_SIZE) == 0,
             "header image differs from the file");
  for (int i = 0; i < 4; ++i)
    FUZZ_CHECK(handle.words[i] == qxuf_fuzz::getU32(header, 4 * i) || file.size() < QX_UF_BINFILE_DATA_OFFSET,
               "header word " + std::to_string(i) + " differs");
  const uint64_t dataSize = file.size() > QX_UF_BINFILE_DATA_OFFSET ? file.size() - QX_UF_BINFILE_DATA_OFFSET : 0;
  checkRead(&handle, file, 0, dataSize < kMaxData ? dataSize : kMaxData);
  checkRead(&handle, file, static_cast<int32_t>(flags >> 1), 100);
  checkRead(&handle, file, static_cast<int32_t>(dataSize), 10);
  const std::string area = file.size() > QX_UF_BINFILE_DATA_OFFSET
                               ? file.substr(QX_UF_BINFILE_DATA_OFFSET, kMaxData)
                               : std::string();
  uint32_t words[4];
  std::memcpy(words, handle.words, sizeof words);
  qx_uf_closeBinFile(&handle);

  // Written anew from what was read.
  QX_UF_BINFILE copy;
  FUZZ_CHECK(qx_uf_createBinFile(copyName.c_str(), &copy) == 1, "create");
  std::memcpy(copy.words, words, sizeof words);
  uint64_t length = area.size();
  FUZZ_CHECK(area.empty() || (qx_uf_writeDataToBinFile(&copy, area.data(), &length, 0) == 1 && length == area.size()),
             "write");
  FUZZ_CHECK(qx_uf_completeBinFile(&copy) == 1, "complete");
  qx_uf_closeBinFile(&copy);
  const std::string written = qxuf_fuzz::readFile(copyName);
  FUZZ_CHECK(written.size() == QX_UF_BINFILE_DATA_OFFSET + area.size() &&
                 written.substr(0, 16) == qxuf_fuzz::md5(written.substr(16)) &&
                 written.compare(QX_UF_BINFILE_DATA_OFFSET, std::string::npos, area) == 0,
             "written file differs from its words and data");
  QX_UF_BINFILE again;
  FUZZ_CHECK(qx_uf_openBinFile(copyName.c_str(), &again) == 1 && std::memcmp(again.words, words, sizeof words) == 0,
             "written file does not open with its words");
  qx_uf_closeBinFile(&again);
}
