// The UTF-8 forms of wide paths, through the core runtime's strict converter.
#include "qxufutils/qxuf_wide_path.h"

#include <cerrno>
#include <cstring>

#include "basalt_core/runtime/vkt_text.h"
#include "qxufutils/qxuf_string.h"

QxufNarrowPath::QxufNarrowPath(const QX_WCHAR* wide) {
  text[0] = '\0';
  if (wide == nullptr) {
    error = EINVAL;
    return;
  }
  uint64_t units = VKT_wideLength(wide), bytes = 0;
  if (!VKT_UTF16ToUTF8(wide, units, nullptr, 0, &bytes)) {
    error = EILSEQ;
  } else if (bytes > PLAT_PATH_MAX_BYTES) {
    error = ENAMETOOLONG;
  } else {
    error = VKT_UTF16ToUTF8(wide, units, text, sizeof text, nullptr) ? 0 : ENAMETOOLONG;
  }
}

QxufLogPath::QxufLogPath(const QX_WCHAR* wide) {
  if (wide == nullptr) {
    qxuf_strlcpy(text, "(null)", sizeof text);
    return;
  }
  // The converter writes whole characters while they fit and stops at a unit
  // it refuses; the zeros behind them terminate the part written.
  std::memset(text, 0, sizeof text);
  VKT_UTF16ToUTF8(wide, VKT_wideLength(wide), text, sizeof text - 1, nullptr);
}
