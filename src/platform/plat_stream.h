// plat_stream.h - buffered stdio streams on files in folders the host
// controls, opened so that a link cannot redirect them.
//
// The file is opened with O_NOFOLLOW|O_CLOEXEC (a created file gets mode
// 0600), and the link refusals are made on the opened descriptor: it must be a
// regular file with exactly one name. Checking the path first and opening it
// afterwards would leave a window in which the path can be swapped for a link.
// A file to create is truncated only after those checks, so a hard link to
// another file never loses that file's content.
//
// Thread safety: every function may be called from any thread; the stream is
// the caller's.
#ifndef QXUF_PLATFORM_PLAT_STREAM_H
#define QXUF_PLATFORM_PLAT_STREAM_H

#include <cstdio>

// What became of plat_streamOpenChecked and plat_pathLinkState.
enum PLAT_STREAM_STATUS : int {
  PLAT_STREAM_OK = 0,
  PLAT_STREAM_MISSING = 1,      // the path does not exist (link state only)
  PLAT_STREAM_SYMLINK = 2,      // the path is a symbolic link
  PLAT_STREAM_HARDLINK = 3,     // the file has more than one name
  PLAT_STREAM_NOT_REGULAR = 4,  // a folder, device, FIFO or socket
  PLAT_STREAM_INFO_FAILED = 5,  // the file's information could not be read
  PLAT_STREAM_OPEN_FAILED = 6,  // the file could not be opened or created
};

// Looks at `path` itself without following a link (lstat). Returns
// PLAT_STREAM_OK for an existing non-link, PLAT_STREAM_MISSING,
// PLAT_STREAM_SYMLINK, or PLAT_STREAM_INFO_FAILED with `*error` set.
PLAT_STREAM_STATUS plat_pathLinkState(const char* path, int* error);

// Opens `path` itself (O_PATH|O_NOFOLLOW: no content is opened, nothing is
// followed) and reads the number of names of what was opened into `*names`; a
// folder counts as one name, since its link count counts its subfolders.
// Returns PLAT_STREAM_OK, PLAT_STREAM_MISSING, PLAT_STREAM_SYMLINK,
// PLAT_STREAM_OPEN_FAILED or PLAT_STREAM_INFO_FAILED with `*error` set.
PLAT_STREAM_STATUS plat_pathNameCount(const char* path, unsigned long* names, int* error);

// Opens `path` (UTF-8) for reading and writing in binary mode; with `create`
// a missing file is created and an existing one emptied after the checks.
// Returns the stream, or null with `*status` and `*error` (errno) set.
FILE* plat_streamOpenChecked(const char* path, bool create, PLAT_STREAM_STATUS* status, int* error);

#endif
