// Path questions and file removal on POSIX.
#include "platform/plat_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// Asks stat about folders, where every failure reads as false, and unlinks files, reporting errno.
bool plat_pathIsFolder(const char* path) {
  struct stat info;
  return path != nullptr && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool plat_pathDeleteFile(const char* path, int* error) {
  if (path == nullptr) {
    if (error != nullptr) *error = EINVAL;
    return false;
  }
  // Success leaves *error untouched, so it has meaning only after false.
  if (unlink(path) == 0) return true;
  if (error != nullptr) *error = errno;
  return false;
}
