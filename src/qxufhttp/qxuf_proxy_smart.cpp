// The smart proxy: the proxy challenge that last worked, shared by every
// request of an engine under a read-write lock.
#include <cstring>
#include <new>

#include "qxufhttp/qxuf_proxy.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

bool checkProxy(const QX_UF_SMART_PROXY* proxy) {
  if (proxy != nullptr) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "hProxy is NULL, please check");
  return false;
}

bool checkStatus(const QX_UF_HTTP_STATUS* status) {
  if (status != nullptr) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "hHttpStatus is NULL, please check");
  return false;
}

// The smart proxy's lock steps log nothing of their own (the lock does).
constexpr QX_UF_LOCK_STEP kProxyRead = {
    QX_UF_LOCK_READ, QXUF_LOG_ERROR, nullptr, QX_UF_ERR_LOCK, nullptr, QX_UF_ERR_UNLOCK};
constexpr QX_UF_LOCK_STEP kProxyWrite = {
    QX_UF_LOCK_WRITE, QXUF_LOG_ERROR, nullptr, QX_UF_ERR_LOCK, nullptr, QX_UF_ERR_UNLOCK};

bool saved(const QX_UF_SMART_PROXY* proxy) { return proxy->u8Saved.load(std::memory_order_acquire) != 0; }

// Copies at most `limit` characters of the terminated `from` into `to`.
void copyChallenge(char* to, size_t size, const char* from, size_t limit) {
  size_t length = strnlen(from, limit);
  if (length >= size) length = size - 1;
  std::memcpy(to, from, length);
  to[length] = '\0';
}

}  // namespace

int32_t qx_uf_initSmartProxy(QX_UF_SMART_PROXY** proxy) {
  if (proxy == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "phProxy is NULL, please check.");
    return QX_UF_ERR_PARAM;
  }
  *proxy = nullptr;
  auto* made = new (std::nothrow) QX_UF_SMART_PROXY{};
  if (made == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate %d bytes for smart proxy handle.",
             static_cast<int32_t>(sizeof(QX_UF_SMART_PROXY)));
    return QX_UF_ERR_NO_MEMORY;
  }
  made->lock = qx_uf_createRWLock(false);
  if (made->lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to create read-write lock");
    delete made;
    return QX_UF_ERR_LOCK_NOT_MADE;
  }
  *proxy = made;
  return QX_UF_OK;
}

int32_t qx_uf_cleanSmartProxy(QX_UF_SMART_PROXY* proxy) {
  if (!checkProxy(proxy)) return QX_UF_ERR_PARAM;
  if (!saved(proxy)) return QX_UF_OK;
  return QXUF_UNDER_LOCK(kProxyWrite, proxy->lock, [&] { proxy->u8Saved.store(0, std::memory_order_release); });
}

int32_t qx_uf_updateSmartProxy(QX_UF_SMART_PROXY* proxy, const QX_UF_HTTP_STATUS* status) {
  if (!checkProxy(proxy) || !checkStatus(status)) return QX_UF_ERR_PARAM;
  if (saved(proxy)) return QX_UF_OK;
  return QXUF_UNDER_LOCK(kProxyWrite, proxy->lock, [&] {
    if (saved(proxy)) return;  // another request saved meanwhile: the first wins
    proxy->u32AuthState = status->u32ProxyAuth;
    proxy->u32AuthType = status->u32AuthType;
    copyChallenge(proxy->szAuthData, sizeof proxy->szAuthData, status->szAuthData, QX_UF_SMART_PROXY_MAX_DATA);
    proxy->u8Saved.store(1, std::memory_order_release);
  });
}

int32_t qx_uf_getSmartProxy(QX_UF_SMART_PROXY* proxy, QX_UF_HTTP_STATUS* status) {
  if (!checkProxy(proxy) || !checkStatus(status)) return QX_UF_ERR_PARAM;
  if (!saved(proxy)) return QX_UF_OK;
  return QXUF_UNDER_LOCK(kProxyRead, proxy->lock, [&] {
    if (!saved(proxy)) return;
    status->u32ProxyAuth = proxy->u32AuthState;
    status->u32AuthType = proxy->u32AuthType;
    copyChallenge(status->szAuthData, sizeof status->szAuthData, proxy->szAuthData, sizeof proxy->szAuthData);
  });
}

bool qx_uf_isPerReqAuthProxy(QX_UF_SMART_PROXY* proxy) {
  if (!checkProxy(proxy)) return false;
  if (!saved(proxy)) return false;
  bool perRequest = false;  // also when the lock is not taken; a failed release does not matter
  QXUF_UNDER_LOCK(kProxyRead, proxy->lock, [&] {
    perRequest = saved(proxy) && proxy->u32AuthState == 1 &&
                 (proxy->u32AuthType == QX_UF_AUTH_BASIC || proxy->u32AuthType == QX_UF_AUTH_DIGEST);
  });
  return perRequest;
}

int32_t qx_uf_uninitSmartProxy(QX_UF_SMART_PROXY** proxy) {
  if (proxy == nullptr || *proxy == nullptr) return QX_UF_OK;
  qx_uf_freeRWLock((*proxy)->lock);
  delete *proxy;
  *proxy = nullptr;
  return QX_UF_OK;
}

int32_t qx_uf_loadProxyState(QX_UF_SMART_PROXY* proxy, QX_UF_HTTP_STATUS* status, bool toProxy, bool https,
                             bool open) {
  if (proxy == nullptr) {
    QXUF_LOG(QXUF_LOG_DEBUG, "hProxy is NULL, please check");
    return QX_UF_OK;
  }
  // The state holds a proxy's challenge: it is answered to that proxy only,
  // never to a server reached directly or at the far end of a tunnel.
  if (!toProxy || !saved(proxy)) return QX_UF_OK;
  if (open && (https || !qx_uf_isPerReqAuthProxy(proxy))) return QX_UF_OK;
  const int32_t result = qx_uf_getSmartProxy(proxy, status);
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to retrieve smart proxy, err=%d", result);
  return result;
}

int32_t qx_uf_saveProxyState(QX_UF_SMART_PROXY* proxy, const QX_UF_HTTP_STATUS* status) {
  if (proxy == nullptr || saved(proxy)) return QX_UF_OK;
  const int32_t result = qx_uf_updateSmartProxy(proxy, status);
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to update smart proxy, err=%d", result);
  return result;
}
