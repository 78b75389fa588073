/*
 * qxuf.h - exported interface of the URL rating engine (QX_UF_*).
 *
 * Usable from C99 and C++. All records are packed to 4 bytes.
 *
 * Thread safety: the log setters are plain stores that may be called at any
 * time, also before the engine is initialised; installing callbacks while other
 * threads log is the host's concern, as is the thread safety of its callbacks.
 */
#ifndef QXUF_H
#define QXUF_H

#include "qxuf_types.h"

QXUF_EXTERN_C_BEGIN

/* Stores the enabled flag and both host callbacks of this engine's logger (each
 * may be null; messages reach the host only with both set). Returns 1. */
QXUF_API int32_t QX_UF_initLog(uint8_t enable, QX_UF_LOG_WRITE_FUNC write,
                                QX_UF_LOG_FILTER_FUNC filter);

/* Stores only the enabled flag of this engine's logger; callbacks stay. Returns 1. */
QXUF_API int32_t QX_UF_enableLog(uint8_t enable);

QXUF_EXTERN_C_END

#endif
