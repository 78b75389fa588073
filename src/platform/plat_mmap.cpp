// Read-only whole-file mappings on Linux.
#include "platform/plat_mmap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/plat_fs.h"

namespace {

// Maps a file by opening it, reading its size and calling mmap, then hands view, size and
// descriptor over in one record that the release later consumes. A failure on the way closes the
// descriptor and leaves the record empty. The release passes the result of both its steps through
// stepDone, where the hook in this atomic pointer can turn success into failure.
std::atomic<PLAT_MAP_CALL_HOOK> g_callHook{nullptr};

// The result of a step that ran, as the installed hook leaves it: true, or
// false with errno set.
bool stepDone(PLAT_MAP_CALL call, bool done) {
  PLAT_MAP_CALL_HOOK hook = g_callHook.load(std::memory_order_acquire);
  if (hook == nullptr) return done;
  const int error = hook(call);
  // Zero keeps a real failure, with its errno, too.
  if (error == 0) return done;
  errno = error;
  return false;
}

}  // namespace

PLAT_MAP_STATUS plat_mapFile(const char* path, PLAT_MAPPING* mapping, int* error) {
  *mapping = PLAT_MAPPING{nullptr, 0, -1};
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
    // The size check above keeps this cast lossless where size_t has 32 bits.
    view = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) {
      *error = errno;
      status = PLAT_MAP_MAP_FAILED;
    }
  }
  if (status != PLAT_MAP_OK) {
    // errno was copied to *error before this, since closing may overwrite it.
    plat_fsClose(fd);
    return status;
  }
  *mapping = PLAT_MAPPING{static_cast<const uint8_t*>(view), static_cast<size_t>(size), fd};
  return PLAT_MAP_OK;
}

uint32_t plat_unmapFile(PLAT_MAPPING* mapping, int* error) {
  *error = 0;
  if (mapping->data == nullptr) return PLAT_UNMAP_OK;
  uint32_t failed = PLAT_UNMAP_OK;
  if (!stepDone(PLAT_MAP_CALL_UNMAP, munmap(const_cast<uint8_t*>(mapping->data), mapping->size) == 0)) {
    *error = errno;
    failed |= PLAT_UNMAP_VIEW_FAILED;
  }
  if (!stepDone(PLAT_MAP_CALL_CLOSE, plat_fsClose(mapping->fd))) {
    // When both steps fail, the result is 1 | 2 = 3 and *error keeps the unmapping's error.
    if (failed == PLAT_UNMAP_OK) *error = errno;
    failed |= PLAT_UNMAP_CLOSE_FAILED;
  }
  *mapping = PLAT_MAPPING{nullptr, 0, -1};
  return failed;
}

void plat_mapSetCallHook(PLAT_MAP_CALL_HOOK hook) { g_callHook.store(hook, std::memory_order_release); }
