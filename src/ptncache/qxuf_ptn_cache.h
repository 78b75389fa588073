// qxuf_ptn_cache.h - the URL engine's local pattern database: one rating
// database (ratedb.h) built from a full rating pattern and its deltas, or
// loaded from the pattern cache file, held in a handle with a read-write lock
// and the two lookup-with-IP flag bytes the last pattern read carried.
//
// A version is engine, minor and patch with its number, engine * 100000000 +
// minor * 100000 + patch (the decimal value of "%d%03d%05d", by which
// versions compare), and its text "%d.%03d.%05d". Versions whose minor is
// 1000 or more, whose patch is 100000 or more, or whose number does not fit
// 32 bits have neither form: such pattern files are refused.
//
// Loading: a full or cache load builds the new database without the lock and
// swaps it in under the write lock, so lookups go on against the old one
// meanwhile (keep-old flag set; with keep-old 0 the old database is dropped
// before the build and lookups find none until the swap). A delta is applied
// record by record, each under the write lock, so a lookup may see a delta
// partly applied. A delta must name the loaded engine and minor, a higher
// patch, and hold exactly one patch section per patch number; it re-applies
// the database's own last patch. A delta that stops (a full database, a lock
// failure, a malformed data line) drops the whole database. The flag bytes are
// taken from every header read, also when the load then fails.
//
// Paths are wide text; "/" joins folder and file name. Log lines show paths as
// UTF-8. Results: the engine family of qxufutils/qxuf_status.h; 1 success, 0
// where stated.
//
// Thread safety: lookups, configuration and version reads may run on any
// number of threads at any time, also during loads, dumps and purges. Loads,
// dumps, purges and the folder purge of one handle come from the engine's
// management calls, one at a time. Init and uninit must not race with any
// other use of the handle.
#ifndef QXUF_PTNCACHE_QXUF_PTN_CACHE_H
#define QXUF_PTNCACHE_QXUF_PTN_CACHE_H

#include <cstdint>

#include "basalt_core/PatternUtils/vkt_ptn_file.h"
#include "basalt_core/ratedb/ratedb.h"
#include "qxuf.h"
#include "qxuf_types.h"
#include "qxufrating/qxuf_cascade_ttl.h"
#include "qxufutils/qxuf_rwlock.h"
#include "qxufutils/qxuf_status.h"

// Configuration IDs of qx_uf_getPtnConfig.
enum : int32_t {
  QX_UF_PTN_CONFIG_LOOKUP_KNOWN = 0,    // bLookupWithIPWhenKnown
  QX_UF_PTN_CONFIG_LOOKUP_UNKNOWN = 1,  // bLookupWithIPWhenUnknown
};

// Units of every path buffer of this module, terminator included.
constexpr uint32_t QX_UF_PTN_PATH_CHARS = 1024;
// Bytes of the version text: "4294967295.999.99999" and its terminator fit.
constexpr uint32_t QX_UF_PTN_VERSION_TEXT_SIZE = 24;
// Longest URL a lookup takes, in bytes.
constexpr uint32_t QX_UF_PTN_URL_MAX = 2317;
// Normalization options every lookup adds: strict port end, escaped host delimiters.
constexpr uint32_t QX_UF_PTN_URL_OPTIONS = 0xC000;
// Lookup flags of the database lookup: cascade, the record's expression, the host's ASN list.
constexpr uint32_t QX_UF_PTN_LOOKUP_FLAGS = 7;

// The cache file's name inside the cache folder.
extern const QX_WCHAR QX_UF_PTN_CACHE_FILE_NAME[];

struct QX_UF_PTN_VERINFO {
  uint32_t ui32Engine;
  uint32_t ui32Minor;
  uint32_t ui32Patch;
  uint32_t ui32Number;                          // engine * 100000000 + minor * 100000 + patch
  char szVersion[QX_UF_PTN_VERSION_TEXT_SIZE];  // "%d.%03d.%05d"
};

struct PtnCacheHandle {
  VKT_RateDB* pRateDB;          // null before the first load and after a purge
  QX_UF_PTN_VERINFO stVerInfo;  // of the installed database; cleared when none
  QX_UF_RWLOCK* pLock;          // guards every field of the handle
  uint8_t bLookupWithIPWhenKnown;    // 0 at creation
  uint8_t bLookupWithIPWhenUnknown;  // 1 at creation
};

// Clears `info` to version 0.000.00000 with number 0.
void qx_uf_clearPtnVersion(QX_UF_PTN_VERINFO* info);

// Whether the version has a number and text (minor below 1000, patch below
// 100000, number within 32 bits).
bool qx_uf_ptnVersionFits(const VKT_PtnVersion& version);

// Fills `info` from `version` with its number and text; a version that does
// not fit clears `info`. Returns false then, or for a null argument (logged).
bool _verVktToQxufe(const VKT_PtnVersion* version, QX_UF_PTN_VERINFO* info);

// Copies engine, minor and patch of `info` into `version`; a null argument is
// logged and nothing is done.
void _verQxufeToVkt(const QX_UF_PTN_VERINFO* info, VKT_PtnVersion* version);

// The version of a pattern header.
VKT_PtnVersion qx_uf_ptnHeaderVersion(const VKT_PtnHeader& header);

// Joins `folder`, "/" unless it ends with one, and the cache file's name into
// `out` (QX_UF_PTN_PATH_CHARS units). Returns 1; -1 null argument; -11 too long.
int32_t _composeFilename(const QX_WCHAR* folder, QX_WCHAR* out);

// Creates an empty handle (no database, cleared version, flags 0 and 1, its
// lock) into `*phPtn` (cleared first). Returns 1; -1 null phPtn; -3; -15.
int32_t qx_uf_initPtnHandle(PtnCacheHandle** phPtn);

// Frees the database, the lock and the handle `*phPtn`, and clears it; nothing
// for a null argument. Nobody else may use the handle. Returns 1.
int32_t qx_uf_uninitPtnHandle(PtnCacheHandle** phPtn);

// Drops the database and clears the version under the write lock; the flags
// stay. Returns 1; -1; -13; -14.
int32_t qx_uf_purgeDB(PtnCacheHandle* hPtn);

// Copies the installed version into `*pVer` (cleared first) under the read
// lock. Returns 1; -1; -13; -14.
int32_t qx_uf_getDBVersion(PtnCacheHandle* hPtn, QX_UF_PTN_VERINFO* pVer);

// Loads the cache file `path` (type 4, a database of an info kind) and swaps
// it in. Returns 1; -1; -404 header unreadable or out of range; -405 not
// loaded; -406 not opened; -13; -14.
int32_t qx_uf_loadPtnCache(PtnCacheHandle* hPtn, const QX_WCHAR* path, uint8_t keepOld);

// Builds a database from the full pattern `path` (type 1, an info kind) and
// swaps it in; an empty pattern installs none but sets the version. Returns 1;
// -1; -8 no such file; 0 not opened; -404; -407 not built; -3 or -15 (the
// temporary handle); -13; -14.
int32_t qx_uf_loadFullPtn(PtnCacheHandle* hPtn, const QX_WCHAR* path, uint8_t keepOld);

// Applies the delta `path` to the loaded database record by record. Returns
// 1; -1; -8; -413 no database; -406; -404; -412 not a delta of the database;
// -407 stopped (database dropped, version cleared); -13; -14.
int32_t qx_uf_loadDeltaPtn(PtnCacheHandle* hPtn, const QX_WCHAR* path);

// Writes the database, its version and the flags as the cache file of
// `folder`, replacing the old one only when the whole file is written.
// Returns 1; -1; -413 no database; -8 no such folder; -11 path too long; -406
// not opened; 0 not written; -13; -14.
int32_t qx_uf_dumpPtnCache(PtnCacheHandle* hPtn, const QX_WCHAR* folder);

// Record callback of delta loading: `context` is the handle. Applies one
// record under the write lock. Returns 0; a stopping code of the pattern-file
// loader for a full database (-3, -5) or a lock failure (-13, -14); -1 for an
// add that failed otherwise (logged by the loader, which goes on).
int32_t _addRatingToDB(void* context, VKT_RecInfo* record);

// Looks the URL `url` (`length` bytes, at most 2317) up, normalized under
// `urlOptions` plus 0xC000, following further keys the matched records'
// expressions capture, and on a hit fills `rating` (result-code bits 0x1,
// 0x1000 cascading, 0x100 domain key or 0x200, 0x20000 the vs flag, ORed in;
// the categories below 100 without their top bit, others 255, and their
// count; the level sign-extended; the score), `cascade` (optional: the match
// level's low byte, the TTL) and `match` (optional, `matchSize` > 0: the
// matched part of the key, terminated, when its length is below
// `matchSize`). Everything is copied under the read lock. Returns 1; -411 no
// database or no match; -1; -11; -300, -308, -311 from normalization; 0 a
// lookup failure; -13; -14.
int32_t qx_uf_lookupPtn(PtnCacheHandle* hPtn, const char* url, uint32_t length, QX_UF_RATING_DATA_EX* rating,
                        QX_UF_CASCADE_TTL* cascade, uint32_t urlOptions, char* match, int32_t matchSize);

// Writes flag byte `configId` (0 when known, 1 when unknown) into `*value`
// when `*size` is 1, under the read lock. Returns 1; -1; -201 another ID;
// -202 another size (`*size` set to 1); -13; -14.
int32_t qx_uf_getPtnConfig(PtnCacheHandle* hPtn, int32_t configId, uint8_t* value, uint32_t* size);

#endif
