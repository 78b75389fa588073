// plat_folder_files.h - the regular files of one open folder, and removal of
// a file by its name in that folder.
//
// The folder is opened once; its files are listed and removed relative to
// that open folder (unlinkat), so a rename or link swapped into the folder's
// path meanwhile cannot redirect a removal elsewhere. Only regular files are
// listed: symbolic links (whatever they point to), folders, pipes, sockets
// and devices never are. Names come in the order the file system lists them.
// Names are UTF-8 as stored on disk, at most NAME_MAX bytes.
//
// Thread safety: different objects may be used from different threads at
// once; one object must not be used by two threads at the same time.
#ifndef QXUF_PLATFORM_PLAT_FOLDER_FILES_H
#define QXUF_PLATFORM_PLAT_FOLDER_FILES_H

struct PLAT_FOLDER_FILES;  // an open folder and its listing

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

// Removes the entry `name` of the folder (a link itself, never its target;
// a folder is refused). Returns true; false with `*error` (optional): EINVAL
// for null arguments or a name that is empty, ".", ".." or holds a '/', or
// the system's reason.
bool plat_folderFilesDelete(PLAT_FOLDER_FILES* folder, const char* name, int* error);

// Closes the folder; null is ignored.
void plat_folderFilesClose(PLAT_FOLDER_FILES* folder);

#endif
