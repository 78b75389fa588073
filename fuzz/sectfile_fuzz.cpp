// Fuzz harness of the protected section file reader. Input: u8 fix-up flags,
// then the file in its plain form: the header and extra header deciphered,
// enciphered sections as plain bytes. Before the file is written, the flags
// say what the harness restores so that the reader gets behind its checks:
// bit 0 the section digests and the header digest, bit 1 the enciphering of
// flagged sections (AES-128-CBC from the IV), bit 2 the check value; the
// header is always enciphered. The reader must give documented results,
// never more bytes than asked, and for a file it opens, every section it
// verifies must write (mode 2) and read back as the same bytes.
#include <cstring>
#include <string>
#include <vector>

#include "basalt_core/runtime/vkt_path.h"
#include "basalt_core/runtime/vkt_sectfile.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"
#include "support/sectfile_form.h"

namespace {

constexpr uint32_t kMaxSectionBytes = 1 << 20;

struct Section {
  uint32_t flags;
  std::string data;
};

bool documented(int32_t result) {
  return result == 0 || result == -1 || result == -2 || result == VKT_SECTFILE_END_OF_SECTION ||
         result == VKT_SECTFILE_DIGEST_MISMATCH;
}

VKT_Path* pathOf(const std::string& name) {
  VKT_Path* path = nullptr;
  FUZZ_CHECK(VKT_Path_create(nullptr, name.c_str(), VKT_PATH_UTF8, &path) == 0, "path");
  return path;
}

// Reads every section of the file at `path` that verifies. Returns false
// when the file does not open.
bool readAll(VKT_Path* path, std::vector<Section>* sections, uint32_t chunk) {
  VKT_SectFile* file = nullptr;
  const int32_t opened = VKT_SectFile_open(nullptr, path, VKT_SECTFILE_READ, &file);
  FUZZ_CHECK(documented(opened), "open result " + std::to_string(opened));
  if (opened != 0) {
    FUZZ_CHECK(file == nullptr, "failed open left a context");
    return false;
  }
  VKT_SectFileInfo info;
  FUZZ_CHECK(VKT_SectFile_getInfo(file, &info) == 0, "info");
  std::vector<uint8_t> buffer(chunk + 1);
  for (uint32_t i = 0; i < info.sectionCount && i < 64; ++i) {
    const int32_t seek = VKT_SectFile_seekSect(file, i);
    FUZZ_CHECK(documented(seek), "seek result " + std::to_string(seek));
    if (seek != 0) continue;
    Section section{0, ""};
    section.flags = file->table[i].flags & (VKT_SECT_NO_DIGEST | VKT_SECT_COMPRESSED | VKT_SECT_ENCIPHERED);
    int32_t result = 0;
    while (section.data.size() <= kMaxSectionBytes) {
      uint64_t length = chunk;
      buffer[chunk] = 0xA5;
      result = VKT_SectFile_read(file, buffer.data(), &length);
      FUZZ_CHECK(documented(result), "read result " + std::to_string(result));
      FUZZ_CHECK(length <= chunk && buffer[chunk] == 0xA5, "read more than asked");
      section.data.append(reinterpret_cast<char*>(buffer.data()), length);
      if (result != 0) break;
      FUZZ_CHECK(length > 0 || chunk == 0, "a successful read of nothing");
      if (chunk == 0) break;
    }
    if (result == VKT_SECTFILE_END_OF_SECTION) sections->push_back(section);
  }
  FUZZ_CHECK(VKT_SectFile_close(&file) == 0 || file == nullptr, "close");
  FUZZ_CHECK(file == nullptr, "close left the context");
  return true;
}

void writeAll(VKT_Path* path, const std::vector<Section>& sections) {
  VKT_SectFile* file = nullptr;
  FUZZ_CHECK(VKT_SectFile_open(nullptr, path, VKT_SECTFILE_WRITE, &file) == 0, "open for writing");
  for (const Section& section : sections) {
    FUZZ_CHECK(VKT_SectFile_newSect(file, section.flags, nullptr) == 0, "new section");
    uint64_t written = 0;
    FUZZ_CHECK(VKT_SectFile_write(file, section.data.data(), section.data.size(), &written) == 0 &&
                   written == section.data.size(),
               "write");
  }
  FUZZ_CHECK(VKT_SectFile_close(&file) == 0, "close after writing");
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t fix = in.u8();
  const uint32_t chunk = 1 + static_cast<uint32_t>(fix >> 3) * 311;
  static const std::string name = qxuf_fuzz::scratchPath("sections.bin");
  static const std::string copyName = qxuf_fuzz::scratchPath("sections-copy.bin");
  qxuf_fuzz::writeFile(name, qxuf_fuzz::sectfileStoredForm(in.rest(), fix));
  VKT_Path* path = pathOf(name);
  std::vector<Section> sections;
  if (readAll(path, &sections, chunk) && !sections.empty()) {
    VKT_Path* copy = pathOf(copyName);
    writeAll(copy, sections);
    std::vector<Section> again;
    FUZZ_CHECK(readAll(copy, &again, 4096), "a written file does not open");
    FUZZ_CHECK(again.size() == sections.size(), "written file has " + std::to_string(again.size()) + " sections");
    for (size_t i = 0; i < again.size(); ++i)
      FUZZ_CHECK(again[i].data == sections[i].data && again[i].flags == sections[i].flags,
                 "section " + std::to_string(i) + " reads back otherwise");
    VKT_Path_destroy(&copy);
  }
  VKT_Path_destroy(&path);
}
