/* Compiles every public header as strict C99 (-std=c99 -pedantic-errors): a
 * host written in C99 must be able to include them. */
#include "qxfh.h"
#include "qxfr.h"
#include "qxhn.h"
#include "qxuf.h"
#include "qxuf_types.h"

/* <uchar.h> is C11; glibc accepts it in C99 mode, so test for it by name. */
#ifdef _UCHAR_H
#error "a public header includes <uchar.h>, which C99 does not have"
#endif

/* C99 has no static_assert: a negative array size fails the build instead. */
typedef char qxuf_wide_unit_is_16_bits[(sizeof(QX_WCHAR) == 2 && (QX_WCHAR)-1 > 0) ? 1 : -1];

int qxuf_public_headers_checked_as_c99(void) { return (int)sizeof(qxuf_wide_unit_is_16_bits); }
