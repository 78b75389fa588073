// The inter-process file lock over the core runtime's files.
#include "qxufutils/qxuf_file_lock.h"

#include <cstdlib>
#include <cstring>

#include "basalt_core/runtime/vkt_status.h"
#include "platform/plat_stream.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Longest lock-file path taken, in bytes (the runtime's path limit in UTF-8).
constexpr size_t kMaxPathBytes = VKT_PATH_MAX_UNITS * 3;

// Takes a lock at any stage of construction: fields not yet set are null, so each is released only
// when present, and free accepts a null path. The lock itself must not be null, as its fields are
// read first.
void _freeLock(QXUF_FILE_LOCK* lock) {
  if (lock->file != nullptr) VKT_File_close(&lock->file);
  if (lock->pathObject != nullptr) VKT_Path_destroy(&lock->pathObject);
  std::free(lock->path);
  std::free(lock);
}

// Shared by lock and try-lock: takes the whole-file lock of `type`.
bool _lockWith(QXUF_FILE_LOCK* lock, bool exclusive, uint32_t wait) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid NULL handle");
    return false;
  }
  if (lock->path == nullptr || lock->file == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid NULL file path");
    return false;
  }
  // `wait` is 0 or VKT_FLOCK_NONBLOCK and is merged into the lock type, so one call serves both
  // the waiting and the immediate form.
  uint32_t type = (exclusive ? VKT_FLOCK_EXCLUSIVE : VKT_FLOCK_SHARED) | wait;
  if (VKT_File_lock(lock->file, type) != VKT_STATUS_OK) {
    // Only the waiting form logs a failure; for a try-lock, a file held elsewhere is an ordinary
    // outcome. Its caller gets the same false for a conflict and for any other error.
    if (wait == 0) QXUF_LOG(QXUF_LOG_FATAL, "Fail to lock file '%s': %d", lock->path, -1);
    return false;
  }
  return true;
}

}  // namespace

// Opens the file but takes no lock on it; that is left to qxuf_lockFile or qxuf_tryLockFile. The
// caller owns the result and gives it back through qxuf_uinitFileLock.
QXUF_FILE_LOCK* qxuf_initFileLockA(const char* path, size_t pathLength) {
  if (path == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid NULL path for lock file");
    return nullptr;
  }
  // Zeroed memory matters here: every failure exit below hands the half-built lock to _freeLock,
  // which relies on null fields.
  auto* lock = static_cast<QXUF_FILE_LOCK*>(std::calloc(1, sizeof(QXUF_FILE_LOCK)));
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to allocate memory for handle");
    return nullptr;
  }
  // The text needs no terminator within `pathLength`: "/tmp/a" with a `pathLength` of 4 yields
  // "/tmp", copied into 5 bytes.
  size_t length = strnlen(path, pathLength < kMaxPathBytes ? pathLength : kMaxPathBytes);
  lock->path = static_cast<char*>(std::malloc(length + 1));
  if (lock->path == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to allocate memory for file path, size = %d", static_cast<int>(length + 1));
    _freeLock(lock);
    return nullptr;
  }
  std::memcpy(lock->path, path, length);
  lock->path[length] = '\0';

  int error = 0;
  // The probe only decides whether a message is logged; the open below runs either way.
  if (plat_pathLinkState(lock->path, &error) == PLAT_STREAM_OK)
    QXUF_LOG(QXUF_LOG_INFO, "File already exist: '%s'", lock->path);
  int32_t result = VKT_Path_create(nullptr, lock->path, VKT_PATH_UTF8, &lock->pathObject);
  if (result != VKT_STATUS_OK) {
    QXUF_LOG(QXUF_LOG_FATAL, "Failed to create the path of lock file '%s': %d", lock->path, result);
    _freeLock(lock);
    return nullptr;
  }
  result = VKT_File_open(nullptr, lock->pathObject, VKT_FOPEN_WRITE | VKT_FOPEN_CREATE | VKT_FOPEN_PRIVATE,
                         &lock->file);
  if (result != VKT_STATUS_OK) {
    QXUF_LOG(QXUF_LOG_FATAL, "Failed to create lock file '%s': %d", lock->path,
             result == VKT_STATUS_NO_MEMORY ? VKT_STATUS_NO_MEMORY : VKT_STATUS_FAILED);
    _freeLock(lock);
    return nullptr;
  }
  QXUF_LOG(QXUF_LOG_INFO, "Create lock file successful: '%s'", lock->path);
  return lock;
}

bool qxuf_uinitFileLock(QXUF_FILE_LOCK* lock) {
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid NULL handle");
    return false;
  }
  // Noted before _freeLock, after which the lock's fields can no longer be read.
  bool hadPath = lock->path != nullptr;
  if (!hadPath) QXUF_LOG(QXUF_LOG_FATAL, "Invalid NULL file path");
  // The lock file is left in place (see the header): closing releases what
  // this object held, and the file stays the one every owner locks.
  _freeLock(lock);
  return hadPath;
}

bool qxuf_lockFile(QXUF_FILE_LOCK* lock, bool exclusive) { return _lockWith(lock, exclusive, 0); }

bool qxuf_tryLockFile(QXUF_FILE_LOCK* lock, bool exclusive) {
  return _lockWith(lock, exclusive, VKT_FLOCK_NONBLOCK);
}

bool qxuf_unlockFile(QXUF_FILE_LOCK* lock) {
  if (lock == nullptr || lock->file == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid NULL handle");
    return false;
  }
  // The file stays open, so the same object can be locked again afterwards.
  if (VKT_File_unlock(lock->file) != VKT_STATUS_OK) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to unlock file '%s': %d", lock->path, -1);
    return false;
  }
  return true;
}
