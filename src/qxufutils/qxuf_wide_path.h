// qxuf_wide_path.h - wide (UTF-16) paths of the host in the two UTF-8 forms
// that the platform layer and log lines take.
//
// Thread safety: plain values on the caller's stack.
#ifndef QXUF_QXUFUTILS_QXUF_WIDE_PATH_H
#define QXUF_QXUFUTILS_QXUF_WIDE_PATH_H

#include <cstdint>

#include "platform/plat_lexpath.h"
#include "qxuf_types.h"

// A wide path as UTF-8 for the platform layer. `error` is 0 when the whole
// path converted, EINVAL for a null path, EILSEQ for text that is not valid
// UTF-16, ENAMETOOLONG for a path longer than the system takes; `text` is
// then empty.
struct QxufNarrowPath {
  char text[PLAT_PATH_MAX_BYTES + 1];
  int error;
  explicit QxufNarrowPath(const QX_WCHAR* wide);
  bool valid() const { return error == 0; }
};

// A wide path as UTF-8 for a log line: as much of it as converts and fits
// (log lines are cut at 8191 bytes anyway); "(null)" for a null path.
struct QxufLogPath {
  char text[PLAT_PATH_MAX_BYTES + 1];
  explicit QxufLogPath(const QX_WCHAR* wide);
};

#endif
