// Marzel pattern files of a pattern folder: pattern infos, name rules, the
// newest-file search and the purge.
#include "marzelutils/qxuf_marzel_ptn.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "basalt_core/runtime/vkt_text.h"
#include "marzeldb/qxuf_marzel_handle.h"
#include "platform/plat_folder_files.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_folder.h"
#include "qxufutils/qxuf_string.h"
#include "qxufutils/qxuf_wide_path.h"

const MarzelPtnPrefix MarzelPtnPrefixTable[QX_UF_MARZEL_PTN_TYPES] = {
    {u"fup", u"dup"},
    {u"fcwp", u"dcwp"},
    {u"fndp", u"dndp"},
};

namespace {

constexpr QX_WCHAR kNameTemplate[] = u"######## aaa";
static_assert(sizeof kNameTemplate / sizeof kNameTemplate[0] == QX_UF_MARZEL_PTN_NAME_TAIL + 1,
              "the template covers the name after the prefix");
constexpr QX_WCHAR kPtnSuffix[] = u"ptn";
constexpr uint32_t kVersionDigits = 8;

bool isLowerLetter(QX_WCHAR c) { return c >= u'a' && c <= u'z'; }
bool isUpperLetter(QX_WCHAR c) { return c >= u'A' && c <= u'Z'; }
bool isDigit(QX_WCHAR c) { return c >= u'0' && c <= u'9'; }
QX_WCHAR foldAscii(QX_WCHAR c) { return isUpperLetter(c) ? QX_WCHAR(c - u'A' + u'a') : c; }

bool matchesTemplate(QX_WCHAR c, QX_WCHAR pattern) {
  if (pattern == u'#') return isDigit(c);
  if (pattern == u'a') return isLowerLetter(c);
  if (pattern == u'A') return isUpperLetter(c);
  return true;
}

// Closes the info's file after a failed open (a failing close logged).
void closeAfterFailure(MarzelPtnInfo* info, const char* path) {
  if (marzel_closePtnFile(&info->pFile) != MARZEL_PTN_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to close pattern (%s)", path);
  }
  std::memset(static_cast<void*>(info), 0, sizeof *info);
}

// How a callback logs the files it passes over.
struct RefusalLog {
  int32_t nameLevel;     // an invalid name
  int32_t versionLevel;  // versions not readable, or not those of the name
  const char* indent;
};

constexpr RefusalLog kLatestRefusals = {QXUF_LOG_WARN, QXUF_LOG_ERROR, ""};
constexpr RefusalLog kPurgeRefusals = {QXUF_LOG_DEBUG, QXUF_LOG_DEBUG, "   "};

// Reads the versions of the file `full` named `name` when the name is valid
// for `prefix` and its digits are the to-version. Returns false (logged)
// otherwise.
bool readNamedVersions(const QX_WCHAR* full, const QX_WCHAR* name, const QX_WCHAR* prefix,
                       const RefusalLog& log, uint32_t* from, uint32_t* to) {
  uint32_t prefixLength = static_cast<uint32_t>(VKT_wideLength(prefix));
  if (!_isValidPtnNameFormat(name, prefixLength)) {
    QXUF_LOG(log.nameLevel, "%sInvalid pattern file name. (%s)", log.indent, QxufLogPath(name).text);
    return false;
  }
  if (_getPtnVer(full, from, to) != QX_UF_OK) {
    QXUF_LOG(log.versionLevel, "%sFailed to get version. (%s)", log.indent, QxufLogPath(full).text);
    return false;
  }
  if (!_isPtnNameVerMatched(name, *to, prefixLength)) {
    QXUF_LOG(log.versionLevel, "%sVersions do not matched. (name: %s) (header: %08u)", log.indent,
             QxufLogPath(name).text, *to);
    return false;
  }
  return true;
}

// The typed context of a callback when no argument is missing (each missing
// one logged), after the callback's first log line; else null.
template <typename Context>
Context* callbackContext(const QX_WCHAR* full, const QX_WCHAR* folder, const QX_WCHAR* name, void* context,
                         const char* function) {
  auto* typed = static_cast<Context*>(context);
  const char* missing = full == nullptr                ? "cpszFull"
                        : folder == nullptr            ? "cpszPath"
                        : name == nullptr              ? "cpszName"
                        : typed == nullptr             ? "pvParam"
                        : typed->pszPrefix == nullptr ? "pszPrefix"
                                                       : nullptr;
  if (missing != nullptr) {
    qx_uf_marzelNullParameter(missing, function);
    return nullptr;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "   Iterating fullpath: %s", QxufLogPath(full).text);
  return typed;
}

// Deletes a purged file: relative to the walk's open folder when there is
// one, else by its full path. Returns true when it is gone.
bool deletePurged(const MarzelPurgeCtx* purge, const QX_WCHAR* full, const QX_WCHAR* name) {
  if (purge->pFolder == nullptr) return _deleteFile(full) == QX_UF_OK;
  QxufNarrowPath narrow(name);
  int error = narrow.error;
  if (narrow.valid() && plat_folderFilesDelete(purge->pFolder, narrow.text, &error)) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to delete file (%s) (err:%ld)", QxufLogPath(full).text, long(error));
  return false;
}

// A file name as wide text: a name of at most 255 bytes needs no more units.
struct WideName {
  QX_WCHAR text[256];
  bool valid;
  explicit WideName(const char* name)
      : valid(VKT_UTF8ToUTF16(name, std::strlen(name), text, sizeof text, nullptr)) {}
};

// Whether the wide `name` begins with `prefix` and ends in "ptn", ASCII case
// ignored.
bool isWalkedName(std::u16string_view name, const QX_WCHAR* prefix) {
  size_t prefixLength = VKT_wideLength(prefix);
  size_t suffixLength = sizeof kPtnSuffix / sizeof kPtnSuffix[0] - 1;
  if (name.size() < prefixLength || name.size() < suffixLength) return false;
  auto same = [](QX_WCHAR a, QX_WCHAR b) { return foldAscii(a) == foldAscii(b); };
  return std::equal(prefix, prefix + prefixLength, name.begin(), same) &&
         std::equal(kPtnSuffix, kPtnSuffix + suffixLength, name.end() - suffixLength, same);
}

// Whether the walk offers the file `name` (a listing filter; `prefix` is the
// wide prefix): UTF-8 that names a pattern file of the prefix.
bool offersName(const char* name, const void* prefix) {
  const WideName wide(name);
  return wide.valid && isWalkedName(wide.text, static_cast<const QX_WCHAR*>(prefix));
}

// The names of the regular files of `folder` that the walk offers, as wide
// text in the order of their UTF-16 units. Returns false (logged) when the
// folder cannot be listed.
bool listPtnNames(PLAT_FOLDER_FILES* folder, const char* shown, const QX_WCHAR* prefix,
                  std::vector<std::u16string>* names) {
  std::vector<std::string> listed;
  if (!qx_uf_listPtnFolder(folder, shown, offersName, prefix, QX_UF_PTN_LIST_MAX, &listed)) return false;
  try {
    for (const std::string& name : listed) names->emplace_back(WideName(name.c_str()).text);
    // The walk offers names in the order of their UTF-16 units, which departs
    // from the listing's byte (code point) order where a character above
    // U+FFFF meets one from U+E000.
    std::sort(names->begin(), names->end());
  } catch (const std::bad_alloc&) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for the names of folder '%s'", shown);
    return false;
  }
  return true;
}

// Offers the pattern files of `folderPath` (already open as `folder`) to
// `callback` in name order. Returns the number offered.
int32_t offerPtnFiles(PLAT_FOLDER_FILES* folder, const QX_WCHAR* folderPath, const QX_WCHAR* prefix,
                      QX_UF_PROCESS_FOLDER_CALLBACK callback, void* context) {
  QxufLogPath shown(folderPath);
  std::vector<std::u16string> names;
  if (!listPtnNames(folder, shown.text, prefix, &names)) return 0;
  int32_t count = 0;
  try {
    std::u16string head(folderPath);
    if (head.empty() || head.back() != u'/') head += u'/';
    for (const std::u16string& name : names) {
      std::u16string full = head + name;
      callback(full.c_str(), folderPath, name.c_str(), context);
      ++count;
    }
  } catch (const std::bad_alloc&) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for a path in folder '%s'", shown.text);
  }
  return count;
}

// Opens `folderPath` for a walk. Returns the folder, or null (logged).
PLAT_FOLDER_FILES* openPtnFolder(const QX_WCHAR* folderPath) {
  QxufNarrowPath narrow(folderPath);
  int error = narrow.error;
  PLAT_FOLDER_FILES* folder = narrow.valid() ? plat_folderFilesOpen(narrow.text, &error) : nullptr;
  if (folder == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot list pattern folder '%s' (err:%d)", QxufLogPath(folderPath).text, error);
  }
  return folder;
}

}  // namespace

int32_t _openPtnInfo(MarzelPtnInfo* pPtnInfo, const QX_WCHAR* cpszPtnPath) {
  if (pPtnInfo == nullptr) return qx_uf_marzelNullParameter("pPtnInfo", __func__);
  if (cpszPtnPath == nullptr) return qx_uf_marzelNullParameter("cpszPtnPath", __func__);
  // Opening over an open file would lose it.
  if (pPtnInfo->pFile != nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pPtnInfo is already open.");
    return QX_UF_ERR_PARAM;
  }
  QxufLogPath path(cpszPtnPath);
  int32_t result = marzel_openPtnFile(&pPtnInfo->pFile, cpszPtnPath);
  if (result == MARZEL_PTN_CHECKSUM) {
    QXUF_LOG(QXUF_LOG_ERROR, "Pattern file checksum error (%s)", path.text);
    return QX_UF_ERR_MARZEL_PTN_CHECKSUM;
  }
  if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to open pattern file (%s) (err:%d)", path.text, result);
    return QX_UF_ERR_MARZEL_PTN_UNREADABLE;
  }
  MarzelPtnHeader header;
  result = marzel_getPtnHeader(&pPtnInfo->pFile, &header);
  if (result) {
    bool checksum = result == MARZEL_PTN_CHECKSUM;
    if (checksum) {
      QXUF_LOG(QXUF_LOG_ERROR, "Pattern header checksum error (%s)", path.text);
    } else {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to open pattern header (%s) (err:%d)", path.text, result);
    }
    closeAfterFailure(pPtnInfo, path.text);
    return checksum ? QX_UF_ERR_MARZEL_PTN_CHECKSUM : QX_UF_ERR_MARZEL_PTN_UNREADABLE;
  }
  pPtnInfo->header = header;
  uint16_t config = 0;
  result = marzel_getPtnConfig(&pPtnInfo->pFile, &config);
  if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to open pattern config (%s) (err:%d)", path.text, result);
    closeAfterFailure(pPtnInfo, path.text);
    return QX_UF_ERR_MARZEL_PTN_UNREADABLE;
  }
  pPtnInfo->bLookupWithIPWhenKnown = uint8_t(config & 0xFF);
  pPtnInfo->bLookupWithIPWhenUnknown = uint8_t(config >> 8);
  QXUF_LOG(QXUF_LOG_INFO, "config of ptn is bLookupWithIPWhenKnown=%d bLookupWithIPWhenUnknown=%d",
           pPtnInfo->bLookupWithIPWhenKnown, pPtnInfo->bLookupWithIPWhenUnknown);
  pPtnInfo->ui32FromVer = header.ui32FromVersion;
  pPtnInfo->ui32ToVer = header.ui32ToVersion;
  return QX_UF_OK;
}

int32_t _closePtnInfo(MarzelPtnInfo* pPtnInfo) {
  if (pPtnInfo == nullptr) return qx_uf_marzelNullParameter("pPtnInfo", __func__);
  if (pPtnInfo->pFile == nullptr) {
    QXUF_LOG(QXUF_LOG_WARN, "pPtnInfo is not open yet.");
    return QX_UF_OK;
  }
  if (marzel_closePtnFile(&pPtnInfo->pFile) != MARZEL_PTN_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to close pattern.");
    return QX_UF_ERR_MARZEL_PTN_NOT_CLOSED;
  }
  std::memset(static_cast<void*>(pPtnInfo), 0, sizeof *pPtnInfo);
  return QX_UF_OK;
}

int32_t _getPtnVer(const QX_WCHAR* cpszPtnPath, uint32_t* ui32FromVer, uint32_t* ui32ToVer) {
  if (cpszPtnPath == nullptr) return qx_uf_marzelNullParameter("cpszPtnPath", __func__);
  if (ui32FromVer == nullptr) return qx_uf_marzelNullParameter("ui32FromVer", __func__);
  if (ui32ToVer == nullptr) return qx_uf_marzelNullParameter("ui32ToVer", __func__);
  MarzelPtnInfo info = {};
  int32_t result = _openPtnInfo(&info, cpszPtnPath);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to open pattern file. (%s)", QxufLogPath(cpszPtnPath).text);
    return result;
  }
  *ui32FromVer = info.ui32FromVer;
  *ui32ToVer = info.ui32ToVer;
  result = _closePtnInfo(&info);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to close pattern file. (%s)", QxufLogPath(cpszPtnPath).text);
    return result;
  }
  return QX_UF_OK;
}

bool _isValidPtnNameFormat(const QX_WCHAR* name, uint32_t prefixLength) {
  if (name == nullptr || VKT_wideLength(name) != uint64_t{prefixLength} + QX_UF_MARZEL_PTN_NAME_TAIL) return false;
  for (uint32_t i = 0; i < prefixLength; ++i) {
    if (!isLowerLetter(name[i])) return false;
  }
  for (uint32_t i = 0; i < QX_UF_MARZEL_PTN_NAME_TAIL; ++i) {
    if (!matchesTemplate(name[prefixLength + i], kNameTemplate[i])) return false;
  }
  return true;
}

bool _isPtnNameVerMatched(const QX_WCHAR* name, uint32_t version, uint32_t prefixLength) {
  if (name == nullptr || VKT_wideLength(name) < uint64_t{prefixLength} + kVersionDigits) return false;
  char digits[16];
  // A version of nine digits or more can never be the name's eight.
  if (qxuf_snprintf(digits, sizeof digits, "%08u", version) != int32_t(kVersionDigits)) return false;
  for (uint32_t i = 0; i < kVersionDigits; ++i) {
    if (name[prefixLength + i] != QX_WCHAR(digits[i])) return false;
  }
  return true;
}

void _getLastFileNameCallback(const QX_WCHAR* cpszFull, const QX_WCHAR* cpszPath, const QX_WCHAR* cpszName,
                              void* context) {
  auto* latest = callbackContext<MarzelLatestPtnCtx>(cpszFull, cpszPath, cpszName, context, __func__);
  if (latest == nullptr) return;
  if (latest->pszPath == nullptr) {
    qx_uf_marzelNullParameter("pszPath", __func__);
    return;
  }
  uint32_t from = 0, to = 0;
  if (!readNamedVersions(cpszFull, cpszName, latest->pszPrefix, kLatestRefusals, &from, &to)) return;
  bool better = to > latest->ui32ToVer || (to == latest->ui32ToVer && from < latest->ui32FromVer);
  if (!better) return;
  // The whole path is kept: a cut path would name another file or none.
  uint64_t length = VKT_wideLength(cpszFull);
  if (length >= QX_UF_MARZEL_PATH_CHARS) {
    QXUF_LOG(QXUF_LOG_ERROR, "Pattern file path is too long (%llu characters, at most %u). (%s)",
             static_cast<unsigned long long>(length), QX_UF_MARZEL_PATH_CHARS - 1, QxufLogPath(cpszFull).text);
    return;
  }
  std::memcpy(latest->pszPath, cpszFull, length * sizeof(QX_WCHAR));
  std::memset(latest->pszPath + length, 0, (QX_UF_MARZEL_PATH_CHARS - length) * sizeof(QX_WCHAR));
  latest->ui32FromVer = from;
  latest->ui32ToVer = to;
}

void _purgeOldPtnCallback(const QX_WCHAR* cpszFull, const QX_WCHAR* cpszPath, const QX_WCHAR* cpszName,
                          void* context) {
  auto* purge = callbackContext<MarzelPurgeCtx>(cpszFull, cpszPath, cpszName, context, __func__);
  if (purge == nullptr) return;
  uint32_t from = 0, to = 0;
  if (!readNamedVersions(cpszFull, cpszName, purge->pszPrefix, kPurgeRefusals, &from, &to)) return;
  if (to >= purge->ui32ToVer) {
    QXUF_LOG(QXUF_LOG_DEBUG, "   Not an old pattern. (%s)", QxufLogPath(cpszFull).text);
    return;
  }
  if (deletePurged(purge, cpszFull, cpszName)) {
    QXUF_LOG(QXUF_LOG_INFO, "Deleted pattern file: %s", QxufLogPath(cpszFull).text);
  } else {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to delete pattern file: %s", QxufLogPath(cpszFull).text);
  }
}

int32_t qx_uf_findLatestMarzelPtn(const QX_WCHAR* folder, MarzelLatestPtnCtx* context) {
  if (folder == nullptr) return qx_uf_marzelNullParameter("folder", __func__);
  if (context == nullptr) return qx_uf_marzelNullParameter("context", __func__);
  if (context->pszPath == nullptr) return qx_uf_marzelNullParameter("context->pszPath", __func__);
  if (context->pszPrefix == nullptr) return qx_uf_marzelNullParameter("context->pszPrefix", __func__);
  PLAT_FOLDER_FILES* open = openPtnFolder(folder);
  if (open == nullptr) return 0;
  int32_t count = offerPtnFiles(open, folder, context->pszPrefix, _getLastFileNameCallback, context);
  plat_folderFilesClose(open);
  return count;
}

int32_t qx_uf_purgeOldMarzelPtn(const QX_WCHAR* folder, const QX_WCHAR* prefix, uint32_t threshold) {
  if (folder == nullptr) return qx_uf_marzelNullParameter("folder", __func__);
  if (prefix == nullptr) return qx_uf_marzelNullParameter("prefix", __func__);
  MarzelPurgeCtx purge = {threshold, prefix, openPtnFolder(folder)};
  if (purge.pFolder == nullptr) return 0;
  int32_t count = offerPtnFiles(purge.pFolder, folder, prefix, _purgeOldPtnCallback, &purge);
  plat_folderFilesClose(purge.pFolder);
  return count;
}
