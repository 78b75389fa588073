// Loading the pattern cache's database from cache files, full patterns and
// deltas, the delta record callback, and dumping the database as a cache file.
#include <cstring>

#include "basalt_core/PatternUtils/vkt_ptn_reader.h"
#include "basalt_core/ratedb/ratedb_internal.h"
#include "platform/plat_lexpath.h"
#include "ptncache/qxuf_ptn_cache.h"
#include "ptncache/qxuf_ptn_cache_internal.h"
#include "qxufutils/qxuf_wide_path.h"

namespace {

using LogPath = QxufLogPath;

// Whether `path` names an existing entry.
bool pathExists(const QX_WCHAR* path) {
  QxufNarrowPath narrow(path);
  return narrow.valid() && plat_pathExists(narrow.text, nullptr);
}

// Takes the flag bytes of the file's header into the handle.
int32_t takeFlags(PtnCacheHandle* hPtn, PtnReadFile* file) {
  uint16_t config = 0x0100;
  vkt_getPtnConfig(&file->file, &config);
  return QXUF_UNDER_LOCK(QX_UF_PTN_WRITE_LOCK, hPtn->pLock, [&] {
    hPtn->bLookupWithIPWhenKnown = static_cast<uint8_t>(config & 0xFF);
    hPtn->bLookupWithIPWhenUnknown = static_cast<uint8_t>(config >> 8);
  });
}

// Drops the handle's database and clears its version; the caller holds the
// write lock. `message` (with %p) is logged when there was one.
void dropLocked(PtnCacheHandle* hPtn, const char* message) {
  if (hPtn->pRateDB != nullptr) {
    QXUF_LOG(QXUF_LOG_INFO, message, static_cast<void*>(hPtn->pRateDB));
    VKT_RateDB_uninit(&hPtn->pRateDB);
    hPtn->pRateDB = nullptr;
  }
  qx_uf_clearPtnVersion(&hPtn->stVerInfo);
}

// The keep-old flag 0: drops the loaded database before the new one is built.
int32_t dropBeforeLoad(PtnCacheHandle* hPtn, uint8_t keepOld) {
  if (keepOld != 0) return QX_UF_OK;
  return QXUF_UNDER_LOCK(QX_UF_PTN_WRITE_LOCK, hPtn->pLock,
                         [&] { dropLocked(hPtn, "Purge existing database at %p before loading a new one"); });
}

// Swaps `*db` (may be null) in under the write lock with the version of
// `header`; `*db` belongs to the handle afterwards. When the lock is not
// taken `*db` is freed. Returns 1, -13, -14.
int32_t install(PtnCacheHandle* hPtn, VKT_RateDB** db, const VKT_PtnHeader& header) {
  const VKT_PtnVersion version = qx_uf_ptnHeaderVersion(header);
  const int32_t result = QXUF_UNDER_LOCK(QX_UF_PTN_WRITE_LOCK, hPtn->pLock, [&] {
    dropLocked(hPtn, "Purge existing database at %p after loading a new one");
    QXUF_LOG(QXUF_LOG_INFO, "Insert new DB at %p into pattern handle", static_cast<void*>(*db));
    hPtn->pRateDB = *db;
    *db = nullptr;
    _verVktToQxufe(&version, &hPtn->stVerInfo);
  });
  if (*db != nullptr) {
    VKT_RateDB_uninit(db);
    *db = nullptr;
  }
  return result;
}

// Whether the built database `db` holds rating info (info, infoEx or re):
// only those kinds answer the pattern cache's lookups. Logged when not.
bool carriesRatingInfo(const VKT_RateDB* db, const char* shownPath) {
  const int32_t kind = vkt_rateDBKind(db);
  if (kind == VKT_RATEDB_KIND_INFO || kind == VKT_RATEDB_KIND_INFOEX || kind == VKT_RATEDB_KIND_RE) return true;
  QXUF_LOG(QXUF_LOG_FATAL, "Database of kind %d in '%s' holds no rating info", kind, shownPath);
  return false;
}

// A built database that is freed at scope end unless it was installed.
struct BuiltDB {
  VKT_RateDB* db = nullptr;
  BuiltDB() = default;
  BuiltDB(const BuiltDB&) = delete;
  BuiltDB& operator=(const BuiltDB&) = delete;
  ~BuiltDB() {
    if (db != nullptr) VKT_RateDB_uninit(&db);
  }
};

// What a load opens: it sets the load's log lines and the result of a file
// that does not open.
enum class LoadKind { kCache, kFull, kDelta };

// Opens `path` for a load of `kind` and reads its header into `file`. Returns
// 1; -406 when it does not open (0 for a full pattern, which the engine takes
// as any failure); -404 when its header cannot be read. Failures are logged
// with `shownPath`.
int32_t openForLoad(PtnReadFile* file, const QX_WCHAR* path, const char* shownPath, LoadKind kind) {
  int32_t result = file->open(path);
  if (result != 0) {
    if (kind == LoadKind::kCache) {
      QXUF_LOG(QXUF_LOG_FATAL, "Fail to open pattern binary cache '%s' in read mode, errCode=%d", shownPath, result);
    } else {
      QXUF_LOG(QXUF_LOG_FATAL, "Failed to open pattern file, err=%d: %s", result, shownPath);
    }
    return kind == LoadKind::kFull ? QX_UF_FAILED : QX_UF_ERR_PTN_NOT_OPENED;
  }
  result = file->readHeader();
  if (result != 0) {
    if (kind == LoadKind::kCache) {
      QXUF_LOG(QXUF_LOG_FATAL, "Failed to get pattern binary cache header, errCode=%d", result);
    } else {
      QXUF_LOG(QXUF_LOG_FATAL, "Failed to get pattern header, err=%d: '%s'", result, shownPath);
    }
    return QX_UF_ERR_PTN_HEADER;
  }
  return QX_UF_OK;
}

// Takes the header's flag bytes, then refuses a version without number and
// text. Returns 1, -404, -13, -14.
int32_t takeHeader(PtnCacheHandle* hPtn, PtnReadFile* file, const char* shownPath) {
  int32_t result = takeFlags(hPtn, file);
  if (result != QX_UF_OK) return result;
  if (!qx_uf_ptnVersionFits(file->version())) {
    QXUF_LOG(QXUF_LOG_FATAL, "Pattern version %u.%u.%u of '%s' is out of range", file->header.engineVersion,
             file->header.minorVersion, file->header.patchVersion, shownPath);
    return QX_UF_ERR_PTN_HEADER;
  }
  return QX_UF_OK;
}

// Opens `path` for a cache or full load (`kind`): the file and its header,
// the header's flag bytes and version, then the loaded database dropped
// unless `keepOld`. Returns 1 or the first failing step's result (logged).
int32_t prepareLoad(PtnCacheHandle* hPtn, PtnReadFile* file, const QX_WCHAR* path, const char* shownPath,
                    LoadKind kind, uint8_t keepOld) {
  int32_t result = openForLoad(file, path, shownPath, kind);
  if (result != QX_UF_OK) return result;
  result = takeHeader(hPtn, file, shownPath);
  if (result != QX_UF_OK) return result;
  return dropBeforeLoad(hPtn, keepOld);
}

// Whether the open delta `file` brings the database at `db` forward: type 2,
// the same engine and minor, a higher patch, and one patch section for each
// patch number up to its own.
bool isDeltaOf(const PtnReadFile& file, const QX_UF_PTN_VERINFO& db) {
  const VKT_PtnHeader& h = file.header;
  if (h.fileType != VKT_PTN_TYPE_DELTA || h.engineVersion != db.ui32Engine || h.minorVersion != db.ui32Minor ||
      h.patchVersion <= db.ui32Patch || !qx_uf_ptnVersionFits(file.version())) {
    return false;
  }
  const VKT_SectFile* sections = file.file->sectFile;
  if (sections == nullptr || h.startSection == 0 || sections->sectionCount < h.startSection) return false;
  return sections->sectionCount - h.startSection == h.patchVersion;
}

}  // namespace

int32_t qx_uf_loadPtnCache(PtnCacheHandle* hPtn, const QX_WCHAR* path, uint8_t keepOld) {
  if (hPtn == nullptr) return qx_uf_ptnNullHandle("hPtn is NULL, please check.");
  if (path == nullptr) return qx_uf_ptnNullHandle("cpszPtnCacheFile is NULL, please check.");
  const LogPath shown(path);
  QXUF_LOG(QXUF_LOG_INFO, "Try to load DB from pattern binary cache: '%s'", shown.text);
  PtnReadFile file;
  int32_t result = prepareLoad(hPtn, &file, path, shown.text, LoadKind::kCache, keepOld);
  if (result != QX_UF_OK) return result;
  BuiltDB built;
  uint64_t bytesRead = 0;
  result = vkt_loadCache(&file.file, &built.db, &bytesRead);
  if (result != 0 || !carriesRatingInfo(built.db, shown.text)) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to load pattern binary cache data, errCode=%d: ", result);
    return QX_UF_ERR_PTN_CACHE_NOT_LOADED;
  }
  result = install(hPtn, &built.db, file.header);
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_INFO, "Successfully read %llu bytes from pattern binary cache '%s'",
           static_cast<unsigned long long>(bytesRead), shown.text);
  return QX_UF_OK;
}

int32_t qx_uf_loadFullPtn(PtnCacheHandle* hPtn, const QX_WCHAR* path, uint8_t keepOld) {
  if (hPtn == nullptr || path == nullptr) return qx_uf_ptnNullHandle("hPtn or cpszPtnFile is NULL, please check.");
  const LogPath shown(path);
  if (!pathExists(path)) {
    QXUF_LOG(QXUF_LOG_INFO, "No such file: %s", shown.text);
    return QX_UF_ERR_NO_SUCH_FILE;
  }
  PtnReadFile file;
  int32_t result = prepareLoad(hPtn, &file, path, shown.text, LoadKind::kFull, keepOld);
  if (result != QX_UF_OK) return result;
  BuiltDB built;
  result = vkt_loadFullRating(&file.file, &built.db);
  if (result != 0 || (built.db != nullptr && !carriesRatingInfo(built.db, shown.text))) {
    QXUF_LOG(QXUF_LOG_FATAL, "Failed to load pattern, err=%d: '%s'", result, shown.text);
    return QX_UF_ERR_PTN_NOT_LOADED;
  }
  QXUF_LOG(QXUF_LOG_INFO, "Create a new rateDB at %p successfully", static_cast<void*>(built.db));
  result = install(hPtn, &built.db, file.header);
  if (result != QX_UF_OK) return result;
  QX_UF_PTN_VERINFO version;
  const VKT_PtnVersion loaded = file.version();
  _verVktToQxufe(&loaded, &version);
  QXUF_LOG(QXUF_LOG_INFO, "Successfully load full pattern(%s) from '%s'", version.szVersion, shown.text);
  return QX_UF_OK;
}

int32_t qx_uf_loadDeltaPtn(PtnCacheHandle* hPtn, const QX_WCHAR* path) {
  if (hPtn == nullptr || path == nullptr) return qx_uf_ptnNullHandle("hPtn or cpszPtnFile is NULL, please check.");
  const LogPath shown(path);
  if (!pathExists(path)) {
    QXUF_LOG(QXUF_LOG_INFO, "No such file: %s", shown.text);
    return QX_UF_ERR_NO_SUCH_FILE;
  }
  bool loaded = false;
  QX_UF_PTN_VERINFO dbVersion;
  int32_t result = QXUF_UNDER_LOCK(QX_UF_PTN_READ_LOCK, hPtn->pLock, [&] {
    loaded = hPtn->pRateDB != nullptr;
    dbVersion = hPtn->stVerInfo;
  });
  if (result != QX_UF_OK) return result;
  if (!loaded) {
    QXUF_LOG(QXUF_LOG_ERROR, "You have to import full pattern before importing delta pattern.");
    return QX_UF_ERR_PTN_NO_DB;
  }
  PtnReadFile file;
  result = openForLoad(&file, path, shown.text, LoadKind::kDelta);
  if (result != QX_UF_OK) return result;
  result = takeFlags(hPtn, &file);
  if (result != QX_UF_OK) return result;
  if (!isDeltaOf(file, dbVersion)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Pattern '%s' is not a delta for DB(%s)", shown.text, dbVersion.szVersion);
    return QX_UF_ERR_PTN_NOT_DELTA;
  }
  // The database's own last patch is applied again.
  vkt_setBasePatch(file.file, dbVersion.ui32Patch == 0 ? 1 : dbVersion.ui32Patch);
  result = vkt_loadDeltaRating(&file.file, _addRatingToDB, hPtn);
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Failed to load pattern, err=%d: '%s'", result, shown.text);
    const int32_t dropped = QXUF_UNDER_LOCK(QX_UF_PTN_WRITE_LOCK, hPtn->pLock,
                                            [&] { dropLocked(hPtn, "Purge possible error database at %p"); });
    return dropped != QX_UF_OK ? dropped : QX_UF_ERR_PTN_NOT_LOADED;
  }
  const VKT_PtnVersion version = file.version();
  QX_UF_PTN_VERINFO newVersion;
  _verVktToQxufe(&version, &newVersion);
  result = QXUF_UNDER_LOCK(QX_UF_PTN_WRITE_LOCK, hPtn->pLock, [&] { hPtn->stVerInfo = newVersion; });
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_INFO, "Successfully Load delta pattern(%s) from '%s'", newVersion.szVersion, shown.text);
  return QX_UF_OK;
}

int32_t _addRatingToDB(void* context, VKT_RecInfo* record) {
  auto* hPtn = static_cast<PtnCacheHandle*>(context);
  if (hPtn == nullptr || record == nullptr) return qx_uf_ptnNullHandle("hPtn or recInfo is NULL, please check.");
  const int32_t keyLength = static_cast<int32_t>(record->keyLength);
  if (!VKT_isVaildURLForRating(record->key, keyLength)) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Found invalid URL: '%.*s'.", record->key != nullptr ? keyLength : 0,
             record->key != nullptr ? record->key : "");
    return 0;
  }
  const uint32_t action = vkt_recActionToAddAction(record->action);
  if (action == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Unknown record action in recInfo! It's impossible!");
    return 0;
  }
  const bool remove = (action & VKT_RATEDB_ACT_DEL) != 0;
  int32_t added = 0;
  const int32_t locked = QXUF_UNDER_LOCK(QX_UF_PTN_WRITE_LOCK, hPtn->pLock, [&] {
    added = VKT_RateDB_add(&hPtn->pRateDB, action, record->key, keyLength, remove ? nullptr : &record->data,
                           int32_t(sizeof record->data));
  });
  if (locked == QX_UF_ERR_LOCK) return VKT_PTN_STOP_LOCK_FAILED;
  if (locked == QX_UF_ERR_UNLOCK) return VKT_PTN_STOP_UNLOCK_FAILED;
  // A full database loses every later record alike: the delta stops. An
  // existing key, nothing to delete and refused ASN changes are what the
  // re-applied last patch of the database meets.
  if (added == VKT_RATEDB_INDEX_FULL || added == VKT_RATEDB_FULL) return added;
  return added == -1 ? -1 : 0;
}

int32_t qx_uf_dumpPtnCache(PtnCacheHandle* hPtn, const QX_WCHAR* folder) {
  if (hPtn == nullptr) return qx_uf_ptnNullHandle("hPtn is NULL, please check.");
  if (folder == nullptr) return qx_uf_ptnNullHandle("cpszPtnCacheDir is NULL, please check.");
  bool loaded = false;
  int32_t result = QXUF_UNDER_LOCK(QX_UF_PTN_READ_LOCK, hPtn->pLock, [&] { loaded = hPtn->pRateDB != nullptr; });
  if (result != QX_UF_OK) return result;
  if (!loaded) {
    QXUF_LOG(QXUF_LOG_WARN, "DB is empty, ignore pattern binary cache dump.");
    return QX_UF_ERR_PTN_NO_DB;
  }
  if (!pathExists(folder)) {
    QXUF_LOG(QXUF_LOG_FATAL, "The specified folder (%s) does not exist!", LogPath(folder).text);
    return QX_UF_ERR_NO_SUCH_FILE;
  }
  QX_WCHAR path[QX_UF_PTN_PATH_CHARS];
  result = _composeFilename(folder, path);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to compose path, errCode=%d", result);
    return result;
  }
  const LogPath shown(path);
  QXUF_LOG(QXUF_LOG_INFO, "Try to dump DB to pattern binary cache: '%s'", shown.text);
  VKT_PtnFile* file = nullptr;
  result = vkt_openPtnFile(&file, path, VKT_PTN_MODE_WRITE);
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to open pattern binary cache '%s' in write mode, errCode=%d", shown.text, result);
    return QX_UF_ERR_PTN_NOT_OPENED;
  }
  int32_t dumped = -1;
  bool purged = false;
  uint64_t written = 0;
  result = QXUF_UNDER_LOCK(QX_UF_PTN_READ_LOCK, hPtn->pLock, [&] {
    purged = hPtn->pRateDB == nullptr;  // purged since the test above
    if (purged) return;
    VKT_PtnVersion version;
    _verQxufeToVkt(&hPtn->stVerInfo, &version);
    const uint16_t flags = uint16_t(hPtn->bLookupWithIPWhenKnown | (hPtn->bLookupWithIPWhenUnknown << 8));
    dumped = vkt_setPtnInfo(&file, nullptr, &version, &flags);
    if (dumped == 0) dumped = vkt_dumpCache(&file, &hPtn->pRateDB, &written);
  });
  // Close completes the file and puts it in place; after a failure it leaves
  // the previous cache file as it was.
  const int32_t closed = vkt_closePtnFile(&file);
  if (result != QX_UF_OK) return result;
  if (purged) return QX_UF_ERR_PTN_NO_DB;
  if (dumped != 0 || closed != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to dump pattern binary cache data, errCode=%d", dumped != 0 ? dumped : closed);
    return QX_UF_FAILED;
  }
  QXUF_LOG(QXUF_LOG_INFO, "Successfully dump %llu bytes to pattern binary cache '%s'",
           static_cast<unsigned long long>(written), shown.text);
  return QX_UF_OK;
}
