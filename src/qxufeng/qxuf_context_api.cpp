// The context interface's guard and handle checks.
#include "qxufeng/qxuf_context_api.h"

#include <cstring>

#include "qxuf.h"
#include "qxufeng/qxuf_engine.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"

namespace {

// The first word of a handle; the records are packed, so it is copied out.
uint32_t signatureOf(const void* handle) {
  uint32_t word = 0;
  std::memcpy(&word, handle, sizeof word);
  return word;
}

// Returns true, or false after logging the wrong signature of `handle`.
bool signatureMatches(const void* handle, uint32_t expected, const char* kindName) {
  if (handle == nullptr) return true;
  const uint32_t found = signatureOf(handle);
  if (found == expected) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "Invalid signature(%X) for %s(%p)", found, kindName, handle);
  return false;
}

}  // namespace

int32_t _checkContextAPI(const char* call) {
  if (g_qxufEngineOptions.u8EngineState != QX_UF_ENGINE_READY) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Engine has not been initialized!");
    return QX_UF_ERR_ENGINE_NOT_STARTED;
  }
  if (!g_qxufEngineOptions.bExtendedStart) {
    QXUF_LOG(QXUF_LOG_ERROR, "%s() cannot be executed by QX_UF_initEng()!. Please use QX_UF_initEngEx() instead!",
             call);
    return QX_UF_ERR_START_FAMILY;
  }
  const uint32_t type = g_qxufEngineOptions.u32InitType;
  if (type != QX_UF_INIT_CONTEXT) {
    QXUF_LOG(QXUF_LOG_ERROR, "%s() can only be executed under QX_UF_INIT_CONTEXT, error init type =%d", call,
             static_cast<int>(type));
    return QX_UF_ERR_INIT_TYPE;
  }
  return QX_UF_OK;
}

int32_t _checkSignature(const char* call, const void* object, const QX_UF_CONTAINER* container,
                        const void* context) {
  (void)call;  // the lines name the handle, which says more than the export
  if (!signatureMatches(object, QX_UF_OBJECT_SIGNATURE, "QX_UF_OBJECT")) return QX_UF_ERR_PARAM;
  if (!signatureMatches(container, QX_UF_CONTAINER_SIGNATURE, "QX_UF_CONTAINER")) return QX_UF_ERR_PARAM;
  if (!signatureMatches(context, QX_UF_CTX2_SIGNATURE, "QX_UF_CTX2")) return QX_UF_ERR_PARAM;
  return QX_UF_OK;
}
