// SOCKS proxies: not built in; both connects fail without a connection.
#include "qxufhttp/qxuf_socks.h"

#include "qxuflog/qxuf_log.h"

namespace {

int32_t unavailable(const char* function) {
  QXUF_LOG(QXUF_LOG_ERROR, "SOCKS proxies are not available (%s)", function);
  return QX_UF_SOCKS_ERR_CONNECT;
}

}  // namespace

int32_t qx_uf_connectSocks4ProxyEx(QX_UF_SOCKET_HANDLE*, const QX_UF_HOST_INFO*,
                                   const QX_UF_PROXY_INFO*, QX_UF_DUAL_STACK_FAILOVER_STATUS*) {
  return unavailable(__func__);
}

int32_t qx_uf_connectSocks5ProxyEx(QX_UF_SOCKET_HANDLE*, const QX_UF_HOST_INFO*,
                                   const QX_UF_PROXY_INFO*, QX_UF_DUAL_STACK_FAILOVER_STATUS*) {
  return unavailable(__func__);
}
