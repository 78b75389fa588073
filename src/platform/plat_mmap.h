// plat_mmap.h - read-only mappings of whole files in folders the host
// controls.
//
// The file is opened as plat_fsOpen opens a checked private file
// (O_NOFOLLOW|O_CLOEXEC, no blocking on a FIFO, a regular file with one
// name), its size is taken from the opened descriptor and the whole file is
// mapped read-only and private; the descriptor is closed right after, the
// mapping holds the file. An empty file has nothing to map and is refused.
// A file cut shorter by someone else while it is mapped makes reads of the
// lost pages fault (SIGBUS); pattern files are replaced by rename, never
// rewritten in place.
//
// Thread safety: every function may be called from any thread; a mapping is
// the caller's and may be read from any number of threads.
#ifndef QXUF_PLATFORM_PLAT_MMAP_H
#define QXUF_PLATFORM_PLAT_MMAP_H

#include <cstddef>
#include <cstdint>

struct PLAT_MAPPING {
  const uint8_t* data;  // the file's bytes; null when nothing is mapped
  size_t size;
};

// What failed when plat_mapFile refuses a file.
enum PLAT_MAP_STATUS : int {
  PLAT_MAP_OK = 0,
  PLAT_MAP_OPEN_FAILED = 1,  // missing, a link, not a regular file, more names, no access
  PLAT_MAP_MAP_FAILED = 2,   // the size could not be read, the file is empty or cannot be mapped
};

// Maps the whole file `path` (UTF-8) into `*mapping`. Returns PLAT_MAP_OK, or
// another status with `*mapping` empty and `*error` set to the errno value.
PLAT_MAP_STATUS plat_mapFile(const char* path, PLAT_MAPPING* mapping, int* error);

// Unmaps `*mapping` and empties it; an empty mapping is left alone. Returns
// true, false with `*error` set when the system refuses (the mapping is
// emptied either way).
bool plat_unmapFile(PLAT_MAPPING* mapping, int* error);

#endif
