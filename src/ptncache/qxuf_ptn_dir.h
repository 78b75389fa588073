// qxuf_ptn_dir.h - the pattern folder scan (the newest usable full and delta
// pattern), the cache folder's cache file version, and the purge of the
// pattern files the loaded database no longer needs.
//
// Pattern files lie directly in the pattern folder with names that begin
// with "Url" in any case; only regular files count, never a symbolic link.
// Names are taken in byte order, so that files equal in their versions are
// chosen alike on every file system, and a file is known by its pattern
// header alone (vkt_ptn_file.h): type 1 full, 2 delta, engine 3. The purge
// deletes relative to the folder it opened.
//
// Scan options: 0 the newest full pattern (highest minor above 0, the first
// name of equal minors) and its newest delta (same minor, highest patch); 1
// as 0 but only full patterns below the known full pattern's minor (its load
// failed); 2 as 0 but, of the known delta's minor, only deltas below its
// patch (its load failed, which dropped the database, so the full pattern is
// reported again).
//
// Results: 1 success; -1 bad argument or option; -8 no such folder; -13, -14
// the handle's lock.
//
// Thread safety: the scans touch no shared state; the purge reads the loaded
// version under the handle's read lock and then works on files only. The
// caller keeps others from changing the folder meanwhile.
#ifndef QXUF_PTNCACHE_QXUF_PTN_DIR_H
#define QXUF_PTNCACHE_QXUF_PTN_DIR_H

#include <cstdint>

#include "ptncache/qxuf_ptn_cache.h"

// Search options of qx_uf_getPtnDirInfo.
enum : uint32_t {
  QX_UF_PTN_SEARCH_NEWEST = 0,
  QX_UF_PTN_SEARCH_FULL_FAILED = 1,
  QX_UF_PTN_SEARCH_DELTA_FAILED = 2,
};

struct PtnDirInfo {
  QX_WCHAR szFullPtnPath[QX_UF_PTN_PATH_CHARS];   // empty when none
  QX_WCHAR szDeltaPtnPath[QX_UF_PTN_PATH_CHARS];  // empty when none
  QX_UF_PTN_VERINFO stFullVer;                    // cleared when none
  QX_UF_PTN_VERINFO stDeltaVer;                   // cleared when none
};

struct PtnCacheDirInfo {
  QX_WCHAR szCachePath[QX_UF_PTN_PATH_CHARS];
  QX_UF_PTN_VERINFO stCacheVer;  // cleared when unknown
};

// Fills `info` with the newest usable patterns of `folder` under `option`;
// options 1 and 2 take the known version from `info` before it is cleared.
// Returns 1; -1; -3 no memory for the scan state; -8.
int32_t qx_uf_getPtnDirInfo(const QX_WCHAR* folder, PtnDirInfo* info, uint32_t option);

// Fills `info` with the path of the cache folder's cache file and the version
// of its header (cleared when it cannot be read). Returns 1; -1; -8.
int32_t qx_uf_getCacheDirInfo(const QX_WCHAR* folder, PtnCacheDirInfo* info);

// Deletes the pattern files of `folder` that the loaded database does not
// need: older minors, and every patch of the loaded minor but 0 and the
// loaded one; newer minors stay. Nothing without a loaded database. Returns
// 1; -1; -13; -14.
int32_t qx_uf_purgePatternDir(PtnCacheHandle* hPtn, const QX_WCHAR* folder);

#endif
