// The rating context's header and option exports: the context extra header,
// the encrypted extra headers and the per-context options, each checked here
// and handed to its worker.
#include <cstdint>

#include "qxuf.h"
#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_ctx2_header.h"
#include "qxufeng/qxuf_ctx2_option.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"

namespace {

// Logs "<name> is NULL, please check" and returns false for a null pointer.
bool present(const void* pointer, const char* name) {
  if (pointer != nullptr) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "%s is NULL, please check", name);
  return false;
}

// Works only while the option IDs form one unbroken range from QX_UF_CTX2_OPT_USER_AGENT to
// QX_UF_CTX2_OPT_PGUID: both ends count as known and nothing between them is tested singly. An
// option added past either end is refused by the setter and the getter until the bound here moves.
bool knownOption(int32_t id) { return id >= QX_UF_CTX2_OPT_USER_AGENT && id <= QX_UF_CTX2_OPT_PGUID; }

// Logs the outcome of an option call with `failed` or `done` and returns it.
int32_t optionOutcome(int32_t result, int32_t id, const QX_UF_CTX2* context, const char* failed, const char* done) {
  // The %p in both formats needs a void pointer. `failed` must take the ID, the context and the
  // error in that order, `done` just the ID and the context; a format with other placeholders
  // would read the wrong arguments.
  const void* const ctxId = context;
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, failed, static_cast<int>(id), ctxId, static_cast<int>(result));
    return result;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, done, static_cast<int>(id), ctxId);
  return QX_UF_OK;
}

}  // namespace

QXUF_API int32_t QX_UF_setExtraHeaderCtx2(QX_UF_CTX2* hCtx, const QX_UF_EXTRA_HEADER* pHdr) {
  const int32_t result = qx_uf_checkCtx2("QX_UF_setExtraHeaderCtx2", hCtx);
  if (result != QX_UF_OK) return result;
  if (!present(pHdr, "pHdr")) return QX_UF_ERR_PARAM;
  return qx_uf_setExtraHeaderCtx2(hCtx, pHdr);
}

QXUF_API int32_t QX_UF_setEncryptedHeaderCtx2(QX_UF_CTX2* hCtx, const char* cszColEncKey, const char* cszName,
                                              const char* cszValue) {
  const int32_t result = qx_uf_checkCtx2("QX_UF_setEncryptedHeaderCtx2", hCtx);
  if (result != QX_UF_OK) return result;
  // The chain stops at the first missing pointer, so a call with several nulls logs one name, the
  // first in parameter order.
  if (!present(cszColEncKey, "cszColEncKey") || !present(cszName, "cszName") || !present(cszValue, "cszValue")) {
    return QX_UF_ERR_PARAM;
  }
  return qx_uf_setEncryptedHeaderCtx2(hCtx, cszColEncKey, cszName, cszValue);
}

QXUF_API int32_t QX_UF_setOptionCtx2(QX_UF_CTX2* hCtx, int32_t eOptID, const void* pcvParam, uint32_t u32ParamSize) {
  const int32_t result = qx_uf_checkCtx2("QX_UF_setOptionCtx2", hCtx);
  if (result != QX_UF_OK) return result;
  // The pointer is tested before the ID, so a call with both wrong gets QX_UF_ERR_PARAM and not
  // QX_UF_ERR_OPTION_ID. The size is not judged here but passed on to the worker.
  if (!present(pcvParam, "pcvParam")) return QX_UF_ERR_PARAM;
  if (!knownOption(eOptID)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid option ID %d of QX_UF_CTX2", static_cast<int>(eOptID));
    return QX_UF_ERR_OPTION_ID;
  }
  return optionOutcome(qx_uf_setOptionCtx2(hCtx, eOptID, pcvParam, u32ParamSize), eOptID, hCtx,
                       "Fail to set option(%d) of QX_UF_CTX2(%p), err=%d", "Set option ID(%d) of QX_UF_CTX2(%p) successfully");
}

QXUF_API int32_t QX_UF_getOptionCtx2(QX_UF_CTX2* hCtx, int32_t eOptID, void* pvParam, uint32_t* pu32ParamSize) {
  const int32_t result = qx_uf_checkCtx2("QX_UF_getOptionCtx2", hCtx);
  if (result != QX_UF_OK) return result;
  if (!present(pvParam, "pvParam") || !present(pu32ParamSize, "pui32ParamSize")) return QX_UF_ERR_PARAM;
  if (!knownOption(eOptID)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid option ID %d of QX_UF_CTX2_OPT_ID", static_cast<int>(eOptID));
    return QX_UF_ERR_OPTION_ID;
  }
  // The worker runs while the arguments are evaluated, so its result is settled before
  // optionOutcome logs it, and the host gets that code unchanged.
  return optionOutcome(qx_uf_getOptionCtx2(hCtx, eOptID, pvParam, pu32ParamSize), eOptID, hCtx,
                       "Fail to get option(%d) of QX_UF_CTX2(%p), err=%d", "Get option ID(%d) of QX_UF_CTX2(%p) successfully");
}
