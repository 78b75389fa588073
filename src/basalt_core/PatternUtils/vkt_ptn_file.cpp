// Rating pattern files over the protected section file: header, full and
// delta loading, cache loading and dumping.
#include "basalt_core/PatternUtils/vkt_ptn_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "basalt_core/runtime/vkt_path.h"
#include "qxuflog/qxuf_log.h"

namespace {

constexpr uint32_t kFlagDefaultKnown = 0;
constexpr uint32_t kFlagDefaultUnknown = 1;
// Statistics words (by file offset) behind the memory estimates.
constexpr uint32_t kStatAt8 = 1;
constexpr uint32_t kStatAt16 = 3;
constexpr uint32_t kStatAt32 = 7;

void setOpenHeader(VKT_PtnFile* file) {
  file->header = VKT_PtnHeader{};
  file->header.signature = VKT_PTN_SIGNATURE;
  file->header.engineVersion = VKT_PTN_ENGINE_VERSION;
  file->header.startSection = 1;
}

// The handle behind `file` when it and the call's `argument` are given, else
// null (logged).
VKT_PtnFile* handleOf(VKT_PtnFile** file, const void* argument) {
  if (file == nullptr || *file == nullptr || argument == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid parameters");
    return nullptr;
  }
  return *file;
}

VKT_PtnFile* handleOf(VKT_PtnFile** file) { return handleOf(file, file); }

// The section file's results as this layer reports them.
int32_t sectionResult(int32_t result) {
  if (result == VKT_SECTFILE_DIGEST_MISMATCH) return VKT_PTN_CHECKSUM;
  return result ? VKT_PTN_FAILED : VKT_PTN_OK;
}

// Reads exactly `length` bytes through _vkt_readFile. Returns 0, or -1 for a
// failure or a short read (also at the section's end).
int32_t readExact(VKT_SectFile* sections, void* buffer, uint64_t length) {
  uint64_t count = 0;
  int32_t result = _vkt_readFile(sections, buffer, length, &count);
  return result == 0 && count == length ? VKT_PTN_OK : VKT_PTN_FAILED;
}

// Writes exactly `length` bytes through _vkt_writeFile. Returns 0 or -1.
int32_t writeExact(VKT_SectFile* sections, const void* buffer, uint64_t length) {
  uint64_t count = 0;
  int32_t result = _vkt_writeFile(sections, const_cast<void*>(buffer), length, &count);
  return result == 0 && count == length ? VKT_PTN_OK : VKT_PTN_FAILED;
}

// Reads the header and the flag bytes from the current section. Returns 0,
// or -1 with the header back at its open values.
int32_t _loadHeader(VKT_PtnFile* file) {
  VKT_PtnHeader header;
  if (readExact(file->sectFile, &header, sizeof header)) {
    setOpenHeader(file);
    return VKT_PTN_FAILED;
  }
  if (header.signature != VKT_PTN_SIGNATURE) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Invalid signature in header %u != %u", header.signature, VKT_PTN_SIGNATURE);
    setOpenHeader(file);
    return VKT_PTN_FAILED;
  }
  file->header = header;
  // The flag bytes came later to the format: headers without them are valid.
  file->bLookupWithIPWhenKnown = kFlagDefaultKnown;
  file->bLookupWithIPWhenUnknown = kFlagDefaultUnknown;
  uint8_t flag = 0;
  if (readExact(file->sectFile, &flag, 1)) {
    QXUF_LOG(QXUF_LOG_DEBUG, "This header doesn't contain bLookupWithIPWhenKnown");
    return VKT_PTN_OK;
  }
  file->bLookupWithIPWhenKnown = flag;
  if (readExact(file->sectFile, &flag, 1)) {
    QXUF_LOG(QXUF_LOG_DEBUG, "This header doesn't contain bLookupWithIPWhenUnknown");
    return VKT_PTN_OK;
  }
  file->bLookupWithIPWhenUnknown = flag;
  return VKT_PTN_OK;
}

// Writes the header and the two flag bytes into the open section.
int32_t _dumpHeader(VKT_PtnFile* file) {
  if (writeExact(file->sectFile, &file->header, sizeof file->header) ||
      writeExact(file->sectFile, &file->bLookupWithIPWhenKnown, 1) ||
      writeExact(file->sectFile, &file->bLookupWithIPWhenUnknown, 1)) {
    return VKT_PTN_FAILED;
  }
  return VKT_PTN_OK;
}

// What a loader requires of its file, with the messages of its refusals.
struct LoaderRules {
  uint32_t fileType;
  const char* writeMode;
  const char* wrongType;
  const char* wrongEngine;
};

// Read mode, the header loaded, the loader's file type and engine version 3.
int32_t checkLoadable(VKT_PtnFile* file, const LoaderRules& rules) {
  if (file->mode != VKT_PTN_MODE_READ) {
    QXUF_LOG(QXUF_LOG_ERROR, "%s", rules.writeMode);
    return VKT_PTN_FAILED;
  }
  if (file->header.fileType == 0) {
    int32_t result = _loadHeader(file);
    if (result) return result;
  }
  if (file->header.fileType != rules.fileType) {
    QXUF_LOG(QXUF_LOG_ERROR, rules.wrongType, file->header.fileType, rules.fileType);
    return VKT_PTN_FAILED;
  }
  if (file->header.engineVersion != VKT_PTN_ENGINE_VERSION) {
    QXUF_LOG(QXUF_LOG_ERROR, rules.wrongEngine, file->header.engineVersion, VKT_PTN_ENGINE_VERSION);
    return VKT_PTN_FAILED;
  }
  return VKT_PTN_OK;
}

// A loader's section file; a handle without one is logged and refused.
int32_t requireSections(const VKT_PtnFile* file) {
  if (file->sectFile != nullptr) return VKT_PTN_OK;
  QXUF_LOG(QXUF_LOG_WARN, "Failed to get section information! ErrCode: %d", VKT_PTN_FAILED);
  return VKT_PTN_FAILED;
}

// The body sections of a full or delta pattern: `*patches` = n - s. Returns
// 0, or -1 after logging a file whose count and start section do not fit.
int32_t bodySections(const VKT_PtnFile* file, uint32_t* patches) {
  const uint32_t count = file->sectFile->sectionCount;
  const uint32_t start = file->header.startSection;
  if (count < start || start == 0) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "Malformat pattern. Section number(%u) is less than start section(%u) or start section is less than 1.",
             count, start);
    return VKT_PTN_FAILED;
  }
  *patches = count - start;
  return VKT_PTN_OK;
}

int32_t checkBasePatch(const VKT_PtnFile* file, uint32_t patches) {
  if (file->basePatch <= patches) return VKT_PTN_OK;
  QXUF_LOG(QXUF_LOG_WARN, "Invalid pattern which base version(%d) is larger than latest version(%d).",
           int32_t(file->basePatch), int32_t(patches));
  return VKT_PTN_FAILED;
}

// The checks shared by the full and the delta loader: `*patches` gets the
// number of body sections; with none, `empty` is logged and the base patch
// is not looked at.
int32_t checkBody(VKT_PtnFile* file, const LoaderRules& rules, const char* empty, uint32_t* patches) {
  *patches = 0;
  int32_t result = requireSections(file);
  if (result == 0) result = checkLoadable(file, rules);
  if (result == 0) result = bodySections(file, patches);
  if (result == 0 && *patches == 0) QXUF_LOG(QXUF_LOG_INFO, "%s", empty);
  if (result == 0 && *patches > 0) result = checkBasePatch(file, *patches);
  return result;
}

int32_t seekSection(VKT_PtnFile* file, uint32_t index) {
  return sectionResult(VKT_SectFile_seekSect(file->sectFile, index));
}

// Logs what the header's statistics say the loaded database takes, in 32-bit
// arithmetic as the words are stored.
void logMemoryEstimates(const VKT_PtnHeader& header) {
  const uint32_t w8 = header.statistics[kStatAt8];
  const uint32_t w16 = header.statistics[kStatAt16];
  const uint32_t w32 = header.statistics[kStatAt32];
  char buffer[64];
  QXUF_LOG(QXUF_LOG_INFO, "    LocalDB Initialized Memory:  %s Bytes", _formatThousands(3u * (w16 + 4u * w32), buffer));
  QXUF_LOG(QXUF_LOG_INFO, "    LocalDB Max occupied Memory: %s Bytes",
           _formatThousands(27u * w16 + 12u * (w8 + w32), buffer));
}

bool isSpace(uint8_t byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

// Parses the length field of a data line among the `size` bytes read, as
// strtol does in base 10 but never past them. Returns the length (at least 1)
// and in `*tab` the position of the TAB behind it, or -1.
int64_t parseLineLength(const char* bytes, uint64_t size, uint64_t* tab) {
  uint64_t p = 0;
  while (p < size && isSpace(uint8_t(bytes[p]))) ++p;
  bool negative = false;
  if (p < size && (bytes[p] == '+' || bytes[p] == '-')) negative = bytes[p++] == '-';
  const uint64_t first = p;
  int64_t value = 0;
  for (; p < size && bytes[p] >= '0' && bytes[p] <= '9'; ++p) {
    if (value > (INT64_MAX - (bytes[p] - '0')) / 10) return -1;
    value = value * 10 + (bytes[p] - '0');
  }
  if (p == first || p >= size || bytes[p] != '\t' || negative || value < 1) return -1;
  *tab = p;
  return value;
}

// Reads one data line (length, TAB, record) of the current section into
// `buffer` of `capacity` bytes; `*length` gets the record's size (the record
// is not terminated). Returns 0; the read's failure (-102 when the section
// ends before the line); -1 for a malformed line or one the section cuts.
int32_t _readDataLine(VKT_SectFile* sections, char* buffer, uint64_t capacity, uint64_t* length) {
  if (capacity < VKT_PTN_LINE_LOOKAHEAD) {
    QXUF_LOG(QXUF_LOG_ERROR, "Read buffer to small, its' size should be large than (%d) not just (%d)",
             int32_t(VKT_PTN_LINE_LOOKAHEAD), int32_t(capacity));
    return VKT_PTN_FAILED;
  }
  uint64_t got = 0;
  int32_t result = _vkt_readFile(sections, buffer, VKT_PTN_LINE_LOOKAHEAD, &got);
  if (result) return result;
  uint64_t tab = 0;
  const int64_t size = parseLineLength(buffer, got, &tab);
  if (size < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to get length value of data line");
    return VKT_PTN_FAILED;
  }
  if (uint64_t(size) > capacity) {
    QXUF_LOG(QXUF_LOG_ERROR, "Read buffer to small, size of current data line is (%ld), but the buffer size is (%d)",
             long(size), int32_t(capacity));
    return VKT_PTN_FAILED;
  }
  // The read-ahead may already hold the start of the record; it must not
  // reach into the next line, which could not be given back.
  const uint64_t ahead = got - tab - 1;
  if (ahead > 0 && ahead >= uint64_t(size)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid data line length (%d)", int32_t(size));
    return VKT_PTN_FAILED;
  }
  std::memmove(buffer, buffer + tab + 1, ahead);
  const uint64_t rest = uint64_t(size) - ahead;
  result = _vkt_readFile(sections, buffer + ahead, rest, &got);
  // A section that ends inside the record leaves the line cut.
  if (result || got != rest) return VKT_PTN_FAILED;
  *length = uint64_t(size);
  return VKT_PTN_OK;
}

// Applies the data lines of the current section. Returns -102 at the
// section's clean end, -1 for a malformed line, or the callback's stopping
// result.
int32_t applyPatch(VKT_SectFile* sections, VKT_PtnRecordFunc callback, void* context) {
  char line[VKT_PTN_LINE_CAPACITY];
  for (uint32_t number = 0;; ++number) {
    uint64_t length = 0;
    int32_t result = _readDataLine(sections, line, sizeof line, &length);
    if (result) return result;
    VKT_RecInfo record;
    uint64_t used = length;
    if (length < VKT_REC_MIN_LENGTH || VKT_TextBufToRecInfo(&record, line, &used) != 0) {
      QXUF_LOG(QXUF_LOG_WARN, "Failed to parse (%u) line base rating record: len(%zu), '%.*s'", number, size_t(length),
               int32_t(length), line);
      continue;
    }
    result = callback(context, &record);
    if (result == 0) continue;
    QXUF_LOG(QXUF_LOG_WARN, "Callback function return non-success when processing rating data info, ErrCode(%d)",
             result);
    if (vkt_ptnRecordStopsLoad(result)) return result;
  }
}

// Closes the handle's section file (completing a written one) and frees the
// handle. Returns 0 or -1.
int32_t release(VKT_PtnFile** pointer, bool complete) {
  VKT_PtnFile* file = *pointer;
  int32_t result = VKT_PTN_OK;
  if (file->sectFile != nullptr) {
    result = complete ? VKT_SectFile_close(&file->sectFile) : VKT_SectFile_discard(&file->sectFile);
  }
  std::free(file);
  *pointer = nullptr;
  return (result != 0 || !complete) ? VKT_PTN_FAILED : VKT_PTN_OK;
}

// Seeks back to section 0 and writes the header again, so that the file type
// set after the first header write reaches the file.
int32_t _updateHeader(VKT_PtnFile* file) {
  if (VKT_SectFile_seekSect(file->sectFile, 0) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to open header section to update");
    return VKT_PTN_FAILED;
  }
  if (_dumpHeader(file) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to update header section");
    return VKT_PTN_FAILED;
  }
  return VKT_PTN_OK;
}

}  // namespace

bool vkt_ptnRecordStopsLoad(int32_t result) {
  return result == VKT_PTN_STOP_INDEX_FULL || result == VKT_PTN_STOP_STORE_FULL || result == VKT_PTN_STOP_LOCK_FAILED ||
         result == VKT_PTN_STOP_UNLOCK_FAILED;
}

int32_t _vkt_readFile(void* context, void* buffer, uint64_t length, uint64_t* count) {
  uint64_t local = 0;
  uint64_t* got = count != nullptr ? count : &local;
  *got = 0;
  auto* sections = static_cast<VKT_SectFile*>(context);
  if (sections == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to read file, err=%d, system err=%d", VKT_PTN_FAILED, errno);
    return VKT_PTN_FAILED;
  }
  int32_t result = VKT_SectFile_readEx(sections, buffer, length, got);
  if (result == 0 && *got != length) {
    QXUF_LOG(QXUF_LOG_WARN, "Read file size unexpectedly, EXPECT(%d) READ(%d)", int32_t(length), int32_t(*got));
  } else if (result == VKT_SECTFILE_END_OF_SECTION) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Read to the end of section");
  } else if (result == VKT_SECTFILE_DIGEST_MISMATCH) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Binary file checksum mismatch");
  } else if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to read file, err=%d, system err=%d", result, errno);
  }
  return result;
}

int32_t _vkt_writeFile(void* context, void* buffer, uint64_t length, uint64_t* count) {
  uint64_t local = 0;
  uint64_t* written = count != nullptr ? count : &local;
  *written = 0;
  auto* sections = static_cast<VKT_SectFile*>(context);
  int32_t result = sections != nullptr ? VKT_SectFile_write(sections, buffer, length, written) : VKT_PTN_FAILED;
  if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to write file, err=%d, sys_err=%d", result, errno);
  } else if (*written != length) {
    QXUF_LOG(QXUF_LOG_WARN, "Write file size unexpectedly, EXPECT(%d), WRITTEN(%d)", int32_t(length),
             int32_t(*written));
  }
  return result;
}

const char* _formatThousands(uint32_t value, char* buffer) {
  constexpr uint32_t kSize = 64;
  char* slot = buffer + kSize;
  // Groups of three digits and a comma, from the end; the last group written
  // is the leading one.
  while (value > 0) {
    slot -= 4;
    const uint32_t group = value % 1000;
    value /= 1000;
    slot[0] = char('0' + group / 100);
    slot[1] = char('0' + group / 10 % 10);
    slot[2] = char('0' + group % 10);
    slot[3] = ',';
  }
  buffer[kSize - 1] = '\0';  // the comma of the last group, or the empty text
  if (slot == buffer + kSize) return buffer + kSize - 1;
  // The leading group is not all zeros: the skip stops at its first digit.
  while (*slot == '0') ++slot;
  return slot;
}

int32_t vkt_openPtnFile(VKT_PtnFile** out, const QX_WCHAR* path, uint32_t mode) {
  if (out == nullptr || path == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid parameters");
    return VKT_PTN_FAILED;
  }
  *out = nullptr;
  if (mode != VKT_PTN_MODE_READ && mode != VKT_PTN_MODE_WRITE) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid open mode(%u)", mode);
    return VKT_PTN_FAILED;
  }
  auto* file = static_cast<VKT_PtnFile*>(std::calloc(1, sizeof(VKT_PtnFile)));
  if (file == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for internal data structure.");
    return VKT_PTN_FAILED;
  }
  file->mode = mode;
  setOpenHeader(file);
  file->bLookupWithIPWhenKnown = kFlagDefaultKnown;
  file->bLookupWithIPWhenUnknown = kFlagDefaultUnknown;
  file->basePatch = 1;
  VKT_Path* sectionPath = nullptr;
  int32_t result = VKT_Path_create(nullptr, path, VKT_PATH_UTF16, &sectionPath);
  if (result == 0) {
    const uint32_t sectionMode = mode == VKT_PTN_MODE_READ ? VKT_SECTFILE_READ : VKT_SECTFILE_WRITE;
    result = sectionResult(VKT_SectFile_open(nullptr, sectionPath, sectionMode, &file->sectFile));
    VKT_Path_destroy(&sectionPath);
  } else {
    result = VKT_PTN_FAILED;
  }
  if (result) {
    std::free(file);
    return result;
  }
  *out = file;
  return VKT_PTN_OK;
}

int32_t vkt_closePtnFile(VKT_PtnFile** pointer) {
  VKT_PtnFile* file = handleOf(pointer);
  if (file == nullptr) return VKT_PTN_FAILED;
  if (file->mode == VKT_PTN_MODE_READ || file->sectFile == nullptr) return release(pointer, true);
  // A file without a whole dump must not take the place of its path.
  if (file->header.fileType < 1 || file->writeFailed || _updateHeader(file) != 0) return release(pointer, false);
  return release(pointer, true);
}

int32_t vkt_getPtnHeader(VKT_PtnFile** pointer, VKT_PtnHeader* header) {
  VKT_PtnFile* file = handleOf(pointer, header);
  if (file == nullptr) return VKT_PTN_FAILED;
  if (file->mode != VKT_PTN_MODE_READ) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't get header in write mode");
    return VKT_PTN_FAILED;
  }
  if (file->header.fileType == 0) {
    int32_t result = _loadHeader(file);
    if (result) return result;
  }
  *header = file->header;
  return VKT_PTN_OK;
}

int32_t vkt_getPtnConfig(VKT_PtnFile** pointer, uint16_t* config) {
  VKT_PtnFile* file = handleOf(pointer, config);
  if (file == nullptr) return VKT_PTN_FAILED;
  *config = uint16_t(file->bLookupWithIPWhenKnown | file->bLookupWithIPWhenUnknown << 8);
  return VKT_PTN_OK;
}

int32_t vkt_setPtnInfo(VKT_PtnFile** pointer, const void*, const VKT_PtnVersion* version, const uint16_t* flags) {
  VKT_PtnFile* file = handleOf(pointer, version);
  if (file == nullptr) return VKT_PTN_FAILED;
  if (file->mode != VKT_PTN_MODE_WRITE) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't set pattern version in read mode");
    return VKT_PTN_FAILED;
  }
  file->header.engineVersion = version->engine;
  file->header.minorVersion = version->minor;
  file->header.patchVersion = version->patch;
  if (flags != nullptr) {
    file->bLookupWithIPWhenKnown = uint8_t(*flags & 0xFF);
    file->bLookupWithIPWhenUnknown = uint8_t(*flags >> 8);
  }
  return VKT_PTN_OK;
}

int32_t vkt_newIncrementalPtn(VKT_PtnFile** pointer, const VKT_PtnVersion* version) {
  VKT_PtnFile* file = handleOf(pointer, version);
  if (file == nullptr) return VKT_PTN_FAILED;
  if (version->patch == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Patch version must be larger than 0.");
    return VKT_PTN_FAILED;
  }
  file->basePatch = version->patch;
  return VKT_PTN_OK;
}

int32_t vkt_setBasePatch(VKT_PtnFile* file, uint32_t patch) {
  if (file == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid parameters");
    return VKT_PTN_FAILED;
  }
  file->basePatch = patch;
  return VKT_PTN_OK;
}

int32_t vkt_loadCache(VKT_PtnFile** pointer, VKT_RateDB** db, uint64_t* bytesRead) {
  VKT_PtnFile* file = handleOf(pointer, db);
  if (file == nullptr) return VKT_PTN_FAILED;
  *db = nullptr;
  static const LoaderRules kRules = {VKT_PTN_TYPE_CACHE, "Can't load cahce in write mode",
                                     "Invalid file type (%u) in header, cache can only be loaded from file type(%u)",
                                     "Invalid engine version (%u) in header, we only accept (%u)"};
  int32_t result = file->sectFile != nullptr ? checkLoadable(file, kRules) : VKT_PTN_FAILED;
  if (result) return result;
  if (file->basePatch >= file->sectFile->sectionCount) return VKT_PTN_FAILED;
  result = seekSection(file, file->basePatch);
  if (result) return result;
  return VKT_RateDB_initFromPtn(db, bytesRead, _vkt_readFile, file->sectFile);
}

int32_t vkt_loadFullRating(VKT_PtnFile** pointer, VKT_RateDB** db) {
  VKT_PtnFile* file = handleOf(pointer, db);
  if (file == nullptr) return VKT_PTN_FAILED;
  *db = nullptr;
  static const LoaderRules kRules = {
      VKT_PTN_TYPE_FULL, "Can't load full rating pattern in write mode",
      "Invalid file type (%u) in header, full rating pattern can only be loaded from file type(%u)",
      "Invalid engine version (%u) in header, we only accept (%u)"};
  uint32_t patches = 0;
  int32_t result = checkBody(file, kRules, "The is a empty full pattern due to no body section.", &patches);
  if (result || patches == 0) return result;
  result = seekSection(file, file->header.startSection);
  if (result) return result;
  result = VKT_RateDB_initFromPtn(db, nullptr, _vkt_readFile, file->sectFile);
  if (result) return result;
  logMemoryEstimates(file->header);
  return VKT_PTN_OK;
}

int32_t vkt_loadDeltaRating(VKT_PtnFile** pointer, VKT_PtnRecordFunc callback, void* context) {
  VKT_PtnFile* file = handleOf(pointer, callback != nullptr ? pointer : nullptr);
  if (file == nullptr) return VKT_PTN_FAILED;
  static const LoaderRules kRules = {
      VKT_PTN_TYPE_DELTA, "Can't load delta rating pattern in write mode",
      "Invaild file type (%u) in header, delta rating pattern can only be loaded from file type(%u)",
      "Invaild engine version (%u) in header, we only accept (%u)"};
  uint32_t patches = 0;
  int32_t result = checkBody(file, kRules, "The is a empty delta pattern due to no body section.", &patches);
  if (result || patches == 0) return result;
  const uint32_t start = file->header.startSection;
  // Patches are numbered from 1: patch 0 would be the section before the body.
  for (uint32_t patch = file->basePatch > 0 ? file->basePatch : 1; patch <= patches; ++patch) {
    result = seekSection(file, start - 1 + patch);
    if (result) return result;
    result = applyPatch(file->sectFile, callback, context);
    if (result != VKT_SECTFILE_END_OF_SECTION) return result;
    QXUF_LOG(QXUF_LOG_DEBUG, "Loaded the incremental section (%u/%u) successfully", start + patch, start + patches);
  }
  return VKT_PTN_OK;
}

int32_t vkt_dumpCache(VKT_PtnFile** pointer, VKT_RateDB* const* db, uint64_t* bytesWritten) {
  VKT_PtnFile* file = handleOf(pointer, db);
  if (file == nullptr) return VKT_PTN_FAILED;
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (file->mode != VKT_PTN_MODE_WRITE) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't dump cache in read mode");
    return VKT_PTN_FAILED;
  }
  if (file->header.fileType != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Pattern file not empty?! abort dumping");
    return VKT_PTN_FAILED;
  }
  // Section 0 gets the header with file type 0 until close rewrites it; a
  // file cut short on the way never holds the cache type.
  int32_t result = VKT_SectFile_newSect(file->sectFile, 0, nullptr) != 0 ? VKT_PTN_FAILED : _dumpHeader(file);
  if (result == 0 && VKT_SectFile_newSect(file->sectFile, 0, nullptr) != 0) result = VKT_PTN_FAILED;
  if (result == 0) {
    file->header.fileType = VKT_PTN_TYPE_CACHE;
    result = VKT_RateDB_dumpPtn(db, bytesWritten, _vkt_writeFile, file->sectFile);
  }
  if (result) file->writeFailed = 1;
  return result;
}
