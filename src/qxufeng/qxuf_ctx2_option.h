// qxuf_ctx2_option.h - the options of one rating context: the four x-header
// slots (the user agent of at most 260 bytes and the referer of at most 2318,
// as given; the image SHA-1 of 40 hexadecimal digits and the private-IP list
// of at most 128 bytes, lower-cased), the rating-type override and the
// context's JVQ GUID and PGUID, which the context's requests carry in place
// of the container's (QX_UF_setOptionCtx2 and QX_UF_getOptionCtx2 check the
// arguments and call these workers).
//
// Results: 1; -1 a bad value, -3 no memory, -11 a value over its slot's
// maximum or a buffer too small (the needed size in *size), -13 the
// container's option lock not taken, -201 an unknown ID, -202 a wrong size.
// A refused setting leaves the option as it was.
//
// Thread safety: a context is used by one thread at a time; reading option
// 5 of a context without an override reads the container's rating type
// under the container's option lock.
#ifndef QXUF_QXUFENG_QXUF_CTX2_OPTION_H
#define QXUF_QXUFENG_QXUF_CTX2_OPTION_H

#include <cstdint>

#include "qxufeng/qxuf_ctx2.h"

// Sets option `id` (QX_UF_CTX2_OPT_*) of `context` from `size` bytes at
// `data`. Requires a checked context and non-null data.
int32_t qx_uf_setOptionCtx2(QX_UF_CTX2* context, int32_t id, const void* data, uint32_t size);

// Reads option `id` of `context` into `buffer` of *size bytes (*size is
// in-out for the slots and the GUIDs). Requires a checked context, buffer
// and size pointer.
int32_t qx_uf_getOptionCtx2(QX_UF_CTX2* context, int32_t id, void* buffer, uint32_t* size);

#endif
