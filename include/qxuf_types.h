/*
 * qxuf_types.h - basic types shared by every exported family of libqxuf.
 *
 * Usable from C99 and C++. Records that cross the exported interface are packed
 * to 4 bytes (QXUF_PACK_BEGIN / QXUF_PACK_END around their declarations), so a
 * pointer may directly follow a 32-bit field. Wide text is UTF-16 in 16-bit
 * units (QX_WCHAR), never wchar_t; narrow text is UTF-8. QX_WCHAR is char16_t
 * in C++ and uint16_t in C (C99 has no char16_t); both are 16-bit unsigned, so
 * the interface is the same from either language.
 *
 * Thread safety: declarations only.
 */
#ifndef QXUF_TYPES_H
#define QXUF_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QXUF_EXTERN_C_BEGIN extern "C" {
#define QXUF_EXTERN_C_END }
typedef char16_t QX_WCHAR;
#else
#define QXUF_EXTERN_C_BEGIN
#define QXUF_EXTERN_C_END
typedef uint16_t QX_WCHAR;
#endif

/* Marks a function exported from the shared library. Everything else is hidden. */
#if defined(QXUF_BUILDING_LIBRARY)
#define QXUF_API __attribute__((visibility("default")))
#else
#define QXUF_API
#endif

#define QXUF_PACK_BEGIN _Pragma("pack(push, 4)")
#define QXUF_PACK_END _Pragma("pack(pop)")

QXUF_EXTERN_C_BEGIN

/* Log levels passed to the host's callbacks. Other values are passed on as given. */
#define QX_UF_LOG_LEVEL_FATAL 0
#define QX_UF_LOG_LEVEL_ERROR 1
#define QX_UF_LOG_LEVEL_WARN 2
#define QX_UF_LOG_LEVEL_INFO 3
#define QX_UF_LOG_LEVEL_DEBUG 4

/* Host filter: returns non-zero when it wants the message at this place. */
typedef uint8_t (*QX_UF_LOG_FILTER_FUNC)(int32_t level, const char* sourceFile, uint32_t line,
                                         const char* function);

/* Host writer: receives one formatted message; `text` is terminated, `length`
 * excludes the terminator, `zero` is always 0. The result is ignored. */
typedef int32_t (*QX_UF_LOG_WRITE_FUNC)(int32_t level, const char* function,
                                        const char* sourceFile, uint32_t line,
                                        const char* engineName, uint32_t zero, const char* text,
                                        uint32_t length);

/* Source types of a TLS certificate setting (eCertificateType). */
#define QX_UF_SSL_CERTIFICATE_BUILTIN 0u  /* the built-in trusted roots; pvParam null, size 0 */
#define QX_UF_SSL_CERTIFICATE_FILE 1u     /* pvParam: terminated UTF-16 path of a PEM file */
#define QX_UF_SSL_CERTIFICATE_MEMORY 2u   /* pvParam: i32ParamSize bytes of PEM text */

QXUF_PACK_BEGIN

/* The value of every engine's TLS certificate option (16 bytes). Types 1 and
 * 2 add certificates to the trusted store; type 0 starts it afresh. */
typedef struct QX_UF_SSL_CERTIFICATE_PARAM {
  const void* pvParam;       /* 0 */
  int32_t i32ParamSize;      /* 8: bytes of PEM text (type 2), else 0 */
  uint32_t eCertificateType; /* 12: QX_UF_SSL_CERTIFICATE_* */
} QX_UF_SSL_CERTIFICATE_PARAM;

QXUF_PACK_END

QXUF_EXTERN_C_END

#endif /* QXUF_TYPES_H */
