// qxuf_marzel_handle.h - the URL engine's handle of one Marzel store (URL
// patterns or new-domain data): the open store, its settings, and the pattern
// version, pattern type and two lookup-with-IP settings that the store keeps
// under its special keys.
//
// A handle is created closed, opened on one folder at a time, closed, and
// freed. While it is open, version, type and the lookup settings mirror the
// store's special keys: opening reads them, the writers below write them
// (values are decimal text with its terminating zero byte, the zero counted
// in the stored length). A closed handle keeps the type and settings of its
// last store and has version 0.
//
// Results: the engine family of qxufutils/qxuf_status.h (1 success).
//
// Thread safety: opening and closing hold the handle's write lock for their
// whole work, so a lookup under the read lock never sees a half-opened store.
// The writers of the records of one handle (a patch applied in place, JSON
// inserts) hold its writer lock for their whole work, so that each reads and
// writes the version and type keys without another writing between. The
// special-key readers and writers, the version query and the deletion take
// no lock; their callers decide. The store pointer, version, type and lookup
// settings are atomics, because lookups and version queries read them without
// the lock while an open, close or import may change them.
#ifndef QXUF_MARZELDB_QXUF_MARZEL_HANDLE_H
#define QXUF_MARZELDB_QXUF_MARZEL_HANDLE_H

#include <atomic>
#include <cstdint>

#include "marzeldb/marzeldb.h"
#include "qxuf_types.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_rwlock.h"
#include "qxufutils/qxuf_status.h"

// Which store a handle holds, fixed at its creation: the Marzel URL patterns
// (the engine's object 2) or the new-domain data (object 3). The kind gives
// the handle its own pattern type (qx_uf_marzelOwnType), the one type of
// store that it connects to and that its inserts mark the store with.
enum QX_UF_MARZEL_KIND : uint8_t { QX_UF_MARZEL_URL = 0, QX_UF_MARZEL_NEW_DOMAIN = 1 };

// The pattern types of the two kinds' own files ("fcwp"/"dcwp" and
// "fndp"/"dndp", marzelutils/qxuf_marzel_ptn.h).
constexpr int32_t QX_UF_MARZEL_URL_TYPE = 1;
constexpr int32_t QX_UF_MARZEL_NEW_DOMAIN_TYPE = 2;

// Largest write-buffer and block-cache size in KB; 0 at creation takes the defaults.
constexpr uint32_t QX_UF_MARZEL_SIZE_MAX_KB = 0x3FFFFF;
constexpr uint32_t QX_UF_MARZEL_DEFAULT_WRITE_BUFFER_KB = 4096;
constexpr uint32_t QX_UF_MARZEL_DEFAULT_CACHE_KB = 8192;
// Room of the caller's version text of qx_uf_getMarzelDBVersion.
constexpr uint32_t QX_UF_MARZEL_VERSION_TEXT_SIZE = 128;

struct MarzelDBHandle {
  std::atomic<MarzelDB*> pDB;            // the open store; null while closed
  uint64_t ui64WriteBufferKB;            // 1 to QX_UF_MARZEL_SIZE_MAX_KB
  uint64_t ui64CacheKB;                  // 1 to QX_UF_MARZEL_SIZE_MAX_KB
  uint8_t ui8ReadChecksum;               // the host's read-checksum flag (kept; every read verifies)
  std::atomic<uint32_t> ui32Version;     // pattern version held; 0: empty store
  std::atomic<int32_t> i32Type;          // pattern type: -1 empty store, else 0, 1 or 2
  QX_UF_RWLOCK* lock;
  QX_UF_RWLOCK* writerLock;              // held (for writing) by whoever writes the records
  std::atomic<uint8_t> bLookupWithIPWhenKnown;    // default 0
  std::atomic<uint8_t> bLookupWithIPWhenUnknown;  // default 1
  QX_UF_MARZEL_KIND kind;                         // set at creation, never changed
};

// The lock steps of the handle's lock, for the handle, its lookups, inserts
// and imports. Return the work's result; -13 the lock was not taken ("Fail to
// lock read-lock" / "Fail to lock write-lock", the work not run); -14 it was
// not released ("Fail to unlock ..."), unless the work failed.
constexpr QX_UF_LOCK_STEP QX_UF_MARZEL_READ_LOCK =
    qx_uf_lockStep(QX_UF_LOCK_READ, QX_UF_ERR_LOCK, QX_UF_ERR_UNLOCK, QX_UF_LOCK_KEEP_WORK_FAILURE);
constexpr QX_UF_LOCK_STEP QX_UF_MARZEL_WRITE_LOCK =
    qx_uf_lockStep(QX_UF_LOCK_WRITE, QX_UF_ERR_LOCK, QX_UF_ERR_UNLOCK, QX_UF_LOCK_KEEP_WORK_FAILURE);

// Creates a closed handle of `kind` into `*phDB` with the sizes in KB (0
// takes 4096 and 8192) and the read-checksum flag. Returns 1; -1 (null phDB,
// a size above 0x3FFFFF, an unknown kind); -3; -15 (either lock not created).
int32_t qx_uf_initMarzelDBHandle(MarzelDBHandle** phDB, uint32_t writeBufferKB, uint32_t cacheKB,
                                 uint8_t readChecksum, QX_UF_MARZEL_KIND kind = QX_UF_MARZEL_URL);

// The pattern type of the handle's own records: 1 for a URL handle, 2 for a
// new-domain handle. The handle must not be null.
int32_t qx_uf_marzelOwnType(const MarzelDBHandle* hDB);

// Frees the handle's lock and the handle and sets `*phDB` to null. Callers
// close an open handle first; a store still open is closed here (logged) so
// that it is not lost. Returns 1; -1 for a null phDB or *phDB.
int32_t qx_uf_uninitMarzelDBHandle(MarzelDBHandle** phDB);

// True when the handle is not null and its store is open.
bool qx_uf_isMarzelDBOpen(const MarzelDBHandle* hDB);

// Opens or creates the store in the folder and reads version, type and lookup
// settings, under the write lock. Returns 1; -1; -3; -6; -11 (the folder does
// not convert to UTF-8); -13; -14; -3731; -3734; -3735; -3736. A failed open
// leaves the handle closed.
int32_t qx_uf_openMarzelDB(MarzelDBHandle* hDB, const QX_WCHAR* cpszDBFolder);

// Closes the store under the write lock; the version becomes 0. Returns 1; -1;
// -13; -14; -3734 (not open); -3737 (the store did not close; it stays open).
int32_t qx_uf_closeMarzelDB(MarzelDBHandle* hDB);

// Deletes the store in the folder; no handle may have it open. Returns 1; -1;
// -3; -6; -11; -3739.
int32_t qx_uf_destroyMarzelDB(const QX_WCHAR* cpszDBFolder);

// Writes the handle's version and its "%08u" text (room for 128 bytes).
// Returns 1; -1; -11.
int32_t qx_uf_getMarzelDBVersion(const MarzelDBHandle* hDB, uint32_t* pui32DBVer, char* pszDBVerStr);

// Readers of the special keys into the handle, on an open store. Each returns
// 1; -1 (null handle, or a store failure that is neither I/O nor checksum);
// -6; -3731; -3734 (store not open).
int32_t _updateVersionFromMarzelDB(MarzelDBHandle* hDB);  // 0 when absent
int32_t _updateTypeFromMarzelDB(MarzelDBHandle* hDB);     // -1 for version 0; 0 when absent
int32_t _updateConfigFromMarzelDB(MarzelDBHandle* hDB);   // each true exactly when its value is 1

// Sets the handle's version (also when the write fails) and writes it as
// "%08u". Returns 1; -1; -3738 (not written, or above 99999999).
int32_t _updateVersionToMarzelDB(MarzelDBHandle* hDB, uint32_t version);

// Sets the handle's type and writes it as "%d"; type -1 (none) changes and
// writes nothing. With `synced` the write is a synced one (_set_ptn_value_synced),
// which makes the whole store durable. Returns 1; -1; -3738.
int32_t _updateTypeToMarzelDB(MarzelDBHandle* hDB, int32_t type, bool synced = false);

// Writes both lookup settings as "1" or "0". Returns 1; -1; -3738.
int32_t _updateConfigToMarzelDB(MarzelDBHandle* hDB);

// Logs "The parameter '<name>' should not be NULL, please check" at level 0
// under `function` (the caller's name). Returns -1.
int32_t qx_uf_marzelNullParameter(const char* name, const char* function);

#endif
