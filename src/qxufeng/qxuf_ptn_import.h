// qxuf_ptn_import.h - the import of a pattern folder into a pattern handle:
// which of the cache file, the newest full pattern and its newest delta to
// load, in which order, and when to write a new cache file.
//
// Versions compare by their numbers: the loaded database's, the cache file's
// ("UrlPtnCache.bin" of the cache folder, 0 when there is none), the newest
// full pattern's and the newest delta's of the pattern folder (0 when there
// is none). The cache file is loaded when it holds the newest version the
// folder offers; otherwise the full pattern is loaded when newer than the
// database, then the delta when newer than both. A file that fails is left
// out of the next scan of the folder. When the database that results differs
// from the cache file, it is written as the new cache file.
//
// Thread safety: one import per handle at a time (the pattern handle's
// contract); lookups on the handle may run meanwhile.
#ifndef QXUF_QXUFENG_QXUF_PTN_IMPORT_H
#define QXUF_QXUFENG_QXUF_PTN_IMPORT_H

#include <cstdint>

#include "ptncache/qxuf_ptn_cache.h"
#include "qxuf_types.h"

// Longest full path of a folder to import, in UTF-16 units with the
// terminator (the platform's longest path and its terminator).
constexpr uint32_t QX_UF_IMPORT_PATH_UNITS = 4096;

// Imports the pattern folder `patternDir` into `hPtn`, with `cacheDir` as the
// cache folder; `keepOld` is the online-switch flag of the loads. With
// `buildOnly` an up-to-date cache file ends the import, and a failed dump is
// returned. Returns 1; -1 a null argument; -16 the pattern folder not made a
// full path; in build-only mode the dump's failure code.
int32_t qx_uf_importPatterns(PtnCacheHandle* hPtn, const QX_WCHAR* patternDir, const QX_WCHAR* cacheDir,
                             uint8_t keepOld, uint8_t buildOnly);

#endif
