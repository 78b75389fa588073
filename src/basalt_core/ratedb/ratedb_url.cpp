// What adding and lookup of the info kinds share: the scan of a URL key and
// the read of a stored rating record.
#include "basalt_core/ratedb/ratedb_internal.h"
#include "qxuflog/qxuf_log.h"

bool vkt_rateDBParseURL(const void* key, int32_t length, VKT_RateDBURL* url) {
  const auto* bytes = static_cast<const char*>(key);
  *url = {bytes, length, -1, -1, -1, -1, 0, 0};
  for (int32_t i = 0; i < length; ++i) {
    const char byte = bytes[i];
    if (byte == '?') {
      // Slashes and marks inside the query are not part of the path.
      if (url->hostEnd >= 0) {
        url->queryMark = i - 1;
        url->query = i + 1;
      }
      break;
    }
    if (url->hostEnd < 0) {
      if (byte == '.') ++url->labels;
      if (byte == '/') {
        url->hostEnd = i;
        ++url->labels;
      }
    } else if (byte == '/') {
      ++url->depth;
      url->lastSlash = i;
    }
  }
  if (url->hostEnd < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "parse an URL without domain end: '%.*s'", length, bytes);
    return false;
  }
  return true;
}

bool vkt_rateDBHasEx(const VKT_RateDB* db) {
  const int32_t kind = vkt_rateDBKind(db);
  return kind == VKT_RATEDB_KIND_INFOEX || kind == VKT_RATEDB_KIND_RE;
}

int32_t vkt_rateDBReadRecord(const VKT_RateDBInfo* db, bool hasEx, uint32_t dataId, VKT_RateDBRecord* out) {
  const void* record = nullptr;
  if (hasEx && (dataId & VKT_RATEDB_EXT_DATA_ID) != 0) {
    const auto* ex = static_cast<const VKT_RateDBInfoEx*>(db);
    if (VKT_DataHash_getById(&ex->infoEx, dataId & ~VKT_RATEDB_EXT_DATA_ID, &record, nullptr) != 0) return -1;
    const auto* info = static_cast<const VKT_RateInfoEx*>(record);
    *out = {&info->rating, info->entryFlags, info, record};
    return 0;
  }
  if (VKT_DataHash_getById(&db->info, dataId, &record, nullptr) != 0) return -1;
  const auto* info = static_cast<const VKT_RateInfo*>(record);
  *out = {&info->rating, info->entryFlags, nullptr, record};
  return 0;
}
