// The engine-level option exports: the default container's options block,
// through the IDs an engine-level call may reach.
#include "qxuf.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufeng/qxuf_option.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"

namespace {

// IDs 1 to 10, 12 to 22, 24 to 27, 30 to 38 and 41 to 43; the others are
// the containers' or the block's own.
bool engineLevelId(int32_t id) {
  return (id >= 1 && id <= 10) || (id >= 12 && id <= 22) || (id >= 24 && id <= 27) || (id >= 30 && id <= 38) ||
         (id >= 41 && id <= 43);
}

// The tests both exports share. Returns 1 when the call may go on.
int32_t checkOptionCall(const char* call, int32_t id) {
  int32_t result = qx_uf_checkEngineState(call, false, true);
  if (result != QX_UF_OK) return result;
  if (!engineLevelId(id)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid option ID %d", static_cast<int>(id));
    return QX_UF_ERR_OPTION_ID;
  }
  return QX_UF_OK;
}

}  // namespace

QXUF_API int32_t QX_UF_setOption(int32_t id, const void* value, uint32_t size) {
  int32_t result = checkOptionCall("QX_UF_setOption", id);
  if (result != QX_UF_OK) return result;
  result = qx_uf_setOption(g_qxufDefaultContainer->pOptions, static_cast<uint32_t>(id), value, size);
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to set option (%d), err=%d", static_cast<int>(id), result);
  return result;
}

QXUF_API int32_t QX_UF_getOption(int32_t id, void* buffer, uint32_t* size) {
  int32_t result = checkOptionCall("QX_UF_getOption", id);
  if (result != QX_UF_OK) return result;
  result = qx_uf_getOption(g_qxufDefaultContainer->pOptions, static_cast<uint32_t>(id), buffer, size);
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to get option (%d), err=%d", static_cast<int>(id), result);
  return result;
}
