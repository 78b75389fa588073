// plat_path.h - questions about a path and removal of a file by its path.
//
// Paths are UTF-8.
//
// Thread safety: every function may be called from any thread.
#ifndef QXUF_PLATFORM_PLAT_PATH_H
#define QXUF_PLATFORM_PLAT_PATH_H

// Returns true when `path` names an existing folder (following links).
bool plat_pathIsFolder(const char* path);

// Removes the file `path` (a link itself, never its target; a folder is
// refused). Returns true on success; false with `*error` (errno; optional).
bool plat_pathDeleteFile(const char* path, int* error);

#endif
