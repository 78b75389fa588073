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
/* C11 spells the keyword _Static_assert and C++ spells it static_assert, so this one macro lets
   the same list of checks build in both languages. A failed check stops the build; nothing runs. */
#define QXUF_LAYOUT_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QXUF_LAYOUT_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

QXUF_LAYOUT_ASSERT(sizeof(QX_WCHAR) == 2, "wide text is UTF-16");

/* The # operator turns both arguments into text, so a moved field is named in the build error, for
   example "QX_UF_RATING_DATA.szRealIP offset". */
#define QXUF_OFFSET(type, field, at) \
  QXUF_LAYOUT_ASSERT(offsetof(type, field) == (at), #type "." #field " offset")
/* Needed besides the offsets: padding added after the last field would move no offset and show
   only in the total size. */
#define QXUF_SIZE(type, size) QXUF_LAYOUT_ASSERT(sizeof(type) == (size), #type " size")

/* The record is packed. pvAid takes 8 bytes at 108 and the size ends there at 116, which is not a
   multiple of 8; natural alignment would put the pointer at 112 and round the size up to 120. */
QXUF_SIZE(QX_UF_RATING_DATA_EX, 116);
QXUF_OFFSET(QX_UF_RATING_DATA_EX, u32ResultCode, 0);
QXUF_OFFSET(QX_UF_RATING_DATA_EX, u32CategoryCount, 4);
QXUF_OFFSET(QX_UF_RATING_DATA_EX, au8Category, 8);
QXUF_OFFSET(QX_UF_RATING_DATA_EX, u32CredibilityLevel, 12);
QXUF_OFFSET(QX_UF_RATING_DATA_EX, u32RegisterTime, 16);
QXUF_OFFSET(QX_UF_RATING_DATA_EX, u32MessageID, 20);
QXUF_OFFSET(QX_UF_RATING_DATA_EX, pszRealIP, 24);
QXUF_OFFSET(QX_UF_RATING_DATA_EX, szRealIP, 32);
QXUF_OFFSET(QX_UF_RATING_DATA_EX, u8Score, 72);
QXUF_OFFSET(QX_UF_RATING_DATA_EX, ai8Factor, 73);
/* The factors fill 32 bytes, 73 to 104, and the reserved bytes 105 to 107 bring pvAid to a
   multiple of four. */
QXUF_OFFSET(QX_UF_RATING_DATA_EX, au8Reserved, 105);
QXUF_OFFSET(QX_UF_RATING_DATA_EX, pvAid, 108);

/* Its offsets equal those of the first eight fields of QX_UF_RATING_DATA_EX, and its size, 72, is
   where u8Score starts there. A field inserted in just one of the two records would break that
   match. */
QXUF_SIZE(QX_UF_RATING_DATA, 72);
QXUF_OFFSET(QX_UF_RATING_DATA, u32ResultCode, 0);
QXUF_OFFSET(QX_UF_RATING_DATA, u32CategoryCount, 4);
QXUF_OFFSET(QX_UF_RATING_DATA, au8Category, 8);
QXUF_OFFSET(QX_UF_RATING_DATA, u32CredibilityLevel, 12);
QXUF_OFFSET(QX_UF_RATING_DATA, u32RegisterTime, 16);
QXUF_OFFSET(QX_UF_RATING_DATA, u32MessageID, 20);
QXUF_OFFSET(QX_UF_RATING_DATA, pszRealIP, 24);
QXUF_OFFSET(QX_UF_RATING_DATA, szRealIP, 32);

QXUF_SIZE(QX_UF_CLICK_URL_INFO, 342);
QXUF_OFFSET(QX_UF_CLICK_URL_INFO, szHost, 0);
QXUF_OFFSET(QX_UF_CLICK_URL_INFO, u16Port, 258);
/* Each key field has 41 bytes: 260 + 41 = 301 and 301 + 41 = 342. That holds 40 characters and a
   terminator. */
QXUF_OFFSET(QX_UF_CLICK_URL_INFO, szApiKey, 260);
QXUF_OFFSET(QX_UF_CLICK_URL_INFO, szSecretKey, 301);

QXUF_SIZE(QX_UF_TCP_KEEPALIVE, 16);
QXUF_OFFSET(QX_UF_TCP_KEEPALIVE, u8Enabled, 0);
/* The three bytes after u8Enabled hold no checked field; the 32-bit values start at the next
   multiple of four. */
QXUF_OFFSET(QX_UF_TCP_KEEPALIVE, i32KeepIdle, 4);
QXUF_OFFSET(QX_UF_TCP_KEEPALIVE, i32KeepIntvl, 8);
QXUF_OFFSET(QX_UF_TCP_KEEPALIVE, i32KeepCnt, 12);

QXUF_SIZE(QX_UF_SSL_CERTIFICATE_PARAM, 16);
QXUF_OFFSET(QX_UF_SSL_CERTIFICATE_PARAM, pvParam, 0);
QXUF_OFFSET(QX_UF_SSL_CERTIFICATE_PARAM, i32ParamSize, 8);
QXUF_OFFSET(QX_UF_SSL_CERTIFICATE_PARAM, eCertificateType, 12);

/* A text buffer of 2320 bytes comes first, then nine 8-byte fields: 2320 + 9 * 8 = 2392. The
   pointers and lengths alternate after the first length, so swapping a pair would shift offsets
   without changing the size. */
QXUF_SIZE(NormalizedUrlParts, 2392);
QXUF_OFFSET(NormalizedUrlParts, szNormalizedURL, 0);
QXUF_OFFSET(NormalizedUrlParts, ui64NormalizedURLLen, 2320);
QXUF_OFFSET(NormalizedUrlParts, pszHost, 2328);
QXUF_OFFSET(NormalizedUrlParts, ui64HostLen, 2336);
QXUF_OFFSET(NormalizedUrlParts, pszPort, 2344);
QXUF_OFFSET(NormalizedUrlParts, ui64PortLen, 2352);
QXUF_OFFSET(NormalizedUrlParts, pszPath, 2360);
QXUF_OFFSET(NormalizedUrlParts, ui64PathLen, 2368);
QXUF_OFFSET(NormalizedUrlParts, pszQuery, 2376);
QXUF_OFFSET(NormalizedUrlParts, ui64QueryLen, 2384);

/* Packed again: the callback pointer sits at 4 and its parameter at 12, neither a multiple of 8.
   These numbers also require 8-byte pointers, so a 32-bit build fails here. */
QXUF_SIZE(QX_UF_CPU_RES_CTRL_OPT, 20);
QXUF_OFFSET(QX_UF_CPU_RES_CTRL_OPT, CpuResCtrlInterval, 0);
QXUF_OFFSET(QX_UF_CPU_RES_CTRL_OPT, ResCtrlCallback, 4);
QXUF_OFFSET(QX_UF_CPU_RES_CTRL_OPT, ResCtrlCallbackParam, 12);

QXUF_SIZE(QX_HN_EXTRA_HEADER, 20);
QXUF_OFFSET(QX_HN_EXTRA_HEADER, u32Type, 0);
QXUF_OFFSET(QX_HN_EXTRA_HEADER, pszKey, 4);
QXUF_OFFSET(QX_HN_EXTRA_HEADER, pszValue, 12);

/* Same layout as QX_HN_EXTRA_HEADER, but a separate type, so it is checked on its own. */
QXUF_SIZE(QX_FH_EXTRA_HEADER, 20);
QXUF_OFFSET(QX_FH_EXTRA_HEADER, u32Type, 0);
QXUF_OFFSET(QX_FH_EXTRA_HEADER, pszKey, 4);
QXUF_OFFSET(QX_FH_EXTRA_HEADER, pszValue, 12);
/* Pins a constant, not a layout: a host compiled against the header carries the number itself, so
   renumbering it would break that host without any build error. */
QXUF_LAYOUT_ASSERT(QX_FH_EXTRA_HEADER_SET_APPEND_PAIR == 1, "append-pair type value");

#endif
