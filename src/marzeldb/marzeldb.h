// marzeldb.h - the Marzel store: one LevelDB database in one folder, holding
// rating records under 10-byte keys (marzeldb_key.h) and four bookkeeping
// values under their own names (the special keys).
//
// Values are opaque bytes here (JSON text to the callers, marzeldb_rate_data.h).
// A get hands out a copy of the stored bytes, without a terminating zero, that
// the caller frees with MarzelDB_freeValue. Puts are written without sync,
// except _set_ptn_value_synced.
//
// Store folders are host data: a folder that does not exist is created with
// mode 0700 before LevelDB opens it, and a path that is a symbolic link is
// refused before LevelDB opens or destroys it (LevelDB would follow it and, on
// destroy, delete the files behind it). A database is created only in a
// folder that holds none of LevelDB's database files (CURRENT, manifests,
// logs, tables): asked to create one where CURRENT is missing, LevelDB would
// make a new database over the old files and delete them.
//
// Damage is found, never passed on: the store opens with LevelDB's paranoid
// checks (every block a compaction or a table's opening reads is verified,
// and a log record that fails its checksum fails the opening), and every get
// verifies block checksums, whatever the read-checksum flag says. Without
// them a damaged block gives wrong answers, and reaches LevelDB's
// compaction, whose assertions (Debian's build keeps them) end the process.
// A log cut inside its last record is what a crash leaves: the records
// before it are the store.
//
// Results (the Marzel store layer's group of qxufutils/qxuf_status.h): 0
// success, MARZELDB_FAILED (-1) bad argument or a failure of no other class,
// MARZELDB_NOT_FOUND (-2), MARZELDB_NO_STORE (-3) the store pointer is null,
// MARZELDB_CHECKSUM (-4) checksum or corruption error, MARZELDB_IO (-5)
// input/output error. LevelDB's error text of a failed call is logged at
// level 0 before it is classified by the kind of status that opens it ("IO
// error: ", "Corruption: "), never by words inside it. LevelDB's C functions
// are C++ inside and let std::bad_alloc through: every call into them is
// guarded, and an exception gives -1. LevelDB is not exception-safe: after
// such a failure inside it, the store (and LevelDB's own state) may be left
// unusable; the guard only keeps the exception from reaching the host.
//
// Thread safety: the store takes no lock of its own; LevelDB allows any number
// of concurrent gets, puts and deletes on one open store. Opening and closing
// must not race with other use of the same store (the handle of
// marzeldb/qxuf_marzel_handle.h orders them with its read-write lock).
#ifndef QXUF_MARZELDB_MARZELDB_H
#define QXUF_MARZELDB_MARZELDB_H

#include <leveldb/c.h>

#include <cstdint>

#include "qxufutils/qxuf_status.h"

// Size of a record key.
constexpr uint32_t MARZELDB_KEY_SIZE = 10;

// Names of the special keys, stored as their bytes without the terminator;
// none is 10 bytes long, so they never meet a record key.
constexpr char MARZELDB_KEY_PTN_VER[] = "MarzelDB.PtnVer";
constexpr char MARZELDB_KEY_PTN_TYPE[] = "MarzelDB.PtnType";
constexpr char MARZELDB_KEY_LOOKUP_KNOWN[] = "MarzelDB.ConfigLookupKnown";
constexpr char MARZELDB_KEY_LOOKUP_UNKNOWN[] = "MarzelDB.ConfigLookupUnknown";

// An open store.
struct MarzelDB {
  leveldb_t* database;
  leveldb_cache_t* cache;       // the store's own LRU block cache, or null
  uint8_t readChecksum;         // the host's flag, kept as given: every get verifies
  // Read and write options made once at opening, so that a get or put costs no
  // allocation of its own.
  leveldb_readoptions_t* read;  // checksums verified
  leveldb_writeoptions_t* write;
  leveldb_writeoptions_t* syncWrite;  // the synced special-key put
};

// What the opener passes.
struct MarzelDBOptions {
  const char* path;           // the store's folder (UTF-8)
  uint64_t writeBufferSize;   // bytes; 0 leaves LevelDB's default
  uint64_t blockCacheSize;    // bytes; 0: no cache of the store's own
  uint8_t readChecksum;       // copied into the store; reads verify whatever it says
};

// Opens the store in `options->path`, creating the database in a folder that
// holds no database file (new, empty, or only the host's files and LevelDB's
// lock and info logs). Sets `*out` (null on failure). Returns 0; -1 (null
// arguments, an empty or overlong path, a path that is a symbolic link, or a
// LevelDB failure that is neither I/O nor corruption, such as a store of
// another comparator); -4 (any corruption: database files without CURRENT,
// logged; a damaged CURRENT, manifest or log; missing table files); -5.
int32_t MarzelDB_init(MarzelDB** out, const MarzelDBOptions* options);

// Closes the store, frees it and sets `*db` to null. Returns 0; -1 for a null
// pointer; -3 when `*db` is null.
int32_t MarzelDB_uninit(MarzelDB** db);

// Deletes the database files of the folder `path` (the store must not be open).
// A missing folder counts as deleted. Returns 0; -1 (null, empty or overlong
// path, a symbolic link, or a LevelDB failure other than I/O); -5.
int32_t MarzelDB_util_destroy(const char* path);

// Puts the record `key` -> `value` (either length may be 0). Returns 0; -1
// (null key or value, or a LevelDB failure other than I/O); -3; -5.
int32_t MarzelDB_add(MarzelDB* db, const char* key, uint64_t keyLength, const char* value,
                     uint64_t valueLength);

// Deletes the record `key` (absent keys too). Returns 0; -1 (null key, key
// length 0, or a LevelDB failure other than I/O); -3; -5.
int32_t MarzelDB_del(MarzelDB* db, const char* key, uint64_t keyLength);

// Gets the record of the 10-byte `key`, verifying block checksums. On
// success `*value` is a new copy (free it with MarzelDB_freeValue) and
// `*length` its length; on any failure they are null and 0. Returns 0; -1
// (null argument, or a LevelDB failure that is neither I/O nor corruption);
// -2 (absent, not logged); -3; -4 (a checksum mismatch or any other
// corruption of the blocks read); -5.
int32_t MarzelDB_get(MarzelDB* db, const char* key, char** value, uint64_t* length);

// Gets the special key `keyName`, verifying block checksums. Returns as
// MarzelDB_get.
int32_t _get_ptn_value(MarzelDB* db, char** value, uint64_t* length, const char* keyName);

// Puts the special key `keyName` -> `value`. Returns as MarzelDB_add.
int32_t _set_ptn_value(MarzelDB* db, const char* value, uint64_t valueLength, const char* keyName);

// Puts the special key `keyName` -> `value` as a synced write: LevelDB
// writes its log through to the device before it returns, which makes this
// and every earlier write of the store durable. Returns as MarzelDB_add.
int32_t _set_ptn_value_synced(MarzelDB* db, const char* value, uint64_t valueLength, const char* keyName);

// Frees a value handed out by a get; null is ignored.
void MarzelDB_freeValue(char* value);

// Test seam for the failures LevelDB never reports: its close and destroy
// return nothing or only I/O errors. A hook, when installed, is asked before
// each MarzelDB_uninit or MarzelDB_util_destroy (after the argument checks);
// a non-zero answer is returned as the call's result and LevelDB is not
// called, so the store stays open.
enum MARZELDB_CALL : uint32_t { MARZELDB_CALL_UNINIT = 1, MARZELDB_CALL_DESTROY = 2 };
using MarzelDBCallHook = int32_t (*)(MARZELDB_CALL call);
void MarzelDB_setCallHook(MarzelDBCallHook hook);

#endif
