// qxuf_marzel_ptn.h - Marzel pattern files in a pattern folder: the name
// families, reading a file's versions, finding the newest full and delta
// file, purging older ones, the update decision, and the file and path
// helpers of the import.
//
// Each store type has a prefix for full files and one for delta files
// (MarzelPtnPrefixTable). A pattern file name is the prefix in lower case,
// eight decimal digits equal to "%08u" of the file's to-version, one
// character of any kind and three lower-case letters; the folder walk offers
// only regular files (never links) whose names begin with the prefix and end
// in "ptn" without regard to case, in name order, so that files equal in
// their versions are chosen the same way on every file system.
//
// Paths are wide text; a path buffer holds QX_UF_MARZEL_PATH_CHARS units with
// the terminator (every path Linux opens, up to 4095 bytes, fits). Paths in
// log lines are UTF-8. Results (the engine family of qxufutils/qxuf_status.h):
// 1 success; -1 bad argument (logged "The parameter '<name>' should not be
// NULL, please check"); -6 file not moved or deleted, -16 path not resolved
// or not joined, the -37xx Marzel codes.
//
// Thread safety: reentrant; the caller keeps others from changing the
// pattern folder while it walks or purges it.
#ifndef QXUF_MARZELUTILS_QXUF_MARZEL_PTN_H
#define QXUF_MARZELUTILS_QXUF_MARZEL_PTN_H

#include <cstdint>

#include "marzeldb/marzel_ptn_file.h"
#include "marzeldb/qxuf_marzel_handle.h"
#include "qxuf_types.h"
#include "qxufutils/qxuf_status.h"

// Units of every path buffer, terminator included.
constexpr uint32_t QX_UF_MARZEL_PATH_CHARS = 4096;
// Number of store types (0, 1, 2) and characters after a name's prefix.
constexpr uint32_t QX_UF_MARZEL_PTN_TYPES = 3;
constexpr uint32_t QX_UF_MARZEL_PTN_NAME_TAIL = 12;

struct MarzelPtnPrefix {
  const QX_WCHAR* full;   // prefix of full files
  const QX_WCHAR* delta;  // prefix of delta files
};

// Indexed by store type: 0 "fup"/"dup", 1 "fcwp"/"dcwp", 2 "fndp"/"dndp"
// (2 is the new-domain data).
extern const MarzelPtnPrefix MarzelPtnPrefixTable[QX_UF_MARZEL_PTN_TYPES];

// An open pattern file as the import reads it.
struct MarzelPtnInfo {
  MarzelPtnFile* pFile;  // null while not open
  MarzelPtnHeader header;
  uint8_t bLookupWithIPWhenKnown;
  uint8_t bLookupWithIPWhenUnknown;
  uint32_t ui32FromVer;
  uint32_t ui32ToVer;
};

// Context of the search for the newest file. The caller zero-fills the
// path buffer (QX_UF_MARZEL_PATH_CHARS units) and starts both versions at 0.
struct MarzelLatestPtnCtx {
  QX_WCHAR* pszPath;          // full path of the best file so far
  const QX_WCHAR* pszPrefix;
  uint32_t ui32FromVer;       // the best file's versions
  uint32_t ui32ToVer;
};

struct PLAT_FOLDER_FILES;

// Context of the purge: files below the to-version threshold are deleted.
struct MarzelPurgeCtx {
  uint32_t ui32ToVer;
  const QX_WCHAR* pszPrefix;
  // The open folder the walk lists; files are deleted relative to it. Set by
  // qx_uf_purgeOldMarzelPtn; null deletes by the full path.
  PLAT_FOLDER_FILES* pFolder;
};

// Opens `cpszPtnPath` into `*pPtnInfo` (whose file must not be open yet) and
// reads its header, settings and versions. Returns 1; -1; -3761 (digest
// mismatch); -3762 (not a readable pattern file or header). On failure the
// file is closed again.
int32_t _openPtnInfo(MarzelPtnInfo* pPtnInfo, const QX_WCHAR* cpszPtnPath);

// Closes the info's file and clears the info. Returns 1 (also for an info
// that is not open, logged at level 2); -1; -3763 (the close failed; the file
// is released all the same).
int32_t _closePtnInfo(MarzelPtnInfo* pPtnInfo);

// Opens the file, writes its from- and to-version and closes it again.
// Returns 1 or the failure of opening or closing (the versions are written
// when only the close failed).
int32_t _getPtnVer(const QX_WCHAR* cpszPtnPath, uint32_t* ui32FromVer, uint32_t* ui32ToVer);

// Whether `name` is `prefixLength` lower-case letters and then the twelve
// characters of the template "######## aaa" ('#' a digit, 'a' a lower-case
// letter, the blank any character).
bool _isValidPtnNameFormat(const QX_WCHAR* name, uint32_t prefixLength);

// Whether the eight characters after the prefix are "%08u" of `version`
// (a version of more than eight digits never matches).
bool _isPtnNameVerMatched(const QX_WCHAR* name, uint32_t version, uint32_t prefixLength);

// Folder-walk callback (context MarzelLatestPtnCtx): takes the file into the
// context when it has a valid name, readable versions matching its name, and
// a higher to-version than the best so far, or an equal one with a lower
// from-version. Unusable files are logged and passed over; a full path that
// does not fit the buffer is refused (logged).
void _getLastFileNameCallback(const QX_WCHAR* cpszFull, const QX_WCHAR* cpszPath, const QX_WCHAR* cpszName,
                              void* context);

// Folder-walk callback (context MarzelPurgeCtx): deletes the file when it has
// a valid name, readable versions matching its name and a to-version below
// the threshold; every other file is kept.
void _purgeOldPtnCallback(const QX_WCHAR* cpszFull, const QX_WCHAR* cpszPath, const QX_WCHAR* cpszName,
                          void* context);

// Walks the pattern files of `folder` with `context->pszPrefix` into
// `context` (_getLastFileNameCallback). Returns the number of files offered
// (0 for a folder that cannot be listed, logged; without memory the walk
// ends with the count reached, logged) or -1.
int32_t qx_uf_findLatestMarzelPtn(const QX_WCHAR* folder, MarzelLatestPtnCtx* context);

// Deletes the pattern files of `folder` with `prefix` whose to-version is
// below `threshold` (_purgeOldPtnCallback). Returns the number of files
// offered (0 for a folder that cannot be listed, logged; without memory the
// walk ends with the count reached, logged) or -1.
int32_t qx_uf_purgeOldMarzelPtn(const QX_WCHAR* folder, const QX_WCHAR* prefix, uint32_t threshold);

// Decides from the store version and the versions of the newest full file
// (to-version) and delta file (from- and to-version), 0 for a missing file,
// whether to rebuild the store from the full file, patch it with the delta
// file, and whether a newer full file must be downloaded. Returns 1; -1 for
// a null output (tested in the order full, delta, download).
int32_t qx_uf_decideAction(uint32_t ui32DBVer, uint32_t ui32FullToVer, uint32_t ui32DeltaFromVer,
                           uint32_t ui32DeltaToVer, uint8_t* pbIsUpdateFullPtnNeeded,
                           uint8_t* pbIsUpdateDeltaPtnNeeded, uint8_t* pbIsDownloadFullPtnNeeded);

// Writes the full path of `cpszFileName` (made absolute from the working
// folder; ".", ".." and repeated separators taken out by the text, no link
// followed) into `pszBuffer` (QX_UF_MARZEL_PATH_CHARS units). Returns 1;
// -1; -16 (not resolvable, too long, or nothing exists there; logged).
int32_t _resolveFullPath(const QX_WCHAR* cpszFileName, QX_WCHAR* pszBuffer);

// Writes `cpszHead`, a separator (unless the head ends with one) and
// `cpszTail` into `pszMerged` (QX_UF_MARZEL_PATH_CHARS units). Returns 1; -1;
// -16 (the result is longer than the system takes; logged).
int32_t _concatPath(QX_WCHAR* pszMerged, const QX_WCHAR* cpszHead, const QX_WCHAR* cpszTail);

// Renames `cpszSrc` to `cpszDest`, replacing an existing file. Returns 1; -1;
// -6 (logged with the system's error).
int32_t _moveFile(const QX_WCHAR* cpszSrc, const QX_WCHAR* cpszDest);

// Deletes the file `cpszPath` (a link itself; a folder is refused). Returns
// 1; -1; -6 (logged with the system's error).
int32_t _deleteFile(const QX_WCHAR* cpszPath);

#endif
