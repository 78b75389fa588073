// Own DNS resolver: not built in; every call reports it unavailable.
#include "qxufres/qxuf_resolver.h"

#include "qxuflog/qxuf_log.h"

namespace {

int32_t unavailable(const char* function) {
  QXUF_LOG(QXUF_LOG_ERROR, "QXUFE implemented resolver is not available (%s)", function);
  return -1;
}

}  // namespace

int32_t qx_uf_getResOption(QX_UF_RES_HANDLE*, uint32_t, void*, uint32_t*) {
  return unavailable(__func__);
}

int32_t qx_uf_setResOption(QX_UF_RES_HANDLE*, uint32_t, const void*, uint32_t) {
  return unavailable(__func__);
}

int32_t _getaddrinfoImpl_multi(QX_UF_RES_HANDLE*, const char*, const char*, const PLAT_ADDRINFO*,
                               PLAT_ADDRINFO** list, QX_UF_RES_SESSION** session) {
  if (list != nullptr) *list = nullptr;
  if (session != nullptr) *session = nullptr;
  return unavailable(__func__);
}

int32_t qx_uf_updateResloverSession(QX_UF_RES_HANDLE*, const char*, uint32_t, uint32_t, uint32_t,
                                    QX_UF_RES_SESSION*) {
  return unavailable(__func__);
}

int32_t qx_uf_releaseResloverSession(QX_UF_RES_SESSION* session) {
  if (session == nullptr) return -1;
  return unavailable(__func__);
}
