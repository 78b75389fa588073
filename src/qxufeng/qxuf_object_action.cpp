// The actions of objects: the table that says which object and which
// parameter record each action takes, and the actions on the engine cache
// and the local pattern database. The Marzel actions are in
// qxuf_object_marzel.cpp.
#include <cstdint>
#include <cstring>

#include "ptncache/qxuf_ptn_cache.h"
#include "ptncache/qxuf_ptn_dir.h"
#include "qxuf.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_object.h"
#include "qxufeng/qxuf_ptn_import.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"
#include "qxufutils/qxuf_wide_path.h"

namespace {

// The cache sizes a resize takes besides 0 (which turns the cache off).
constexpr uint32_t kCacheSizeMin = 0x100000;
constexpr uint32_t kCacheSizeMax = 0x20000000;

const char* onOff(uint8_t flag) { return flag != 0 ? "ON" : "OFF"; }

// The first field of a record that is read for it alone: a pointer.
template <typename T>
T firstPointer(const void* param) {
  T pointer;
  std::memcpy(&pointer, param, sizeof pointer);
  return pointer;
}

// --- engine cache (object 0) ------------------------------------------------

// Actions 0 and 1: the cache file at the record's path.
int32_t loadOrDumpCache(void* store, uint32_t, uint32_t action, void* param) {
  auto* cache = static_cast<QX_UF_CACHE_HANDLE*>(store);
  const auto* path = firstPointer<const QX_WCHAR*>(param);
  const bool load = action == QX_UF_OBJ_ACT_CACHE_LOAD;
  const int32_t result = load ? qx_uf_loadCacheFromFile(cache, path) : qx_uf_flushCacheToFile(cache, path);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, load ? "Fail to load cache (%p) from '%s', err=%d" : "Fail to dump cache (%p) to '%s', err=%d",
             store, QxufLogPath(path).text, result);
  }
  return result;
}

int32_t purgeCache(void* store, uint32_t, uint32_t, void*) {
  QXUF_LOG(QXUF_LOG_DEBUG, "Try to purge cache %p", store);
  // A resize to the cache's own size empties it.
  const int32_t result = qx_uf_purgeCache(static_cast<QX_UF_CACHE_HANDLE*>(store));
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to purge cache (%p), err = %d", store, result);
  return result;
}

// Sizes compare unsigned: a size with the top bit set is too big, not negative.
int32_t resizeCache(void* store, uint32_t, uint32_t, void* param) {
  QX_UF_OBJECT_INFO_CACHE_RESIZE info;
  std::memcpy(&info, param, sizeof info);
  const uint32_t size = info.u32CacheSize;
  if (size == 0) {
    QXUF_LOG(QXUF_LOG_INFO, "Cache size is zero, turn off the cache.");
  } else if (size < kCacheSizeMin) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cache size %u bytes is too small, min=%u bytes", size, kCacheSizeMin);
    return QX_UF_ERR_CACHE_TOO_SMALL;
  } else if (size > kCacheSizeMax) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cache size %u bytes is too big, max=%u bytes", size, kCacheSizeMax);
    return QX_UF_ERR_CACHE_TOO_BIG;
  }
  const int32_t result = qx_uf_resizeCache(static_cast<QX_UF_CACHE_HANDLE*>(store), size);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to resize cache (%p) to %u bytes, err = %d", store, size, result);
  }
  return result;
}

// --- local pattern database (object 1) ---------------------------------------

// A failed import leaves the database as it was, so the host is told 1; the
// version action tells what is loaded.
int32_t importPatterns(void* store, uint32_t, uint32_t, void* param) {
  auto* patterns = static_cast<PtnCacheHandle*>(store);
  QX_UF_OBJECT_INFO_PTN_IMPORT info;
  std::memcpy(&info, param, sizeof info);
  if (info.pcwszPtnDir == nullptr || info.pcwszWorkDir == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pcszPtnDir or pcszWorkDir is NULL! Please check.");
    return QX_UF_ERR_PARAM;
  }
  QXUF_LOG(QXUF_LOG_INFO, "Import pattern with OnlineSwitch(%s) PurgeOldPattern(%s)", onOff(info.bOnlineSwitch),
           onOff(info.bPurgeOldPattern));
  const int32_t result = qx_uf_importPatterns(patterns, info.pcwszPtnDir, info.pcwszWorkDir, info.bOnlineSwitch, 0);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to import local DB (%p) pattern from '%s' workdir '%s', err=%d", store,
             QxufLogPath(info.pcwszPtnDir).text, QxufLogPath(info.pcwszWorkDir).text, result);
    return QX_UF_OK;
  }
  if (info.bPurgeOldPattern != 0) qx_uf_purgePatternDir(patterns, info.pcwszPtnDir);
  return QX_UF_OK;
}

int32_t purgePatterns(void* store, uint32_t, uint32_t, void*) {
  const int32_t result = qx_uf_purgeDB(static_cast<PtnCacheHandle*>(store));
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to purge local DB (%p), err = %d", store, result);
    return result;
  }
  QXUF_LOG(QXUF_LOG_INFO, "Purge local DB (%p) successfully", store);
  return QX_UF_OK;
}

int32_t getPatternVersion(void* store, uint32_t, uint32_t, void* param) {
  QX_UF_PTN_VERINFO version;
  const int32_t result = qx_uf_getDBVersion(static_cast<PtnCacheHandle*>(store), &version);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to get version of local DB (%p) , err = %d", store, result);
    return result;
  }
  QX_UF_OBJECT_INFO_PTN_GETVER info;
  std::memset(&info, 0, sizeof info);
  info.u32EngineVersion = version.ui32Engine;
  info.u32MinorVersion = version.ui32Minor;
  info.u32PatchVersion = version.ui32Patch;
  info.u32VersionNumber = version.ui32Number;
  qxuf_strlcpy(info.szVersion, version.szVersion, sizeof info.szVersion);
  std::memcpy(param, &info, sizeof info);
  return QX_UF_OK;
}

// --- the table ---------------------------------------------------------------

// What an action's parameter must be.
enum class Parameter : uint8_t {
  None,       // not read
  Record,     // the named record, of exactly its size
  // A record whose first field (a pointer) is read and the rest is not: any
  // size that holds the pointer, so a shorter record is never read beyond.
  FirstField,
};

constexpr uint32_t objectBit(uint32_t id) { return 1u << id; }
constexpr uint32_t kMarzelObjects = objectBit(QX_UF_OBJECT_ID_MARZEL) | objectBit(QX_UF_OBJECT_ID_NEW_DOMAIN);

struct ObjectAction {
  uint32_t id;
  uint32_t objects;  // bits of the object IDs it is for
  Parameter parameter;
  uint32_t size;           // of the record
  const char* recordName;  // for the size mismatch line
  QX_UF_OBJECT_ACTION run;
};

const ObjectAction kActions[] = {
    {QX_UF_OBJ_ACT_CACHE_LOAD, objectBit(QX_UF_OBJECT_ID_CACHE), Parameter::Record,
     sizeof(QX_UF_OBJECT_INFO_CACHE_LOAD), "QX_UF_OBJECT_INFO_CACHE_LOAD", loadOrDumpCache},
    {QX_UF_OBJ_ACT_CACHE_DUMP, objectBit(QX_UF_OBJECT_ID_CACHE), Parameter::Record,
     sizeof(QX_UF_OBJECT_INFO_CACHE_DUMP), "QX_UF_OBJECT_INFO_CACHE_DUMP", loadOrDumpCache},
    {QX_UF_OBJ_ACT_CACHE_PURGE, objectBit(QX_UF_OBJECT_ID_CACHE), Parameter::None, 0, nullptr, purgeCache},
    {QX_UF_OBJ_ACT_CACHE_RESIZE, objectBit(QX_UF_OBJECT_ID_CACHE), Parameter::Record,
     sizeof(QX_UF_OBJECT_INFO_CACHE_RESIZE), "QX_UF_OBJECT_INFO_CACHE_RESIZE", resizeCache},
    {QX_UF_OBJ_ACT_PTN_IMPORT, objectBit(QX_UF_OBJECT_ID_PTN), Parameter::Record,
     sizeof(QX_UF_OBJECT_INFO_PTN_IMPORT), "QX_UF_OBJECT_INFO_PTN_IMPORT", importPatterns},
    {QX_UF_OBJ_ACT_PTN_PURGE, objectBit(QX_UF_OBJECT_ID_PTN), Parameter::None, 0, nullptr, purgePatterns},
    {QX_UF_OBJ_ACT_PTN_GETVER, objectBit(QX_UF_OBJECT_ID_PTN), Parameter::Record,
     sizeof(QX_UF_OBJECT_INFO_PTN_GETVER), "QX_UF_OBJECT_INFO_PTN_GETVER", getPatternVersion},
    {QX_UF_OBJ_ACT_MARZEL_IMPORT, objectBit(QX_UF_OBJECT_ID_MARZEL), Parameter::Record,
     sizeof(QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT), "QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT", qx_uf_importMarzelObject},
    {QX_UF_OBJ_ACT_MARZEL_FORCE_IMPORT, objectBit(QX_UF_OBJECT_ID_MARZEL), Parameter::Record,
     sizeof(QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT), "QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT", qx_uf_importMarzelObject},
    {QX_UF_OBJ_ACT_MARZEL_GETVER, objectBit(QX_UF_OBJECT_ID_MARZEL), Parameter::Record,
     sizeof(QX_UF_OBJECT_INFO_MARZEL_PTN_GETVER), "QX_UF_OBJECT_INFO_MARZEL_PTN_GETVER", qx_uf_getMarzelObjectVersion},
    {QX_UF_OBJ_ACT_INSERT_RECORD, kMarzelObjects, Parameter::FirstField, sizeof(QX_UF_OBJECT_INFO_MARZEL_PTN_INSERT),
     "QX_UF_OBJECT_INFO_MARZEL_PTN_INSERT", qx_uf_insertMarzelObjectRecords},
    {QX_UF_OBJ_ACT_INSERT_RECORDS, kMarzelObjects, Parameter::FirstField, sizeof(QX_UF_OBJECT_INFO_MARZEL_PTN_INSERT),
     "QX_UF_OBJECT_INFO_MARZEL_PTN_INSERT", qx_uf_insertMarzelObjectRecords},
    {QX_UF_OBJ_ACT_CONNECT, kMarzelObjects, Parameter::FirstField, sizeof(QX_UF_OBJECT_INFO_MARZEL_CONNECT),
     "QX_UF_OBJECT_INFO_MARZEL_CONNECT", qx_uf_connectMarzelObject},
    {QX_UF_OBJ_ACT_NEW_DOMAIN_IMPORT, objectBit(QX_UF_OBJECT_ID_NEW_DOMAIN), Parameter::Record,
     sizeof(QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT), "QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT", qx_uf_importMarzelObject},
    {QX_UF_OBJ_ACT_NEW_DOMAIN_FORCE_IMPORT, objectBit(QX_UF_OBJECT_ID_NEW_DOMAIN), Parameter::Record,
     sizeof(QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT), "QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT", qx_uf_importMarzelObject},
    {QX_UF_OBJ_ACT_NEW_DOMAIN_GETVER, objectBit(QX_UF_OBJECT_ID_NEW_DOMAIN), Parameter::Record,
     sizeof(QX_UF_OBJECT_INFO_MARZEL_PTN_GETVER), "QX_UF_OBJECT_INFO_MARZEL_PTN_GETVER", qx_uf_getMarzelObjectVersion},
};

const ObjectAction* findAction(uint32_t id) {
  for (const ObjectAction& action : kActions) {
    if (action.id == id) return &action;
  }
  return nullptr;
}

// Checks the object and the parameter against the action's entry. Returns 1
// or -1 (logged).
int32_t checkAction(const ObjectAction& action, uint32_t objectId, const void* param, uint32_t size) {
  if (objectId >= 32 || (action.objects & objectBit(objectId)) == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Action ID(%d) is not for object ID(%d)", static_cast<int>(action.id),
             static_cast<int>(objectId));
    return QX_UF_ERR_PARAM;
  }
  if (action.parameter == Parameter::None) return QX_UF_OK;
  if (param == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pvParam can't be null, please check");
    return QX_UF_ERR_PARAM;
  }
  const bool fits = action.parameter == Parameter::Record ? size == action.size : size >= action.size;
  if (!fits) {
    QXUF_LOG(QXUF_LOG_ERROR, "Mismatch size of pvParam(%d) and %s(%d)", static_cast<int>(size), action.recordName,
             static_cast<int>(action.size));
    return QX_UF_ERR_PARAM;
  }
  return QX_UF_OK;
}

}  // namespace

int32_t qx_uf_actOnObject(const QX_UF_OBJECT* object, uint32_t action, void* param, uint32_t size) {
  const ObjectAction* entry = findAction(action);
  if (entry == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid Action ID %d", static_cast<int>(action));
    return QX_UF_ERR_PARAM;
  }
  const uint32_t id = object->u32ObjectID;
  const int32_t result = checkAction(*entry, id, param, size);
  if (result != QX_UF_OK) return result;
  return entry->run(object->pvHandle, id, action, param);
}
