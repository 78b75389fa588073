// vkt_path.h - a file-system path of the core runtime, VKT_Path.
//
// A path is held twice: as 0-terminated UTF-16 (`wide`, the form callers and
// log lines of the wide interfaces use) and as 0-terminated UTF-8 (`narrow`,
// the form the system opens). Both forms always stand for the same text: a
// path whose text cannot be converted is refused rather than approximated,
// since an approximate narrow form would name another file. Paths are at most
// VKT_PATH_MAX_UNITS UTF-16 units.
//
// Thread safety: a path is immutable once initialised and may be read from any
// thread; init and destroy must not race with other use.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_PATH_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_PATH_H

#include <cstdint>

#include "basalt_core/runtime/vkt_pool.h"

// Longest path accepted, in UTF-16 units without the terminator.
constexpr uint64_t VKT_PATH_MAX_UNITS = 32767;

// Text encodings of VKT_Path_init.
constexpr uint32_t VKT_PATH_ANSI = 0;   // the system code page (UTF-8)
constexpr uint32_t VKT_PATH_UTF8 = 1;
constexpr uint32_t VKT_PATH_UTF16 = 2;

struct VKT_Path {
  VKT_Pool* pool;   // pool of the texts; NULL for created paths (heap)
  char16_t* wide;   // UTF-16, 0-terminated
  char* narrow;     // UTF-8, 0-terminated
};

// Allocates a path from the heap (`pool` unused), initialises it from `text`
// in `mode` and sets `*out`. Returns -1 for a NULL `out` or `text`, -2 without
// memory, else VKT_Path_init's status; on failure `*out` stays NULL.
int32_t VKT_Path_create(VKT_Pool* pool, const void* text, uint32_t mode, VKT_Path** out);

// Fills both forms from `text`: a char text for VKT_PATH_ANSI and
// VKT_PATH_UTF8, a char16_t text for VKT_PATH_UTF16, 0-terminated. Texts held
// before are released. Requires `path->pool` set and both texts owned or NULL.
// Returns 0; -1 for NULL arguments, another mode or a text longer than
// VKT_PATH_MAX_UNITS; -2 without memory; -102 when the text is not valid in its
// encoding. After a failure the path holds neither text.
int32_t VKT_Path_init(VKT_Path* path, const void* text, uint32_t mode);

// Frees both texts and the object when its pool is NULL and clears `*path`.
// Returns 0, -1 for a NULL pointer or object.
int32_t VKT_Path_destroy(VKT_Path** path);

// Returns the UTF-16 form, NULL for a NULL path.
const char16_t* VKT_Path_getWide(const VKT_Path* path);

// Returns the UTF-8 form, NULL for a NULL path.
const char* VKT_Path_getNarrow(const VKT_Path* path);

#endif
