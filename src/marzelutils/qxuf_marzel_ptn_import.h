// qxuf_marzel_ptn_import.h - importing Marzel pattern files into a store with
// double buffering, and connecting a handle to a work folder's current store.
//
// A work folder holds two store folders, "marzel" (index 0) and "tessary"
// (index 1), and the one-byte meta file "meta" holding the raw index (0 or 1)
// of the current one. An import finds the newest full and delta files of the
// pattern folder (qxuf_marzel_ptn.h) and decides from their versions and the
// store's. A full update builds the other folder while lookups go on in the
// current one, names it in "meta_t", switches the two stores under both
// handles' write locks, then renames "meta_t" over "meta" (the moment the new
// store becomes current on disk) and deletes the old store. A delta update
// alone patches the current store in place, section by section.
//
// So a full import stopped at any point leaves "meta" naming a whole store
// (the old one until the rename, the new one after it: the new store is
// written through to the device before the rename), and a stopped patch
// leaves the current store at its last completed section; the next import
// finishes the work and removes a half-built store and a "meta_t" left
// behind. The meta files are written as plat_smallfile.h creates files: never
// through a link, synced, and "meta" replaced by rename(2) only.
//
// Results: 1 success; -1 bad argument; -16 empty or unresolvable folder or a
// path that cannot be joined; -3701 no usable pattern file, or a newer full
// file must be downloaded (also after a successful rebuild); -3704 the
// store's type is not allowed; -13, -14 lock failures; -6 meta file or store
// I/O errors; and the codes of the handle, the pattern files and the
// application (-3702, -3703, -3764, ...).
//
// Thread safety: the import and the connect run on the host's thread, one
// import per handle at a time. Lookups may run on the handle all along: the
// only locks taken are the two write locks of the switch (main handle, then
// the temporary one), the writer lock of the handle a patch is applied to,
// for the whole patch (JSON inserts on the handle wait for it), and opening
// and closing take the handle's own.
#ifndef QXUF_MARZELUTILS_QXUF_MARZEL_PTN_IMPORT_H
#define QXUF_MARZELUTILS_QXUF_MARZEL_PTN_IMPORT_H

#include <cstdint>

#include "marzeldb/qxuf_marzel_handle.h"
#include "qxuf.h"
#include "qxuf_types.h"

// Names inside a work folder.
extern const QX_WCHAR* const QX_UF_MARZEL_STORE_NAMES[2];  // u"marzel", u"tessary"
extern const QX_WCHAR QX_UF_MARZEL_META_NAME[];              // u"meta"
extern const QX_WCHAR QX_UF_MARZEL_META_TEMP_NAME[];         // u"meta_t"

// Imports the pattern files of `cszPtnFolder` of the types `patternTypes`
// (in order of preference; `ui32PatternTypeNum` of them) into the store of
// `hDB` kept in `cszWorkFolder`; with `bForceImport` the store is rebuilt
// from the newest full file whatever it holds (an unreadable current store
// is deleted first). The resource control is asked while records are
// written. Afterwards the handle is open on the current store. Returns 1 when
// the store is up to date with the pattern folder, or a code above.
int32_t qx_uf_importMarzelPatterns(MarzelDBHandle* hDB, const QX_WCHAR* cszPtnFolder, const QX_WCHAR* cszWorkFolder,
                                   uint8_t bForceImport, const QX_UF_CPU_RES_CTRL_OPT* pCpuResCtrlOpt,
                                   const int32_t* patternTypes, uint32_t ui32PatternTypeNum);

// Opens the handle (unless it is open) on the current store of
// `cszWorkFolder`. Returns 1 when the store is empty or of the handle's own
// type (1 for a URL handle, 2 for a new-domain handle); -3704 (the handle
// closed again) for another type; or a code above.
int32_t qx_uf_connectToMarzelDB(MarzelDBHandle* hDB, const QX_WCHAR* cszWorkFolder);

// Reads the store index of the meta file `cpszMetaFilePath`. A missing or
// empty file, or a first byte of 2 or more, gives index 0 and a new file
// holding 0. Returns 1; -1 (null argument); -6 (not a regular file, not
// readable, or not rewritten; logged).
int32_t _getCurrDBIndex(const QX_WCHAR* cpszMetaFilePath, uint64_t* puiDBNameIndex);

// Writes the meta file `cpszMetaFilePath` afresh holding the one byte
// `index` (0 or 1), synced. Returns 1; -1 (null path, index above 1); -6 (not
// created or not written; a file half written is removed; logged).
int32_t _setCurrDBIndex(const QX_WCHAR* cpszMetaFilePath, uint64_t index);

// Renames the meta file `cpszFrom` over `cpszTo` in one step and syncs the
// folder. Returns 1; -1; -6 (logged; nothing changed).
int32_t qx_uf_commitMarzelMeta(const QX_WCHAR* cpszFrom, const QX_WCHAR* cpszTo);

#endif
