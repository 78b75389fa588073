// Small files under fixed names on Linux.
#include "platform/plat_smallfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/plat_fs.h"
#include "platform/plat_retry.h"

namespace {

// The error pointer is optional in both public calls, so each failure is reported through here
// instead of being stored directly.
void setError(int* error, int value) {
  if (error != nullptr) *error = value;
}

// The error that stands for a file of `mode` that is not a regular file.
int kindError(mode_t mode) {
  // Only the lstat in plat_fileCreateFresh can bring a link here; in plat_fileReadHead, O_NOFOLLOW
  // already makes the open itself fail with ELOOP.
  if (S_ISLNK(mode)) return ELOOP;
  if (S_ISDIR(mode)) return EISDIR;
  return EINVAL;
}

}  // namespace

bool plat_fileReadHead(const char* path, void* buffer, size_t capacity, size_t* length, int* error) {
  if (path == nullptr || length == nullptr || (buffer == nullptr && capacity != 0)) {
    setError(error, EINVAL);
    return false;
  }
  *length = 0;
  int fd = plat_retryOnSignal([&] { return open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    setError(error, errno);
    return false;
  }
  struct stat info {};
  bool ok = fstat(fd, &info) == 0;
  // The error is kept in a local because closing the descriptor below may change errno.
  int failure = ok ? 0 : errno;
  if (ok && !S_ISREG(info.st_mode)) {
    ok = false;
    failure = kindError(info.st_mode);
  }
  // One read may return less than asked, so reading goes on until the buffer is full or the file
  // ends. With capacity 8 and a 3-byte file, the first pass gets 3, the next gets 0, and *length
  // stays 3. Capacity 0 reads nothing, but the file is still opened and checked.
  while (ok && *length < capacity) {
    int64_t got = plat_fsRead(fd, static_cast<char*>(buffer) + *length, capacity - *length);
    if (got < 0) {
      ok = false;
      failure = errno;
    } else if (got == 0) {
      break;
    } else {
      *length += static_cast<size_t>(got);
    }
  }
  plat_fsClose(fd);
  if (!ok) setError(error, failure);
  return ok;
}

int plat_fileCreateFresh(const char* path, int* error) {
  if (path == nullptr) {
    setError(error, EINVAL);
    return -1;
  }
  struct stat info {};
  if (lstat(path, &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      setError(error, kindError(info.st_mode));
      return -1;
    }
    // ENOENT is accepted here: the name went away after the lstat, which is the state the removal
    // was to reach.
    if (unlink(path) != 0 && errno != ENOENT) {
      setError(error, errno);
      return -1;
    }
  } else if (errno != ENOENT) {
    setError(error, errno);
    return -1;
  }
  int fd = plat_retryOnSignal([&] { return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  if (fd < 0) setError(error, errno);
  return fd;
}
