// The sectioned bin file over the platform's file descriptors.
#include "qxufutils/qxuf_binfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "basalt_core/runtime/vkt_text.h"
#include "platform/plat_file.h"
#include "platform/plat_fs.h"
#include "platform/plat_replace.h"
#include "qxuflog/qxuf_log.h"

namespace {

constexpr uint64_t kChecksumBlock = 8192;
constexpr size_t kErrorTextSize = 128;

// The runtime's text for the last system error (format faults carry EINVAL).
struct ErrorText {
  char text[kErrorTextSize];
  explicit ErrorText(int error) { plat_errorText(error != 0 ? error : EINVAL, text, sizeof text); }
};

// Reads up to `length` bytes, retrying short reads. Returns the count (short
// only at the end of the file) or -1.
int64_t _readUpTo(int fd, void* buffer, uint64_t length) {
  uint64_t done = 0;
  while (done < length) {
    int64_t count = plat_fsRead(fd, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(length - done));
    if (count < 0) return -1;
    if (count == 0) break;
    done += static_cast<uint64_t>(count);
  }
  return static_cast<int64_t>(done);
}

bool _readExact(int fd, void* buffer, uint64_t length) {
  return _readUpTo(fd, buffer, length) == static_cast<int64_t>(length);
}

bool _writeExact(int fd, const void* data, uint64_t length) {
  uint64_t done = 0;
  while (done < length) {
    int64_t count = plat_fsWrite(fd, static_cast<const uint8_t*>(data) + done, static_cast<size_t>(length - done));
    if (count <= 0) return false;
    done += static_cast<uint64_t>(count);
  }
  return true;
}

bool _seekTo(int fd, int64_t offset, PLAT_FS_ORIGIN origin) { return plat_fsSeek(fd, offset, origin) >= 0; }

// Reads the section count at offset 0 and keeps it. Returns 0 or -1 (logged).
int32_t _loadCount(QXUF_BINFILE* handle, const char* path) {
  uint32_t count = 0;
  if (!_seekTo(handle->fd, 0, PLAT_FS_SEEK_SET) || !_readExact(handle->fd, &count, sizeof count)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot load file's meta data: '%s', %s", path, ErrorText(errno).text);
    return QXUF_BINFILE_FAILED;
  }
  if (static_cast<int32_t>(count) < 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "invalid file meta data: '%s'", path);
    return QXUF_BINFILE_FAILED;
  }
  handle->sectionCount = count;
  return QXUF_BINFILE_OK;
}

// Finds the end of the last completed section by walking the section headers
// (offset 4 when there is none). Returns 0 with `*end` set, or -1 (logged)
// when a header cannot be read or points past the file's end.
int32_t _completedEnd(QXUF_BINFILE* handle, const char* path, uint64_t fileSize, int64_t* end) {
  int64_t position = QXUF_BINFILE_COUNT_SIZE;
  for (uint32_t index = 0; index < handle->sectionCount; ++index) {
    int64_t length = -1;
    if (!_seekTo(handle->fd, position, PLAT_FS_SEEK_SET) || !_readExact(handle->fd, &length, sizeof length) ||
        length < 0 || length > static_cast<int64_t>(fileSize) ||
        position + QXUF_BINFILE_SECTION_META_SIZE + length > static_cast<int64_t>(fileSize)) {
      QXUF_LOG(QXUF_LOG_FATAL, "invalid file meta data: '%s'", path);
      return QXUF_BINFILE_FAILED;
    }
    position += QXUF_BINFILE_SECTION_META_SIZE + length;
  }
  *end = position;
  return QXUF_BINFILE_OK;
}

// Prepares a new section behind the completed ones: stale bytes of a section
// that was never completed are cut off first, so that readers, who walk from
// one header to the next, reach the new section. A file shorter than 28 bytes
// becomes an empty sectioned file. Returns 0 or -1 (logged).
int32_t _prepareAppend(QXUF_BINFILE* handle, const char* path) {
  uint64_t size = 0;
  if (!plat_fsSize(handle->fd, &size)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot tell the file size: '%s', %s", path, ErrorText(errno).text);
    return QXUF_BINFILE_FAILED;
  }
  int64_t end = QXUF_BINFILE_COUNT_SIZE;
  if (size < static_cast<uint64_t>(QXUF_BINFILE_MIN_SIZE)) {
    // Whatever the short file held is no count: start from zero bytes.
    end = 0;
    handle->sectionCount = 0;
  } else {
    int32_t result = _loadCount(handle, path);
    if (result) return result;
    if (handle->sectionCount >= QXUF_BINFILE_MAX_SECTIONS) {
      QXUF_LOG(QXUF_LOG_FATAL, "no more section to append, max section count(%d)", 2147483647);
      return QXUF_BINFILE_FAILED;
    }
    result = _completedEnd(handle, path, size, &end);
    if (result) return result;
  }
  int64_t dataStart = std::max<int64_t>(end + QXUF_BINFILE_SECTION_META_SIZE, QXUF_BINFILE_MIN_SIZE);
  if (!plat_fsSetSize(handle->fd, static_cast<uint64_t>(end)) ||
      !plat_fsSetSize(handle->fd, static_cast<uint64_t>(dataStart))) {
    QXUF_LOG(QXUF_LOG_FATAL, "Can't reserve space to save section meta: '%s', %s", path, ErrorText(errno).text);
    return QXUF_BINFILE_FAILED;
  }
  if (!_seekTo(handle->fd, dataStart, PLAT_FS_SEEK_SET)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Can't seek to the beginning of first section: '%s', %s", path, ErrorText(errno).text);
    return QXUF_BINFILE_FAILED;
  }
  handle->writeStart = dataStart;
  // A dropped section leaves the completed sections, or an empty sectioned file.
  handle->appendStart = std::max<int64_t>(end, QXUF_BINFILE_MIN_SIZE);
  return QXUF_BINFILE_OK;
}

// Closes the descriptor after a failed opening (removing a new file's
// temporary name) and passes `result` on.
int32_t _failOpen(QXUF_BINFILE* handle, int32_t result) {
  if (handle->fd >= 0) plat_fsClose(handle->fd);
  handle->fd = -1;
  plat_fsReplaceDiscard(&handle->replacement);
  return result;
}

// Verifies the MD5 of the `length` data bytes at the current position against
// the 16 stored bytes before them and moves back to the data. Returns 0, -1,
// -2 (all logged).
int32_t _verifySection(QXUF_BINFILE* handle, int64_t length) {
  uint8_t stored[MD5_DIGEST_SIZE];
  if (!_readExact(handle->fd, stored, sizeof stored)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load check sum meta of current section(%d), total section count(%d) in current file",
             handle->currentSection, static_cast<int>(handle->sectionCount));
    return QXUF_BINFILE_FAILED;
  }
  md5_ctx ctx;
  md5_init(&ctx);
  uint8_t block[kChecksumBlock];
  for (int64_t left = length; left > 0;) {
    uint64_t piece = std::min<uint64_t>(static_cast<uint64_t>(left), sizeof block);
    if (!_readExact(handle->fd, block, piece)) {
      QXUF_LOG(QXUF_LOG_FATAL, "Failed to load section data for checking: 'read truncated data'");
      return QXUF_BINFILE_FAILED;
    }
    md5_update(&ctx, block, piece);
    left -= static_cast<int64_t>(piece);
  }
  uint8_t computed[MD5_DIGEST_SIZE];
  md5_final(&ctx, computed);
  if (std::memcmp(stored, computed, sizeof stored) != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "File check sum not match in section(%d)", handle->currentSection);
    return QXUF_BINFILE_CHECKSUM_MISMATCH;
  }
  if (!_seekTo(handle->fd, -length, PLAT_FS_SEEK_CUR)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Failed to seek file to the section beginning in section(%d)", handle->currentSection);
    return QXUF_BINFILE_FAILED;
  }
  return QXUF_BINFILE_OK;
}

// The seek itself, for qxuf_seekBinFileSect and the openings. Returns 0, -1, -2.
int32_t _seekSection(QXUF_BINFILE* handle, int32_t section) {
  if (handle->readLeft < 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "can't seek file section in write only or append only file mode");
    return QXUF_BINFILE_FAILED;
  }
  int count = static_cast<int>(handle->sectionCount);
  if (handle->sectionCount == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "no any completed section to seek, total section count(%d) in current file", count);
    return QXUF_BINFILE_FAILED;
  }
  if (static_cast<uint32_t>(section) >= handle->sectionCount) {
    QXUF_LOG(QXUF_LOG_FATAL, "invalid section id(%d) to seek, total section count(%d) in current file", section, count);
    return QXUF_BINFILE_FAILED;
  }
  int32_t index = 0;
  bool positioned;
  if (section > handle->currentSection && handle->currentSection >= 1) {
    positioned = _seekTo(handle->fd, handle->readLeft, PLAT_FS_SEEK_CUR);
    index = handle->currentSection + 1;
  } else {
    positioned = _seekTo(handle->fd, QXUF_BINFILE_COUNT_SIZE, PLAT_FS_SEEK_SET);
  }
  // Until the target is reached the handle is in no section; a failure leaves
  // it so, and the next seek starts again from the first section.
  handle->currentSection = -1;
  handle->readLeft = 0;
  if (!positioned) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to seek section, total section count(%d) in current file", count);
    return QXUF_BINFILE_FAILED;
  }
  for (;; ++index) {
    int64_t length = -1;
    if (!_readExact(handle->fd, &length, sizeof length) || length < 0) {
      QXUF_LOG(QXUF_LOG_ERROR, "failed to read section meta of current section(%d), total section count(%d) in current file",
               index, count);
      return QXUF_BINFILE_FAILED;
    }
    if (index == section) {
      handle->currentSection = index;
      int32_t result = QXUF_BINFILE_OK;
      // The unchecked digest is read, not sought over: a seek would pass the
      // end of a file cut inside it, and an empty section there would pass
      // for a complete one.
      uint8_t digest[MD5_DIGEST_SIZE];
      if (handle->checksum) {
        result = _verifySection(handle, length);
      } else if (!_readExact(handle->fd, digest, sizeof digest)) {
        QXUF_LOG(QXUF_LOG_ERROR, "failed to skip MD5 meta of current section(%d), total section count(%d) in current file",
                 index, count);
        result = QXUF_BINFILE_FAILED;
      }
      if (result) {
        handle->currentSection = -1;
        return result;
      }
      handle->readLeft = length;
      return QXUF_BINFILE_OK;
    }
    if (length > INT64_MAX - static_cast<int64_t>(MD5_DIGEST_SIZE) ||
        !_seekTo(handle->fd, static_cast<int64_t>(MD5_DIGEST_SIZE) + length, PLAT_FS_SEEK_CUR)) {
      QXUF_LOG(QXUF_LOG_ERROR, "failed to seek section, total section count(%d) in current file", count);
      return QXUF_BINFILE_FAILED;
    }
  }
}

// Refuses a `section` to read (other than -1) that the file does not have.
// Returns 0 or -1 (logged).
int32_t _checkReadSection(const QXUF_BINFILE* handle, int32_t section) {
  if (section == -1 || (section >= 0 && static_cast<uint32_t>(section) < handle->sectionCount))
    return QXUF_BINFILE_OK;
  QXUF_LOG(QXUF_LOG_FATAL, "invalid section id(%d) to read, section count(%d) in current file", section,
           static_cast<int>(handle->sectionCount));
  return QXUF_BINFILE_FAILED;
}

// Positions at `section` after an opening: -1 keeps the handle outside any
// section. Returns 0, -1, -2 (logged).
int32_t _seekAfterOpen(QXUF_BINFILE* handle, const char* path, int32_t section) {
  if (section == -1) return QXUF_BINFILE_OK;
  int32_t result = _checkReadSection(handle, section);
  if (result) return result;
  result = _seekSection(handle, section);
  if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot seek to section(%d): '%s'", section, path);
    return result == QXUF_BINFILE_CHECKSUM_MISMATCH ? QXUF_BINFILE_CHECKSUM_MISMATCH : QXUF_BINFILE_FAILED;
  }
  return QXUF_BINFILE_OK;
}

// Opens for append, or for read/append with `read`.
int32_t _openAppendMode(QXUF_BINFILE* handle, const char* path, int32_t section, bool read) {
  handle->fd = plat_fsOpen(path, PLAT_FS_READ | PLAT_FS_WRITE | PLAT_FS_PRIVATE, PLAT_FS_OPEN_EXISTING);
  if (handle->fd < 0) {
    QXUF_LOG(QXUF_LOG_FATAL, read ? "Cannot open input file in read|append mode: '%s', %s"
                                  : "Cannot open input file in append mode: '%s', %s",
             path, ErrorText(errno).text);
    return QXUF_BINFILE_FAILED;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, read ? "Open file in read|append mode." : "Open file in append mode.");
  int32_t result;
  if (read && section != -1) {
    // The section to read is checked before the file is touched.
    uint64_t size = 0;
    bool empty = !plat_fsSize(handle->fd, &size) || size < static_cast<uint64_t>(QXUF_BINFILE_MIN_SIZE);
    if (!empty) {
      result = _loadCount(handle, path);
      if (result) return _failOpen(handle, result);
      empty = handle->sectionCount == 0;
    }
    if (empty) {
      QXUF_LOG(QXUF_LOG_FATAL, "Cannot seek to section(%d) in an empty file: '%s', %s", section, path,
               ErrorText(EINVAL).text);
      return _failOpen(handle, QXUF_BINFILE_FAILED);
    }
    result = _checkReadSection(handle, section);
    if (result) return _failOpen(handle, result);
  }
  if (read) handle->readLeft = 0;
  result = _prepareAppend(handle, path);
  if (result) return _failOpen(handle, result);
  if (handle->checksum) md5_init(&handle->md5);
  if (!read) return QXUF_BINFILE_OK;
  if (section == -1) {
    if (!_seekTo(handle->fd, 0, PLAT_FS_SEEK_END)) {
      QXUF_LOG(QXUF_LOG_FATAL, "Can't seek to the file end: '%s', %s", path, ErrorText(errno).text);
      return _failOpen(handle, QXUF_BINFILE_FAILED);
    }
    return QXUF_BINFILE_OK;
  }
  result = _seekAfterOpen(handle, path, section);
  return result ? _failOpen(handle, result) : QXUF_BINFILE_OK;
}

// Takes the mode apart: warns about the combinations that are taken as
// another, refuses the ones without any access. Returns the mode to use, 0
// for a refused one.
uint32_t _effectiveMode(uint32_t mode) {
  if ((mode & QXUF_BINFILE_MODE_READ) && (mode & QXUF_BINFILE_MODE_WRITE)) {
    QXUF_LOG(QXUF_LOG_WARN, "read|write mode is invalid, use read/append mode instead");
    mode = (mode & QXUF_BINFILE_MODE_CHECKSUM) | QXUF_BINFILE_MODE_READ | QXUF_BINFILE_MODE_APPEND;
  } else if ((mode & QXUF_BINFILE_MODE_APPEND) && (mode & QXUF_BINFILE_MODE_WRITE)) {
    QXUF_LOG(QXUF_LOG_WARN, "append|write mode is invalid, use append mode instead");
    mode &= ~QXUF_BINFILE_MODE_WRITE;
  }
  if (!(mode & (QXUF_BINFILE_MODE_READ | QXUF_BINFILE_MODE_WRITE | QXUF_BINFILE_MODE_APPEND))) return 0;
  return mode;
}

// Writes the length, MD5 and count of the section being written. Returns 0 or
// -1 at the first failure (logged).
int32_t _completeSection(QXUF_BINFILE* handle) {
  uint64_t size = 0;
  int64_t length = -1;
  if (plat_fsSize(handle->fd, &size)) length = static_cast<int64_t>(size) - handle->writeStart;
  if (length < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "can't calculate section size of current write section");
    return QXUF_BINFILE_FAILED;
  }
  if (!_seekTo(handle->fd, handle->writeStart - QXUF_BINFILE_SECTION_META_SIZE, PLAT_FS_SEEK_SET)) {
    QXUF_LOG(QXUF_LOG_ERROR, "can't seek to the meta position of current write section");
    return QXUF_BINFILE_FAILED;
  }
  if (!_writeExact(handle->fd, &length, sizeof length)) {
    QXUF_LOG(QXUF_LOG_ERROR, "can't dump meta data (section size) of current write section");
    return QXUF_BINFILE_FAILED;
  }
  if (handle->checksum) {
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_final(&handle->md5, digest);
    if (!_writeExact(handle->fd, digest, sizeof digest)) {
      QXUF_LOG(QXUF_LOG_ERROR, "can't dump meta data (check sum signature) of current write section");
      return QXUF_BINFILE_FAILED;
    }
  }
  uint32_t count = handle->sectionCount + 1;
  if (!_seekTo(handle->fd, 0, PLAT_FS_SEEK_SET)) {
    QXUF_LOG(QXUF_LOG_ERROR, "can't seek to the file meta position");
    return QXUF_BINFILE_FAILED;
  }
  if (!_writeExact(handle->fd, &count, sizeof count)) {
    QXUF_LOG(QXUF_LOG_ERROR, "can't dump file meta data");
    return QXUF_BINFILE_FAILED;
  }
  handle->sectionCount = count;
  return QXUF_BINFILE_OK;
}

// Finishes the section being written at close: completes it and puts a new
// file in place, or drops it (after a failed write, or when it cannot be
// completed): a new file is left to be discarded, an appended section is cut
// off. Returns 0 or -1 (logged).
int32_t _finishSection(QXUF_BINFILE* handle) {
  int32_t result = QXUF_BINFILE_OK;
  if (handle->writeFailed) {
    QXUF_LOG(QXUF_LOG_ERROR, "can't complete current write section: a write to it failed");
    result = QXUF_BINFILE_FAILED;
  }
  if (result == QXUF_BINFILE_OK) result = _completeSection(handle);
  bool replacing = handle->replacement.temp != nullptr;
  if (result == QXUF_BINFILE_OK && replacing && !plat_fsReplaceCommit(&handle->replacement, handle->fd)) {
    QXUF_LOG(QXUF_LOG_ERROR, "can't put the new file in place: %s", ErrorText(errno).text);
    result = QXUF_BINFILE_FAILED;
  }
  if (result && !replacing && !plat_fsSetSize(handle->fd, static_cast<uint64_t>(handle->appendStart)))
    QXUF_LOG(QXUF_LOG_ERROR, "can't cut the file back to the beginning of current write section: %s",
             ErrorText(errno).text);
  return result;
}

// Shared check of the read, write and close entries.
QXUF_BINFILE* _handleOf(QXUF_BINFILE** handle) {
  if (handle == nullptr || *handle == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "pBinFileData cannot be null!");
    return nullptr;
  }
  return *handle;
}

// Converts a wide path for the openings; messages name the file in UTF-8.
// Returns 0 with `*narrow` to free, or -1 (logged) for a missing, empty or
// unconvertible path.
int32_t _narrowPath(const QX_WCHAR* path, char** narrow) {
  *narrow = nullptr;
  if (path == nullptr || *path == 0 || VKT_wideToUtf8(nullptr, path, narrow) != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "invalid parameters");
    return QXUF_BINFILE_FAILED;
  }
  return QXUF_BINFILE_OK;
}

// The read opening on the UTF-8 path.
int32_t _openReadUtf8(QXUF_BINFILE* handle, const char* path, int32_t section) {
  if (handle == nullptr || path == nullptr) return QXUF_BINFILE_FAILED;
  handle->fd = plat_fsOpen(path, PLAT_FS_READ | PLAT_FS_PRIVATE, PLAT_FS_OPEN_EXISTING);
  if (handle->fd < 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot open input file in read mode: '%s', %s", path, ErrorText(errno).text);
    return QXUF_BINFILE_FAILED;
  }
  handle->readLeft = 0;
  uint64_t size = 0;
  if (!plat_fsSize(handle->fd, &size) || size < static_cast<uint64_t>(QXUF_BINFILE_MIN_SIZE)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid file format: '%s', %s", path, ErrorText(EINVAL).text);
    return _failOpen(handle, QXUF_BINFILE_FAILED);
  }
  int32_t result = _loadCount(handle, path);
  if (result) return _failOpen(handle, result);
  result = _seekAfterOpen(handle, path, section);
  return result ? _failOpen(handle, result) : QXUF_BINFILE_OK;
}

// The write opening on the UTF-8 path: the new file is written under a
// temporary name that close puts in place.
int32_t _openWriteUtf8(QXUF_BINFILE* handle, const char* path) {
  if (handle == nullptr || path == nullptr) return QXUF_BINFILE_FAILED;
  handle->fd = plat_fsReplaceBegin(path, PLAT_FS_READ | PLAT_FS_WRITE, &handle->replacement);
  if (handle->fd < 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot open input file in write mode: '%s', %s", path, ErrorText(errno).text);
    return QXUF_BINFILE_FAILED;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Open file in write mode.");
  if (!plat_fsSetSize(handle->fd, QXUF_BINFILE_MIN_SIZE) ||
      !_seekTo(handle->fd, QXUF_BINFILE_MIN_SIZE, PLAT_FS_SEEK_SET)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Can't reserve space to save meta data: '%s', %s", path, ErrorText(errno).text);
    return _failOpen(handle, QXUF_BINFILE_FAILED);
  }
  handle->writeStart = QXUF_BINFILE_MIN_SIZE;
  if (handle->checksum) md5_init(&handle->md5);
  return QXUF_BINFILE_OK;
}

}  // namespace

void qxuf_resetBinFileHandle(QXUF_BINFILE* handle, bool checksum) {
  if (handle == nullptr) return;
  *handle = QXUF_BINFILE{};
  handle->fd = -1;
  handle->currentSection = -1;
  handle->readLeft = -1;
  handle->writeStart = 0;
  handle->checksum = checksum;
}

int32_t _openRead(QXUF_BINFILE* handle, const QX_WCHAR* path, int32_t section) {
  if (handle == nullptr) return QXUF_BINFILE_FAILED;
  char* narrow = nullptr;
  int32_t result = _narrowPath(path, &narrow);
  if (result == QXUF_BINFILE_OK) result = _openReadUtf8(handle, narrow, section);
  std::free(narrow);
  return result;
}

int32_t _openWrite(QXUF_BINFILE* handle, const QX_WCHAR* path) {
  if (handle == nullptr) return QXUF_BINFILE_FAILED;
  char* narrow = nullptr;
  int32_t result = _narrowPath(path, &narrow);
  if (result == QXUF_BINFILE_OK) result = _openWriteUtf8(handle, narrow);
  std::free(narrow);
  return result;
}

int32_t qxuf_openBinFile(QXUF_BINFILE** out, const QX_WCHAR* path, uint32_t mode, int32_t section) {
  if (out == nullptr || path == nullptr || *path == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "invalid parameters");
    return QXUF_BINFILE_FAILED;
  }
  *out = nullptr;
  uint32_t effective = _effectiveMode(mode);
  if (effective == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Non-Support open flasgs(%08x)", mode);
    return QXUF_BINFILE_FAILED;
  }
  char* narrow = nullptr;
  if (_narrowPath(path, &narrow)) return QXUF_BINFILE_FAILED;
  auto* handle = static_cast<QXUF_BINFILE*>(std::malloc(sizeof(QXUF_BINFILE)));
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for internal data structure.");
    std::free(narrow);
    return QXUF_BINFILE_FAILED;
  }
  qxuf_resetBinFileHandle(handle, (effective & QXUF_BINFILE_MODE_CHECKSUM) != 0);

  int32_t result;
  bool read = (effective & QXUF_BINFILE_MODE_READ) != 0;
  if (effective & QXUF_BINFILE_MODE_APPEND) {
    result = _openAppendMode(handle, narrow, section, read);
  } else if (read) {
    result = _openReadUtf8(handle, narrow, section);
  } else {
    result = _openWriteUtf8(handle, narrow);
  }
  std::free(narrow);
  if (result) {
    std::free(handle);
    return result;
  }
  *out = handle;
  return QXUF_BINFILE_OK;
}

int32_t qxuf_seekBinFileSect(QXUF_BINFILE** handle, int32_t section) {
  if (handle == nullptr || *handle == nullptr || section < 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "invalid parameters");
    return QXUF_BINFILE_FAILED;
  }
  return _seekSection(*handle, section);
}

int32_t qxuf_readBinFile(QXUF_BINFILE** handle, void* buffer, uint64_t size, uint64_t* read) {
  QXUF_BINFILE* file = _handleOf(handle);
  if (file == nullptr) return QXUF_BINFILE_FAILED;
  if (read != nullptr) *read = 0;
  if (size == 0) {
    QXUF_LOG(QXUF_LOG_WARN, "zero data buffer to read! (data buffer length < 1)");
    return QXUF_BINFILE_OK;
  }
  if (file->readLeft < 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "can't read file section in write only or append only file mode");
    return QXUF_BINFILE_FAILED;
  }
  if (file->readLeft == 0) return QXUF_BINFILE_END;
  if (buffer == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "invalid parameters");
    return QXUF_BINFILE_FAILED;
  }
  uint64_t wanted = std::min<uint64_t>(size, static_cast<uint64_t>(file->readLeft));
  int64_t count = _readUpTo(file->fd, buffer, wanted);
  // A file cut inside a section delivers nothing more; reporting that as a
  // failure keeps readers from waiting forever for the bytes still owed.
  if (count <= 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Read file failed! '%s'", count < 0 ? ErrorText(errno).text : "read truncated data");
    return QXUF_BINFILE_FAILED;
  }
  file->readLeft -= count;
  if (read != nullptr) *read = static_cast<uint64_t>(count);
  return QXUF_BINFILE_OK;
}

int32_t qxuf_writeBinFile(QXUF_BINFILE** handle, const void* data, uint64_t size, uint64_t* written) {
  QXUF_BINFILE* file = _handleOf(handle);
  if (file == nullptr) return QXUF_BINFILE_FAILED;
  if (written != nullptr) *written = 0;
  if (size == 0) {
    QXUF_LOG(QXUF_LOG_WARN, "no any data to write! (data length < 1)");
    return QXUF_BINFILE_OK;
  }
  if (file->writeStart < QXUF_BINFILE_MIN_SIZE) {
    QXUF_LOG(QXUF_LOG_FATAL, "can't write file section in read only file mode");
    return QXUF_BINFILE_FAILED;
  }
  if (data == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "invalid parameters");
    return QXUF_BINFILE_FAILED;
  }
  if (file->writeFailed) {
    QXUF_LOG(QXUF_LOG_ERROR, "can't write file section after a failed write");
    return QXUF_BINFILE_FAILED;
  }
  bool alsoReads = file->readLeft >= 0;
  int64_t readPosition = 0;
  if (alsoReads) {
    readPosition = plat_fsSeek(file->fd, 0, PLAT_FS_SEEK_CUR);
    if (readPosition < 0 || !_seekTo(file->fd, 0, PLAT_FS_SEEK_END)) {
      QXUF_LOG(QXUF_LOG_ERROR, "can't tell current read position");
      return QXUF_BINFILE_FAILED;
    }
  }
  if (!_writeExact(file->fd, data, size)) {
    // Part of the data may be in the file: the section can no longer be completed.
    file->writeFailed = true;
    QXUF_LOG(QXUF_LOG_ERROR, "Write file failed! '%s'", ErrorText(errno).text);
    if (alsoReads) _seekTo(file->fd, readPosition, PLAT_FS_SEEK_SET);
    return QXUF_BINFILE_FAILED;
  }
  if (file->checksum) md5_update(&file->md5, data, static_cast<size_t>(size));
  if (written != nullptr) *written = size;
  if (alsoReads && !_seekTo(file->fd, readPosition, PLAT_FS_SEEK_SET)) {
    QXUF_LOG(QXUF_LOG_FATAL, "can't seek file back to the read position");
    return QXUF_BINFILE_FAILED;
  }
  return QXUF_BINFILE_OK;
}

int32_t qxuf_closeBinFile(QXUF_BINFILE** handle) {
  QXUF_BINFILE* file = _handleOf(handle);
  if (file == nullptr) return QXUF_BINFILE_FAILED;
  int32_t result = QXUF_BINFILE_OK;
  if (file->fd >= 0 && file->writeStart >= QXUF_BINFILE_MIN_SIZE) result = _finishSection(file);
  if (file->fd >= 0 && !plat_fsClose(file->fd)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot close file! %s", ErrorText(errno).text);
    result = QXUF_BINFILE_FAILED;
  }
  // A new file not put in place loses its temporary name here.
  plat_fsReplaceDiscard(&file->replacement);
  std::free(file);
  *handle = nullptr;
  return result;
}
