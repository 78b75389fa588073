// Checked stdio streams on Linux.
#include "platform/plat_stream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/plat_fs.h"
#include "platform/plat_retry.h"

namespace {

// Checks the opened descriptor: a regular file with one name.
PLAT_STREAM_STATUS checkDescriptor(int fd, int* error) {
  struct stat info {};
  // Asking the descriptor rather than the path means the answer is about the very file that was
  // opened, even if the path has been renamed or replaced since.
  if (fstat(fd, &info) != 0) {
    *error = errno;
    return PLAT_STREAM_INFO_FAILED;
  }
  if (!S_ISREG(info.st_mode)) return PLAT_STREAM_NOT_REGULAR;
  // A count of 0 is refused too: the file lost its last name after the open, and what is written
  // to it would vanish at close.
  if (info.st_nlink != 1) return PLAT_STREAM_HARDLINK;
  return PLAT_STREAM_OK;
}

// Checks the path a replacement will be renamed over. The rename would
// replace whatever the path names; refuse what an owner must not lose or
// cannot have meant (a link, a device, a folder). A missing path passes.
PLAT_STREAM_STATUS checkReplacedPath(const char* path, int* error) {
  struct stat info {};
  // lstat looks at a link itself; stat would describe its target, and the link test below could
  // never match.
  if (lstat(path, &info) != 0) {
    if (errno == ENOENT) return PLAT_STREAM_OK;
    *error = errno;
    return PLAT_STREAM_INFO_FAILED;
  }
  if (S_ISLNK(info.st_mode)) return PLAT_STREAM_SYMLINK;
  if (S_ISDIR(info.st_mode)) {
    *error = EISDIR;
    return PLAT_STREAM_OPEN_FAILED;
  }
  if (!S_ISREG(info.st_mode)) return PLAT_STREAM_NOT_REGULAR;
  if (info.st_nlink != 1) return PLAT_STREAM_HARDLINK;
  return PLAT_STREAM_OK;
}

}  // namespace

PLAT_STREAM_STATUS plat_pathLinkState(const char* path, int* error) {
  *error = 0;
  struct stat info {};
  if (lstat(path, &info) != 0) {
    *error = errno;
    return errno == ENOENT ? PLAT_STREAM_MISSING : PLAT_STREAM_INFO_FAILED;
  }
  return S_ISLNK(info.st_mode) ? PLAT_STREAM_SYMLINK : PLAT_STREAM_OK;
}

PLAT_STREAM_STATUS plat_pathNameCount(const char* path, unsigned long* names, int* error) {
  *names = 0;
  *error = 0;
  // O_PATH together with O_NOFOLLOW opens a link itself instead of failing, so it can be told
  // apart by fstat. It also needs no read permission on the file and does not open a device or
  // FIFO for use.
  int fd = plat_retryOnSignal([&] { return open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) {
    *error = errno;
    return errno == ENOENT ? PLAT_STREAM_MISSING : PLAT_STREAM_OPEN_FAILED;
  }
  // A folder is reported as having one name whatever its link count, because on many file systems
  // each subfolder adds to that count: three subfolders commonly give 5.
  struct stat info {};
  PLAT_STREAM_STATUS status = PLAT_STREAM_OK;
  if (fstat(fd, &info) != 0) {
    *error = errno;
    status = PLAT_STREAM_INFO_FAILED;
  } else if (S_ISLNK(info.st_mode)) {
    status = PLAT_STREAM_SYMLINK;
  } else {
    *names = S_ISDIR(info.st_mode) ? 1 : static_cast<unsigned long>(info.st_nlink);
  }
  close(fd);
  return status;
}

FILE* plat_streamOpenChecked(const char* path, bool create, PLAT_STREAM_STATUS* status, int* error) {
  *status = PLAT_STREAM_OK;
  *error = 0;
  // O_NONBLOCK keeps a FIFO planted at the path from stalling the open; it is
  // refused by the descriptor check right after.
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
  int fd = plat_retryOnSignal([&] { return open(path, flags, 0600); });
  if (fd < 0) {
    *error = errno;
    *status = errno == ELOOP ? PLAT_STREAM_SYMLINK : PLAT_STREAM_OPEN_FAILED;
    return nullptr;
  }
  PLAT_STREAM_STATUS checked = checkDescriptor(fd, error);
  int fdFlags = fcntl(fd, F_GETFL);
  // O_NONBLOCK was wanted for the open alone, so it is taken off again before the stream is handed
  // out; the other status flags stay.
  if (checked == PLAT_STREAM_OK && (fdFlags < 0 || fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK) != 0)) {
    *error = errno;
    checked = PLAT_STREAM_OPEN_FAILED;
  }
  // The file is emptied here rather than with O_TRUNC in the open, so that a file refused by the
  // check, such as one with a second hard link, keeps its contents.
  if (checked == PLAT_STREAM_OK && create && ftruncate(fd, 0) != 0) {
    *error = errno;
    checked = PLAT_STREAM_OPEN_FAILED;
  }
  // On success the stream owns the descriptor and fclose closes it. The mode r+b matches O_RDWR
  // and does not truncate.
  FILE* stream = checked == PLAT_STREAM_OK ? fdopen(fd, "r+b") : nullptr;
  if (stream == nullptr) {
    if (checked == PLAT_STREAM_OK) {
      *error = errno;
      checked = PLAT_STREAM_OPEN_FAILED;
    }
    // Without a stream nobody else owns the descriptor, so it is closed here. The error was stored
    // beforehand, as close may change errno.
    close(fd);
  }
  *status = checked;
  return stream;
}

FILE* plat_streamOpenRead(const char* path, PLAT_STREAM_STATUS* status, int* error) {
  *status = PLAT_STREAM_OK;
  *error = 0;
  int fd = plat_fsOpen(path, PLAT_FS_READ | PLAT_FS_PRIVATE | PLAT_FS_CHECKED, PLAT_FS_OPEN_EXISTING);
  // Failures of the open and of fdopen share the path below, where errno is copied first and then
  // sorted into a status.
  FILE* stream = fd < 0 ? nullptr : fdopen(fd, "rb");
  if (stream != nullptr) return stream;
  *error = errno;
  *status = *error == ELOOP    ? PLAT_STREAM_SYMLINK
            : *error == EINVAL ? PLAT_STREAM_NOT_REGULAR
            : *error == EMLINK ? PLAT_STREAM_HARDLINK
                               : PLAT_STREAM_OPEN_FAILED;
  if (fd >= 0) close(fd);
  return nullptr;
}

FILE* plat_streamOpenReplacement(const char* path, PLAT_FS_REPLACEMENT* replacement, PLAT_STREAM_STATUS* status,
                                 int* error) {
  *error = 0;
  *replacement = PLAT_FS_REPLACEMENT{};
  *status = checkReplacedPath(path, error);
  // The check comes before the replacement is begun, so a refused path returns with *replacement
  // still empty and nothing to discard.
  if (*status != PLAT_STREAM_OK) return nullptr;
  int fd = plat_fsReplaceBegin(path, PLAT_FS_READ | PLAT_FS_WRITE, replacement);
  FILE* stream = fd < 0 ? nullptr : fdopen(fd, "r+b");
  if (stream == nullptr) {
    *error = errno;
    *status = PLAT_STREAM_OPEN_FAILED;
    // This covers two failures: if plat_fsReplaceBegin failed there is no descriptor to close, and
    // if fdopen failed the descriptor is still ours.
    if (fd >= 0) close(fd);
    plat_fsReplaceDiscard(replacement);
  }
  return stream;
}

bool plat_streamCommitReplacement(FILE* stream, PLAT_FS_REPLACEMENT* replacement, int* error) {
  *error = 0;
  // The order matters: the stream's buffered bytes must reach the descriptor before the commit,
  // and a failed flush stops it, so an incomplete file does not replace the old one. The stream
  // stays open either way, and closing it is left to the caller.
  if (stream == nullptr || std::fflush(stream) != 0 || !plat_fsReplaceCommit(replacement, fileno(stream))) {
    *error = errno;
    plat_fsReplaceDiscard(replacement);
    return false;
  }
  return true;
}
