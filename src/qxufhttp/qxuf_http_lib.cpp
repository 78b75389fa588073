// HTTP library start and stop, and the engines' dual-stack failover status.
#include "qxufhttp/qxuf_http_lib.h"

#include <cstring>

#include "platform/plat_process.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

int32_t qx_uf_initHttpLib() {
  if (qx_uf_startupSocket()) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Can't startup the socket library!");
  return QX_UF_NET_ERR_SOCKET_STARTUP;
}

int32_t qx_uf_uninitHttpLib() {
  if (qx_uf_cleanupSocket()) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Can't cleanup the socket library!");
  return QX_UF_NET_ERR_SOCKET_CLEANUP;
}

int32_t qx_uf_initHttpDualStackFailoverStatus(QX_UF_DUAL_STACK_FAILOVER_STATUS** status,
                                              uint32_t retryWait) {
  // Clearing the caller's pointer first means a failed allocation below can't leave a stale status
  // behind; a null `status` is still passed on, so the socket call decides its return code.
  if (status != nullptr) *status = nullptr;
  return qx_uf_initSocketDualStackFailoverStatus(status, retryWait);
}

int32_t qx_uf_uninitHttpDualStackFailoverStatus(QX_UF_DUAL_STACK_FAILOVER_STATUS** status) {
  return qx_uf_uninitSocketDualStackFailoverStatus(status);
}

int32_t qx_uf_resetHttpDualStackFailoverStatus(QX_UF_DUAL_STACK_FAILOVER_STATUS* status) {
  return qx_uf_resetSocketDualStackFailoverStatus(status);
}

// Every read is bounded by `length`, so the text needs no NUL. " +30s" gives 30 and "-0" gives 0,
// while "-5", "+-5" and "abc" give 600.
uint32_t qx_uf_parseFailoverRetryWait(const char* text, size_t length) {
  if (text == nullptr) return QX_UF_DEFAULT_FAILOVER_RETRY_WAIT;
  size_t at = 0;
  while (at < length && qxuf_isClass(static_cast<unsigned char>(text[at]), QXUF_CC_SPACE)) ++at;
  bool negative = false;
  if (at < length && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const size_t digitsStart = at;
  uint64_t value = 0;
  for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + uint64_t(text[at] - '0');
    // Testing after each digit keeps `value` within 31 bits before the next multiplication, so
    // even a very long digit run can't wrap the 64-bit sum. Too large a number falls back to the
    // default instead of being clamped.
    if (value > INT32_MAX) return QX_UF_DEFAULT_FAILOVER_RETRY_WAIT;
  }
  // Comparing positions tells missing digits from a written 0, which is accepted as a wait of 0.
  if (at == digitsStart || (negative && value != 0)) return QX_UF_DEFAULT_FAILOVER_RETRY_WAIT;
  return static_cast<uint32_t>(value);
}

uint32_t qx_uf_getFailoverRetryWait() {
  const char* text = plat_secureGetenv("QXUFE_DUAL_STACK_FAILOVER_RETRY_WAIT");
  // An unset variable returns before the log line; a set but unusable one is logged as 600.
  if (text == nullptr) return QX_UF_DEFAULT_FAILOVER_RETRY_WAIT;
  uint32_t wait = qx_uf_parseFailoverRetryWait(text, std::strlen(text));
  QXUF_LOG(QXUF_LOG_DEBUG, "Dual-stack failover retry wait is %u seconds", wait);
  return wait;
}
