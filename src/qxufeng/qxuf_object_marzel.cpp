// The actions of the Marzel and new-domain objects: pattern imports, the
// store's version, JSON record inserts and the connect to a work folder.
#include <cstdint>
#include <cstring>

#include "marzeldb/qxuf_marzel_handle.h"
#include "marzelutils/qxuf_marzel_insert.h"
#include "marzelutils/qxuf_marzel_ptn_import.h"
#include "qxuf.h"
#include "qxufeng/qxuf_object.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"
#include "qxufutils/qxuf_wide_path.h"

namespace {

// The pattern types each store imports, in order of preference.
constexpr int32_t kMarzelTypes[] = {QX_UF_MARZEL_URL_TYPE, 0};
constexpr int32_t kNewDomainTypes[] = {QX_UF_MARZEL_NEW_DOMAIN_TYPE};

// The code an import's failure gives the host. A damaged store is named for
// the store it is (the host answers it with a forced import); no usable
// pattern, a stop by the resource control, a store of another type, I/O
// errors and folders not resolved are passed on; after any other failure
// the previous data stays in use, so the host is told 1.
int32_t importOutcome(int32_t result, uint32_t id) {
  switch (result) {
    case QX_UF_ERR_MARZEL_CHECKSUM:
      return id == QX_UF_OBJECT_ID_MARZEL ? QX_UF_ERR_MARZEL_CHECKSUM : QX_UF_ERR_NEWDOMAIN_CHECKSUM;
    case QX_UF_ERR_MARZEL_NO_PATTERN:
    case QX_UF_ERR_MARZEL_STOPPED:
    case QX_UF_ERR_MARZEL_TYPE:
    case QX_UF_ERR_IO:
    case QX_UF_ERR_PATH_RESOLVE:
      return result;
    default:
      return QX_UF_OK;
  }
}

// Whether an insert's failure is the store's own, after which the records
// that were written stay usable: the version or type key not written (-3738)
// or a lock not taken or not released (-13, -14). These are logged and
// answered with 1. The insert's other failures say that the host's records
// were not taken: a text that is null, empty or no JSON record (-1), no
// records (-23), a record not written (-402, also when the store is not
// open), no memory (-3); they are returned.
bool storeLevelInsertFailure(int32_t result) {
  return result == QX_UF_ERR_MARZEL_KEY_NOT_WRITTEN || result == QX_UF_ERR_LOCK || result == QX_UF_ERR_UNLOCK;
}

}  // namespace

int32_t qx_uf_importMarzelObject(void* store, uint32_t id, uint32_t action, void* param) {
  auto* handle = static_cast<MarzelDBHandle*>(store);
  QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT info;
  std::memcpy(&info, param, sizeof info);
  if (info.pcwszPtnDir == nullptr || info.pcwszWorkDir == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "cpszPtnDir or cpszWorkDir is NULL! Please check.");
    return QX_UF_ERR_PARAM;
  }
  const QX_UF_CPU_RES_CTRL_OPT control = info.stCpuResCtrl;
  const bool force = action == QX_UF_OBJ_ACT_MARZEL_FORCE_IMPORT || action == QX_UF_OBJ_ACT_NEW_DOMAIN_FORCE_IMPORT;
  const char* name = qx_uf_objectStoreName(id);
  QXUF_LOG(QXUF_LOG_INFO,
           "Import %s pattern with ForceImport(%s), CpuResCtrlInterval(%u), ResCtrlCallback(%p), "
           "ResCtrlCallbackParam(%p) eAct(%d)",
           name, force ? "ON" : "OFF", control.CpuResCtrlInterval, reinterpret_cast<void*>(control.ResCtrlCallback),
           control.ResCtrlCallbackParam, static_cast<int>(action));
  const bool marzel = id == QX_UF_OBJECT_ID_MARZEL;
  const int32_t* types = marzel ? kMarzelTypes : kNewDomainTypes;
  const uint32_t typeCount = marzel ? 2 : 1;
  const int32_t result = qx_uf_importMarzelPatterns(handle, info.pcwszPtnDir, info.pcwszWorkDir, force ? 1 : 0,
                                                    &control, types, typeCount);
  if (result == QX_UF_OK) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to import %s pattern. DB:(%p) ptndir:'%s' workdir:'%s', errcode:(%d)", name, store,
           QxufLogPath(info.pcwszPtnDir).text, QxufLogPath(info.pcwszWorkDir).text, result);
  return importOutcome(result, id);
}

int32_t qx_uf_getMarzelObjectVersion(void* store, uint32_t, uint32_t, void* param) {
  QX_UF_OBJECT_INFO_MARZEL_PTN_GETVER info;
  std::memset(&info, 0, sizeof info);
  uint32_t version = 0;
  char text[QX_UF_MARZEL_VERSION_TEXT_SIZE] = {};
  const int32_t result = qx_uf_getMarzelDBVersion(static_cast<MarzelDBHandle*>(store), &version, text);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to get version of local DB (%p) , err = %d", store, result);
    return result;
  }
  info.u32Version = version;
  qxuf_strlcpy(info.szVersion, text, sizeof info.szVersion);
  std::memcpy(param, &info, sizeof info);
  return QX_UF_OK;
}

int32_t qx_uf_insertMarzelObjectRecords(void* store, uint32_t, uint32_t action, void* param) {
  const char* text = nullptr;
  std::memcpy(&text, param, sizeof text);
  if (text == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "cpszPtnDir or cpszPtnContentBuffer is NULL! Please check.");
    return QX_UF_ERR_PARAM;
  }
  const uint8_t oneRecord = action == QX_UF_OBJ_ACT_INSERT_RECORD ? 1 : 0;
  const int32_t result = qx_uf_insertMarzelPatternRecords(static_cast<MarzelDBHandle*>(store), text, oneRecord);
  if (result == QX_UF_OK) return QX_UF_OK;
  if (!storeLevelInsertFailure(result)) return result;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to insert pattern. DB:(%p), errcode:(%d)", store, result);
  return QX_UF_OK;
}

// A failed connect leaves the handle closed; its lookups then find nothing,
// and the next import opens the store.
int32_t qx_uf_connectMarzelObject(void* store, uint32_t id, uint32_t, void* param) {
  const QX_WCHAR* folder = nullptr;
  std::memcpy(&folder, param, sizeof folder);
  if (folder == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "cpszWorkDir is NULL! Please check.");
    return QX_UF_ERR_PARAM;
  }
  const int32_t result = qx_uf_connectToMarzelDB(static_cast<MarzelDBHandle*>(store), folder);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_WARN, "Fail to connect %s DB (%p) to workdir '%s', err=%d", qx_uf_objectStoreName(id), store,
             QxufLogPath(folder).text, result);
  }
  return QX_UF_OK;
}
