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

#endif
