// Read-only whole-file mappings on Linux.
#include "platform/plat_mmap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/plat_fs.h"

PLAT_MAP_STATUS plat_mapFile(const char* path, PLAT_MAPPING* mapping, int* error) {
  *mapping = PLAT_MAPPING{nullptr, 0};
  *error = 0;
  int fd = plat_fsOpen(path, PLAT_FS_READ | PLAT_FS_PRIVATE | PLAT_FS_CHECKED, PLAT_FS_OPEN_EXISTING);
  if (fd < 0) {
    *error = errno;
    return PLAT_MAP_OPEN_FAILED;
  }
  uint64_t size = 0;
  PLAT_MAP_STATUS status = PLAT_MAP_OK;
  void* view = MAP_FAILED;
  if (!plat_fsSize(fd, &size)) {
    *error = errno;
    status = PLAT_MAP_MAP_FAILED;
  } else if (size == 0 || size > SIZE_MAX) {
    *error = size == 0 ? EINVAL : EFBIG;
    status = PLAT_MAP_MAP_FAILED;
  } else {
    view = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) {
      *error = errno;
      status = PLAT_MAP_MAP_FAILED;
    }
  }
  plat_fsClose(fd);
  if (status == PLAT_MAP_OK) *mapping = PLAT_MAPPING{static_cast<const uint8_t*>(view), static_cast<size_t>(size)};
  return status;
}

bool plat_unmapFile(PLAT_MAPPING* mapping, int* error) {
  *error = 0;
  if (mapping->data == nullptr) return true;
  bool done = munmap(const_cast<uint8_t*>(mapping->data), mapping->size) == 0;
  if (!done) *error = errno;
  *mapping = PLAT_MAPPING{nullptr, 0};
  return done;
}
