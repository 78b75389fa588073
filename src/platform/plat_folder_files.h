// plat_folder_files.h - the regular files of one open folder, as they come or
// sorted, and removal of a file by its name in that folder; and the names of
// all its entries, whatever their kind.
//
// The folder is opened once; its files are listed and removed relative to
// that open folder (unlinkat), so a rename or link swapped into the folder's
// path meanwhile cannot redirect a removal elsewhere. Only regular files are
// listed (except by plat_folderEntriesNext): symbolic links (whatever they
// point to), folders, pipes, sockets and devices never are. Names come in the order the file system lists them,
// or, through the sorted listing, sorted by their bytes, so that a folder's
// files are taken in one order on every file system. Names are UTF-8 as
// stored on disk, at most NAME_MAX bytes.
//
// Thread safety: different objects may be used from different threads at
// once; one object must not be used by two threads at the same time.
#ifndef QXUF_PLATFORM_PLAT_FOLDER_FILES_H
#define QXUF_PLATFORM_PLAT_FOLDER_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PLAT_FOLDER_FILES;  // an open folder and its listing

// Whether the sorted listing takes the file `name`; `context` is the
// listing's. Must not throw.
typedef bool (*PLAT_FOLDER_NAME_FILTER)(const char* name, const void* context);

// How a sorted listing ended.
enum PLAT_FOLDER_LISTING : int32_t {
  PLAT_FOLDER_LISTED = 0,     // every file taken is in the list
  PLAT_FOLDER_TOO_MANY = 1,   // the filter took more files than the cap
  PLAT_FOLDER_NO_MEMORY = 2,  // the list could not grow
  PLAT_FOLDER_UNLISTED = 3,   // the listing failed (null arguments, or the system)
};

// Opens the folder `path` (UTF-8; links in the path are followed, as for any
// folder the host names). Returns the object, or null with `*error`
// (optional): EINVAL for a null path, ENOMEM, or the system's reason
// (ENOENT, ENOTDIR, EACCES, ...).
PLAT_FOLDER_FILES* plat_folderFilesOpen(const char* path, int* error);

// Moves to the next regular file. Returns true with `*name` (held by the
// object until the next call or the close); false at the end of the listing
// with `*error` 0, or on a failure with the system's reason (EINVAL for null
// arguments).
bool plat_folderFilesNext(PLAT_FOLDER_FILES* folder, const char** name, int* error);

// Moves to the next entry of any kind: regular files, links (never
// followed), folders, pipes, sockets, devices; "." and ".." are skipped.
// Returns as plat_folderFilesNext.
bool plat_folderEntriesNext(PLAT_FOLDER_FILES* folder, const char** name, int* error);

// Reads the rest of the listing of `folder` into `names`: the regular files
// that `accept` takes (every one when null), sorted by their bytes as unsigned
// values (the order of memcmp). At most `maxNames` are taken; the listing stops
// at the first file past them. Returns PLAT_FOLDER_LISTED with `*error`
// (optional) 0; PLAT_FOLDER_TOO_MANY, PLAT_FOLDER_NO_MEMORY, or
// PLAT_FOLDER_UNLISTED with `*error` EINVAL for null arguments or the system's
// reason; on a failure `names` is empty.
PLAT_FOLDER_LISTING plat_folderFilesSorted(PLAT_FOLDER_FILES* folder, PLAT_FOLDER_NAME_FILTER accept,
                                           const void* context, size_t maxNames, std::vector<std::string>* names,
                                           int* error);

// Removes the entry `name` of the folder (a link itself, never its target;
// a folder is refused). Returns true; false with `*error` (optional): EINVAL
// for null arguments or a name that is empty, ".", ".." or holds a '/', or
// the system's reason.
bool plat_folderFilesDelete(PLAT_FOLDER_FILES* folder, const char* name, int* error);

// Closes the folder; null is ignored.
void plat_folderFilesClose(PLAT_FOLDER_FILES* folder);

#endif
