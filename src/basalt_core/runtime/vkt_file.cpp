// Buffered and unbuffered files of the core runtime over the platform layer.
#include "basalt_core/runtime/vkt_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "basalt_core/runtime/vkt_status.h"
#include "platform/plat_fs.h"

namespace {

// Largest count handed to one system write.
constexpr uint64_t kMaxWriteChunk = 0xFFFFFFFFu;

// Holds a file's mutex, when it has one, for a scope.
class FileGuard {
 public:
  // Caches the mutex pointer. A file without a mutex, such as one opened unbuffered and without
  // append, makes both ends of the guard do nothing. Guards nest: writeBuffered holds one while
  // VKT_File_flush takes another, which works because the mutex is re-entrant.
  explicit FileGuard(VKT_File* file) : mutex_(file->mutex) {
    if (mutex_ != nullptr) VKT_Mutex_lock(mutex_);
  }
  ~FileGuard() {
    if (mutex_ != nullptr) VKT_Mutex_unlock(mutex_);
  }
  // A copy would unlock the same mutex a second time when it goes out of scope.
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;

 private:
  VKT_Mutex* mutex_;
};

// Exclusive creation wins over truncation: create, truncate and exclusive together give
// PLAT_FS_CREATE_NEW, since a file that must be new has nothing to empty. Exclusive without create
// does not get here because VKT_File_open refuses it first.
PLAT_FS_DISPOSITION disposition(uint32_t flags) {
  bool truncate = (flags & VKT_FOPEN_TRUNCATE) != 0;
  if (flags & VKT_FOPEN_CREATE) {
    if (flags & VKT_FOPEN_EXCL) return PLAT_FS_CREATE_NEW;
    return truncate ? PLAT_FS_CREATE_ALWAYS : PLAT_FS_OPEN_ALWAYS;
  }
  return truncate ? PLAT_FS_TRUNCATE_EXISTING : PLAT_FS_OPEN_EXISTING;
}

// The position the caller sees, as opposed to the system's. While reading, filePtr is the end of
// the window: filePtr 4096, dataRead 4096 and bufferPos 100 give 100. While writing, dataRead is 0
// and the pending bytes lie beyond filePtr: filePtr 8192 and bufferPos 10 give 8202.
uint64_t logicalPos(const VKT_File* file) { return file->filePtr - file->dataRead + file->bufferPos; }

// Writes all `length` bytes at the system position, advancing filePtr by each
// write. `*written` receives the bytes written. Returns true when all were.
bool writeAll(VKT_File* file, const uint8_t* data, uint64_t length, uint64_t* written) {
  *written = 0;
  // The system may accept fewer bytes than asked, so the loop goes on from the first byte not yet
  // written.
  while (*written < length) {
    uint64_t chunk = std::min(length - *written, kMaxWriteChunk);
    int64_t count = plat_fsWrite(file->handle, data + *written, static_cast<size_t>(chunk));
    // A count of 0 is treated as a failure too; retrying on it could loop forever. The caller
    // still learns from `*written` how far the data got.
    if (count <= 0) return false;
    *written += static_cast<uint64_t>(count);
    file->filePtr += static_cast<uint64_t>(count);
  }
  return true;
}

// Ends a buffered file's write phase: flushes and empties the buffer.
int32_t leaveWriting(VKT_File* file) {
  // Read data needs no flush and stays usable, so a file already in the read phase keeps its
  // window.
  if (file->direction != 1) return VKT_STATUS_OK;
  int32_t result = VKT_File_flush(file);
  // On failure the file stays in its write phase with the unwritten bytes buffered, so the caller
  // must not go on to read into the buffer.
  if (result) return result;
  // After the flush filePtr equals the logical position, so an empty window there makes the next
  // read continue where the writes ended.
  file->bufferPos = 0;
  file->dataRead = 0;
  file->direction = 0;
  return VKT_STATUS_OK;
}

// Starts a buffered file's write phase at the logical position.
int32_t enterWriting(VKT_File* file) {
  if (file->direction == 1) return VKT_STATUS_OK;
  // Must be computed before dataRead and bufferPos are cleared, because it depends on both.
  uint64_t position = logicalPos(file);
  // Reading ahead leaves the system position past the caller's. If 4096 bytes were fetched and 100
  // consumed, the next write belongs at 100, not 4096. When the seek fails the read window is left
  // untouched.
  if (position != file->filePtr) {
    if (plat_fsSeek(file->handle, static_cast<int64_t>(position), PLAT_FS_SEEK_SET) < 0) return VKT_STATUS_FAILED;
    file->filePtr = position;
  }
  file->dataRead = 0;
  file->bufferPos = 0;
  file->direction = 1;
  return VKT_STATUS_OK;
}

// Copies from the window and refills it until `length` bytes are delivered or the system has no
// more. `*delivered` must be 0 on entry, as VKT_File_read sets it, since it serves as the running
// offset into `out`.
int32_t readBuffered(VKT_File* file, uint8_t* out, uint64_t length, uint64_t* delivered) {
  FileGuard guard(file);
  int32_t result = leaveWriting(file);
  if (result) return result;
  while (*delivered < length) {
    // The window is refilled only once it is used up, so no buffered byte is lost. A failed or
    // empty read leaves dataRead and bufferPos alone, and with them the logical position.
    if (file->bufferPos >= file->dataRead) {
      int64_t count = plat_fsRead(file->handle, file->buffer, static_cast<size_t>(file->bufferSize));
      if (count < 0) {
        result = VKT_STATUS_FAILED;
        break;
      }
      if (count == 0) {
        file->eof = 1;
        result = VKT_STATUS_EOF;
        break;
      }
      // filePtr moves together with dataRead to keep the rule that the window covers the dataRead
      // bytes ending at filePtr.
      file->filePtr += static_cast<uint64_t>(count);
      file->dataRead = static_cast<uint64_t>(count);
      file->bufferPos = 0;
    }
    uint64_t take = std::min(length - *delivered, file->dataRead - file->bufferPos);
    std::memcpy(out + *delivered, file->buffer + file->bufferPos, take);
    file->bufferPos += take;
    *delivered += take;
  }
  // A partial read counts as success, and the end or the failure is left for a later call to meet.
  // Reading 6000 bytes from the start of a 5000-byte file takes refills of 4096, 904 and 0: the
  // call returns success with 5000 delivered and eof already set, and the next one returns
  // VKT_STATUS_EOF.
  return *delivered > 0 ? VKT_STATUS_OK : result;
}

// Copies into the buffer and flushes when it is full. Success means the bytes were taken, not that
// they reached the system, so a write error can surface in a later write, flush or close.
int32_t writeBuffered(VKT_File* file, const uint8_t* data, uint64_t length, uint64_t* taken) {
  FileGuard guard(file);
  int32_t result = enterWriting(file);
  if (result) return result;
  while (*taken < length) {
    // The flush waits until another byte needs room, so a write that exactly fills the buffer
    // stays pending. A 5000-byte write into an empty buffer flushes 4096 bytes and leaves 904
    // behind.
    if (file->bufferPos == file->bufferSize) {
      result = VKT_File_flush(file);
      if (result) return result;
    }
    uint64_t take = std::min(length - *taken, file->bufferSize - file->bufferPos);
    std::memcpy(file->buffer + file->bufferPos, data + *taken, take);
    file->bufferPos += take;
    *taken += take;
  }
  return VKT_STATUS_OK;
}

// Frees what the object owns and the object itself (heap parts only); a
// replacement still pending is removed.
void releaseFile(VKT_File* file) {
  // Runs for files opened without replacement as well, where the record is still zeroed. The
  // descriptor is not closed here, so callers close it first.
  plat_fsReplaceDiscard(&file->replacement);
  if (file->mutex != nullptr) VKT_Mutex_destroy(&file->mutex);
  // With a pool, the object and its buffer remain the pool's memory; the mutex and the pending
  // replacement are released in either case.
  if (file->pool == nullptr) {
    std::free(file->buffer);
    std::free(file);
  }
}

}  // namespace

// Opens the system file first and builds the object around it, so every later failure has to undo
// the open.
int32_t VKT_File_open(VKT_Pool* pool, const VKT_Path* path, uint32_t flags, VKT_File** out) {
  if (out == nullptr) return VKT_STATUS_FAILED;
  *out = nullptr;
  if (path == nullptr || path->narrow == nullptr) return VKT_STATUS_FAILED;
  bool replace = (flags & VKT_FOPEN_REPLACE) != 0;
  if (((flags & VKT_FOPEN_EXCL) && !(flags & VKT_FOPEN_CREATE)) ||
      !(flags & (VKT_FOPEN_READ | VKT_FOPEN_WRITE)) || (replace && !(flags & VKT_FOPEN_WRITE)))
    return VKT_STATUS_UNSUPPORTED;

  uint32_t access = ((flags & VKT_FOPEN_READ) ? PLAT_FS_READ : 0) | ((flags & VKT_FOPEN_WRITE) ? PLAT_FS_WRITE : 0) |
                    ((flags & VKT_FOPEN_PRIVATE) ? PLAT_FS_PRIVATE : 0) |
                    ((flags & VKT_FOPEN_CHECKED) ? PLAT_FS_CHECKED : 0);
  // Zeroed so that the cleanup paths can pass it to plat_fsReplaceDiscard whether or not a
  // replacement was begun.
  PLAT_FS_REPLACEMENT replacement{};
  int fd = replace ? plat_fsReplaceBegin(path->narrow, access, &replacement)
                   : plat_fsOpen(path->narrow, access, disposition(flags));
  if (fd < 0) return VKT_STATUS_FAILED;

  auto* file = static_cast<VKT_File*>(VKT_Pool_alloc(pool, sizeof(VKT_File)));
  // No object exists yet to own the descriptor and the replacement, so both are undone here by
  // hand.
  if (file == nullptr) {
    plat_fsClose(fd);
    plat_fsReplaceDiscard(&replacement);
    return VKT_STATUS_NO_MEMORY;
  }
  *file = VKT_File{};
  file->pool = pool;
  file->handle = fd;
  file->flags = flags;
  // From here on the object owns the replacement, and releaseFile discards it on failure.
  file->replacement = replacement;

  int32_t result = VKT_STATUS_OK;
  // Append sets just the starting position. The platform open is not told about it, so a later
  // seek moves where writes go.
  if ((flags & VKT_FOPEN_APPEND) && !replace) {
    int64_t end = plat_fsSeek(fd, 0, PLAT_FS_SEEK_END);
    if (end < 0) result = VKT_STATUS_FAILED;
    file->filePtr = end < 0 ? 0 : static_cast<uint64_t>(end);
  }
  if (result == VKT_STATUS_OK && (flags & VKT_FOPEN_BUFFERED)) {
    file->buffer = static_cast<uint8_t*>(VKT_Pool_alloc(pool, VKT_FILE_BUFFER_SIZE));
    if (file->buffer == nullptr) result = VKT_STATUS_NO_MEMORY;
    file->bufferSize = VKT_FILE_BUFFER_SIZE;
  }
  // Runs after the buffer step and only if that succeeded, so that an earlier error code is not
  // overwritten.
  if (result == VKT_STATUS_OK && (flags & (VKT_FOPEN_BUFFERED | VKT_FOPEN_APPEND))) {
    if (VKT_Mutex_create(pool, 0, &file->mutex) != VKT_STATUS_OK) result = VKT_STATUS_NO_MEMORY;
  }
  if (result) {
    // Nothing has been written yet, so there is nothing to flush.
    plat_fsClose(fd);
    releaseFile(file);
    return result;
  }
  *out = file;
  return VKT_STATUS_OK;
}

// Takes no guard of its own, because releaseFile destroys the mutex a guard would still have to
// unlock. The flush locks for itself.
int32_t VKT_File_close(VKT_File** file) {
  if (file == nullptr || *file == nullptr) return VKT_STATUS_FAILED;
  VKT_File* f = *file;
  int32_t result = VKT_STATUS_OK;
  if (f->handle >= 0) {
    // A failed flush still releases everything: callers close once, and
    // keeping the object would leak it. The flush's failure is returned.
    if (f->buffer != nullptr) result = VKT_File_flush(f);
    // The descriptor is closed even after a failed flush; the close's own failure is reported only
    // when no earlier one exists.
    if (!plat_fsClose(f->handle) && result == VKT_STATUS_OK) result = VKT_STATUS_FAILED;
    f->handle = -1;
  }
  releaseFile(f);
  *file = nullptr;
  return result;
}

int32_t VKT_File_commit(VKT_File** file) {
  if (file == nullptr || *file == nullptr) return VKT_STATUS_FAILED;
  VKT_File* f = *file;
  // The buffered bytes must reach the system before the sync or the replacement, or the file put
  // in place would lack its tail.
  int32_t result = f->handle >= 0 ? VKT_File_flush(f) : VKT_STATUS_FAILED;
  if (result == VKT_STATUS_OK) {
    // VKT_File_close below runs releaseFile, and so plat_fsReplaceDiscard, after a successful
    // commit too; the commit must therefore leave nothing in the record for it to remove.
    bool durable = f->replacement.temp != nullptr ? plat_fsReplaceCommit(&f->replacement, f->handle)
                                                  : plat_fsSync(f->handle);
    if (!durable) result = VKT_STATUS_FAILED;
  }
  int32_t closed = VKT_File_close(file);
  // The first failure wins. VKT_File_close flushes again, and even if that retry succeeds the
  // commit is still reported as failed.
  return result ? result : closed;
}

int32_t VKT_File_read(VKT_File* file, void* buffer, uint64_t length, uint64_t* countOut) {
  if (countOut != nullptr) *countOut = 0;
  if (file == nullptr || (buffer == nullptr && length > 0)) return VKT_STATUS_FAILED;
  if (length == 0) return VKT_STATUS_OK;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t delivered = 0;
  int32_t result;
  if (file->buffer != nullptr) {
    result = readBuffered(file, out, length, &delivered);
  } else {
    // One system read, so an unbuffered file may deliver fewer bytes than asked before its end,
    // whereas readBuffered keeps going. The clamp matters where size_t is narrower than 64 bits.
    int64_t count = plat_fsRead(file->handle, out, static_cast<size_t>(std::min<uint64_t>(length, SIZE_MAX)));
    if (count < 0) {
      result = VKT_STATUS_FAILED;
    } else if (count == 0) {
      file->eof = 1;
      result = VKT_STATUS_EOF;
    } else {
      delivered = static_cast<uint64_t>(count);
      result = VKT_STATUS_OK;
    }
  }
  if (countOut != nullptr) *countOut = delivered;
  return result;
}

int32_t VKT_File_write(VKT_File* file, const void* bytes, uint64_t length, uint64_t* countOut) {
  if (countOut != nullptr) *countOut = 0;
  if (file == nullptr || (bytes == nullptr && length > 0)) return VKT_STATUS_FAILED;
  if (length == 0) return VKT_STATUS_OK;
  const auto* data = static_cast<const uint8_t*>(bytes);
  uint64_t taken = 0;
  int32_t result;
  if (file->buffer != nullptr) {
    result = writeBuffered(file, data, length, &taken);
  } else {
    result = writeAll(file, data, length, &taken) ? VKT_STATUS_OK : VKT_STATUS_FAILED;
  }
  // Stored on failure too, so the caller knows how many bytes were accepted before the error.
  if (countOut != nullptr) *countOut = taken;
  return result;
}

int32_t VKT_File_flush(VKT_File* file) {
  if (file == nullptr) return VKT_STATUS_FAILED;
  FileGuard guard(file);
  // While reading, bufferPos is a read position; without the direction test, data read from the
  // file would be written back to it.
  if (file->buffer == nullptr || file->direction == 0 || file->bufferPos == 0) return VKT_STATUS_OK;
  uint64_t written = 0;
  bool ok = writeAll(file, file->buffer, file->bufferPos, &written);
  if (!ok) {
    // Keep only the bytes not yet written, so a retry does not repeat any.
    std::memmove(file->buffer, file->buffer + written, file->bufferPos - written);
    // The logical position survives a partial write: with 3000 bytes pending and 1000 written,
    // filePtr grows by 1000 while bufferPos drops to 2000.
    file->bufferPos -= written;
    return VKT_STATUS_FAILED;
  }
  file->bufferPos = 0;
  return VKT_STATUS_OK;
}

int32_t VKT_File_setBufferedPos(VKT_File* file, uint64_t position) {
  if (file == nullptr) return VKT_STATUS_FAILED;
  FileGuard guard(file);
  int32_t result = leaveWriting(file);
  if (result) return result;
  uint64_t windowStart = file->filePtr - file->dataRead;
  // Both ends count as inside. With filePtr 8192 and dataRead 4096 the window is 4096 to 8192, so
  // position 5000 sets bufferPos to 904, and position 8192 makes the next read refill. After a
  // write phase the window is empty and only filePtr itself matches.
  if (position >= windowStart && position <= file->filePtr) {
    file->bufferPos = position - windowStart;
    return VKT_STATUS_OK;
  }
  // The range is checked before the cast, since a larger value would turn negative. The window is
  // dropped only after the seek succeeds, so a failure keeps the old position.
  if (position > static_cast<uint64_t>(INT64_MAX) ||
      plat_fsSeek(file->handle, static_cast<int64_t>(position), PLAT_FS_SEEK_SET) < 0)
    return VKT_STATUS_FAILED;
  file->eof = 0;
  file->dataRead = 0;
  file->bufferPos = 0;
  file->filePtr = position;
  return VKT_STATUS_OK;
}

int32_t VKT_File_seek(VKT_File* file, int32_t origin, int64_t* offsetInOut) {
  if (file == nullptr || offsetInOut == nullptr) return VKT_STATUS_FAILED;
  // The end mark is part of the state a buffered read changes under the lock.
  FileGuard guard(file);
  file->eof = 0;
  if (origin != VKT_SEEK_SET && origin != VKT_SEEK_CUR && origin != VKT_SEEK_END) return VKT_STATUS_FAILED;
  int64_t offset = *offsetInOut;
  if (file->buffer == nullptr) {
    // The cast relies on the VKT_SEEK values matching those of PLAT_FS_ORIGIN.
    int64_t position = plat_fsSeek(file->handle, offset, static_cast<PLAT_FS_ORIGIN>(origin));
    *offsetInOut = position < 0 ? 0 : position;
    return position < 0 ? VKT_STATUS_FAILED : VKT_STATUS_OK;
  }
  int64_t base = 0;
  if (origin == VKT_SEEK_CUR) {
    // The system position would be wrong here because of read-ahead: a caller at 100 with the
    // system at 4096 who moves by 10 expects 110.
    base = static_cast<int64_t>(logicalPos(file));
  } else if (origin == VKT_SEEK_END) {
    uint64_t size = 0;
    // Flushes first, so pending bytes count towards the end: 100 bytes on disk plus 50 appended in
    // the buffer give 150.
    int32_t result = VKT_File_getSize(file, &size);
    if (result) return result;
    base = static_cast<int64_t>(size);
  }
  int64_t target;
  int32_t result = VKT_STATUS_FAILED;
  // An overflowing or negative target keeps the failure set above and moves nothing; the caller
  // then gets back the unchanged logical position.
  if (!__builtin_add_overflow(base, offset, &target) && target >= 0)
    result = VKT_File_setBufferedPos(file, static_cast<uint64_t>(target));
  *offsetInOut = static_cast<int64_t>(logicalPos(file));
  return result;
}

int32_t VKT_File_getSize(VKT_File* file, uint64_t* sizeOut) {
  if (file == nullptr || sizeOut == nullptr) return VKT_STATUS_FAILED;
  // Held across both the flush and the size query, so another thread's buffered write cannot slip
  // in between them.
  FileGuard guard(file);
  int32_t result = VKT_File_flush(file);
  if (result) return result;
  return plat_fsSize(file->handle, sizeOut) ? VKT_STATUS_OK : VKT_STATUS_FAILED;
}

int32_t VKT_File_sync(VKT_File* file) {
  if (file == nullptr) return VKT_STATUS_FAILED;
  // For an unbuffered file this returns success at once, leaving just the sync.
  int32_t result = VKT_File_flush(file);
  if (result) return result;
  return plat_fsSync(file->handle) ? VKT_STATUS_OK : VKT_STATUS_FAILED;
}

int32_t VKT_File_rename(const VKT_Path* from, const VKT_Path* to) {
  if (from == nullptr || to == nullptr || from->narrow == nullptr || to->narrow == nullptr)
    return VKT_STATUS_FAILED;
  return plat_fsRename(from->narrow, to->narrow) ? VKT_STATUS_OK : VKT_STATUS_FAILED;
}

int32_t VKT_File_remove(const VKT_Path* path) {
  if (path == nullptr || path->narrow == nullptr) return VKT_STATUS_FAILED;
  return plat_fsRemove(path->narrow) ? VKT_STATUS_OK : VKT_STATUS_FAILED;
}

int32_t VKT_File_lock(VKT_File* file, uint32_t type) {
  if (file == nullptr) return VKT_STATUS_FAILED;
  // Any low four bits other than 1 ask for an exclusive lock, including 0. For example 0x101 is
  // shared without waiting and 0x102 exclusive without waiting.
  bool exclusive = (type & 0xF) != VKT_FLOCK_SHARED;
  bool wait = (type & VKT_FLOCK_NONBLOCK) == 0;
  return plat_fsLock(file->handle, exclusive, wait) ? VKT_STATUS_OK : VKT_STATUS_FAILED;
}

int32_t VKT_File_unlock(VKT_File* file) {
  if (file == nullptr) return VKT_STATUS_FAILED;
  return plat_fsUnlock(file->handle) ? VKT_STATUS_OK : VKT_STATUS_FAILED;
}
