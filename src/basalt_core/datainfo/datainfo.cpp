// Rating records: factor packing and the data hash of VKT_RateInfo records.
#include "basalt_core/datainfo/datainfo.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"

bool VKT_Rating_setFactor(VKT_Rating* rating, uint32_t index, int32_t value) {
  if (rating == nullptr || index >= VKT_RATING_MAX_FACTORS || value < VKT_RATING_FACTOR_MIN ||
      value > VKT_RATING_FACTOR_MAX) {
    return false;
  }
  // Each factor has its own four bits: index 2 with value 3 gives shift 8 and nibble 8, so bits 8
  // to 11 become 8 and the other seven factors keep their bits. factorCount is not touched here.
  const uint32_t shift = 4 * index;
  // The offset maps -5 to 0 and 10 to 15. The range check above keeps the result within four bits,
  // so the OR below cannot spill into the next factor.
  const auto nibble = uint32_t(value - VKT_RATING_FACTOR_MIN);
  rating->factors = (rating->factors & ~(0xFu << shift)) | (nibble << shift);
  return true;
}

int32_t VKT_DataInfo_init(VKT_DataHash* hash, uint32_t recordCount) {
  return VKT_DataHash_init(hash, int32_t(recordCount), 0, 0, sizeof(VKT_RateInfo));
}

int32_t VKT_DataInfo_rate2Info(const VKT_Rating* rating, VKT_RateInfo* info) {
  if (rating == nullptr || info == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  // Clears entryFlags and the trailing reserved bytes. The reserved bytes inside the rating are
  // copied as the caller left them.
  std::memset(info, 0, sizeof *info);
  info->rating = *rating;
  return 0;
}

int32_t VKT_DataInfo_addSized(VKT_DataHash* hash, const void* record, int32_t size, uint32_t* dataId) {
  if (hash == nullptr || record == nullptr || dataId == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  // The hash takes its record length from recordSize, so a shorter record would be read past its
  // end. A hash of variable-size records (0) is refused here too.
  if (hash->recordSize != size) {
    QXUF_LOG(QXUF_LOG_ERROR, "Mismatch data size %d != %d", hash->recordSize, size);
    return -1;
  }
  return VKT_DataHash_add(hash, record, size, dataId);
}

int32_t VKT_DataInfo_add(VKT_DataHash* hash, const VKT_RateInfo* info, uint32_t* dataId) {
  if (info == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  // Equal ratings must be equal byte for byte: only the meaningful fields
  // are copied, every reserved byte is 0.
  VKT_RateInfo clean;
  std::memset(&clean, 0, sizeof clean);
  clean.rating.categories = info->rating.categories;
  clean.rating.flags = info->rating.flags;
  clean.rating.ttl = info->rating.ttl;
  clean.rating.score = info->rating.score;
  clean.rating.credLevel = info->rating.credLevel;
  clean.rating.factorCount = info->rating.factorCount;
  clean.rating.factors = info->rating.factors;
  clean.entryFlags = info->entryFlags;
  return VKT_DataInfo_addSized(hash, &clean, sizeof clean, dataId);
}
