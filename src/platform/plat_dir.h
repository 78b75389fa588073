// plat_dir.h - listing the entries of one folder.
//
// Paths and names are wide text (UTF-16). The listing returns the entries in the
// order the file system gives them, without "." and "..", and classifies each as
// a regular file, a folder or something else. A symbolic link counts as what it
// points to when that is a regular file; a link to a folder counts as "other",
// so a walk built on this listing cannot run around a link cycle. Names that are
// not valid UTF-8 on disk cannot be expressed in wide text and are skipped.
//
// Thread safety: different PLAT_DIR objects may be used from different threads
// at once; one PLAT_DIR must not be used by two threads at the same time.
#ifndef QXUF_PLATFORM_PLAT_DIR_H
#define QXUF_PLATFORM_PLAT_DIR_H

#include <cstdint>

#include "qxuf_types.h"

// Longest entry name in UTF-16 units, terminator not included. A UTF-8 name of
// at most 255 bytes never needs more units than bytes.
constexpr uint32_t PLAT_DIR_NAME_MAX = 255;

enum PLAT_DIR_ENTRY_TYPE : int32_t {
  PLAT_DIR_ENTRY_OTHER = 0,   // device, pipe, socket, link to a folder, vanished entry
  PLAT_DIR_ENTRY_FILE = 1,    // regular file, or a link to one
  PLAT_DIR_ENTRY_FOLDER = 2,  // a folder that is not reached through a link
};

struct PLAT_DIR_ENTRY {
  QX_WCHAR name[PLAT_DIR_NAME_MAX + 1];  // terminated
  uint32_t length;                       // UTF-16 units before the terminator
  PLAT_DIR_ENTRY_TYPE type;
};

struct PLAT_DIR;  // an open listing

// Opens `path` (terminated wide text) for listing. Returns the listing, or null
// when the path is null, does not convert to UTF-8 within the system's path
// limit, or cannot be opened as a folder.
PLAT_DIR* plat_dirOpen(const QX_WCHAR* path);

// Returns the next entry, held by `dir` until the next call or the close (so a
// recursive walk keeps no entry on its stack); null at the end of the listing,
// on a read failure or for a null `dir`.
const PLAT_DIR_ENTRY* plat_dirNext(PLAT_DIR* dir);

// Closes the listing; null is ignored.
void plat_dirClose(PLAT_DIR* dir);

#endif
