// qxuf_marzel_ptn_path.h - wide paths of the Marzel pattern files in the two
// forms the platform layer and the log lines take.
//
// Thread safety: plain values on the caller's stack.
#ifndef QXUF_MARZELUTILS_QXUF_MARZEL_PTN_PATH_H
#define QXUF_MARZELUTILS_QXUF_MARZEL_PTN_PATH_H

#include <cstdint>

#include "platform/plat_lexpath.h"
#include "qxuf_types.h"

// A wide path as UTF-8 for the platform layer. `error` is 0 when the whole
// path converted, EINVAL for a null path, EILSEQ for text that is not valid
// UTF-16, ENAMETOOLONG for a path longer than the system takes; `text` is
// then empty.
struct MarzelNarrowPath {
  char text[PLAT_PATH_MAX_BYTES + 1];
  int error;
  explicit MarzelNarrowPath(const QX_WCHAR* wide);
  bool valid() const { return error == 0; }
};

// A wide path as UTF-8 for a log line: as much of it as converts and fits
// (log lines are cut at 8191 bytes anyway); "(null)" for a null path.
struct MarzelLogPath {
  char text[PLAT_PATH_MAX_BYTES + 1];
  explicit MarzelLogPath(const QX_WCHAR* wide);
};

#endif
