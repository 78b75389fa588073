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
// A whole new file can instead be written as a replacement (plat_replace.h):
// under a temporary name beside the path, put in place by a commit once it
// is complete, so the file at the path is never emptied or half written.
//
// Thread safety: every function may be called from any thread; the stream is
// the caller's.
#ifndef QXUF_PLATFORM_PLAT_STREAM_H
#define QXUF_PLATFORM_PLAT_STREAM_H

#include <cstdio>

#include "platform/plat_replace.h"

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

// Opens the existing file `path` (UTF-8) for reading only, in binary mode,
// with the refusals of plat_streamOpenChecked (O_NOFOLLOW, no blocking on a
// FIFO, a regular file with one name). Returns the stream, or null with
// `*status` and `*error` (errno) set.
FILE* plat_streamOpenRead(const char* path, PLAT_STREAM_STATUS* status, int* error);

// Begins a new file that is to replace `path` (UTF-8): the path is refused
// as plat_streamOpenChecked refuses it (a symbolic link, more than one name,
// not a regular file; a folder gives PLAT_STREAM_OPEN_FAILED with EISDIR; a
// missing path passes), then a temporary file beside it is created and
// opened as a read-write binary stream. Returns the stream with
// `*replacement` filled, or null with `*status` and `*error` set.
FILE* plat_streamOpenReplacement(const char* path, PLAT_FS_REPLACEMENT* replacement, PLAT_STREAM_STATUS* status,
                                 int* error);

// Flushes `stream` and puts its replacement in place (plat_fsReplaceCommit).
// Returns true; false with `*error` set, the temporary file then removed and
// the path left as it was. The stream stays open either way.
bool plat_streamCommitReplacement(FILE* stream, PLAT_FS_REPLACEMENT* replacement, int* error);

#endif
