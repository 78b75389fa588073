// The host's texts as wide text for the exports.
#include "qxufeng/qxuf_api_text.h"

#include <cstring>

#include "basalt_core/runtime/vkt_text.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"

// Turns VKT_ansiToWide's results into the engine's statuses: 0 becomes 1, -2 becomes -3, and other
// values become -11.
int32_t qx_uf_apiWideText(const char* text, char16_t** out) {
  const int32_t result = VKT_ansiToWide(nullptr, text, out);
  if (result == -2) {
    // The size counts one unit per byte and the terminator: "abc" logs (3 + 1) * 2 = 8.
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc memory space(%u) for internal unicode string.",
             static_cast<unsigned>((std::strlen(text) + 1) * sizeof(char16_t)));
    return QX_UF_ERR_NO_MEMORY;
  }
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot convert '%s' to a unicode string!. SysErrCode: %d", text, result);
    return QX_UF_ERR_TOO_SMALL;
  }
  return QX_UF_OK;
}
