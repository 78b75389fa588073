// The lookup slots of the five kinds. Lookup (exact keys, the stages and
// cascades of URL keys, expressions on the query string) is built on these
// seams; until then each slot checks its arguments and refuses the lookup.
#include "basalt_core/ratedb/ratedb_internal.h"

int32_t _lookupImpl_def(const VKT_RateDB* db, uint32_t, const void* key, int32_t keyLength, VKT_RateDBResult*) {
  return vkt_rateDBRefuseSlot(VKT_RATEDB_KIND_DEF, db, key, keyLength, "lookups");
}

int32_t _lookupImpl_hash(const VKT_RateDB* db, uint32_t, const void* key, int32_t keyLength, VKT_RateDBResult*) {
  return vkt_rateDBRefuseSlot(VKT_RATEDB_KIND_HASH, db, key, keyLength, "lookups");
}

int32_t _lookupImpl_info(const VKT_RateDB* db, uint32_t, const void* key, int32_t keyLength, VKT_RateDBResult*) {
  return vkt_rateDBRefuseSlot(VKT_RATEDB_KIND_INFO, db, key, keyLength, "lookups");
}

int32_t _lookupImpl_infoEx(const VKT_RateDB* db, uint32_t, const void* key, int32_t keyLength, VKT_RateDBResult*) {
  return vkt_rateDBRefuseSlot(VKT_RATEDB_KIND_INFOEX, db, key, keyLength, "lookups");
}

int32_t _lookupImpl_re(const VKT_RateDB* db, uint32_t, const void* key, int32_t keyLength, VKT_RateDBResult*) {
  return vkt_rateDBRefuseSlot(VKT_RATEDB_KIND_RE, db, key, keyLength, "lookups");
}
