// The fill of the engine's rating record from a local store's hit.
#include "qxufrating/qxuf_result_fill.h"

void qx_uf_fillLocalRating(const QxufLocalHit& hit, QX_UF_RATING_DATA_EX* rating, QX_UF_CASCADE_TTL* cascade) {
  rating->u32ResultCode |= QX_UF_RESULT_LOCAL_STORE;
  if (hit.cascades) rating->u32ResultCode |= QX_UF_RESULT_CASCADE;
  rating->u32ResultCode |= hit.domainLevel ? QX_UF_RESULT_DOMAIN_LEVEL : QX_UF_RESULT_NOT_DOMAIN_LEVEL;
  if (hit.vs) rating->u32ResultCode |= QX_UF_LOCAL_RESULT_VS;
  rating->u32CategoryCount = 0;
  for (uint32_t i = 0; i < QX_UF_MAX_CATEGORIES; ++i) {
    // The mask applies to the test only: 0x85 counts as 5 but is stored as 0x85, while 0x64 (100)
    // becomes QX_UF_CATEGORY_NONE. Rejected slots are not closed up, so counted categories need
    // not come first.
    const bool counts = (hit.categories[i] & QX_UF_LOCAL_CATEGORY_BITS) < QX_UF_LOCAL_CATEGORY_LIMIT;
    rating->au8Category[i] = counts ? hit.categories[i] : uint8_t(QX_UF_CATEGORY_NONE);
    rating->u32CategoryCount += counts;
  }
  rating->u32CredibilityLevel = hit.credibilityLevel;
  rating->u8Score = hit.score;
  if (cascade != nullptr) {
    // A low byte of 0xFF becomes -1, which is QX_UF_CASCADE_NONE.
    cascade->i8CascadeLevel = int8_t(hit.cascadeLevel & 0xFF);
    cascade->u32TTL = hit.ttl;
  }
}
