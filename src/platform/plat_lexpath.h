// plat_lexpath.h - full paths made from the text alone, and whether a path
// names anything.
//
// A full path here is what the text says, not where the links lead: a
// relative path is put after the working folder, and ".", ".." and repeated
// separators are taken out by the text, following no symbolic link (so
// "/a/link/../b" becomes "/a/b" whatever "link" points to). Paths are UTF-8.
//
// Thread safety: every function may be called from any thread; the working
// folder is the process's, so a relative path resolved while another thread
// changes it may be taken from either folder.
#ifndef QXUF_PLATFORM_PLAT_LEXPATH_H
#define QXUF_PLATFORM_PLAT_LEXPATH_H

#include <cstddef>

// Longest path the system opens, in bytes without the terminator.
constexpr size_t PLAT_PATH_MAX_BYTES = 4095;

// Writes the full path of `path` into `out` (`capacity` bytes, terminated).
// ".." at the root stays at the root; the result has no trailing separator
// unless it is the root. Returns true; false with `*error` (optional): EINVAL
// for a null or empty path or a null `out`, ENAMETOOLONG when the result is
// longer than PLAT_PATH_MAX_BYTES or does not fit `capacity`, or the error
// of reading the working folder. `out` is unspecified after a failure.
bool plat_lexicalFullPath(const char* path, char* out, size_t capacity, int* error);

// Returns true when `path` names an existing file, folder or other entry
// (links followed, so a dangling link names nothing); false with `*error`
// (optional) set to the system's reason.
bool plat_pathExists(const char* path, int* error);

#endif
