// qxuf_cascade_ttl.h - the cascade level and time to live that a local lookup
// reports beside its rating result.
//
// The rating context keeps these two words next to each other (the level as a
// signed byte, the TTL at offset 4 under 4-byte packing); the pattern-database,
// Marzel and cache lookups receive a pointer to them, or null when the caller
// does not want them, and fill both.
//
// Thread safety: a plain record, owned by the caller.
#ifndef QXUF_QXUFRATING_QXUF_CASCADE_TTL_H
#define QXUF_QXUFRATING_QXUF_CASCADE_TTL_H

#include <cstddef>
#include <cstdint>

#include "qxuf_types.h"

// Cascade level of a match that does not apply below its key.
constexpr int8_t QX_UF_CASCADE_NONE = -1;

QXUF_PACK_BEGIN
struct QX_UF_CASCADE_TTL {
  int8_t i8CascadeLevel;  // -1: the match does not apply below its key
  uint32_t u32TTL;        // the rating's time to live in seconds
};
QXUF_PACK_END

static_assert(sizeof(QX_UF_CASCADE_TTL) == 8, "cascade level and TTL pair");
static_assert(offsetof(QX_UF_CASCADE_TTL, u32TTL) == 4, "TTL at offset 4");

#endif
