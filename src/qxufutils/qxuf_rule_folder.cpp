// Newest-N search and purge of the rule files in a pattern folder.
#include "qxufutils/qxuf_rule_folder.h"

#include <cstring>

#include "basalt_core/runtime/vkt_text.h"
#include "platform/plat_dir.h"
#include "platform/plat_path.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_folder.h"
#include "qxufutils/qxuf_string.h"

namespace {

// A file path of the walk: folder, separator and one entry name.
constexpr uint32_t kPathCapacity = QXUF_PTN_FOLDER_MAX + 1 + PLAT_DIR_NAME_MAX + 1;
// UTF-8 takes at most three bytes per UTF-16 unit.
constexpr uint32_t kUtf8Capacity = 3 * kPathCapacity + 1;

const QX_WCHAR kRulePrefix[] = u"Ctx";
const QX_WCHAR kCacheFileName[] = u"CtxCache.bin";

// A path or name in UTF-8 for log lines and the platform layer.
struct Utf8Text {
  char text[kUtf8Capacity];
  bool valid;
  explicit Utf8Text(const QX_WCHAR* wide) {
    valid = VKT_UTF16ToUTF8(wide, VKT_wideLength(wide), text, sizeof text, nullptr);
    if (!valid) qxuf_strlcpy(text, "?", sizeof text);
  }
};

// True when the wide name equals `ascii` without regard to ASCII case.
bool equalsIgnoringCase(const QX_WCHAR* name, const QX_WCHAR* ascii) {
  for (; *name != 0 && *ascii != 0; ++name, ++ascii) {
    QX_WCHAR a = *name, b = *ascii;
    if (a < 128) a = QX_WCHAR(qxuf_toLowerAscii(a));
    if (b < 128) b = QX_WCHAR(qxuf_toLowerAscii(b));
    if (a != b) return false;
  }
  return *name == *ascii;
}

// Argument checks shared by the search and the purge (logged). Returns 0, -2,
// -3 or -4.
int32_t checkFolder(const QX_WCHAR* folder) {
  if (folder == nullptr || folder[0] == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "NULL data is not acceptable!");
    return QXUF_PTN_FOLDER_BAD_ARGUMENT;
  }
  uint64_t length = VKT_wideLength(folder);
  if (length > QXUF_PTN_FOLDER_MAX) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "The Pattern Folder is too long (%zu)! Acceptable length (not including null "
             "terminator) is %u.",
             size_t(length), QXUF_PTN_FOLDER_MAX);
    return QXUF_PTN_FOLDER_TOO_LONG;
  }
  Utf8Text path(folder);
  if (!path.valid || !plat_pathIsFolder(path.text)) {
    QXUF_LOG(QXUF_LOG_FATAL, "The specified folder (%s) does not exist!", path.text);
    return QXUF_PTN_FOLDER_MISSING;
  }
  return 0;
}

// Opens a rule file for its header and closes it again. Returns true with
// `*version` when it opened (also with an empty body); `*closeFailed` tells
// whether the close failed.
bool readVersion(const QX_WCHAR* path, QXUF_PTN_VERSION* version, int32_t* openResult,
                 bool* closeFailed) {
  uint8_t header[QXUF_PTN_HEADER_SIZE] = {0};
  QXUF_PTN_FILE* file = nullptr;
  *closeFailed = false;
  *openResult = qxuf_openPatternFileWithHeader(path, &file, header);
  if (*openResult != QXUF_PTN_OK && *openResult != QXUF_PTN_END) return false;
  if (file != nullptr && qxuf_closePatternFile(&file) != 0) *closeFailed = true;
  *version = qxuf_ptnVersionOf(header);
  return true;
}

bool isEmptySlot(const QXUF_PTN_VERSION& version) {
  return version.engine == 0 && version.minor == 0 && version.patch == 0;
}

// Puts `version` into the newest-first slots: the first empty slot or the
// first holding an older version, moving the later ones down. Returns the
// slot taken, or -1 when it is not newer than any of the filled slots.
int32_t insertVersion(QXUF_PTN_VERSION* versions, uint32_t count,
                      const QXUF_PTN_VERSION& version) {
  for (uint32_t slot = 0; slot < count; ++slot) {
    if (!isEmptySlot(versions[slot]) && qxuf_comparePtnVersion(versions[slot], version) >= 0) {
      continue;
    }
    std::memmove(versions + slot + 1, versions + slot,
                 (count - slot - 1) * sizeof(QXUF_PTN_VERSION));
    versions[slot] = version;
    return int32_t(slot);
  }
  return -1;
}

struct SearchContext {
  QXUF_PTN_VERSION* versions;
  uint32_t count;
  QX_WCHAR newest[kPathCapacity];  // full path of the file in slot 0
  uint32_t newestLength;
  bool newestTooLong;
};

void _getLatestPatternInfoList(const QX_WCHAR* filePath, const QX_WCHAR*,
                               const QX_WCHAR* fileName, void* context) {
  SearchContext* search = static_cast<SearchContext*>(context);
  if (equalsIgnoringCase(fileName, kCacheFileName)) return;
  QXUF_PTN_VERSION version;
  int32_t result = 0;
  bool closeFailed = false;
  if (!readVersion(filePath, &version, &result, &closeFailed)) {
    QXUF_LOG(QXUF_LOG_WARN, "Open ptnfile failed! ErrCode: %d", result);
    return;
  }
  if (version.engine != QXUF_PTN_ENGINE_VERSION) {
    QXUF_LOG(QXUF_LOG_DEBUG,
             "The engine version (%d) of the pattern file (%s) isn't supported in this QXUFE "
             "version. Ignore this pattern.",
             int32_t(version.engine), Utf8Text(fileName).text);
    return;
  }
  if (insertVersion(search->versions, search->count, version) != 0) return;
  // The whole path is kept: a cut path would name another file.
  uint64_t length = VKT_wideLength(filePath);
  search->newestTooLong = length >= kPathCapacity;
  search->newestLength = search->newestTooLong ? 0 : uint32_t(length);
  std::memcpy(search->newest, filePath, search->newestLength * sizeof(QX_WCHAR));
  search->newest[search->newestLength] = 0;
}

struct PurgeContext {
  const QXUF_PTN_VERSION* keepFrom;
};

void _purgePtnDir(const QX_WCHAR* filePath, const QX_WCHAR*, const QX_WCHAR* fileName,
                  void* context) {
  const PurgeContext* purge = static_cast<const PurgeContext*>(context);
  if (equalsIgnoringCase(fileName, kCacheFileName)) return;
  QXUF_PTN_VERSION version;
  int32_t result = 0;
  bool closeFailed = false;
  if (!readVersion(filePath, &version, &result, &closeFailed)) {
    QXUF_LOG(QXUF_LOG_WARN, "Open ptnfile failed! ErrCode: %d", result);
    return;
  }
  if (closeFailed) {
    QXUF_LOG(QXUF_LOG_WARN, "Close ptnfile failed! ErrCode: %d", QXUF_BINFILE_FAILED);
    return;
  }
  if (version.engine == 0) {
    QXUF_LOG(QXUF_LOG_WARN,
             "The engine version of the pattern file (%s) is zero! Ignore this invalid pattern.",
             Utf8Text(fileName).text);
    return;
  }
  if (version.engine != QXUF_PTN_ENGINE_VERSION) return;
  if (purge->keepFrom != nullptr && qxuf_comparePtnVersion(version, *purge->keepFrom) >= 0) {
    return;
  }
  Utf8Text path(filePath);
  if (path.valid && plat_pathDeleteFile(path.text, nullptr)) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Purge an old pattern file, Version: %d.%03d.%05d",
             int32_t(version.engine), int32_t(version.minor), int32_t(version.patch));
  } else {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't purge an old pattern file, Version: %d.%03d.%05d",
             int32_t(version.engine), int32_t(version.minor), int32_t(version.patch));
  }
}

}  // namespace

int32_t qxuf_getNLatestPatchPatternInfo(const QX_WCHAR* folder, QX_WCHAR* newestPath,
                                        uint32_t pathCapacity, uint32_t count,
                                        QXUF_PTN_VERSION* versions) {
  if (count == 0 || versions == nullptr || (newestPath != nullptr && pathCapacity == 0)) {
    QXUF_LOG(QXUF_LOG_FATAL, "NULL data is not acceptable!");
    return QXUF_PTN_FOLDER_BAD_ARGUMENT;
  }
  int32_t result = checkFolder(folder);
  if (result) return result;
  std::memset(versions, 0, count * sizeof(QXUF_PTN_VERSION));

  SearchContext search{};
  search.versions = versions;
  search.count = count;
  qx_uf_processFolder(folder, kRulePrefix, nullptr, 0, _getLatestPatternInfoList, &search);

  result = 0;
  if (newestPath != nullptr) {
    newestPath[0] = 0;
    if (search.newestTooLong || search.newestLength >= pathCapacity) {
      QXUF_LOG(QXUF_LOG_FATAL,
               "The newest pattern file's path does not fit the buffer (%u characters)",
               pathCapacity);
      result = QXUF_PTN_FOLDER_TOO_LONG;
    } else {
      std::memcpy(newestPath, search.newest, (search.newestLength + 1) * sizeof(QX_WCHAR));
    }
  }
  return result;
}

int32_t qxuf_purgePatternInDir(const QX_WCHAR* folder, const QXUF_PTN_VERSION* keepFrom) {
  int32_t result = checkFolder(folder);
  if (result) return result;
  PurgeContext purge = {keepFrom};
  qx_uf_processFolder(folder, kRulePrefix, nullptr, 0, _purgePtnDir, &purge);
  return 0;
}
