// The pattern folder scan, the cache folder's cache file version and the
// purge of pattern files that the loaded database no longer needs.
#include "ptncache/qxuf_ptn_dir.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "basalt_core/runtime/vkt_text.h"
#include "platform/plat_file.h"
#include "platform/plat_folder_files.h"
#include "platform/plat_lexpath.h"
#include "ptncache/qxuf_ptn_cache_internal.h"
#include "qxufutils/qxuf_folder.h"
#include "qxufutils/qxuf_string.h"
#include "qxufutils/qxuf_wide_path.h"

namespace {

using LogPath = QxufLogPath;

constexpr char kPtnPrefix[] = "url";  // compared without ASCII case

// A pattern file as a callback sees it: its full path and, for the purge,
// its name in the open folder.
struct WalkedFile {
  const QX_WCHAR* path;
  const char* name;
  PLAT_FOLDER_FILES* folder;
};

// Whether the file `name` is one the scan looks at (a listing filter).
bool hasPtnPrefix(const char* name, const void*) {
  for (size_t i = 0; i + 1 < sizeof kPtnPrefix; ++i) {
    if (name[i] == '\0' || qxuf_toLowerAscii(static_cast<unsigned char>(name[i])) != kPtnPrefix[i]) return false;
  }
  return true;
}

// Joins the folder and a UTF-8 name into a wide path. Returns false for a
// name that is not UTF-8.
bool joinWide(const std::u16string& head, const std::string& name, std::u16string* path) {
  QX_WCHAR wide[256];  // a name of at most 255 bytes needs no more units
  if (!VKT_UTF8ToUTF16(name.c_str(), name.size(), wide, sizeof wide, nullptr)) return false;
  *path = head;
  path->append(wide);
  return true;
}

// Offers each pattern file of `folder` to `visit(const WalkedFile&)` in name
// order. Returns 1; -8 when the folder does not exist or is no folder.
template <typename Visit>
int32_t walkPtnFolder(const QX_WCHAR* folder, Visit visit) {
  const LogPath shown(folder);
  QxufNarrowPath narrow(folder);
  int error = narrow.error;
  PLAT_FOLDER_FILES* open = narrow.valid() ? plat_folderFilesOpen(narrow.text, &error) : nullptr;
  if (open == nullptr) {
    if (error == ENOENT || error == ENOTDIR) {
      QXUF_LOG(QXUF_LOG_FATAL, "The specified folder (%s) does not exist!", shown.text);
      return QX_UF_ERR_NO_SUCH_FILE;
    }
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot list pattern folder '%s' (err:%d)", shown.text, error);
    return QX_UF_OK;
  }
  std::vector<std::string> names;
  if (qx_uf_listPtnFolder(open, shown.text, hasPtnPrefix, nullptr, QX_UF_PTN_LIST_MAX, &names)) {
    try {
      std::u16string head(folder);
      if (head.empty() || head.back() != QX_UF_PATH_SEPARATOR) head += QX_UF_PATH_SEPARATOR;
      std::u16string path;
      for (const std::string& name : names) {
        if (joinWide(head, name, &path)) visit(WalkedFile{path.c_str(), name.c_str(), open});
      }
    } catch (const std::bad_alloc&) {
      QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for a path in folder '%s'", shown.text);
    }
  }
  plat_folderFilesClose(open);
  return QX_UF_OK;
}

// Reads the header of the pattern file `path`. Returns 0, the open's code
// (`*opened` false) or the header's.
int32_t readPtnHeader(const QX_WCHAR* path, VKT_PtnHeader* header, bool* opened) {
  PtnReadFile file;
  int32_t result = file.open(path);
  *opened = result == 0;
  if (result != 0) return result;
  result = file.readHeader();
  *header = file.header;
  return result;
}

// Whether a file of engine `engine` may be used; others are logged.
bool engineMatches(const QX_WCHAR* path, uint32_t engine) {
  if (engine == VKT_PTN_ENGINE_VERSION) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "Engine version of '%s' mismatch %u != %u", LogPath(path).text, engine,
           VKT_PTN_ENGINE_VERSION);
  return false;
}

// The best pattern of one kind found so far.
struct BestPtn {
  QX_WCHAR path[QX_UF_PTN_PATH_CHARS] = {};
  VKT_PtnVersion version = {0, 0, 0};
};

struct ScanState {
  uint32_t option;
  VKT_PtnVersion known;  // the version whose load failed (options 1, 2)
  BestPtn full;
  BestPtn delta;
};

// Keeps `path` and `version` in `best` when the path fits its buffer (a longer
// one is logged and skipped), logging `message` with the version text.
void keepBest(BestPtn* best, const QX_WCHAR* path, const VKT_PtnVersion& version, const char* message) {
  const uint64_t length = VKT_wideLength(path);
  const LogPath shown(path);
  if (length >= QX_UF_PTN_PATH_CHARS) {
    QXUF_LOG(QXUF_LOG_ERROR, "Pattern path longer than %u units skipped: '%s'", QX_UF_PTN_PATH_CHARS - 1,
             shown.text);
    return;
  }
  QX_UF_PTN_VERINFO text;
  _verVktToQxufe(&version, &text);
  QXUF_LOG(QXUF_LOG_DEBUG, message, text.szVersion, shown.text);
  std::memcpy(best->path, path, (length + 1) * sizeof(QX_WCHAR));
  best->version = version;
}

void _findFullPtn(const QX_WCHAR* path, ScanState* scan) {
  VKT_PtnHeader header;
  bool opened = false;
  const int32_t result = readPtnHeader(path, &header, &opened);
  if (!opened) return;
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Fail to open pattern file header, err=%d: '%s'", result, LogPath(path).text);
    return;
  }
  if (header.fileType != VKT_PTN_TYPE_FULL || !engineMatches(path, header.engineVersion)) return;
  const VKT_PtnVersion version = qx_uf_ptnHeaderVersion(header);
  if (version.patch != 0 || !qx_uf_ptnVersionFits(version)) return;
  // Above the best so far: minor 0 never wins, and of equal minors the first name does.
  if (version.minor <= scan->full.version.minor) return;
  if (scan->option == QX_UF_PTN_SEARCH_FULL_FAILED && version.minor >= scan->known.minor) {
    QXUF_LOG(QXUF_LOG_INFO, "Ignore failed full pattern '%s'", LogPath(path).text);
    return;
  }
  keepBest(&scan->full, path, version, "Find newer full pattern (%s) '%s'");
}

void _findPatchPtn(const QX_WCHAR* path, ScanState* scan) {
  VKT_PtnHeader header;
  bool opened = false;
  if (readPtnHeader(path, &header, &opened) != 0 || header.fileType != VKT_PTN_TYPE_DELTA) return;
  if (!engineMatches(path, header.engineVersion)) return;
  const VKT_PtnVersion version = qx_uf_ptnHeaderVersion(header);
  if (version.patch == 0 || !qx_uf_ptnVersionFits(version)) return;
  if (version.minor != scan->full.version.minor || version.patch <= scan->delta.version.patch) return;
  if (scan->option == QX_UF_PTN_SEARCH_DELTA_FAILED && version.minor == scan->known.minor &&
      version.patch >= scan->known.patch) {
    QXUF_LOG(QXUF_LOG_INFO, "Ignore failed delta pattern '%s'", LogPath(path).text);
    return;
  }
  keepBest(&scan->delta, path, version, "Find newer delta pattern (%s) '%s'");
}

// Deletes the pattern file unless the loaded version `loaded` needs it.
void _purgePtnFile(const WalkedFile& file, const VKT_PtnVersion& loaded) {
  VKT_PtnHeader header;
  bool opened = false;
  if (readPtnHeader(file.path, &header, &opened) != 0) return;
  if (header.fileType != VKT_PTN_TYPE_FULL && header.fileType != VKT_PTN_TYPE_DELTA) return;
  if (!engineMatches(file.path, header.engineVersion)) return;
  const VKT_PtnVersion version = qx_uf_ptnHeaderVersion(header);
  if (version.minor > loaded.minor) return;
  if (version.minor == loaded.minor && (version.patch == 0 || version.patch == loaded.patch)) return;
  const LogPath shown(file.path);
  QXUF_LOG(QXUF_LOG_INFO, "Purge pattern file Engine(%d) Minor(%d) Patch(%d): '%s'", int(VKT_PTN_ENGINE_VERSION),
           int(version.minor), int(version.patch), shown.text);
  int error = 0;
  if (!plat_folderFilesDelete(file.folder, file.name, &error)) {
    char text[128];
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to delete file '%s': %s", shown.text, plat_errorText(error, text, sizeof text));
  }
}

// Writes the best pattern into the caller's path and version.
void reportBest(const BestPtn& best, QX_WCHAR* path, QX_UF_PTN_VERINFO* version) {
  std::memcpy(path, best.path, sizeof best.path);
  if (best.path[0] != 0) _verVktToQxufe(&best.version, version);
}

// Whether `folder` names an existing entry; logs when not.
bool folderExists(const QX_WCHAR* folder) {
  QxufNarrowPath narrow(folder);
  if (narrow.valid() && plat_pathExists(narrow.text, nullptr)) return true;
  QXUF_LOG(QXUF_LOG_FATAL, "The specified folder (%s) does not exist!", LogPath(folder).text);
  return false;
}

}  // namespace

int32_t qx_uf_getPtnDirInfo(const QX_WCHAR* folder, PtnDirInfo* info, uint32_t option) {
  if (folder == nullptr || info == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "cszPtnDir or hInfo is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  auto* scan = new (std::nothrow) ScanState();
  if (scan == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for the pattern folder scan");
    return QX_UF_ERR_NO_MEMORY;
  }
  scan->option = option;
  if (option == QX_UF_PTN_SEARCH_FULL_FAILED) _verQxufeToVkt(&info->stFullVer, &scan->known);
  if (option == QX_UF_PTN_SEARCH_DELTA_FAILED) _verQxufeToVkt(&info->stDeltaVer, &scan->known);
  info->szFullPtnPath[0] = 0;
  info->szDeltaPtnPath[0] = 0;
  qx_uf_clearPtnVersion(&info->stFullVer);
  qx_uf_clearPtnVersion(&info->stDeltaVer);
  int32_t result = QX_UF_OK;
  if (!folderExists(folder)) {
    result = QX_UF_ERR_NO_SUCH_FILE;
  } else if (option > QX_UF_PTN_SEARCH_DELTA_FAILED) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid option (%d) for pattern lookup.", int(option));
    result = QX_UF_ERR_PARAM;
  } else {
    // Every option looks for the full pattern: after a failed delta the
    // database is gone, and the delta must fit the full pattern found.
    result = walkPtnFolder(folder, [&](const WalkedFile& file) { _findFullPtn(file.path, scan); });
    if (result == QX_UF_OK) {
      result = walkPtnFolder(folder, [&](const WalkedFile& file) { _findPatchPtn(file.path, scan); });
    }
    if (result == QX_UF_OK) {
      reportBest(scan->full, info->szFullPtnPath, &info->stFullVer);
      reportBest(scan->delta, info->szDeltaPtnPath, &info->stDeltaVer);
    }
  }
  delete scan;
  return result;
}

int32_t qx_uf_getCacheDirInfo(const QX_WCHAR* folder, PtnCacheDirInfo* info) {
  if (folder == nullptr || info == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "cszPtnCacheDir or hInfo is NULL, please check.");
    return QX_UF_ERR_PARAM;
  }
  info->szCachePath[0] = 0;
  qx_uf_clearPtnVersion(&info->stCacheVer);
  if (!folderExists(folder)) return QX_UF_ERR_NO_SUCH_FILE;
  int32_t result = _composeFilename(folder, info->szCachePath);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to compose path, errCode=%d", result);
    info->szCachePath[0] = 0;
    return QX_UF_OK;
  }
  const LogPath shown(info->szCachePath);
  PtnReadFile file;
  result = file.open(info->szCachePath);
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to open pattern binary cache '%s' in read mode, errCode=%d", shown.text, result);
    return QX_UF_OK;
  }
  result = file.readHeader();
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Failed to get header from pattern binary cache '%s', errCode=%d", shown.text, result);
    return QX_UF_OK;
  }
  const VKT_PtnVersion version = file.version();
  _verVktToQxufe(&version, &info->stCacheVer);
  return QX_UF_OK;
}

int32_t qx_uf_purgePatternDir(PtnCacheHandle* hPtn, const QX_WCHAR* folder) {
  if (hPtn == nullptr) return qx_uf_ptnNullHandle("hPtn is NULL, please check");
  if (folder == nullptr) return qx_uf_ptnNullHandle("cszPtnDir is NULL, please check");
  bool loaded = false;
  QX_UF_PTN_VERINFO version;
  int32_t result = QXUF_UNDER_LOCK(QX_UF_PTN_READ_LOCK, hPtn->pLock, [&] {
    loaded = hPtn->pRateDB != nullptr;
    version = hPtn->stVerInfo;
  });
  if (result != QX_UF_OK) return result;
  if (!loaded) {
    QXUF_LOG(QXUF_LOG_WARN, "No pattern loaded: skip purging any pattern file");
    return QX_UF_OK;
  }
  QXUF_LOG(QXUF_LOG_INFO, "Try to purge all patterns except for version %s", version.szVersion);
  VKT_PtnVersion keep;
  _verQxufeToVkt(&version, &keep);
  walkPtnFolder(folder, [&](const WalkedFile& file) { _purgePtnFile(file, keep); });
  return QX_UF_OK;
}
