// The core runtime's clock.
#include "basalt_core/runtime/vkt_time.h"

#include "basalt_core/runtime/vkt_status.h"
#include "platform/plat_time.h"
#include "qxuflog/qxuf_log.h"

int32_t VKT_Time_now(VKT_Time* out) {
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  PLAT_UTC_TIME now{};
  plat_utcTime(&now);
  out->seconds = static_cast<uint32_t>(now.seconds);
  // Millisecond resolution, as callers have always seen it.
  out->microseconds = static_cast<uint32_t>(now.nanoseconds / 1000000) * 1000;
  return VKT_STATUS_OK;
}
