// The pattern cache's URL lookup and the mapping of a hit into the engine's
// rating record.
#include <cstring>

#include "basalt_core/datainfo/datainfo.h"
#include "ptncache/qxuf_ptn_cache.h"
#include "ptncache/qxuf_ptn_cache_internal.h"
#include "qxufrating/qxuf_result_fill.h"
#include "qxufurl/qxuf_url_process.h"
#include "qxufurl/qxuf_url_redact.h"

namespace {

constexpr size_t kUrlBuffer = QX_UF_PTN_URL_MAX + 1;

// What one lookup found, copied out of the database under the read lock.
struct Hit {
  VKT_Rating rating;
  int32_t matchLevel;
  uint8_t domainLevel;
  uint32_t matchLength;     // of the matched part of the key
  uint32_t matchOffset;     // its first byte in the key
  uint32_t furtherOffset;   // the further key in the key
  uint32_t furtherLength;   // 0: none
};

// Normalizes `key` (`length` bytes) into `record`. Returns 1, -11 for a key
// that is too long, or the normalizer's code; nothing is logged.
int32_t normalize(const char* key, uint32_t length, uint32_t options, NormalizedURLData* record) {
  if (length > QX_UF_PTN_URL_MAX) return QX_UF_ERR_TOO_SMALL;
  char buffer[kUrlBuffer];
  std::memcpy(buffer, key, length);
  return qx_uf_processURLEx_Raw(options | QX_UF_PTN_URL_OPTIONS, buffer, length, record);
}

// Logs why `key` was not normalized (`result`) and returns `result`.
int32_t refused(const char* key, uint32_t length, int32_t result) {
  const QxufShownUrl shown(key, length);
  if (result == QX_UF_ERR_TOO_SMALL) {
    QXUF_LOG(QXUF_LOG_FATAL, "Internal buffer(%d) too small for URL (%u): '%.*s'", int(kUrlBuffer), length,
             shown.length(), shown.text());
  } else {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to normalize URL (%u) '%.*s', err=%d", length, shown.length(), shown.text(),
             result);
  }
  return result;
}

// Looks the normalized `record` up under the read lock into `hit`. Returns 1;
// -411 no database or no match; 0 another failure (logged); -13; -14.
int32_t lookupRecord(PtnCacheHandle* hPtn, const NormalizedURLData& record, Hit* hit) {
  int32_t found = VKT_RATEDB_NOT_FOUND;
  const char* key = record.szNormalizedURL;
  const int32_t locked = QXUF_UNDER_LOCK(QX_UF_PTN_READ_LOCK, hPtn->pLock, [&] {
    if (hPtn->pRateDB == nullptr) return;
    QXUF_LOG(QXUF_LOG_DEBUG, "Use normalized URL for DB querying, URL: %s", key);
    VKT_RateDBResult result;
    found = VKT_RateDB_lookup(&hPtn->pRateDB, QX_UF_PTN_LOOKUP_FLAGS, key, int32_t(record.ui32NormalizedURLLen),
                              &result);
    if (found != 0) return;
    // The record lives only while the lock is held: a swap frees it.
    std::memcpy(&hit->rating, result.info, sizeof hit->rating);
    hit->matchLevel = result.matchLevel;
    hit->domainLevel = result.domainLevel;
    hit->matchOffset = uint32_t(result.matchBegin - key);
    hit->matchLength = uint32_t(result.matchEnd - result.matchBegin + 1);
    hit->furtherLength = result.furtherKey != nullptr ? result.furtherKeyLen : 0;
    hit->furtherOffset = hit->furtherLength != 0 ? uint32_t(result.furtherKey - key) : 0;
  });
  if (locked != QX_UF_OK) return locked;
  if (found == VKT_RATEDB_NOT_FOUND) return QX_UF_ERR_NOT_FOUND;
  if (found != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Failed to lookup, errCode=%d", found);
    return QX_UF_FAILED;
  }
  return QX_UF_OK;
}

// Writes the hit into the caller's records: the rating, the cascade level
// and TTL, and the match when it fits `match`.
void fillRating(const Hit& hit, const NormalizedURLData& record, QX_UF_RATING_DATA_EX* rating,
                QX_UF_CASCADE_TTL* cascade, char* match, int32_t matchSize) {
  const VKT_Rating& r = hit.rating;
  QxufLocalHit local = {};
  local.domainLevel = hit.domainLevel != 0;
  local.cascades = (r.categories & VKT_RATING_NO_CASCADE) == 0;
  local.vs = (r.flags & VKT_RATING_FLAG_VS) != 0;
  // Each slot's top bit is the record's own (bit 31 the no-cascade flag).
  for (uint32_t i = 0; i < QX_UF_MAX_CATEGORIES; ++i) {
    local.categories[i] = uint8_t((r.categories >> (8 * i)) & QX_UF_LOCAL_CATEGORY_BITS);
  }
  local.credibilityLevel = uint32_t(int32_t(int8_t(r.credLevel)));
  local.score = r.score;
  local.cascadeLevel = hit.matchLevel;
  local.ttl = r.ttl;
  qx_uf_fillLocalRating(local, rating, cascade);
  if (match != nullptr && matchSize > 0 && hit.matchLength < uint32_t(matchSize)) {
    std::memcpy(match, record.szNormalizedURL + hit.matchOffset, hit.matchLength);
    match[hit.matchLength] = '\0';
  }
}

}  // namespace

int32_t qx_uf_lookupPtn(PtnCacheHandle* hPtn, const char* url, uint32_t length, QX_UF_RATING_DATA_EX* rating,
                        QX_UF_CASCADE_TTL* cascade, uint32_t urlOptions, char* match, int32_t matchSize) {
  if (hPtn == nullptr) return qx_uf_ptnNullHandle("hPtn is NULL, please check.");
  if (url == nullptr || rating == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "cpszURL or pRatingDataEx can't be null");
    return QX_UF_ERR_PARAM;
  }
  // Two records: the further key of one lookup is taken from the other.
  NormalizedURLData records[2];
  int current = 0;
  int32_t result = normalize(url, length, urlOptions, &records[0]);
  if (result < 1) {
    // Without a database every URL is not found, also one that is refused.
    bool loaded = false;
    const int32_t locked =
        QXUF_UNDER_LOCK(QX_UF_PTN_READ_LOCK, hPtn->pLock, [&] { loaded = hPtn->pRateDB != nullptr; });
    if (locked != QX_UF_OK) return locked;
    return loaded ? refused(url, length, result) : QX_UF_ERR_NOT_FOUND;
  }
  Hit hit;
  for (;;) {
    const NormalizedURLData& record = records[current];
    result = lookupRecord(hPtn, record, &hit);
    if (result != QX_UF_OK) return result;
    // A further key is a part of the query, so each is shorter than the last
    // and the chain ends.
    if (hit.furtherLength == 0 || hit.furtherLength >= record.ui32NormalizedURLLen) break;
    const char* key = record.szNormalizedURL + hit.furtherOffset;
    current ^= 1;
    result = normalize(key, hit.furtherLength, urlOptions, &records[current]);
    if (result < 1) return refused(key, hit.furtherLength, result);
  }
  fillRating(hit, records[current], rating, cascade, match, matchSize);
  return QX_UF_OK;
}
