// The data hash of VKT_RateInfoEx records.
#include "basalt_core/datainfoex/datainfoex.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"

int32_t VKT_DataInfoEx_init(VKT_DataHash* hash, uint32_t recordCount) {
  return VKT_DataHash_init(hash, int32_t(recordCount), 0, 0, sizeof(VKT_RateInfoEx));
}

int32_t VKT_DataInfoEx_rate2InfoEx(const VKT_RateData* data, VKT_RateInfoEx* info) {
  if (data == nullptr || info == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  // Leaves entryFlags, regExpId, asnListId and reserved at 0. The ASN list and expression pointers
  // of `data` are not copied, as the record holds only ids for them.
  std::memset(info, 0, sizeof *info);
  info->rating = data->rating;
  info->regExpDigit = data->regExpDigit;
  return 0;
}

int32_t VKT_DataInfoEx_add(VKT_DataHash* hash, const VKT_RateInfoEx* info, uint32_t* dataId) {
  // Null arguments and the record size are checked in the shared add.
  return VKT_DataInfo_addSized(hash, info, sizeof(VKT_RateInfoEx), dataId);
}
