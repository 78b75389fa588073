// plat_mmap.h - read-only mappings of whole files in folders the host
// controls.
//
// The file is opened as plat_fsOpen opens a checked private file
// (O_NOFOLLOW|O_CLOEXEC, no blocking on a FIFO, a regular file with one
// name), its size is taken from the opened descriptor and the whole file is
// mapped read-only and private. The descriptor stays open beside the mapping
// and is closed when the mapping is released, so that a failure to close it
// is reported there, with the failure to unmap. An empty file has nothing to
// map and is refused. A file cut shorter by someone else while it is mapped
// makes reads of the lost pages fault (SIGBUS); pattern files are replaced by
// rename, never rewritten in place.
//
// A test hook, when installed, sees each step of releasing a mapping after
// it ran and may make it fail; it lets tests reach the failures of munmap
// and close, which the system gives only for damaged arguments.
//
// Thread safety: every function may be called from any thread; a mapping is
// the caller's and may be read from any number of threads. The hook is an
// atomic pointer.
#ifndef QXUF_PLATFORM_PLAT_MMAP_H
#define QXUF_PLATFORM_PLAT_MMAP_H

#include <cstddef>
#include <cstdint>

struct PLAT_MAPPING {
  const uint8_t* data;  // the file's bytes; null when nothing is mapped
  size_t size;
  int fd;               // the mapped file, open while it is mapped; -1 when nothing is
};

// What failed when plat_mapFile refuses a file.
enum PLAT_MAP_STATUS : int {
  PLAT_MAP_OK = 0,
  PLAT_MAP_OPEN_FAILED = 1,  // missing, a link, not a regular file, more names, no access
  PLAT_MAP_MAP_FAILED = 2,   // the size could not be read, the file is empty or cannot be mapped
};

// The steps of releasing a mapping that failed (bits; PLAT_UNMAP_OK for none).
enum PLAT_UNMAP_FAULT : uint32_t {
  PLAT_UNMAP_OK = 0,
  PLAT_UNMAP_VIEW_FAILED = 1,   // munmap refused: it releases the view and the mapping at once
  PLAT_UNMAP_CLOSE_FAILED = 2,  // closing the file failed
};

// The steps a test hook sees.
enum PLAT_MAP_CALL : uint32_t { PLAT_MAP_CALL_UNMAP = 1, PLAT_MAP_CALL_CLOSE = 2 };

// Called after each step of plat_unmapFile. Returns 0 to keep the step's
// result, else an error number with which the step is reported as failed;
// the step has run either way, as close(2) leaves no descriptor behind a
// failure.
using PLAT_MAP_CALL_HOOK = int (*)(PLAT_MAP_CALL call);

// Maps the whole file `path` (UTF-8) into `*mapping`. Returns PLAT_MAP_OK, or
// another status with `*mapping` empty and `*error` set to the errno value.
PLAT_MAP_STATUS plat_mapFile(const char* path, PLAT_MAPPING* mapping, int* error);

// Unmaps `*mapping`, closes its file and empties it; an empty mapping is left
// alone. The file is closed whatever the unmapping gave. Returns the
// PLAT_UNMAP_FAULT bits of the steps that failed, with `*error` set to the
// errno value of the first (0 when none failed).
uint32_t plat_unmapFile(PLAT_MAPPING* mapping, int* error);

// Installs (or with null removes) the hook that sees the steps of
// plat_unmapFile.
void plat_mapSetCallHook(PLAT_MAP_CALL_HOOK hook);

#endif
