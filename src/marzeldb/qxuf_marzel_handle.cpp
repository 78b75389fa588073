// The Marzel store handle: creation, opening, closing, deletion and version.
#include "marzeldb/qxuf_marzel_handle.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "basalt_core/runtime/vkt_text.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

// The 64-bit type matters for the products in openLocked: 4194304 KB is already 4294967296 bytes,
// one more than 32 bits can hold.
constexpr uint64_t kBytesPerKB = 1024;

// Refuses sizes above the limit (logged). Returns 1 or -1.
int32_t checkSizes(uint64_t writeBufferKB, uint64_t cacheKB) {
  // The parameters are 64 bits wide so that the same check takes the 32-bit arguments of the
  // creation and the 64-bit fields of the handle.
  if (writeBufferKB > QX_UF_MARZEL_SIZE_MAX_KB) {
    QXUF_LOG(QXUF_LOG_FATAL, "Write buffer size(%u) limit exceeds.  (max: %u) (0x%08X).",
             static_cast<unsigned>(writeBufferKB), QX_UF_MARZEL_SIZE_MAX_KB, QX_UF_MARZEL_SIZE_MAX_KB);
    return QX_UF_ERR_PARAM;
  }
  if (cacheKB > QX_UF_MARZEL_SIZE_MAX_KB) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cache size(%u) limit exceeds.  (max: %u) (0x%08X).",
             static_cast<unsigned>(cacheKB), QX_UF_MARZEL_SIZE_MAX_KB, QX_UF_MARZEL_SIZE_MAX_KB);
    return QX_UF_ERR_PARAM;
  }
  return QX_UF_OK;
}

// Converts the wide folder into a new UTF-8 text in `*out` (std::free it).
// Returns 1, -3 or -11 (logged; the message shows the part before the unit
// that does not convert).
int32_t toNarrowPath(const QX_WCHAR* folder, char** out) {
  *out = nullptr;
  uint64_t units = VKT_wideLength(folder);
  uint64_t bytes = 0;
  // The first conversion has no buffer and only measures. A folder of three ASCII characters and
  // one "é" gives 5 bytes, so 6 are allocated with the terminator.
  bool valid = VKT_UTF16ToUTF8(folder, units, nullptr, 0, &bytes);
  auto* path = static_cast<char*>(std::malloc(bytes + 1));
  if (path == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc memory space(%u) for internal multibyte string.",
             static_cast<unsigned>(bytes + 1));
    return QX_UF_ERR_NO_MEMORY;
  }
  // Converted even when invalid: the part before the refused unit is written.
  bool converted = VKT_UTF16ToUTF8(folder, units, path, bytes + 1, nullptr);
  if (!valid || !converted) {
    path[bytes] = '\0';  // the converted part before the refused unit
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot convert '%s' to a multibyte string!. SysErrCode: %d", path, EILSEQ);
    // On failure the text is freed here and the output stays null, so callers may return at once
    // without freeing anything.
    std::free(path);
    return QX_UF_ERR_TOO_SMALL;
  }
  *out = path;
  return QX_UF_OK;
}

// Closes the store after a failed open. A store that does not close stays in
// the handle, so that it is not lost.
void closeAfterFailure(MarzelDBHandle* hDB) {
  MarzelDB* store = hDB->pDB.load();
  if (MarzelDB_uninit(&store) != MARZELDB_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to close MarzelDB");
  // The handle takes back the pointer as the close left it, which keeps a store that did not close
  // reachable for a later attempt.
  hDB->pDB.store(store);
  // The version is read without a test for an open store, so it has to go back to 0 here.
  hDB->ui32Version.store(0);
}

// Reads version, type and lookup settings of the just opened store. Returns 1
// or the first reader's failure.
int32_t readSettings(MarzelDBHandle* hDB) {
  // The readers get only the handle, so the store must already be in it. The first failure ends
  // the sequence, and openLocked then closes the store.
  int32_t result = _updateVersionFromMarzelDB(hDB);
  if (result != QX_UF_OK) return result;
  result = _updateTypeFromMarzelDB(hDB);
  if (result != QX_UF_OK) return result;
  return _updateConfigFromMarzelDB(hDB);
}

// The part of opening that runs under the write lock. Returns 1 or a failure
// (the handle then closed).
int32_t openLocked(MarzelDBHandle* hDB, const char* path) {
  if (hDB->pDB.load() != nullptr) {  // opened by another thread since the first test
    QXUF_LOG(QXUF_LOG_ERROR, "The parameter 'qx_uf_isMarzelDBOpen(hDB)' should not be true, please check");
    return QX_UF_ERR_MARZEL_ALREADY_OPEN;
  }
  MarzelDBOptions options{path, hDB->ui64WriteBufferKB * kBytesPerKB, hDB->ui64CacheKB * kBytesPerKB,
                          hDB->ui8ReadChecksum};
  MarzelDB* store = nullptr;
  // Store calls return 0 for success, while the functions of this handle return QX_UF_OK, which is
  // 1. The two kinds of result must be translated and never passed on as they are.
  int32_t result = MarzelDB_init(&store, &options);
  if (result == MARZELDB_IO) {
    QXUF_LOG(QXUF_LOG_FATAL, "IO error occured when open Marzel DB. path: %s", path);
    return QX_UF_ERR_IO;
  }
  if (result == MARZELDB_CHECKSUM) {
    QXUF_LOG(QXUF_LOG_FATAL, "Checksum error occured when open Marzel DB. path: %s", path);
    return QX_UF_ERR_MARZEL_CHECKSUM;
  }
  // In the failures up to here the handle has not yet received a store, so there is nothing to
  // undo in it.
  if (result) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot open Marzel DB. path: %s", path);
    return QX_UF_ERR_MARZEL_NOT_OPENED;
  }
  hDB->pDB.store(store);
  result = readSettings(hDB);
  if (result != QX_UF_OK) closeAfterFailure(hDB);
  return result;
}

}  // namespace

// The caller passes its own __func__, so the message names the function that got the null argument
// and not this helper. The fixed result lets callers log and return in one statement.
int32_t qx_uf_marzelNullParameter(const char* name, const char* function) {
  qx_uf_writeLog(QXUF_LOG_FATAL, __FILE__, __LINE__, function,
                 "The parameter '%s' should not be NULL, please check", name);
  return QX_UF_ERR_PARAM;
}

int32_t qx_uf_initMarzelDBHandle(MarzelDBHandle** phDB, uint32_t writeBufferKB, uint32_t cacheKB,
                                 uint8_t readChecksum, QX_UF_MARZEL_KIND kind) {
  if (phDB == nullptr) return qx_uf_marzelNullParameter("phDB", __func__);
  int32_t result = checkSizes(writeBufferKB, cacheKB);
  if (result != QX_UF_OK) return result;
  if (kind != QX_UF_MARZEL_URL && kind != QX_UF_MARZEL_NEW_DOMAIN) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid marzel DB handle kind %d", int(kind));
    return QX_UF_ERR_PARAM;
  }
  *phDB = nullptr;
  // From here on a failure leaves *phDB null, while the refusals above leave it as it was. The
  // nothrow form turns a lack of memory into a result code instead of an exception.
  MarzelDBHandle* hDB = new (std::nothrow) MarzelDBHandle{};
  if (hDB == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to allocate memory %d bytes for Marzel DB handle",
             static_cast<int>(sizeof(MarzelDBHandle)));
    return QX_UF_ERR_NO_MEMORY;
  }
  hDB->ui8ReadChecksum = readChecksum;
  hDB->kind = kind;
  // A size of 0 asks for the default. The handle keeps the size really used, so opening and the
  // message below need no special case.
  hDB->ui64WriteBufferKB = writeBufferKB != 0 ? writeBufferKB : QX_UF_MARZEL_DEFAULT_WRITE_BUFFER_KB;
  hDB->ui64CacheKB = cacheKB != 0 ? cacheKB : QX_UF_MARZEL_DEFAULT_CACHE_KB;
  hDB->lock = qx_uf_createRWLock(false);
  // The second lock is only created when the first exists, so the one null test below covers both
  // failures, and only the first lock can be left to free.
  hDB->writerLock = hDB->lock != nullptr ? qx_uf_createRWLock(false) : nullptr;
  if (hDB->writerLock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to create read-write lock for marzel DB handle");
    if (hDB->lock != nullptr) qx_uf_freeRWLock(hDB->lock);
    delete hDB;
    return QX_UF_ERR_LOCK_CREATE;
  }
  // Starting values until a store is opened and its settings are read. The message below spells
  // them as fixed texts, so a change here must be made there too.
  hDB->bLookupWithIPWhenKnown.store(0);
  hDB->bLookupWithIPWhenUnknown.store(1);
  QXUF_LOG(QXUF_LOG_DEBUG,
           "Initial marzel pattern object with parameters: (WriteBuffer: %u KB) (CacheSize: %u KB) "
           "(ReadChecksum: %s)(LookupWithIPWhenKnown: %s) (LookupWithIPWhenUnknown: %s)",
           static_cast<unsigned>(hDB->ui64WriteBufferKB), static_cast<unsigned>(hDB->ui64CacheKB),
           readChecksum != 0 ? "On" : "Off", "False", "True");
  *phDB = hDB;
  return QX_UF_OK;
}

int32_t qx_uf_uninitMarzelDBHandle(MarzelDBHandle** phDB) {
  if (phDB == nullptr) return qx_uf_marzelNullParameter("phDB", __func__);
  if (*phDB == nullptr) return qx_uf_marzelNullParameter("*phDB", __func__);
  // No lock is taken, and both locks are freed below. The caller must therefore make sure that no
  // other thread still uses the handle or waits on it.
  MarzelDBHandle* hDB = *phDB;
  MarzelDB* store = hDB->pDB.load();
  if (store != nullptr) {
    // Freeing the handle would lose the open database, its files staying locked.
    QXUF_LOG(QXUF_LOG_WARN, "Marzel DB is still open when its handle is freed, closing it");
    MarzelDB_uninit(&store);
  }
  qx_uf_freeRWLock(hDB->writerLock);
  qx_uf_freeRWLock(hDB->lock);
  delete hDB;
  *phDB = nullptr;
  return QX_UF_OK;
}

int32_t qx_uf_marzelOwnType(const MarzelDBHandle* hDB) {
  // Every kind but the new-domain one maps to the URL type; qx_uf_initMarzelDBHandle admits no
  // third kind.
  return hDB->kind == QX_UF_MARZEL_NEW_DOMAIN ? QX_UF_MARZEL_NEW_DOMAIN_TYPE : QX_UF_MARZEL_URL_TYPE;
}

bool qx_uf_isMarzelDBOpen(const MarzelDBHandle* hDB) {
  return hDB != nullptr && hDB->pDB.load() != nullptr;
}

int32_t qx_uf_openMarzelDB(MarzelDBHandle* hDB, const QX_WCHAR* cpszDBFolder) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  if (cpszDBFolder == nullptr) return qx_uf_marzelNullParameter("cpszDBFolder", __func__);
  // A quick refusal without the lock. Two threads can both pass it, so openLocked tests again
  // under the write lock.
  if (qx_uf_isMarzelDBOpen(hDB)) {
    QXUF_LOG(QXUF_LOG_ERROR, "The parameter 'qx_uf_isMarzelDBOpen(hDB)' should not be true, please check");
    return QX_UF_ERR_MARZEL_ALREADY_OPEN;
  }
  // Checks the sizes now in the handle, which include defaults that the creation put in after its
  // own check.
  int32_t result = checkSizes(hDB->ui64WriteBufferKB, hDB->ui64CacheKB);
  if (result != QX_UF_OK) return result;
  char* path = nullptr;
  // Converting before the lock is taken keeps a bad folder from ever blocking the readers of the
  // handle.
  result = toNarrowPath(cpszDBFolder, &path);
  if (result != QX_UF_OK) return result;
  // The lambda borrows path, so the text may only be freed after this call has returned.
  result = QXUF_UNDER_LOCK(QX_UF_MARZEL_WRITE_LOCK, hDB->lock, [&] { return openLocked(hDB, path); });
  // -14 comes only after a successful open (a failed one keeps its own code):
  // the store opened under a lock that was then not released is closed again.
  if (result == QX_UF_ERR_UNLOCK) closeAfterFailure(hDB);
  std::free(path);
  return result;
}

int32_t qx_uf_closeMarzelDB(MarzelDBHandle* hDB) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  if (!qx_uf_isMarzelDBOpen(hDB)) {
    QXUF_LOG(QXUF_LOG_ERROR, "The parameter 'qx_uf_isMarzelDBOpen(hDB)' should not be false, please check");
    return QX_UF_ERR_MARZEL_NOT_OPEN;
  }
  // The pointer is loaded again under the lock, because the store seen by the test above may have
  // been closed in the meantime.
  return QXUF_UNDER_LOCK(QX_UF_MARZEL_WRITE_LOCK, hDB->lock, [&]() -> int32_t {
    MarzelDB* store = hDB->pDB.load();
    int32_t closed = MarzelDB_uninit(&store);
    // Pointer and version are cleared only once the store has really closed. After another failure
    // the handle still counts as open, and the close can be tried again.
    if (closed == MARZELDB_OK) {
      hDB->pDB.store(nullptr);
      hDB->ui32Version.store(0);
      return QX_UF_OK;
    }
    if (closed == MARZELDB_NO_STORE) {  // closed by another thread since the first test
      QXUF_LOG(QXUF_LOG_ERROR, "DB is not open, please check");
      return QX_UF_ERR_MARZEL_NOT_OPEN;
    }
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot close Marzel DB.");
    return QX_UF_ERR_MARZEL_NOT_CLOSED;
  });
}

// Works on the folder alone, without a handle or its lock, so nothing here can tell whether some
// handle has that store open.
int32_t qx_uf_destroyMarzelDB(const QX_WCHAR* cpszDBFolder) {
  if (cpszDBFolder == nullptr) return qx_uf_marzelNullParameter("cpszDBFolder", __func__);
  char* path = nullptr;
  int32_t result = toNarrowPath(cpszDBFolder, &path);
  if (result != QX_UF_OK) return result;
  int32_t destroyed = MarzelDB_util_destroy(path);
  // Both failures go on to the free below instead of returning, because the messages still need
  // the path.
  if (destroyed == MARZELDB_IO) {
    QXUF_LOG(QXUF_LOG_FATAL, "IO error occured when destroy Marzel DB. path: %s", path);
    result = QX_UF_ERR_IO;
  } else if (destroyed != MARZELDB_OK) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot destroy Marzel DB. path: %s", path);
    result = QX_UF_ERR_MARZEL_NOT_DELETED;
  }
  std::free(path);
  return result;
}

int32_t qx_uf_getMarzelDBVersion(const MarzelDBHandle* hDB, uint32_t* pui32DBVer, char* pszDBVerStr) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  if (pui32DBVer == nullptr) return qx_uf_marzelNullParameter("pui32DBVer", __func__);
  if (pszDBVerStr == nullptr) return qx_uf_marzelNullParameter("pszDBVerStr", __func__);
  // Loaded once, so the number and the text agree even if another thread closes the store
  // meanwhile. A closed handle gives 0 and "00000000".
  uint32_t version = hDB->ui32Version.load();
  *pui32DBVer = version;
  // Pads to at least eight digits: 1234567 becomes "01234567". Larger versions take up to ten
  // digits. The caller's buffer must hold QX_UF_MARZEL_VERSION_TEXT_SIZE bytes.
  int32_t length = qxuf_snprintf(pszDBVerStr, QX_UF_MARZEL_VERSION_TEXT_SIZE, "%08u", version);
  // A length equal to the size already means a cut text, as the terminator needs a byte too. The
  // number has been stored by then, even though the call fails.
  if (length < 0 || length >= static_cast<int32_t>(QX_UF_MARZEL_VERSION_TEXT_SIZE)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to parse DB version string.");
    return QX_UF_ERR_TOO_SMALL;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Get marzel DB version: %s (%u)", pszDBVerStr, version);
  return QX_UF_OK;
}
