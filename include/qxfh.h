/*
 * qxfh.h - exported interface of the file-hash rating engine (QX_FH_*).
 *
 * Usable from C99 and C++. All records are packed to 4 bytes.
 *
 * Thread safety: the log setters are plain stores that may be called at any
 * time, also before the engine is initialised; installing callbacks while other
 * threads log is the host's concern, as is the thread safety of its callbacks.
 */
#ifndef QXFH_H
#define QXFH_H

#include "qxuf_types.h"

QXUF_EXTERN_C_BEGIN

/* Extra-header type: append one key and value pair; the only type the rating
 * calls accept. */
#define QX_FH_EXTRA_HEADER_SET_APPEND_PAIR 1u

QXUF_PACK_BEGIN

/* One extra header passed with a file rating (20 bytes); the texts are
 * terminated. */
typedef struct QX_FH_EXTRA_HEADER {
  uint32_t u32Type;      /* 0: QX_FH_EXTRA_HEADER_SET_APPEND_PAIR */
  const char* pszKey;    /* 4 */
  const char* pszValue;  /* 12 */
} QX_FH_EXTRA_HEADER;

QXUF_PACK_END

/* Stores the enabled flag and both host callbacks of this engine's logger (each
 * may be null; messages reach the host only with both set). Returns 1. */
QXUF_API int32_t QX_FH_initLog(uint8_t enable, QX_UF_LOG_WRITE_FUNC write,
                                QX_UF_LOG_FILTER_FUNC filter);

/* Stores only the enabled flag of this engine's logger; callbacks stay. Returns 1. */
QXUF_API int32_t QX_FH_enableLog(uint8_t enable);

QXUF_EXTERN_C_END

#endif
