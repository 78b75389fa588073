// The Marzel pattern file reader over the protected section file.
#include "marzeldb/marzel_ptn_file.h"

#include <cstdlib>
#include <cstring>

#include "basalt_core/runtime/vkt_path.h"
#include "qxuflog/qxuf_log.h"

namespace {

constexpr uint8_t kLengthContinues = 0x80;

void setDefaultHeader(MarzelPtnFile* file) {
  file->header = MarzelPtnHeader{MARZEL_PTN_SIGNATURE, 3, 0, 0, 0, 1};
}

uint32_t readU32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// The handle behind `file` when it and the call's `argument` are given, else
// null (logged).
MarzelPtnFile* handleOf(MarzelPtnFile** file, const void* argument) {
  if (file == nullptr || *file == nullptr || argument == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid parameters");
    return nullptr;
  }
  return *file;
}

MarzelPtnFile* handleOf(MarzelPtnFile** file) { return handleOf(file, file); }

// Reads up to `length` bytes of the current section into `buffer`, as many
// calls as it takes. `*count` gets the bytes delivered. Returns 0 when at
// least one byte was delivered, and for length 0 without reading (so an empty
// value that ends a section is not taken for the section's end); else the
// section file's result (-102 at the section's end).
int32_t _readData(MarzelPtnFile* file, void* buffer, uint64_t length, uint64_t* count) {
  *count = 0;
  while (*count < length) {
    uint64_t got = 0;
    int32_t result = VKT_SectFile_readEx(file->pSectFile, static_cast<uint8_t*>(buffer) + *count,
                                         length - *count, &got);
    if (result == VKT_SECTFILE_END_OF_SECTION && *count > 0) break;
    if (result) return result;
    if (got == 0) break;
    *count += got;
  }
  return MARZEL_PTN_OK;
}

// Reads the header and the setting bytes from the current section. Returns 0
// or -1 (the header back at its defaults).
int32_t _loadHeader(MarzelPtnFile* file) {
  uint8_t bytes[MARZEL_PTN_HEADER_SIZE];
  uint64_t count = 0;
  int32_t result = _readData(file, bytes, sizeof bytes, &count);
  if (result || count < sizeof bytes) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect header size %u, should be %u.", result ? 0u : unsigned(count),
             MARZEL_PTN_HEADER_SIZE);
    setDefaultHeader(file);
    return MARZEL_PTN_FAILED;
  }
  uint32_t signature = readU32(bytes);
  if (signature != MARZEL_PTN_SIGNATURE) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid signature in header %u != %u", signature, MARZEL_PTN_SIGNATURE);
    setDefaultHeader(file);
    return MARZEL_PTN_FAILED;
  }
  file->header = MarzelPtnHeader{signature,          readU32(bytes + 4),  readU32(bytes + 8),
                                 readU32(bytes + 12), readU32(bytes + 16), readU32(bytes + 20)};
  // The setting bytes came later to the format: files without them are valid.
  file->bLookupWithIPWhenKnown = 0;
  file->bLookupWithIPWhenUnknown = 1;
  uint8_t setting = 0;
  if (_readData(file, &setting, 1, &count) || count != 1) {
    QXUF_LOG(QXUF_LOG_DEBUG, "This header doesn't contain bLookupWithIPWhenKnown");
    return MARZEL_PTN_OK;
  }
  file->bLookupWithIPWhenKnown = setting;
  if (_readData(file, &setting, 1, &count) || count != 1) {
    QXUF_LOG(QXUF_LOG_DEBUG, "This header doesn't contain bLookupWithIPWhenUnknown");
    return MARZEL_PTN_OK;
  }
  file->bLookupWithIPWhenUnknown = setting;
  return MARZEL_PTN_OK;
}

// The section file's digest mismatch is told apart from every other failure.
int32_t sectionResult(int32_t result) {
  if (result == VKT_SECTFILE_DIGEST_MISMATCH) return MARZEL_PTN_CHECKSUM;
  return result ? MARZEL_PTN_FAILED : MARZEL_PTN_OK;
}

// Ends the current section and opens section `index` (0 < index), reading
// its info when asked. Returns 0, -1 or -2.
int32_t _seekSection(MarzelPtnFile* file, uint32_t index, MarzelSectionInfo* info) {
  VKT_SectFile* sections = file->pSectFile;
  if (index > sections->sectionCount) return MARZEL_PTN_FAILED;
  if (sections->currentSection < sections->sectionCount) {
    int32_t result = sectionResult(VKT_SectFile_endSect(sections, false));
    if (result) return result;
  }
  if (index >= sections->sectionCount) return MARZEL_PTN_FAILED;
  int32_t result = sectionResult(VKT_SectFile_openSect(sections, index));
  if (result || info == nullptr) return result;
  uint8_t bytes[MARZEL_PTN_SECTION_INFO_SIZE];
  uint64_t count = 0;
  if (_readData(file, bytes, sizeof bytes, &count) || count != sizeof bytes) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't get section info for section %u", index);
    return MARZEL_PTN_FAILED;
  }
  info->ui32Type = readU32(bytes);
  info->ui32Version = readU32(bytes + 4);
  return MARZEL_PTN_OK;
}

// The value of the length bytes: the i-th byte counts 128^i times its group,
// which a byte with the top bit set holds as its 8-bit complement.
uint32_t _decodeVarInt(const uint8_t* bytes, uint32_t count) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t group = (bytes[i] & kLengthContinues) ? uint8_t(~bytes[i]) : bytes[i];
    value += group << (7 * i);
  }
  return value;
}

// Reads the length bytes of a record and decodes them. Returns 0 or -1.
int32_t readValueLength(MarzelPtnFile* file, uint32_t* length) {
  uint8_t bytes[MARZEL_PTN_LENGTH_MAX_BYTES];
  for (uint32_t count = 0;;) {
    uint64_t got = 0;
    int32_t result = _readData(file, bytes + count, 1, &got);
    if (result && result != VKT_SECTFILE_END_OF_SECTION) {
      QXUF_LOG(QXUF_LOG_ERROR, "read data failed, error code = %d", result);
    }
    if (result || got != 1) {
      QXUF_LOG(QXUF_LOG_ERROR, "Failed to read value length");
      return MARZEL_PTN_FAILED;
    }
    if (!(bytes[count++] & kLengthContinues)) {
      *length = _decodeVarInt(bytes, count);
      return MARZEL_PTN_OK;
    }
    if (count == MARZEL_PTN_LENGTH_MAX_BYTES) {
      QXUF_LOG(QXUF_LOG_ERROR, "VarInt size too large, limit is (%d)", int(MARZEL_PTN_LENGTH_MAX_BYTES));
      return MARZEL_PTN_FAILED;
    }
  }
}

// Reads one record into `*record`. Returns 0, -3 or -1.
int32_t readRecord(MarzelPtnFile* file, MarzelRecord* record) {
  record->ui64KeyLength = 0;
  record->ui64ValueLength = 0;
  int32_t result = _readData(file, record->key, MARZEL_PTN_KEY_SIZE, &record->ui64KeyLength);
  if (result == VKT_SECTFILE_END_OF_SECTION) return MARZEL_PTN_NO_RECORD;
  if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "read data failed, error code = %d", result);
    return MARZEL_PTN_FAILED;
  }
  uint32_t length = 0;
  result = readValueLength(file, &length);
  if (result) return result;
  if (length > MARZEL_PTN_VALUE_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "Value size too large, limit is (%d)", int(MARZEL_PTN_VALUE_MAX));
    return MARZEL_PTN_FAILED;
  }
  uint64_t got = 0;
  result = _readData(file, record->value, length, &got);
  if (result && result != VKT_SECTFILE_END_OF_SECTION) {
    QXUF_LOG(QXUF_LOG_ERROR, "read data failed, error code = %d", result);
  }
  if (result || got != length) {
    QXUF_LOG(QXUF_LOG_FATAL, "Failed to read value");
    return MARZEL_PTN_FAILED;
  }
  record->ui64ValueLength = length;
  return MARZEL_PTN_OK;
}

}  // namespace

int32_t marzel_openPtnFile(MarzelPtnFile** out, const QX_WCHAR* path) {
  if (out == nullptr || path == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid parameters");
    return MARZEL_PTN_FAILED;
  }
  *out = nullptr;
  auto* file = static_cast<MarzelPtnFile*>(std::calloc(1, sizeof(MarzelPtnFile)));
  if (file == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for internal data structure.");
    return MARZEL_PTN_FAILED;
  }
  file->ui32Mode = MARZEL_PTN_MODE_OPENING;
  setDefaultHeader(file);
  file->bLookupWithIPWhenKnown = 0;
  file->bLookupWithIPWhenUnknown = 1;
  VKT_Path* sectionPath = nullptr;
  int32_t result = VKT_Path_create(nullptr, path, VKT_PATH_UTF16, &sectionPath);
  if (result) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot create file path buffer, error code = %d.", result);
    std::free(file);
    return MARZEL_PTN_FAILED;
  }
  result = VKT_SectFile_open(nullptr, sectionPath, VKT_SECTFILE_READ, &file->pSectFile);
  VKT_Path_destroy(&sectionPath);
  if (result) {
    if (result == VKT_SECTFILE_DIGEST_MISMATCH) {
      QXUF_LOG(QXUF_LOG_FATAL, "Cannot open file, checksum error.");
    } else {
      QXUF_LOG(QXUF_LOG_FATAL, "Cannot open file, error code = %d.", result);
    }
    std::free(file);
    return sectionResult(result);
  }
  file->ui32Mode = MARZEL_PTN_MODE_READ;
  *out = file;
  return MARZEL_PTN_OK;
}

int32_t marzel_closePtnFile(MarzelPtnFile** pointer) {
  MarzelPtnFile* file = handleOf(pointer);
  if (file == nullptr) return MARZEL_PTN_FAILED;
  int32_t result = VKT_SectFile_close(&file->pSectFile);
  std::free(file);
  *pointer = nullptr;
  return result ? MARZEL_PTN_FAILED : MARZEL_PTN_OK;
}

int32_t marzel_getPtnHeader(MarzelPtnFile** pointer, MarzelPtnHeader* header) {
  MarzelPtnFile* file = handleOf(pointer, header);
  if (file == nullptr) return MARZEL_PTN_FAILED;
  if (file->header.ui32ToVersion == 0) {
    int32_t result = _loadHeader(file);
    if (result) return result;
  }
  *header = file->header;
  return MARZEL_PTN_OK;
}

int32_t marzel_getPtnConfig(MarzelPtnFile** pointer, uint16_t* config) {
  MarzelPtnFile* file = handleOf(pointer, config);
  if (file == nullptr) return MARZEL_PTN_FAILED;
  *config = uint16_t(file->bLookupWithIPWhenKnown | file->bLookupWithIPWhenUnknown << 8);
  return MARZEL_PTN_OK;
}

int32_t marzel_getSectionCount(MarzelPtnFile** pointer, uint32_t* count) {
  MarzelPtnFile* file = handleOf(pointer, count);
  if (file == nullptr) return MARZEL_PTN_FAILED;
  *count = file->pSectFile->sectionCount;
  return MARZEL_PTN_OK;
}

int32_t marzel_seekSection(MarzelPtnFile** pointer, uint32_t index, MarzelSectionInfo* info) {
  MarzelPtnFile* file = handleOf(pointer);
  if (file == nullptr) return MARZEL_PTN_FAILED;
  if (index == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Patch version must be larger than 0.");
    return MARZEL_PTN_FAILED;
  }
  return _seekSection(file, index, info);
}

int32_t marzel_readOneRecord(MarzelPtnFile** pointer, MarzelRecord* record) {
  MarzelPtnFile* file = handleOf(pointer, record);
  if (file == nullptr) return MARZEL_PTN_FAILED;
  return readRecord(file, record);
}

int32_t marzel_readAllRecords(MarzelPtnFile** pointer, MarzelRecordCallback callback, void* context) {
  MarzelPtnFile* file = handleOf(pointer, callback != nullptr ? pointer : nullptr);
  if (file == nullptr) return MARZEL_PTN_FAILED;
  // 17 KB: kept off the stack of the host's thread, which the callback uses too.
  auto* record = static_cast<MarzelRecord*>(std::malloc(sizeof(MarzelRecord)));
  if (record == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for internal data structure.");
    return MARZEL_PTN_FAILED;
  }
  int32_t result;
  for (;;) {
    result = readRecord(file, record);
    if (result == MARZEL_PTN_NO_RECORD) {
      result = MARZEL_PTN_OK;
      break;
    }
    if (result) break;
    if (callback(context, record) != 0) {
      result = MARZEL_PTN_STOPPED;
      break;
    }
  }
  std::free(record);
  return result;
}
