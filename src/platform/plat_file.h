// plat_file.h - file descriptors for the library's own append-only files (the
// log file) and path resolution.
//
// Thread safety: every function may be called from any thread; a descriptor is
// the caller's to share.
#ifndef QXUF_PLATFORM_PLAT_FILE_H
#define QXUF_PLATFORM_PLAT_FILE_H

#include <cstddef>
#include <cstdint>

// Opens `path` write-only for appending, creating it with mode 0600 when
// missing. Refuses a symbolic link as the last component and is not inherited
// across exec. Returns the descriptor, or -1 with the error number in `*error`.
int plat_openAppend(const char* path, int* error);

// Writes `length` bytes in one call. Returns the count written or -1.
int64_t plat_write(int fd, const void* data, size_t length);

// Closes a descriptor; -1 is ignored.
void plat_close(int fd);

// Resolves `path` to an absolute path without symbolic links into `out` of
// `capacity` bytes. Returns true on success; on failure `out` is untouched.
bool plat_fullPath(const char* path, char* out, size_t capacity);

// Writes the system's text for error number `error` into `out` (always
// terminated when `capacity` > 0) and returns `out`.
const char* plat_errorText(int error, char* out, size_t capacity);

#endif
