// TLS connections: not built in; no context exists, and calls on one fail.
#include "qxuftls/qxuf_tls_context.h"

#include "qxuflog/qxuf_log.h"

namespace {

int32_t unavailable(const char* function, int32_t code) {
  QXUF_LOG(QXUF_LOG_ERROR, "TLS connections are not available (%s)", function);
  return code;
}

}  // namespace

int32_t qx_uf_initTLSContext(QX_UF_TLS_CONTAINER* container, QX_UF_TLS_CONTEXT** context) {
  if (container == nullptr || context == nullptr) return -1;
  *context = nullptr;
  return unavailable(__func__, -3);
}

int32_t qx_uf_uninitTLSContext(QX_UF_TLS_CONTEXT** context) {
  if (context != nullptr) *context = nullptr;
  return 1;
}

int32_t qx_uf_setTLSfd(QX_UF_TLS_CONTEXT*, PLAT_SOCKET, const char*, int32_t) {
  return unavailable(__func__, -1001);
}

int32_t qx_uf_doTLSHandshake(QX_UF_TLS_CONTEXT*) { return unavailable(__func__, -1020); }

int32_t qx_uf_TLSSend(QX_UF_TLS_CONTEXT*, const void*, uint32_t) {
  return unavailable(__func__, -726);
}

int32_t qx_uf_TLSRecv(QX_UF_TLS_CONTEXT*, void*, uint32_t) { return unavailable(__func__, -726); }

int32_t qx_uf_ShutdownTLS(QX_UF_TLS_CONTEXT*) { return unavailable(__func__, -1002); }
