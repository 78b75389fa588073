// vkt_ptn_file.h - rating pattern files: the full rating pattern (a whole
// rating database dump), the delta rating pattern (text records that add,
// update and delete ratings, one section per patch) and the pattern cache
// file (a database dumped again so that the next start needs no rebuild).
// The host places full and delta patterns in a pattern folder; this layer
// only reads them, and writes nothing but cache files.
//
// A pattern file is a protected section file (vkt_sectfile.h). Section 0
// holds the pattern header: VKT_PtnHeader (56 bytes, little-endian) and up
// to two flag bytes, bLookupWithIPWhenKnown (0 when absent) and
// bLookupWithIPWhenUnknown (1 when absent). The body starts at the header's
// start section s (at least 1):
//   full (type 1)  section s holds one rating database dump (ratedb.h); a
//                  file with no section after the header is an empty pattern;
//   delta (type 2) with n sections there are n - s patches, patch p in
//                  section s - 1 + p; a patch is a run of data lines, each a
//                  decimal length, TAB and exactly that many bytes of one
//                  record (vkt_ptn_reader.h). The length counts the record's
//                  final LF, and a record may hold further LF bytes (inside
//                  its key), so lines are split by their length alone;
//   cache (type 4) section 1 (the base patch) holds one database dump.
//
// Calling order, reading: open (mode 2) -> the header is loaded by the first
// operation that needs it -> one load -> close. Writing (cache files only):
// open (mode 4) -> vkt_setPtnInfo -> vkt_dumpCache -> close, which rewrites
// the header in place with the final file type. A written file takes the
// place of its path only when close has completed it; a close without a
// successful dump, or after a failed one, leaves the file at the path as it
// was and returns -1.
//
// Results: 0 success; -1 failure (missing arguments are logged as "Invalid
// parameters" at level 0); -2 a digest of the section file did not match;
// the rating database reader's codes and, for a delta, the stopping results
// of its record callback (below) pass on.
//
// Thread safety: a handle belongs to one thread at a time and holds no lock;
// the URL pattern cache calls these loaders under its own write lock, or
// builds a new database without it and swaps it in.
#ifndef QXUF_BASALT_CORE_PATTERNUTILS_VKT_PTN_FILE_H
#define QXUF_BASALT_CORE_PATTERNUTILS_VKT_PTN_FILE_H

#include <cstdint>

#include "basalt_core/PatternUtils/vkt_ptn_reader.h"
#include "basalt_core/ratedb/ratedb.h"
#include "basalt_core/runtime/vkt_sectfile.h"
#include "qxuf_types.h"

constexpr uint32_t VKT_PTN_SIGNATURE = 350000;
constexpr uint32_t VKT_PTN_ENGINE_VERSION = 3;
constexpr uint32_t VKT_PTN_HEADER_SIZE = 56;
constexpr uint32_t VKT_PTN_STATS_WORDS = 8;

// File types of the header; 0 means the header has not been loaded (or set).
constexpr uint32_t VKT_PTN_TYPE_FULL = 1;
constexpr uint32_t VKT_PTN_TYPE_DELTA = 2;
constexpr uint32_t VKT_PTN_TYPE_CACHE = 4;

// Open modes.
constexpr uint32_t VKT_PTN_MODE_READ = 2;
constexpr uint32_t VKT_PTN_MODE_WRITE = 4;

constexpr int32_t VKT_PTN_OK = 0;
constexpr int32_t VKT_PTN_FAILED = -1;
constexpr int32_t VKT_PTN_CHECKSUM = -2;

// Results of a delta record callback that stop the load, which then returns
// them as they are: the database's index or one of its stores is full, or the
// caller's lock could not be taken or released. Every other non-zero result
// is logged and the load goes on with the next record.
constexpr int32_t VKT_PTN_STOP_INDEX_FULL = -3;
constexpr int32_t VKT_PTN_STOP_STORE_FULL = -5;
constexpr int32_t VKT_PTN_STOP_LOCK_FAILED = -13;
constexpr int32_t VKT_PTN_STOP_UNLOCK_FAILED = -14;

// Bytes of a delta data line: the read-ahead of its length field and the
// largest line.
constexpr uint32_t VKT_PTN_LINE_LOOKAHEAD = 12;
constexpr uint32_t VKT_PTN_LINE_CAPACITY = 4096;

// The 56-byte pattern header, field for field as in the file.
struct VKT_PtnHeader {
  uint32_t signature;                        // 350000
  uint32_t statistics[VKT_PTN_STATS_WORDS];  // words at file offsets 8, 16 and 32 feed the
                                             // memory estimates of the full loader; written as 0
  uint32_t engineVersion;                    // 3
  uint32_t minorVersion;
  uint32_t patchVersion;  // 0 for a full pattern
  uint32_t fileType;      // VKT_PTN_TYPE_*, 0 not loaded
  uint32_t startSection;  // first body section, at least 1
};
static_assert(sizeof(VKT_PtnHeader) == VKT_PTN_HEADER_SIZE, "the pattern header is 56 bytes");

struct VKT_PtnVersion {
  uint32_t engine;
  uint32_t minor;
  uint32_t patch;
};

struct VKT_PtnFile {
  uint32_t mode;  // VKT_PTN_MODE_READ or _WRITE
  VKT_PtnHeader header;
  uint8_t bLookupWithIPWhenKnown;    // 0 until the header is loaded
  uint8_t bLookupWithIPWhenUnknown;  // 1 until the header is loaded
  VKT_SectFile* sectFile;
  uint32_t basePatch;   // 1 at open: the first patch a delta load applies, the section a cache load reads
  uint8_t writeFailed;  // write mode: a dump failed, close must not put the file in place
};

// Called by vkt_loadDeltaRating with its context and each parsed record;
// returns 0 for success, a VKT_PTN_STOP_* code to stop the load. The record
// points into the loader's line buffer and lives until the callback returns.
typedef int32_t (*VKT_PtnRecordFunc)(void* context, VKT_RecInfo* record);

// Whether a record callback's result stops a delta load.
bool vkt_ptnRecordStopsLoad(int32_t result);

// Opens the pattern file `path` into `*out` (cleared first): mode 2 for
// reading (the section file's header, table and section 0 verified), mode 4
// to write a new file that close puts in place. Returns 0; -2 (a digest
// mismatch, or a file shorter than the section file's header); -1 (missing
// argument, another mode: "Invalid open mode(%u)", no memory: "Cannot malloc
// for internal data structure.", any other open failure).
int32_t vkt_openPtnFile(VKT_PtnFile** out, const QX_WCHAR* path, uint32_t mode);

// Write mode: rewrites the header with its final file type, completes the
// file and puts it in place; a file without a successful dump is not put in
// place (-1). Read mode: closes. Frees the handle and clears `*file` in every
// case. Returns 0 or -1.
int32_t vkt_closePtnFile(VKT_PtnFile** file);

// Read mode: loads the header from the current section unless it is loaded,
// and copies it to `*header`. Returns 0, -1 (write mode: "Can't get header in
// write mode"; a header cut short or of another signature, after which the
// handle holds the open values again).
int32_t vkt_getPtnHeader(VKT_PtnFile** file, VKT_PtnHeader* header);

// The two flag bytes as one word, bLookupWithIPWhenKnown in the low byte,
// as the handle holds them (the defaults until the header is loaded).
// Returns 0, -1.
int32_t vkt_getPtnConfig(VKT_PtnFile** file, uint16_t* config);

// Write mode: sets the header's engine, minor and patch versions from
// `version` and, when `flags` is given, the two flag bytes (bLookupWithIPWhenKnown
// in its low byte). `reserved` is not read. Returns 0, -1 (read mode: "Can't
// set pattern version in read mode").
int32_t vkt_setPtnInfo(VKT_PtnFile** file, const void* reserved, const VKT_PtnVersion* version, const uint16_t* flags);

// Sets the base patch to the version's patch. Returns 0, -1 for a patch of 0
// ("Patch version must be larger than 0.").
int32_t vkt_newIncrementalPtn(VKT_PtnFile** file, const VKT_PtnVersion* version);

// Sets the base patch as it is. Returns 0, -1 for a null handle.
int32_t vkt_setBasePatch(VKT_PtnFile* file, uint32_t patch);

// Builds a database from a cache file (type 4, engine 3) into `*db` (cleared
// first), from the section of the base patch; `*bytesRead` (optional) gets
// the dump's size. Returns 0, -1, -2, or the database reader's result.
int32_t vkt_loadCache(VKT_PtnFile** file, VKT_RateDB** db, uint64_t* bytesRead);

// Builds a database from a full pattern (type 1, engine 3) into `*db`
// (cleared first), logging the memory estimates of the header. An empty
// pattern (no body section) gives 0 and no database. Returns 0, -1, -2, or
// the database reader's result.
int32_t vkt_loadFullRating(VKT_PtnFile** file, VKT_RateDB** db);

// Feeds every record of the delta's patches from the base patch (1 for a
// base patch of 0) to the last to `callback` with `context`. A record that
// does not parse, and one the callback refuses with a code that does not stop
// the load, is logged and skipped; a malformed data line (a bad length field,
// a line above 4096 bytes, a line cut by the end of its section) stops the
// load with -1. An empty delta gives 0. Returns 0, -1, -2, or the callback's
// stopping result.
int32_t vkt_loadDeltaRating(VKT_PtnFile** file, VKT_PtnRecordFunc callback, void* context);

// Write mode, header not yet written: writes the header into section 0 and
// the dump of `*db` into section 1, and sets the file type to 4 for close;
// `*bytesWritten` (optional) gets the dump's size. Returns 0, -1 ("Can't dump
// cache in read mode", "Pattern file not empty?! abort dumping", a failed
// write), or the database writer's result.
int32_t vkt_dumpCache(VKT_PtnFile** file, VKT_RateDB* const* db, uint64_t* bytesWritten);

// Stream callbacks of the database reader and writer with the VKT_SectFile
// as context: read from the current section, write to the open one. Return
// the section file's result (0, -102 at the section's end, -1), logged;
// `*count` gets the bytes moved.
int32_t _vkt_readFile(void* context, void* buffer, uint64_t length, uint64_t* count);
int32_t _vkt_writeFile(void* context, void* buffer, uint64_t length, uint64_t* count);

// Writes `value` with thousands separators ("1,234,567"; 0 as the empty
// text) into the end of `buffer` (64 bytes) and returns where it starts.
const char* _formatThousands(uint32_t value, char* buffer);

#endif
