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

/* Bytes of the text of a NormalizedUrlParts record (at most 2317 and a NUL). */
#define QX_UF_NORMALIZED_URL_PARTS_TEXT_SIZE 2318

/* The URL normalizer's result as QX_UF_normalizeURL returns it (2392 bytes):
 * the normalized text "host:port/path?query", NUL-terminated, its length, and
 * pointer and length pairs of its parts. The pointers point into the record's
 * own text (a part the form does not produce is NULL with length 0), so a
 * copy made with memcpy points into the original: copy the text and rebase
 * each pointer by its offset from szNormalizedURL. The query part begins with
 * the '?' (or '#' when fragments are kept) that ended the path. */
QXUF_PACK_BEGIN
typedef struct NormalizedUrlParts {
  char szNormalizedURL[QX_UF_NORMALIZED_URL_PARTS_TEXT_SIZE];
  uint64_t ui64NormalizedURLLen;
  char* pszHost;
  uint64_t ui64HostLen;
  char* pszPort;
  uint64_t ui64PortLen;
  char* pszPath;
  uint64_t ui64PathLen;
  char* pszQuery;
  uint64_t ui64QueryLen;
} NormalizedUrlParts;
QXUF_PACK_END

/* Stores the enabled flag and both host callbacks of this engine's logger (each
 * may be null; messages reach the host only with both set). Returns 1. */
QXUF_API int32_t QX_UF_initLog(uint8_t enable, QX_UF_LOG_WRITE_FUNC write,
                                QX_UF_LOG_FILTER_FUNC filter);

/* Stores only the enabled flag of this engine's logger; callbacks stay. Returns 1. */
QXUF_API int32_t QX_UF_enableLog(uint8_t enable);

QXUF_EXTERN_C_END

#endif
