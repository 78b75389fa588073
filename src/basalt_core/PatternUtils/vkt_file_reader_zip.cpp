// The ZIP pattern source: a mapped archive, its central directory, and the
// lines of its first entry inflated in 32 KB chunks.
#include "basalt_core/PatternUtils/vkt_file_reader_zip.h"

#include <cstdlib>
#include <cstring>

#include "basalt_core/runtime/vkt_path.h"
#include "qxuflog/qxuf_log.h"

namespace {

constexpr uint8_t kEndSignature[4] = {'P', 'K', 5, 6};
constexpr uint8_t kCentralSignature[4] = {'P', 'K', 1, 2};
constexpr uint8_t kLocalSignature[4] = {'P', 'K', 3, 4};
constexpr int kRawDeflateWindow = -15;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Whether `length` bytes from `offset` lie inside `size` bytes.
bool inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// The position of the end record: searched backwards over the file's last
// 1024 bytes, only where a whole record fits. Returns false when none is there.
bool findEndRecord(const uint8_t* data, uint64_t size, uint64_t* position) {
  if (size < VKT_ZIP_END_RECORD_SIZE) return false;
  const uint64_t lowest = size > VKT_ZIP_TAIL_SEARCH ? size - VKT_ZIP_TAIL_SEARCH : 0;
  for (uint64_t at = size - VKT_ZIP_END_RECORD_SIZE + 1; at-- > lowest;) {
    if (std::memcmp(data + at, kEndSignature, sizeof kEndSignature) == 0) {
      *position = at;
      return true;
    }
  }
  return false;
}

// Sets up the inflate stream and the output buffer of the entry whose
// compressed data starts at `input`. Returns 0 or -1.
int32_t startInflate(VKT_ZipEntry* entry, const uint8_t* input) {
  entry->output = static_cast<uint8_t*>(std::malloc(VKT_ZIP_OUTPUT_SIZE));
  if (entry->output == nullptr) return -1;
  entry->stream = z_stream{};
  if (inflateInit2(&entry->stream, kRawDeflateWindow) != Z_OK) {
    std::free(entry->output);
    entry->output = nullptr;
    return -1;
  }
  entry->streamReady = 1;
  entry->stream.next_in = const_cast<Bytef*>(input);
  entry->stream.avail_in = entry->compressedSize;
  // Nothing inflated yet: the output is empty and wholly read.
  entry->outputFill = VKT_ZIP_OUTPUT_SIZE;
  entry->readPosition = VKT_ZIP_OUTPUT_SIZE;
  // An entry without compressed data is finished at once, with nothing.
  if (entry->compressedSize == 0) {
    entry->finished = 1;
    entry->outputFill = 0;
    entry->readPosition = 0;
  }
  return 0;
}

// Copies the fields of the central-directory header at `header`.
void copyCentralFields(const uint8_t* header, VKT_ZipEntry* entry) {
  entry->versionMadeBy = le16(header + 4);
  entry->versionNeeded = le16(header + 6);
  entry->flags = le16(header + 8);
  entry->method = le16(header + 10);
  entry->time = le16(header + 12);
  entry->date = le16(header + 14);
  entry->crc32 = le32(header + 16);
  entry->compressedSize = le32(header + 20);
  entry->uncompressedSize = le32(header + 24);
  entry->nameLength = le16(header + 28);
  entry->extraLength = le16(header + 30);
  entry->commentLength = le16(header + 32);
  entry->diskStart = le16(header + 34);
  entry->internalAttributes = le16(header + 36);
  entry->externalAttributes = le32(header + 38);
  entry->localHeaderOffset = le32(header + 42);
  const uint16_t copied = entry->nameLength < VKT_ZIP_NAME_SIZE ? entry->nameLength : VKT_ZIP_NAME_SIZE - 1;
  std::memcpy(entry->name, header + VKT_ZIP_CENTRAL_HEADER_SIZE, copied);
  entry->name[copied] = '\0';
}

// Checks the entry's local header and data against the file. Returns the
// position of its compressed data, or 0 after logging a refusal.
uint64_t entryData(const uint8_t* data, uint64_t size, uint32_t index, const VKT_ZipEntry& entry) {
  const uint64_t local = entry.localHeaderOffset;
  if (!inside(local, VKT_ZIP_LOCAL_HEADER_SIZE, size) ||
      std::memcmp(data + local, kLocalSignature, sizeof kLocalSignature) != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot find the magic number from the specified zip file.");
    return 0;
  }
  const uint64_t start = local + VKT_ZIP_LOCAL_HEADER_SIZE + le16(data + local + 26) + le16(data + local + 28);
  if (!inside(start, entry.compressedSize, size)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Entry %u of the zip file lies outside the file.", index);
    return 0;
  }
  if (entry.method != VKT_ZIP_METHOD_DEFLATE) {
    QXUF_LOG(QXUF_LOG_FATAL, "Entry %u of the zip file is not deflated (method %u).", index, entry.method);
    return 0;
  }
  return start;
}

// Parses the central-directory header at `*offset` (before `end`) into entry
// `index` and moves `*offset` to the next header. Returns 0, -1 for a refused
// entry (the walk may go on), -2 when the header itself cannot be read (the
// walk stops).
int32_t _parseZipFileHeader(VKT_ZipState* state, const uint8_t* data, uint64_t size, uint32_t index, uint64_t* offset,
                            uint64_t end) {
  const uint64_t at = *offset;
  VKT_ZipEntry* entry = &state->entries[index];
  entry->parsed = 1;
  if (!inside(at, VKT_ZIP_CENTRAL_HEADER_SIZE, end) ||
      std::memcmp(data + at, kCentralSignature, sizeof kCentralSignature) != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot find the magic number from the specified zip file.");
    return -2;
  }
  const uint64_t variable = uint64_t(le16(data + at + 28)) + le16(data + at + 30) + le16(data + at + 32);
  if (!inside(at + VKT_ZIP_CENTRAL_HEADER_SIZE, variable, end)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Entry %u of the zip file lies outside the central directory.", index);
    return -2;
  }
  copyCentralFields(data + at, entry);
  *offset = at + VKT_ZIP_CENTRAL_HEADER_SIZE + variable;
  const uint64_t start = entryData(data, size, index, *entry);
  if (start == 0) return -1;
  // Only the first entry is ever read: it alone gets a stream and a buffer.
  if (index == 0 && startInflate(entry, data + start) != 0) return -1;
  entry->usable = 1;
  return 0;
}

// Bytes of the current chunk not yet returned.
uint32_t validBytes(const VKT_ZipEntry& entry) { return entry.outputFill - entry.readPosition; }

// Inflates the next chunk into the output buffer, until it is full or the
// stream ends. Returns 0 or -1.
int32_t refill(VKT_ZipEntry* entry) {
  z_stream& stream = entry->stream;
  stream.next_out = entry->output;
  stream.avail_out = VKT_ZIP_OUTPUT_SIZE;
  while (stream.avail_out > 0) {
    const int rc = inflate(&stream, Z_SYNC_FLUSH);
    if (rc == Z_STREAM_END) {
      entry->finished = 1;
      break;
    }
    // Z_BUF_ERROR: no progress, so the compressed data ended inside the stream.
    if (rc != Z_OK) {
      QXUF_LOG(QXUF_LOG_FATAL, "Uncomporess ZipFile failed! ErrCode: %d", rc);
      return -1;
    }
  }
  entry->outputFill = VKT_ZIP_OUTPUT_SIZE - stream.avail_out;
  entry->readPosition = 0;
  return 0;
}

// Ends the line of `*length` bytes in `line`: a trailing CR is dropped (it
// may have ended the previous chunk) and the text terminated.
void endLine(char* line, uint64_t* length) {
  if (*length > 0 && line[*length - 1] == '\r') --*length;
  line[*length] = '\0';
}

VKT_ZipState* stateOf(VKT_PtnFileReader* reader) {
  if (reader == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "pFileData cannot be null.");
    return nullptr;
  }
  if (reader->state == nullptr) QXUF_LOG(QXUF_LOG_FATAL, "internal data structure cannot be null.");
  return static_cast<VKT_ZipState*>(reader->state);
}

// Unmaps the archive and closes its file, logging each step that fails: the
// system releases the view and the file mapping in one call, so a failed
// unmap is the failure of both. Returns 0 or -1.
int32_t _closeMmapFile(PLAT_MAPPING* mapping) {
  int error = 0;
  const uint32_t failed = plat_unmapFile(mapping, &error);
  if ((failed & PLAT_UNMAP_VIEW_FAILED) != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Close MapView of file mapping failed!");
    QXUF_LOG(QXUF_LOG_FATAL, "Close file mapping failed!");
  }
  if ((failed & PLAT_UNMAP_CLOSE_FAILED) != 0) QXUF_LOG(QXUF_LOG_FATAL, "Close file failed!");
  return failed == PLAT_UNMAP_OK ? 0 : -1;
}

}  // namespace

int32_t _openZIPFile(const uint8_t* data, uint64_t size, VKT_ZipState* state) {
  uint64_t end = 0;
  if (!findEndRecord(data, size, &end)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot find the magic number from the tail of specified zip file(%zu).",
             size_t(VKT_ZIP_TAIL_SEARCH));
    return -1;
  }
  const uint8_t* record = data + end;
  const uint16_t diskNumber = le16(record + 4), centralDisk = le16(record + 6);
  const uint16_t diskEntries = le16(record + 8), entries = le16(record + 10);
  if (diskEntries != entries || centralDisk != 0 || diskNumber != 0) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "This zip-file does not support: ui16EntryCD(%u), ui16Entry(%u), ui16DiskCDNO(%u), ui16DiskNO(%u)",
             entries, diskEntries, centralDisk, diskNumber);
    return -1;
  }
  if (end + VKT_ZIP_END_RECORD_SIZE != size) {
    QXUF_LOG(QXUF_LOG_FATAL, "This zip-file does not support: Pos(%zu), FileSize(%zu)", size_t(end), size_t(size));
    return -1;
  }
  const uint64_t centralSize = le32(record + 12), central = le32(record + 16);
  // The central directory lies before the end record and holds a whole
  // header for every entry it claims.
  if (!inside(central, centralSize, end) || uint64_t(entries) * VKT_ZIP_CENTRAL_HEADER_SIZE > centralSize) {
    QXUF_LOG(QXUF_LOG_FATAL, "The central directory of the zip file lies outside the file: Offset(%zu), Size(%zu)",
             size_t(central), size_t(centralSize));
    return -1;
  }
  *state = VKT_ZipState{state->mapping, end, central, entries, nullptr};
  if (entries > 0) {
    state->entries = static_cast<VKT_ZipEntry*>(std::calloc(entries, sizeof(VKT_ZipEntry)));
    if (state->entries == nullptr) {
      QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for internal data structure.");
      return -1;
    }
  }
  uint64_t offset = central;
  for (uint32_t i = 0; i < entries; ++i) {
    if (_parseZipFileHeader(state, data, size, i, &offset, central + centralSize) == -2) break;
  }
  return 0;
}

void _releaseZIPEntries(VKT_ZipState* state) {
  bool failed = false;
  for (uint32_t i = 0; i < state->entryCount; ++i) {
    VKT_ZipEntry& entry = state->entries[i];
    if (entry.streamReady) {
      inflateEnd(&entry.stream);
    } else if (entry.parsed && !entry.usable) {
      QXUF_LOG(QXUF_LOG_FATAL, "inflateEnd failed when close %d file in Zip! ErrCode: %d", int32_t(i), Z_STREAM_ERROR);
      failed = true;
    }
    std::free(entry.output);
  }
  if (failed) QXUF_LOG(QXUF_LOG_FATAL, "Close zip handle failed!");
  std::free(state->entries);
  state->entries = nullptr;
  state->entryCount = 0;
}

int32_t VKT_openPtnFileZIP(const QX_WCHAR* path, VKT_PtnFileReader* reader) {
  if (reader == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "pFileData cannot be null.");
    return -1;
  }
  auto* state = static_cast<VKT_ZipState*>(std::calloc(1, sizeof(VKT_ZipState)));
  if (state == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for internal data structure.");
    return -1;
  }
  VKT_Path* file = nullptr;
  int32_t result = path != nullptr ? VKT_Path_create(nullptr, path, VKT_PATH_UTF16, &file) : -1;
  const char* shown = file != nullptr ? file->narrow : "";
  int error = 0;
  PLAT_MAP_STATUS mapped = result == 0 ? plat_mapFile(file->narrow, &state->mapping, &error) : PLAT_MAP_OPEN_FAILED;
  if (mapped == PLAT_MAP_OPEN_FAILED) QXUF_LOG(QXUF_LOG_FATAL, "Open input file '%s' failed!", shown);
  if (mapped == PLAT_MAP_MAP_FAILED) QXUF_LOG(QXUF_LOG_FATAL, "Open MapView of file mapping for '%s' failed!", shown);
  result = mapped == PLAT_MAP_OK ? _openZIPFile(state->mapping.data, state->mapping.size, state) : -1;
  if (result != 0 && mapped == PLAT_MAP_OK) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot identify input file '%s'!", shown);
    _closeMmapFile(&state->mapping);
  }
  if (file != nullptr) VKT_Path_destroy(&file);
  if (result != 0) {
    std::free(state);
    return -1;
  }
  reader->state = state;
  return 0;
}

int32_t VKT_readlinePtnFileZIP(char* line, uint64_t size, uint64_t* length, VKT_PtnProgressFunc progress, void* param,
                               VKT_PtnFileReader* reader) {
  VKT_ZipState* state = stateOf(reader);
  if (state == nullptr) return VKT_PTN_LINE_ERROR;
  if (line == nullptr || length == nullptr || size < 2) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_PTN_LINE_ERROR;
  }
  *length = 0;
  line[0] = '\0';
  if (state->entryCount == 0 || !state->entries[0].streamReady) {
    QXUF_LOG(QXUF_LOG_FATAL, "The first entry of the zip file cannot be read.");
    return VKT_PTN_LINE_ERROR;
  }
  VKT_ZipEntry* entry = &state->entries[0];
  uint64_t filled = 0;
  for (;;) {
    uint32_t valid = validBytes(*entry);
    if (valid == 0) {
      if (!entry->finished) {
        if (refill(entry) != 0) return VKT_PTN_LINE_ERROR;
        continue;
      }
      if (filled == 0) return VKT_PTN_LINE_END;
      break;  // the entry's last line has no LF
    }
    const uint8_t* from = entry->output + entry->readPosition;
    const auto* lf = static_cast<const uint8_t*>(std::memchr(from, '\n', valid));
    const uint64_t take = lf != nullptr ? uint64_t(lf - from) : valid;
    const uint64_t room = size - 1 - filled;
    if (take > room) {
      // The line does not fit: what fits is returned, the rest comes next.
      std::memcpy(line + filled, from, room);
      entry->readPosition += uint32_t(room);
      *length = size - 1;
      line[size - 1] = '\0';
      return VKT_PTN_LINE_TOO_LONG;
    }
    std::memcpy(line + filled, from, take);
    filled += take;
    entry->readPosition += uint32_t(take);
    if (lf != nullptr) {
      ++entry->readPosition;
      break;
    }
  }
  endLine(line, &filled);
  *length = filled;
  ++reader->lineNumber;
  if (progress != nullptr) {
    progress(param, entry->stream.total_out - validBytes(*entry), entry->uncompressedSize);
  }
  return VKT_PTN_LINE_OK;
}

int32_t VKT_closePtnFileZIP(VKT_PtnFileReader* reader) {
  VKT_ZipState* state = stateOf(reader);
  if (state == nullptr) return -1;
  _releaseZIPEntries(state);
  if (_closeMmapFile(&state->mapping) != 0) QXUF_LOG(QXUF_LOG_FATAL, "Close mmap file error!");
  std::free(state);
  reader->state = nullptr;
  return 0;
}
