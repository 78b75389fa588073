// Folder creation on POSIX.
#include "platform/plat_mkdir.h"

#include <sys/stat.h>

#include <cerrno>

// Hands mkdir's errno back as the return value, checking for null first.
int plat_makeFolder(const char* path, uint32_t mode) {
  if (path == nullptr) return EINVAL;
  return mkdir(path, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}
