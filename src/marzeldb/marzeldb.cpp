// The Marzel store over LevelDB's C interface.
#include "marzeldb/marzeldb.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/plat_folder_files.h"
#include "platform/plat_mkdir.h"
#include "platform/plat_stream.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_nothrow.h"

namespace {

// Longest store path with its terminator: the system's path limit.
constexpr size_t kPathCapacity = 4096;
// Owner-only access for store folders the store creates.
constexpr uint32_t kFolderMode = 0700;

// The kinds of LevelDB's status texts, which open the text ("IO error: ..."):
// the rest may hold any words, the host's folder names among them.
constexpr char kIoErrorText[] = "IO error: ";
constexpr char kCorruptionText[] = "Corruption: ";

std::atomic<MarzelDBCallHook> g_callHook{nullptr};

bool startsWith(const char* text, const char* start) { return std::strncmp(text, start, std::strlen(start)) == 0; }

// Logs LevelDB's error text, frees it and classifies it: an I/O error -5, a
// corruption -4 when `corruptionCounts`, else -1.
int32_t takeStatus(char* error, bool corruptionCounts) {
  QXUF_LOG(QXUF_LOG_FATAL, "%s", error);
  int32_t result = MARZELDB_FAILED;
  if (startsWith(error, kIoErrorText)) {
    result = MARZELDB_IO;
  } else if (corruptionCounts && startsWith(error, kCorruptionText)) {
    result = MARZELDB_CHECKSUM;
  }
  leveldb_free(error);
  return result;
}

// Refuses a null, empty or overlong path and a path that is a symbolic link
// itself (trailing '/' removed first: lstat of "link/" would follow the link).
// Returns 0 or -1 (logged).
int32_t checkStorePath(const char* path) {
  size_t length = path != nullptr ? strnlen(path, kPathCapacity) : 0;
  if (length == 0 || length >= kPathCapacity) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid database path");
    return MARZELDB_FAILED;
  }
  char trimmed[kPathCapacity];
  std::memcpy(trimmed, path, length);
  while (length > 1 && trimmed[length - 1] == '/') --length;
  trimmed[length] = '\0';
  int error = 0;
  if (plat_pathLinkState(trimmed, &error) == PLAT_STREAM_SYMLINK) {
    QXUF_LOG(QXUF_LOG_ERROR, "The database path is a symbolic link, refused: %s", path);
    return MARZELDB_FAILED;
  }
  return MARZELDB_OK;
}

// Runs the LevelDB calls of `call` (which returns 0). LevelDB's C functions
// are C++ inside and let std::bad_alloc through; an exception gives -1.
template <typename Call>
int32_t guarded(Call call) {
  return qxuf_noThrow([&]() -> int32_t { return call(); }, MARZELDB_FAILED, MARZELDB_FAILED);
}

// Asks the test hook about `call`; 0 when none is installed.
int32_t askHook(MARZELDB_CALL call) {
  MarzelDBCallHook hook = g_callHook.load(std::memory_order_acquire);
  return hook != nullptr ? hook(call) : 0;
}

// Frees the store object and what it owns besides the database.
void freeStore(MarzelDB* db) {
  if (db->read != nullptr) leveldb_readoptions_destroy(db->read);
  if (db->write != nullptr) leveldb_writeoptions_destroy(db->write);
  if (db->syncWrite != nullptr) leveldb_writeoptions_destroy(db->syncWrite);
  if (db->cache != nullptr) leveldb_cache_destroy(db->cache);
  delete db;
}

// True when `text` is one or more decimal digits and then `suffix` exactly.
bool isNumbered(const char* text, const char* suffix) {
  const char* digits = text;
  while (*digits >= '0' && *digits <= '9') ++digits;
  return digits != text && std::strcmp(digits, suffix) == 0;
}

// Whether `name` is one of LevelDB's database files: CURRENT, a manifest, a
// log, a table or CURRENT's temporary file. LevelDB's lock and info logs
// (LOCK, LOG, LOG.old) are not: it makes them before it looks for a database,
// so a failed opening leaves them behind.
bool isDatabaseFile(const char* name) {
  constexpr char kManifest[] = "MANIFEST-";
  if (std::strcmp(name, "CURRENT") == 0) return true;
  if (std::strncmp(name, kManifest, sizeof kManifest - 1) == 0) return isNumbered(name + sizeof kManifest - 1, "");
  return isNumbered(name, ".log") || isNumbered(name, ".ldb") || isNumbered(name, ".sst") ||
         isNumbered(name, ".dbtmp");
}

// What a store folder holds, as far as opening it goes.
enum class FolderContent {
  kNoDatabase,      // no database file: a store may be made there
  kDatabase,        // database files with CURRENT: LevelDB opens them
  kNoCurrent,       // database files without CURRENT: a damaged store
  kUnlisted,        // not listed (missing, not a folder, ...): LevelDB reports why
  kNoMemory,
};

FolderContent folderContent(const char* path) {
  int error = 0;
  PLAT_FOLDER_FILES* folder = plat_folderFilesOpen(path, &error);
  if (folder == nullptr) return error == ENOMEM ? FolderContent::kNoMemory : FolderContent::kUnlisted;
  bool database = false, current = false;
  const char* name = nullptr;
  while (plat_folderEntriesNext(folder, &name, &error)) {
    database = database || isDatabaseFile(name);
    current = current || std::strcmp(name, "CURRENT") == 0;
  }
  plat_folderFilesClose(folder);
  if (error != 0) return FolderContent::kUnlisted;
  if (!database) return FolderContent::kNoDatabase;
  return current ? FolderContent::kDatabase : FolderContent::kNoCurrent;
}

// Opens the database of `options` into `db`, creating it only in a folder
// that holds no database file: LevelDB, asked to create a database where
// CURRENT is missing, makes a new one over the old files and deletes them.
// Returns 0, -4 for database files without CURRENT (logged), -1 when the
// folder's listing finds no memory (logged), or the classified status.
int32_t openDatabase(MarzelDB* db, const MarzelDBOptions* options) {
  const FolderContent content = folderContent(options->path);
  if (content == FolderContent::kNoCurrent) {
    QXUF_LOG(QXUF_LOG_FATAL, "The database folder holds store files but no CURRENT file: %s", options->path);
    return MARZELDB_CHECKSUM;
  }
  if (content == FolderContent::kNoMemory) {
    QXUF_LOG(QXUF_LOG_FATAL, "Failed to allocate MarzelDB");
    return MARZELDB_FAILED;
  }
  leveldb_options_t* settings = nullptr;
  char* error = nullptr;
  const int32_t opened = guarded([&] {
    settings = leveldb_options_create();
    leveldb_options_set_create_if_missing(settings, content == FolderContent::kNoDatabase ? 1 : 0);
    leveldb_options_set_error_if_exists(settings, 0);
    // Paranoid checks verify the checksums of every block a compaction or a
    // table's opening reads and make a log record that fails its checksum
    // an error of the opening. Without them a damaged block reaches
    // LevelDB's compaction, whose assertions (kept in Debian's build) end
    // the process, at every start again.
    leveldb_options_set_paranoid_checks(settings, 1);
    if (options->writeBufferSize != 0) {
      leveldb_options_set_write_buffer_size(settings, options->writeBufferSize);
    }
    if (options->blockCacheSize != 0) {
      db->cache = leveldb_cache_create_lru(options->blockCacheSize);
      leveldb_options_set_cache(settings, db->cache);
    }
    db->database = leveldb_open(settings, options->path, &error);
    return MARZELDB_OK;
  });
  if (settings != nullptr) leveldb_options_destroy(settings);
  if (opened == MARZELDB_OK && error == nullptr && db->database != nullptr) return MARZELDB_OK;
  if (db->database != nullptr) leveldb_close(db->database);
  db->database = nullptr;
  return error != nullptr ? takeStatus(error, true) : MARZELDB_FAILED;
}

// Makes the store's read and write options. Every read verifies block
// checksums, whatever the read-checksum flag says: an unverified damaged
// block gives wrong answers. Returns 0 or -1 (no memory; what was made stays
// in `db` for freeStore).
int32_t makeCallOptions(MarzelDB* db) {
  return guarded([&] {
    db->read = leveldb_readoptions_create();
    leveldb_readoptions_set_verify_checksums(db->read, 1);
    leveldb_readoptions_set_fill_cache(db->read, 1);
    db->write = leveldb_writeoptions_create();
    leveldb_writeoptions_set_sync(db->write, 0);
    db->syncWrite = leveldb_writeoptions_create();
    leveldb_writeoptions_set_sync(db->syncWrite, 1);
    return MARZELDB_OK;
  });
}

// One get; outputs as MarzelDB_get.
int32_t getValue(MarzelDB* db, const char* key, size_t keyLength, char** value, uint64_t* length) {
  char* error = nullptr;
  size_t got = 0;
  char* found = nullptr;
  const int32_t result = guarded([&] {
    found = leveldb_get(db->database, db->read, key, keyLength, &got, &error);
    return MARZELDB_OK;
  });
  if (result) return result;
  if (error != nullptr) {
    if (found != nullptr) leveldb_free(found);
    return takeStatus(error, true);
  }
  if (found == nullptr) return MARZELDB_NOT_FOUND;
  *value = found;
  *length = got;
  return MARZELDB_OK;
}

// One put with `write` (synced or not). Returns 0 or the classified status.
int32_t putValue(MarzelDB* db, const leveldb_writeoptions_t* write, const char* key, size_t keyLength,
                 const char* value, size_t valueLength) {
  char* error = nullptr;
  const int32_t result = guarded([&] {
    leveldb_put(db->database, write, key, keyLength, value, valueLength, &error);
    return MARZELDB_OK;
  });
  if (result) return result;
  return error != nullptr ? takeStatus(error, false) : MARZELDB_OK;
}

// Argument and store checks shared by puts and gets. Returns 0, -1 (logged
// "Invalid parameters" unless `argumentsValid`) or -3 (logged `uninitText`).
int32_t checkCall(bool argumentsValid, const MarzelDB* db, const char* uninitText) {
  if (!argumentsValid) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid parameters");
    return MARZELDB_FAILED;
  }
  if (db == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "%s", uninitText);
    return MARZELDB_NO_STORE;
  }
  return MARZELDB_OK;
}

// The checks of the two gets; clears the outputs first.
int32_t checkGet(const MarzelDB* db, const char* key, char** value, uint64_t* length, const char* uninitText) {
  if (value != nullptr) *value = nullptr;
  if (length != nullptr) *length = 0;
  return checkCall(key != nullptr && value != nullptr && length != nullptr, db, uninitText);
}

}  // namespace

int32_t MarzelDB_init(MarzelDB** out, const MarzelDBOptions* options) {
  if (out == nullptr || options == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid parameters");
    return MARZELDB_FAILED;
  }
  *out = nullptr;
  int32_t result = checkStorePath(options->path);
  if (result) return result;
  MarzelDB* db = new (std::nothrow) MarzelDB{};
  if (db == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Failed to allocate MarzelDB");
    return MARZELDB_FAILED;
  }
  // LevelDB would create a missing folder with mode 0755. Any failure here
  // (the folder exists, its parent is missing) is left to LevelDB to report.
  (void)plat_makeFolder(options->path, kFolderMode);
  result = openDatabase(db, options);
  if (result) {
    freeStore(db);
    return result;
  }
  db->readChecksum = options->readChecksum;
  result = makeCallOptions(db);
  if (result) {
    leveldb_close(db->database);
    freeStore(db);
    return result;
  }
  *out = db;
  QXUF_LOG(QXUF_LOG_DEBUG, "Success to init MarzelDB");
  return MARZELDB_OK;
}

int32_t MarzelDB_uninit(MarzelDB** db) {
  if (db == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid parameters");
    return MARZELDB_FAILED;
  }
  if (*db == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Uninit a non-inited database");
    return MARZELDB_NO_STORE;
  }
  int32_t result = askHook(MARZELDB_CALL_UNINIT);
  if (result) return result;
  leveldb_close((*db)->database);  // before the cache that it uses
  freeStore(*db);
  *db = nullptr;
  QXUF_LOG(QXUF_LOG_DEBUG, "Success to uninit MarzelDB");
  return MARZELDB_OK;
}

int32_t MarzelDB_util_destroy(const char* path) {
  int32_t result = checkStorePath(path);
  if (result) return result;
  result = askHook(MARZELDB_CALL_DESTROY);
  if (result) return result;
  leveldb_options_t* settings = nullptr;
  char* error = nullptr;
  result = guarded([&] {
    settings = leveldb_options_create();
    leveldb_destroy_db(settings, path, &error);
    return MARZELDB_OK;
  });
  if (settings != nullptr) leveldb_options_destroy(settings);
  if (result) return result;
  return error != nullptr ? takeStatus(error, false) : MARZELDB_OK;
}

int32_t MarzelDB_add(MarzelDB* db, const char* key, uint64_t keyLength, const char* value,
                     uint64_t valueLength) {
  int32_t result = checkCall(key != nullptr && value != nullptr, db, "Insert value into an uninit database");
  if (result) return result;
  return putValue(db, db->write, key, keyLength, value, valueLength);
}

namespace {

int32_t setSpecial(MarzelDB* db, bool synced, const char* value, uint64_t valueLength, const char* keyName) {
  int32_t result = checkCall(keyName != nullptr && value != nullptr, db, "Set pattern value with an uninit database");
  if (result) return result;
  return putValue(db, synced ? db->syncWrite : db->write, keyName, std::strlen(keyName), value, valueLength);
}

}  // namespace

int32_t _set_ptn_value(MarzelDB* db, const char* value, uint64_t valueLength, const char* keyName) {
  return setSpecial(db, false, value, valueLength, keyName);
}

int32_t _set_ptn_value_synced(MarzelDB* db, const char* value, uint64_t valueLength, const char* keyName) {
  return setSpecial(db, true, value, valueLength, keyName);
}

int32_t MarzelDB_del(MarzelDB* db, const char* key, uint64_t keyLength) {
  int32_t result = checkCall(key != nullptr && keyLength != 0, db, "Delete value with an uninit database");
  if (result) return result;
  char* error = nullptr;
  result = guarded([&] {
    leveldb_delete(db->database, db->write, key, keyLength, &error);
    return MARZELDB_OK;
  });
  if (result) return result;
  return error != nullptr ? takeStatus(error, false) : MARZELDB_OK;
}

int32_t MarzelDB_get(MarzelDB* db, const char* key, char** value, uint64_t* length) {
  int32_t result = checkGet(db, key, value, length, "Get value with an uninit database");
  if (result) return result;
  return getValue(db, key, MARZELDB_KEY_SIZE, value, length);
}

int32_t _get_ptn_value(MarzelDB* db, char** value, uint64_t* length, const char* keyName) {
  int32_t result = checkGet(db, keyName, value, length, "Get pattern value with an uninit database");
  if (result) return result;
  return getValue(db, keyName, std::strlen(keyName), value, length);
}

void MarzelDB_freeValue(char* value) {
  if (value != nullptr) leveldb_free(value);
}

void MarzelDB_setCallHook(MarzelDBCallHook hook) { g_callHook.store(hook, std::memory_order_release); }
