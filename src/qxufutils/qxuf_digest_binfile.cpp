// The digest-protected bin file over a checked stdio stream.
#include "qxufutils/qxuf_digest_binfile.h"

#include <cerrno>
#include <cstring>

#include "crypto/md5.h"
#include "platform/plat_stream.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_hex.h"

namespace {

// Builds and reads a file whose first 16 bytes are the MD5 of all that follows. Creating reserves
// digest and header as zeros, data writes then land from 1040 on, and completing stores the
// header, hashes the file, stores the digest and, for a created file, moves it into place. Opening
// verifies the digest before it loads the header. Every transfer goes through _readDataFromFile or
// _writeDataToFile, which share the stream's one position, so a negative offset continues wherever
// the previous operation stopped.
const uint8_t kZeros[QX_UF_BINFILE_HEADER_SIZE] = {};

// Shared by create and open: clears the handle and checks the arguments, the
// path's length and the path itself. Returns 1 or the refusal's code.
int32_t _checkOpenArguments(const char* path, QX_UF_BINFILE* handle) {
  // Cleared before the checks, so a refused call leaves a null stream that later calls recognise.
  // A stream already in the handle is not closed here, so an open handle must be closed before it
  // is used again.
  if (handle != nullptr) *handle = QX_UF_BINFILE{};
  if (handle == nullptr || path == nullptr || *path == '\0') {
    QXUF_LOG(QXUF_LOG_ERROR, "NULL data is not acceptable!");
    return QX_UF_ERR_PARAM;
  }
  size_t length = std::strlen(path);
  // A path of 239 bytes passes; one of 240 is refused with -5.
  if (length > QX_UF_BINFILE_MAX_PATH) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "The input filename is too long (%d)! Acceptable length (not including null terminator) is %d.",
             static_cast<int>(length), static_cast<int>(QX_UF_BINFILE_MAX_PATH));
    return QX_UF_BINFILE_ERR_PATH_LENGTH;
  }
  return _checkFileAttributes(path);
}

// Opens the stream for create (a replacement of `path`) or open and maps a
// refusal to its code and message. Returns 1 with `handle->stream` set, or
// the code.
int32_t _openStream(const char* path, bool create, QX_UF_BINFILE* handle) {
  PLAT_STREAM_STATUS status = PLAT_STREAM_OK;
  int error = 0;
  handle->stream = create ? plat_streamOpenReplacement(path, &handle->replacement, &status, &error)
                          : plat_streamOpenChecked(path, false, &status, &error);
  switch (status) {
    case PLAT_STREAM_OK:
      return QX_UF_OK;
    case PLAT_STREAM_SYMLINK:
      QXUF_LOG(QXUF_LOG_ERROR, "The file %s is a soft link.", path);
      return QX_UF_BINFILE_ERR_SOFT_LINK;
    case PLAT_STREAM_HARDLINK:
      QXUF_LOG(QXUF_LOG_ERROR, "The file %s is a hard link.", path);
      return QX_UF_BINFILE_ERR_HARD_LINK;
    case PLAT_STREAM_NOT_REGULAR:
      QXUF_LOG(QXUF_LOG_ERROR, "The file %s is not a regular file.", path);
      return QX_UF_BINFILE_ERR_FILE_INFO;
    case PLAT_STREAM_INFO_FAILED:
      QXUF_LOG(QXUF_LOG_FATAL, "Failed to get file information of %s! SysErrCode: %d", path, error);
      return QX_UF_BINFILE_ERR_FILE_INFO;
    // The remaining statuses depend on the purpose of the call: -9 when creating, -2 when opening.
    default:
      break;
  }
  if (create) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to create the file, %s!", path);
    return QX_UF_BINFILE_ERR_CREATE;
  }
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to open the file, %s!", path);
  return QX_UF_BINFILE_ERR_OPEN;
}

// Places the stream at `base` + `offset`, or keeps its position for a negative
// offset (the repositioning also lets a read follow a write). Returns 1 or -6.
int32_t _positionStream(QX_UF_BINFILE* handle, int32_t offset, uint32_t base) {
  // Offset 10 with base 1040 seeks to 1050. Any negative offset, whatever its size, becomes a seek
  // by 0 from the current position, and the base is ignored.
  long target = offset < 0 ? 0 : static_cast<long>(base) + offset;
  if (std::fseek(handle->stream, target, offset < 0 ? SEEK_CUR : SEEK_SET) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't locate the file pointer to %d offset from the beginning!", offset);
    return QX_UF_ERR_IO;
  }
  return QX_UF_OK;
}

// Closes the stream; a created file not completed loses its temporary name.
void _closeStream(QX_UF_BINFILE* handle) {
  if (handle->stream != nullptr) std::fclose(handle->stream);
  // Nulled so that a later close does not call fclose on the same stream again.
  handle->stream = nullptr;
  // Also reached for files opened in place, whose replacement is still as empty as the cleared
  // handle made it.
  plat_fsReplaceDiscard(&handle->replacement);
}

}  // namespace

int32_t _readDataFromFile(QX_UF_BINFILE* handle, void* buffer, uint64_t* size, int32_t offset, uint32_t base) {
  if (handle == nullptr || handle->stream == nullptr || size == nullptr || (buffer == nullptr && *size > 0))
    return QX_UF_ERR_IO;
  // The request is saved and the count zeroed first, so a failed seek or read reports 0 bytes,
  // even if part of the buffer was filled.
  uint64_t wanted = *size;
  *size = 0;
  int32_t result = _positionStream(handle, offset, base);
  if (result != QX_UF_OK) return result;
  size_t count = std::fread(buffer, 1, static_cast<size_t>(wanted), handle->stream);
  // Only a stream error fails the call. Reaching the end of the file gives a short count, or 0,
  // with success, so callers that need a full block must compare the count.
  if (std::ferror(handle->stream)) {
    // The error mark stays set across fseek, so without this the next read would fail on the old
    // error.
    std::clearerr(handle->stream);
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to read the data (length=%d) from the file! nReadSize=%d",
             static_cast<int>(wanted), static_cast<int>(count));
    return QX_UF_ERR_IO;
  }
  *size = count;
  return QX_UF_OK;
}

int32_t _writeDataToFile(QX_UF_BINFILE* handle, const void* buffer, uint64_t* size, int32_t offset,
                         uint32_t base) {
  if (handle == nullptr || handle->stream == nullptr || size == nullptr || (buffer == nullptr && *size > 0))
    return QX_UF_ERR_IO;
  uint64_t wanted = *size;
  *size = 0;
  int32_t result = _positionStream(handle, offset, base);
  if (result != QX_UF_OK) return result;
  size_t count = std::fwrite(buffer, 1, static_cast<size_t>(wanted), handle->stream);
  // Flushing here makes a failed device write show up in this call instead of at fclose, whose
  // result is not checked. The count is what fwrite accepted and may equal the request although
  // the flush failed, so the result code decides.
  if (count != wanted || std::fflush(handle->stream) != 0) {
    std::clearerr(handle->stream);
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to write the data (length=%u) to the file! nWriteSize=%u",
             static_cast<unsigned>(wanted), static_cast<unsigned>(count));
    *size = count;
    return QX_UF_ERR_IO;
  }
  *size = count;
  return QX_UF_OK;
}

bool _checkIntegrity(QX_UF_BINFILE* handle) {
  if (handle == nullptr || handle->stream == nullptr) return false;
  // Hashing starts at 16 because the digest cannot cover its own bytes.
  if (std::fseek(handle->stream, QX_UF_BINFILE_HEADER_OFFSET, SEEK_SET) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't locate the file pointer to the beginning of the header! errno=%d", errno);
    return false;
  }
  uint8_t computed[MD5_DIGEST_SIZE];
  if (!md5_digestFile(handle->stream, computed)) {
    std::clearerr(handle->stream);
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to generate the MD5 string!");
    return false;
  }
  uint8_t stored[MD5_DIGEST_SIZE] = {};
  uint64_t size = sizeof stored;
  // Offset 0 with base 0 is an absolute seek, needed because hashing has moved the position away
  // from the start.
  int32_t result = _readDataFromFile(handle, stored, &size, 0, 0);
  if (result != QX_UF_OK || size != sizeof stored) {
    // A file shorter than its digest has no digest to compare.
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to get the MD5 string of the file! eErrorCode=%d", QX_UF_ERR_IO);
    return false;
  }
  if (std::memcmp(computed, stored, sizeof stored) == 0) return true;
  // Two hex digits for each of 16 bytes plus the terminator, 33 characters.
  char computedHex[2 * MD5_DIGEST_SIZE + 1];
  char storedHex[2 * MD5_DIGEST_SIZE + 1];
  qx_uf_convertBinaryTo2HexStr(computed, MD5_DIGEST_SIZE, computedHex);
  qx_uf_convertBinaryTo2HexStr(stored, MD5_DIGEST_SIZE, storedHex);
  QXUF_LOG(QXUF_LOG_ERROR, "Integrity check failed! GenMD5=%s ; FileMD5=%s", computedHex, storedHex);
  return false;
}

int32_t _checkFileAttributes(const char* path) {
  if (path == nullptr) return QX_UF_ERR_PARAM;
  int error = 0;
  PLAT_STREAM_STATUS state = plat_pathLinkState(path, &error);
  unsigned long names = 1;
  // The link count is read on the path opened without following it, so that
  // the helper also refuses hard links when an owner calls it on its own.
  if (state == PLAT_STREAM_OK) state = plat_pathNameCount(path, &names, &error);
  switch (state) {
    case PLAT_STREAM_OK:
      break;
    // A missing path has to pass so that create can make a new file; open then fails on it in
    // _openStream.
    case PLAT_STREAM_MISSING:
      return QX_UF_OK;
    case PLAT_STREAM_SYMLINK:
      QXUF_LOG(QXUF_LOG_ERROR, "The file %s is a soft link.", path);
      return QX_UF_BINFILE_ERR_SOFT_LINK;
    case PLAT_STREAM_OPEN_FAILED:
      QXUF_LOG(QXUF_LOG_FATAL, "Failed to open file %s! SysErrCode: %d", path, error);
      return QX_UF_BINFILE_ERR_FILE_INFO;
    default:
      QXUF_LOG(QXUF_LOG_FATAL, "Failed to get file information of %s! SysErrCode: %d", path, error);
      return QX_UF_BINFILE_ERR_FILE_INFO;
  }
  if (names > 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "The file %s is a hard link.", path);
    return QX_UF_BINFILE_ERR_HARD_LINK;
  }
  return QX_UF_OK;
}

int32_t qx_uf_createBinFile(const char* path, QX_UF_BINFILE* handle) {
  int32_t result = _checkOpenArguments(path, handle);
  if (result != QX_UF_OK) return result;
  result = _openStream(path, true, handle);
  if (result != QX_UF_OK) return result;

  uint64_t size = QX_UF_BINFILE_DIGEST_SIZE;
  if (_writeDataToFile(handle, kZeros, &size, 0, 0) != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to reserve spaces for storing MD5 string for %s!", path);
    _closeStream(handle);
    return QX_UF_ERR_IO;
  }
  // The size argument is both input and output and now holds the count of the first write, so it
  // must be set again.
  size = QX_UF_BINFILE_HEADER_SIZE;
  // With these 1024 bytes the file is 1040 long, so data offset 0 falls directly behind the
  // header.
  if (_writeDataToFile(handle, kZeros, &size, QX_UF_BINFILE_HEADER_OFFSET, 0) != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to reserve spaces for storing the header for %s!", path);
    _closeStream(handle);
    return QX_UF_ERR_IO;
  }
  return QX_UF_OK;
}

int32_t qx_uf_openBinFile(const char* path, QX_UF_BINFILE* handle) {
  int32_t result = _checkOpenArguments(path, handle);
  if (result != QX_UF_OK) return result;
  result = _openStream(path, false, handle);
  if (result != QX_UF_OK) return result;

  // Runs before any header byte is loaded, so a file that fails the check leaves the words at
  // zero.
  if (!_checkIntegrity(handle)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Error! The integrity checking of '%s' is not successful.", path);
    _closeStream(handle);
    return QX_UF_BINFILE_ERR_INTEGRITY;
  }
  uint64_t size = QX_UF_BINFILE_HEADER_SIZE;
  // A file that ends inside the header still succeeds here; the bytes it lacks stay zero from the
  // cleared handle.
  result = _readDataFromFile(handle, handle->header, &size, QX_UF_BINFILE_HEADER_OFFSET, 0);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to read the header from the file - %s! eErrorCode=%d", path, result);
    _closeStream(handle);
    return result;
  }
  return qx_uf_getHeaderData(handle);
}

// Failures return with the stream still open, so the caller must call qx_uf_closeBinFile either
// way.
int32_t qx_uf_completeBinFile(QX_UF_BINFILE* handle) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "NULL data is not acceptable!");
    return QX_UF_ERR_PARAM;
  }
  // The words must enter the header image before it is written and hashed, since the digest covers
  // the header.
  qx_uf_setHeaderData(handle);
  uint64_t size = QX_UF_BINFILE_HEADER_SIZE;
  int32_t result = _writeDataToFile(handle, handle->header, &size, QX_UF_BINFILE_HEADER_OFFSET, 0);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Error happened while writing header to the file! eErrorCode=%d", result);
    return result;
  }
  // The header write left the position at 1040, and the hash must start at 16. C also requires a
  // seek or flush between writing and reading one stream.
  if (std::fseek(handle->stream, QX_UF_BINFILE_HEADER_OFFSET, SEEK_SET) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't locate the file pointer to the beginning of the header!");
    return QX_UF_ERR_IO;
  }
  uint8_t digest[MD5_DIGEST_SIZE];
  if (!md5_digestFile(handle->stream, digest)) {
    std::clearerr(handle->stream);
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to generate the MD5 string!");
    return QX_UF_BINFILE_ERR_DIGEST;
  }
  size = sizeof digest;
  // Written last: it lies outside the hashed range, so storing it does not alter the hash. The
  // position is then 16, inside the header, so a following data transfer needs an offset of 0 or
  // more.
  result = _writeDataToFile(handle, digest, &size, 0, 0);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Error happened while writing encrypted MD5 string back! eErrorCode=%d", result);
    return QX_UF_ERR_IO;
  }
  int error = 0;
  // A file opened in place has no temporary name and is finished once its digest is written. A
  // created one is put in place only now, with header and digest complete.
  if (handle->replacement.temp != nullptr &&
      !plat_streamCommitReplacement(handle->stream, &handle->replacement, &error)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to put the completed file in place! errno=%d", error);
    return QX_UF_ERR_IO;
  }
  return QX_UF_OK;
}

int32_t qx_uf_closeBinFile(QX_UF_BINFILE* handle) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "NULL data is not acceptable!");
    return QX_UF_ERR_PARAM;
  }
  _closeStream(handle);
  *handle = QX_UF_BINFILE{};
  return QX_UF_OK;
}

int32_t qx_uf_readDataFromBinFile(QX_UF_BINFILE* handle, void* buffer, uint64_t* size, int32_t offset) {
  // Checked here as well because the helper would report the same bad arguments as -6 instead of
  // -1; a handle without a stream still gets -6.
  if (handle == nullptr || size == nullptr || (buffer == nullptr && *size > 0)) return QX_UF_ERR_PARAM;
  return _readDataFromFile(handle, buffer, size, offset, QX_UF_BINFILE_DATA_OFFSET);
}

// Changing data makes the stored digest stale, so a file opened in place fails its next integrity
// check unless qx_uf_completeBinFile runs after the last write.
int32_t qx_uf_writeDataToBinFile(QX_UF_BINFILE* handle, const void* buffer, uint64_t* size, int32_t offset) {
  if (handle == nullptr || size == nullptr || (buffer == nullptr && *size > 0)) return QX_UF_ERR_PARAM;
  return _writeDataToFile(handle, buffer, size, offset, QX_UF_BINFILE_DATA_OFFSET);
}

int32_t qx_uf_getHeaderData(QX_UF_BINFILE* handle) {
  if (handle == nullptr) return QX_UF_ERR_PARAM;
  // The size of the words limits the copy to 16 of the 1024 header bytes, taken in the machine's
  // own byte order.
  std::memcpy(handle->words, handle->header, sizeof handle->words);
  return QX_UF_OK;
}

int32_t qx_uf_setHeaderData(QX_UF_BINFILE* handle) {
  if (handle == nullptr) return QX_UF_ERR_PARAM;
  // Header bytes from 16 on keep what the owner put there; only the part that mirrors the words is
  // replaced.
  std::memcpy(handle->header, handle->words, sizeof handle->words);
  return QX_UF_OK;
}
