// The exported log setters of the four engine families.
#include "qxfh.h"
#include "qxfr.h"
#include "qxhn.h"
#include "qxuf.h"
#include "qxuflog/qxuf_log.h"

namespace {
// Gives the host an init and an enable call per engine, each tied to that engine's own settings
// object. Init replaces the flag and both callbacks together; enable goes through this helper,
// which changes the flag alone, so callbacks installed earlier survive being switched off and on
// again. All of them return 1.
int32_t enableOnly(QX_UF_LOG_CONFIG* config, uint8_t enable) {
  config->enabled.store(enable, std::memory_order_relaxed);
  return 1;
}
}  // namespace

extern "C" {

// A null callback is stored as given, and with either one null the host gets no messages whatever
// the flag says.
QXUF_API int32_t QX_UF_initLog(uint8_t enable, QX_UF_LOG_WRITE_FUNC write,
                              QX_UF_LOG_FILTER_FUNC filter) {
  return qx_uf_setLogConfig(&g_qxufLogConfig, enable, write, filter);
}
QXUF_API int32_t QX_UF_enableLog(uint8_t enable) { return enableOnly(&g_qxufLogConfig, enable); }

QXUF_API int32_t QX_HN_initLog(uint8_t enable, QX_UF_LOG_WRITE_FUNC write,
                              QX_UF_LOG_FILTER_FUNC filter) {
  return qx_uf_setLogConfig(&g_qxhnLogConfig, enable, write, filter);
}
QXUF_API int32_t QX_HN_enableLog(uint8_t enable) { return enableOnly(&g_qxhnLogConfig, enable); }

QXUF_API int32_t QX_FH_initLog(uint8_t enable, QX_UF_LOG_WRITE_FUNC write,
                              QX_UF_LOG_FILTER_FUNC filter) {
  return qx_uf_setLogConfig(&g_qxfhLogConfig, enable, write, filter);
}
QXUF_API int32_t QX_FH_enableLog(uint8_t enable) { return enableOnly(&g_qxfhLogConfig, enable); }

QXUF_API int32_t QX_FR_initLog(uint8_t enable, QX_UF_LOG_WRITE_FUNC write,
                              QX_UF_LOG_FILTER_FUNC filter) {
  return qx_uf_setLogConfig(&g_qxfrLogConfig, enable, write, filter);
}
QXUF_API int32_t QX_FR_enableLog(uint8_t enable) { return enableOnly(&g_qxfrLogConfig, enable); }

}  // extern "C"
