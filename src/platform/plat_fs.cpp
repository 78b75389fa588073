// File descriptors for the core runtime on Linux.
#include "platform/plat_fs.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/plat_retry.h"

namespace {

std::atomic<PLAT_FS_CALL_HOOK> g_callHook{nullptr};

// Asks the installed hook about one call. Returns false (errno set) when the
// hook makes it fail.
bool hookAllows(PLAT_FS_CALL call, int fd, uint64_t length) {
  PLAT_FS_CALL_HOOK hook = g_callHook.load(std::memory_order_acquire);
  if (hook == nullptr) return true;
  int error = hook(call, fd, length);
  if (error == 0) return true;
  errno = error;
  return false;
}

int dispositionFlags(PLAT_FS_DISPOSITION disposition) {
  switch (disposition) {
    case PLAT_FS_TRUNCATE_EXISTING:
      return O_TRUNC;
    case PLAT_FS_OPEN_ALWAYS:
      return O_CREAT;
    case PLAT_FS_CREATE_ALWAYS:
      return O_CREAT | O_TRUNC;
    case PLAT_FS_CREATE_NEW:
      return O_CREAT | O_EXCL;
    case PLAT_FS_OPEN_EXISTING:
    default:
      return 0;
  }
}

// Refuses, on the opened descriptor, anything but a regular file with one
// name, and takes back the O_NONBLOCK that kept a FIFO from blocking the open.
// Returns true, or false with errno set.
bool checkedFile(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (info.st_nlink != 1) {
    errno = EMLINK;
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

int plat_fsOpen(const char* path, uint32_t access, PLAT_FS_DISPOSITION disposition) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  bool read = (access & PLAT_FS_READ) != 0;
  bool write = (access & PLAT_FS_WRITE) != 0;
  bool isPrivate = (access & PLAT_FS_PRIVATE) != 0;
  int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  bool checked = (access & PLAT_FS_CHECKED) != 0;
  flags |= O_CLOEXEC | dispositionFlags(disposition) | (isPrivate ? O_NOFOLLOW : 0) | (checked ? O_NONBLOCK : 0);
  mode_t mode = isPrivate ? 0600 : 0666;
  int fd = plat_retryOnSignal([&] { return open(path, flags, mode); });
  if (fd >= 0 && checked && !checkedFile(fd)) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int64_t plat_fsRead(int fd, void* buffer, size_t length) {
  if (!hookAllows(PLAT_FS_CALL_READ, fd, length)) return -1;
  return plat_retryOnSignal([&] { return read(fd, buffer, length); });
}

int64_t plat_fsWrite(int fd, const void* data, size_t length) {
  if (!hookAllows(PLAT_FS_CALL_WRITE, fd, length)) return -1;
  return plat_retryOnSignal([&] { return write(fd, data, length); });
}

int64_t plat_fsSeek(int fd, int64_t offset, PLAT_FS_ORIGIN origin) {
  if (!hookAllows(PLAT_FS_CALL_SEEK, fd, 0)) return -1;
  int whence = origin == PLAT_FS_SEEK_CUR ? SEEK_CUR : origin == PLAT_FS_SEEK_END ? SEEK_END : SEEK_SET;
  return lseek(fd, static_cast<off_t>(offset), whence);
}

bool plat_fsSize(int fd, uint64_t* size) {
  struct stat info {};
  if (size == nullptr || fstat(fd, &info) != 0) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool plat_fsSetSize(int fd, uint64_t size) {
  if (size > static_cast<uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return false;
  }
  return plat_retryOnSignal([&] { return ftruncate(fd, static_cast<off_t>(size)); }) == 0;
}

bool plat_fsLock(int fd, bool exclusive, bool wait) {
  int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  // A lock that does not wait is not retried: it fails at once.
  auto lock = [&] { return flock(fd, operation); };
  return (wait ? plat_retryOnSignal(lock) : lock()) == 0;
}

bool plat_fsUnlock(int fd) { return flock(fd, LOCK_UN) == 0; }

bool plat_fsSync(int fd) {
  return plat_retryOnSignal([&] { return fsync(fd); }) == 0;
}

bool plat_fsRename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return false;
  }
  return rename(from, to) == 0;
}

bool plat_fsRemove(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return false;
  }
  return unlink(path) == 0;
}

bool plat_fsClose(int fd) {
  // Linux releases the descriptor even when close reports an error, so a retry
  // could close a descriptor another thread has just been given.
  return close(fd) == 0;
}

void plat_fsSetCallHook(PLAT_FS_CALL_HOOK hook) { g_callHook.store(hook, std::memory_order_release); }
