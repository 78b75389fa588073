/* Size and offset checks of every public record, compiled as C and as C++.
 * Each public header adds its records here. */
#ifndef QXUF_TESTS_PUBLIC_RECORD_LAYOUT_H
#define QXUF_TESTS_PUBLIC_RECORD_LAYOUT_H

#include <stddef.h>

#include "qxfh.h"
#include "qxfr.h"
#include "qxhn.h"
#include "qxuf.h"

#ifdef __cplusplus
#define QXUF_LAYOUT_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QXUF_LAYOUT_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

QXUF_LAYOUT_ASSERT(sizeof(QX_WCHAR) == 2, "wide text is UTF-16");

QXUF_LAYOUT_ASSERT(sizeof(NormalizedUrlParts) == 2392, "NormalizedUrlParts is 2392 bytes");
QXUF_LAYOUT_ASSERT(offsetof(NormalizedUrlParts, ui64NormalizedURLLen) == 2320, "text length");
QXUF_LAYOUT_ASSERT(offsetof(NormalizedUrlParts, pszHost) == 2328, "host pointer");
QXUF_LAYOUT_ASSERT(offsetof(NormalizedUrlParts, ui64HostLen) == 2336, "host length");
QXUF_LAYOUT_ASSERT(offsetof(NormalizedUrlParts, pszPort) == 2344, "port pointer");
QXUF_LAYOUT_ASSERT(offsetof(NormalizedUrlParts, ui64PortLen) == 2352, "port length");
QXUF_LAYOUT_ASSERT(offsetof(NormalizedUrlParts, pszPath) == 2360, "path pointer");
QXUF_LAYOUT_ASSERT(offsetof(NormalizedUrlParts, ui64PathLen) == 2368, "path length");
QXUF_LAYOUT_ASSERT(offsetof(NormalizedUrlParts, pszQuery) == 2376, "query pointer");
QXUF_LAYOUT_ASSERT(offsetof(NormalizedUrlParts, ui64QueryLen) == 2384, "query length");

#endif
