// Fuzz harness of the sectioned bin file. Input: u8 flags (bit 0: the
// harness puts the right MD5 into every section header the file lays out;
// bit 1: read with checksums; the rest picks the read size), then the file.
// The reader must give documented results and never more bytes than asked;
// every section it reads to its end must be the bytes the layout gives it
// (walked here independently). The sections read are written to a new file
// (write, then one append per section) that reads back the same.
#include <cstring>
#include <string>
#include <vector>

#include "qxufutils/qxuf_binfile.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"
#include "support/known_faults.h"

namespace {

constexpr uint32_t kMaxSections = 64;

struct Laid {
  uint64_t offset;  // of the data
  uint64_t length;
};

// The sections the file lays out within its bytes; with `fix`, their MD5s set.
std::vector<Laid> walk(std::string* file, bool fix) {
  std::vector<Laid> sections;
  if (file->size() < 4) return sections;
  const uint32_t count = qxuf_fuzz::getU32(*file, 0);
  uint64_t at = 4;
  for (uint32_t i = 0; i < count && i < kMaxSections && at + 24 <= file->size(); ++i) {
    const auto length = static_cast<int64_t>(qxuf_fuzz::getU64(*file, at));
    if (length < 0 || static_cast<uint64_t>(length) > file->size() - at - 24) break;
    if (fix) file->replace(at + 8, 16, qxuf_fuzz::md5(file->substr(at + 24, length)));
    sections.push_back({at + 24, static_cast<uint64_t>(length)});
    at += 24 + static_cast<uint64_t>(length);
  }
  return sections;
}

bool documented(int32_t result) {
  return result == QXUF_BINFILE_OK || result == QXUF_BINFILE_END || result == QXUF_BINFILE_FAILED ||
         result == QXUF_BINFILE_CHECKSUM_MISMATCH;
}

// Reads section `index` to its end in pieces of `chunk`. Returns false when
// the reader refused it.
bool readSection(QXUF_BINFILE** handle, int32_t index, uint64_t chunk, std::string* out) {
  const int32_t seek = qxuf_seekBinFileSect(handle, index);
  FUZZ_CHECK(documented(seek) && seek != QXUF_BINFILE_END, "seek result " + std::to_string(seek));
  if (seek != 0) return false;
  std::vector<char> buffer(chunk + 1);
  for (;;) {
    uint64_t got = ~0ull;
    buffer[chunk] = '\x5A';
    const int32_t result = qxuf_readBinFile(handle, buffer.data(), chunk, &got);
    FUZZ_CHECK(documented(result), "read result " + std::to_string(result));
    if (result == QXUF_BINFILE_END) return true;
    if (result != 0) return false;
    FUZZ_CHECK(got <= chunk && buffer[chunk] == '\x5A', "read more than asked");
    FUZZ_CHECK(got > 0, "a successful read of nothing");
    out->append(buffer.data(), got);
  }
}

// Reads every section the reader takes; `laid` (optional) is what they must be.
std::vector<std::string> readAll(const std::u16string& path, uint32_t mode, uint64_t chunk, const std::string* file,
                                 const std::vector<Laid>* laid) {
  std::vector<std::string> sections;
  QXUF_BINFILE* handle = nullptr;
  const int32_t opened = qxuf_openBinFile(&handle, path.c_str(), mode, -1);
  FUZZ_CHECK(documented(opened) && opened != QXUF_BINFILE_END, "open result " + std::to_string(opened));
  if (opened != 0) {
    FUZZ_CHECK(handle == nullptr, "a failed open left a handle");
    return sections;
  }
  for (uint32_t i = 0; i < handle->sectionCount && i < kMaxSections; ++i) {
    std::string data;
    if (!readSection(&handle, static_cast<int32_t>(i), chunk, &data)) break;
    if (laid != nullptr) {
      // A section header cut inside its MD5 reads as an empty section
      // without checksums (found fault, see known_faults.h).
      if (qxuf_fuzz::kSkipCutSectionMeta && i >= laid->size() && data.empty() &&
          !(mode & QXUF_BINFILE_MODE_CHECKSUM))
        break;
      FUZZ_CHECK(i < laid->size(), "section " + std::to_string(i) + " read beyond the layout");
      const Laid& s = (*laid)[i];
      FUZZ_CHECK(data == file->substr(s.offset, s.length), "section " + std::to_string(i) + " differs from the file");
    }
    sections.push_back(data);
  }
  FUZZ_CHECK(qxuf_closeBinFile(&handle) == 0 && handle == nullptr, "close");
  return sections;
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  const uint64_t chunk = 1 + (flags >> 2) * 97;
  std::string file = in.rest();
  const std::vector<Laid> laid = walk(&file, (flags & 1) != 0);
  static const std::string name = qxuf_fuzz::scratchPath("sectioned.bin");
  static const std::string copyName = qxuf_fuzz::scratchPath("sectioned-copy.bin");
  static const std::u16string path = qxuf_fuzz::widePath(name);
  static const std::u16string copyPath = qxuf_fuzz::widePath(copyName);
  qxuf_fuzz::writeFile(name, file);
  const uint32_t readMode = QXUF_BINFILE_MODE_READ | ((flags & 2) ? QXUF_BINFILE_MODE_CHECKSUM : 0);
  const std::vector<std::string> sections = readAll(path, readMode, chunk, &file, &laid);
  if (sections.empty()) return;

  for (size_t i = 0; i < sections.size(); ++i) {
    QXUF_BINFILE* writer = nullptr;
    const uint32_t mode = (i == 0 ? QXUF_BINFILE_MODE_WRITE : QXUF_BINFILE_MODE_APPEND) | QXUF_BINFILE_MODE_CHECKSUM;
    FUZZ_CHECK(qxuf_openBinFile(&writer, copyPath.c_str(), mode, -1) == 0, "open for writing");
    uint64_t written = 0;
    FUZZ_CHECK(qxuf_writeBinFile(&writer, sections[i].data(), sections[i].size(), &written) == 0 &&
                   written == sections[i].size(),
               "write");
    FUZZ_CHECK(qxuf_closeBinFile(&writer) == 0, "close after writing");
  }
  const std::vector<std::string> again =
      readAll(copyPath, QXUF_BINFILE_MODE_READ | QXUF_BINFILE_MODE_CHECKSUM, 4096, nullptr, nullptr);
  FUZZ_CHECK(again == sections, "written file reads back otherwise");
}
