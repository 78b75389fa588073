// qxuf_result_fill.h - how a rating found in a local store (the URL pattern
// cache, a Marzel store) enters the engine's rating record: the result-code
// bits, the categories, the credibility level, the score, and the cascade
// level and TTL beside the record.
//
// Each store says in its own terms what its hit is (QxufLocalHit); the fill
// is the one place that turns that into the record's fields, over the
// result-code bits and category values of qxuf.h. It writes the result code
// (ORing bits in; bits already set stay), the category count, the four
// category bytes, the credibility level and the score, and no other field.
//
// Thread safety: no state; the records belong to the caller.
#ifndef QXUF_QXUFRATING_QXUF_RESULT_FILL_H
#define QXUF_QXUFRATING_QXUF_RESULT_FILL_H

#include <cstdint>

#include "qxuf.h"
#include "qxufrating/qxuf_cascade_ttl.h"

// Result-code bit of a local hit with the vs mark: the pattern cache record's
// vs flag, a Marzel record's flag bit 1.
constexpr uint32_t QX_UF_LOCAL_RESULT_VS = 0x20000u;

// A category byte counts when its low seven bits (QX_UF_LOCAL_CATEGORY_BITS)
// are below QX_UF_LOCAL_CATEGORY_LIMIT; the top bit is the store's own.
constexpr uint8_t QX_UF_LOCAL_CATEGORY_BITS = 0x7F;
constexpr uint8_t QX_UF_LOCAL_CATEGORY_LIMIT = 100;

// A hit of a local store.
struct QxufLocalHit {
  bool domainLevel;  // matched at domain level, else below it
  bool cascades;     // applies to the URLs below its key
  bool vs;           // carries the vs mark (QX_UF_LOCAL_RESULT_VS)
  uint8_t categories[QX_UF_MAX_CATEGORIES];  // as the record gets them
  uint32_t credibilityLevel;
  uint8_t score;
  int32_t cascadeLevel;  // its low eight bits are the cascade level
  uint32_t ttl;          // seconds
};

// Writes `hit` into `rating`: ORs in QX_UF_RESULT_LOCAL_STORE, then
// QX_UF_RESULT_DOMAIN_LEVEL or QX_UF_RESULT_NOT_DOMAIN_LEVEL, QX_UF_RESULT_CASCADE
// and QX_UF_LOCAL_RESULT_VS as the hit says; each category byte as given
// when it counts (QX_UF_LOCAL_CATEGORY_LIMIT), else QX_UF_CATEGORY_NONE, in its
// own slot, and the count of those that count; the credibility level and the
// score. Fills `cascade` unless it is null. Requires a non-null `rating`.
void qx_uf_fillLocalRating(const QxufLocalHit& hit, QX_UF_RATING_DATA_EX* rating, QX_UF_CASCADE_TTL* cascade);

#endif
