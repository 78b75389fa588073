// plat_smallfile.h - small files under fixed names in folders the host
// controls (such as the one-byte meta files of the Marzel work folder): the
// first bytes of one read, and one created afresh under its own name.
//
// Neither follows a symbolic link or touches anything but a regular file: a
// read opens with O_NOFOLLOW|O_NONBLOCK (a FIFO or device never blocks it)
// and checks the opened descriptor; a creation looks at the name first
// (lstat), removes a regular file left there, and creates the file new with
// O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0600, so that a name swapped for a
// link in between makes it fail rather than write elsewhere. Reads and writes
// go through plat_fs.h, whose test hook sees them.
//
// Paths are UTF-8.
//
// Thread safety: every function may be called from any thread; the caller
// keeps others from writing the same name at once.
#ifndef QXUF_PLATFORM_PLAT_SMALLFILE_H
#define QXUF_PLATFORM_PLAT_SMALLFILE_H

#include <cstddef>

// Reads up to `capacity` bytes from the start of the regular file `path`
// into `buffer` and stores their count in `*length` (0 for an empty file).
// Returns true; false with `*error` (optional): ENOENT when nothing has that
// name, ELOOP for a symbolic link, EISDIR for a folder, EINVAL for any other
// kind of file, or the error of the open or read.
bool plat_fileReadHead(const char* path, void* buffer, size_t capacity, size_t* length, int* error);

// Creates the empty file `path` afresh for writing, as the top of this file
// says. Returns the descriptor (close it with plat_fsClose); -1 with
// `*error` (optional): ELOOP, EISDIR or EINVAL for a name that is not a
// regular file, EEXIST when one appeared in between, or the error of the
// removal or creation.
int plat_fileCreateFresh(const char* path, int* error);

#endif
