// The add slots of the five kinds. Changing ratings (actions, records,
// domain keys and their callbacks) is built on these seams; until then each
// slot checks its arguments and refuses the change.
#include "basalt_core/ratedb/ratedb_internal.h"
#include "qxuflog/qxuf_log.h"

int32_t vkt_rateDBRefuseSlot(uint32_t kind, const VKT_RateDB* db, const void* key, int32_t keyLength,
                             const char* operation) {
  if (db == nullptr || key == nullptr || keyLength < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  QXUF_LOG(QXUF_LOG_ERROR, "%s of a rating database of kind(%u) are not supported", operation, kind);
  return -1;
}

int32_t _addImpl_def(VKT_RateDB* db, uint32_t, const void* key, int32_t keyLength, const void*, int32_t) {
  return vkt_rateDBRefuseSlot(VKT_RATEDB_KIND_DEF, db, key, keyLength, "changes");
}

int32_t _addImpl_hash(VKT_RateDB* db, uint32_t, const void* key, int32_t keyLength, const void*, int32_t) {
  return vkt_rateDBRefuseSlot(VKT_RATEDB_KIND_HASH, db, key, keyLength, "changes");
}

int32_t _addImpl_info(VKT_RateDB* db, uint32_t, const void* key, int32_t keyLength, const void*, int32_t) {
  return vkt_rateDBRefuseSlot(VKT_RATEDB_KIND_INFO, db, key, keyLength, "changes");
}

int32_t _addImpl_infoEx(VKT_RateDB* db, uint32_t, const void* key, int32_t keyLength, const void*, int32_t) {
  return vkt_rateDBRefuseSlot(VKT_RATEDB_KIND_INFOEX, db, key, keyLength, "changes");
}

int32_t _addImpl_re(VKT_RateDB* db, uint32_t, const void* key, int32_t keyLength, const void*, int32_t) {
  return vkt_rateDBRefuseSlot(VKT_RATEDB_KIND_RE, db, key, keyLength, "changes");
}
