// qxuf_folder.h - the folder walk through which the pattern readers find their
// files, and the sorted listing of a pattern folder.
//
// The walk lists a folder (and, to a given depth, its subfolders), selects the
// regular files whose names begin with a prefix and end with one of a list of
// suffixes, both compared without regard to ASCII case, and calls back with
// each. Entries come in the order the file system lists them; nothing is sorted.
// Subfolders reached through a symbolic link are not walked.
//
// The sorted listing (the URL pattern cache's and the Marzel pattern folder
// scans) takes the regular files of an open folder, never links, sorted by
// their bytes (plat_folder_files.h), and logs why a folder cannot be listed.
//
// Thread safety: reentrant; the callback runs on the calling thread.
#ifndef QXUF_QXUFUTILS_QXUF_FOLDER_H
#define QXUF_QXUFUTILS_QXUF_FOLDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/plat_folder_files.h"
#include "qxuf_types.h"

// Path separator the walk puts between a folder and an entry name.
constexpr QX_WCHAR QX_UF_PATH_SEPARATOR = u'/';

// Called for each selected file: `filePath` is `folder`, the separator and
// `fileName`; `folder` is the folder being walked (a subfolder's own path for a
// file in a subfolder); `context` is the walk's context. The texts live until
// the callback returns.
typedef void (*QX_UF_PROCESS_FOLDER_CALLBACK)(const QX_WCHAR* filePath, const QX_WCHAR* folder,
                                              const QX_WCHAR* fileName, void* context);

// Walks `folder` and, while `depth` >= 1, its subfolders with `depth` - 1.
// `prefix` null selects any name; `suffixes` null selects any name, an empty
// list (first entry null) none, otherwise a name ending in some entry or any
// name when an entry is "*". `callback` may be null. Returns the number of
// files selected; an unlistable folder counts as empty (0).
int32_t qx_uf_processFolder(const QX_WCHAR* folder, const QX_WCHAR* prefix,
                            const QX_WCHAR* const* suffixes, uint32_t depth,
                            QX_UF_PROCESS_FOLDER_CALLBACK callback, void* context);

// Pattern files one sorted listing takes: far above any real pattern folder,
// and a cap on the memory a folder of junk can cost.
constexpr size_t QX_UF_PTN_LIST_MAX = 65536;

// Reads the regular files of the open `folder` that `accept` takes into
// `names`, sorted by their bytes, at most `maxNames` (QX_UF_PTN_LIST_MAX for
// a scan). Returns true; false when the folder cannot be listed (too many
// files, no memory or the system's error), logged with the folder's text
// `shown`.
bool qx_uf_listPtnFolder(PLAT_FOLDER_FILES* folder, const char* shown, PLAT_FOLDER_NAME_FILTER accept,
                         const void* context, size_t maxNames, std::vector<std::string>* names);

#endif
