// The URL engine's lookup in the Marzel URL store and the mapping of a hit
// into the engine's rating record.
#include "marzelutils/qxuf_marzel_lookup.h"

#include <cstring>

#include "marzeldb/marzeldb_lookup.h"
#include "qxufrating/qxuf_result_fill.h"

namespace {

// Credibility level of a score.
uint32_t credibilityOf(int32_t score) {
  // 71 is tested first because it also lies in the 51 to 80 band and would otherwise get 2. So 50
  // gives 1, 51 and 80 give 2, 71 gives 0 and 81 gives 3.
  if (score == 71) return 0;
  if (score < 51) return 1;
  if (score <= 80) return 2;
  return 3;
}

// Writes the hit `match` into the caller's records.
void fillRating(const MarzelLookupResult& match, QX_UF_RATING_DATA_EX* rating, QX_UF_CASCADE_TTL* cascade,
                char* detail, uint32_t detailSize) {
  const MarzelRateData& record = match.rateData;
  QxufLocalHit local = {};
  local.domainLevel = match.domainLevel != 0;
  // The low two bits of f are independent flags: f = 3 sets both cascades and vs, f = 2 only vs.
  local.cascades = (record.f & 1) != 0;
  local.vs = (record.f & 2) != 0;
  // The category bytes go in whole, top bit included.
  std::memcpy(local.categories, record.r, sizeof local.categories);
  local.credibilityLevel = credibilityOf(static_cast<int32_t>(record.s));
  local.score = static_cast<uint8_t>(record.s);
  local.cascadeLevel = static_cast<int32_t>(match.matchedDepth);
  local.ttl = record.t;
  qx_uf_fillLocalRating(local, rating, cascade);
  // The key text is copied whole or not at all. With detailSize 10, a key of 8 bytes is copied and
  // one of 9 leaves detail as the caller passed it.
  if (detail != nullptr && detailSize != 0 && match.keyLength + 1 < detailSize) {
    std::memcpy(detail, match.keyText, match.keyLength);
    detail[match.keyLength] = '\0';
  }
}

}  // namespace

int32_t qx_uf_lookupMarzel(MarzelDBHandle* hPtn, const char* cpszURL, int32_t length,
                           QX_UF_RATING_DATA_EX* pRatingDataEx, QX_UF_CASCADE_TTL* cascade, uint32_t urlOptions,
                           char* detail, uint32_t detailSize) {
  if (hPtn == nullptr) return qx_uf_marzelNullHandle();
  if (cpszURL == nullptr || pRatingDataEx == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "cpszURL or pRatingDataEx can't be null");
    return QX_UF_ERR_PARAM;
  }
  if (!qx_uf_isMarzelDBOpen(hPtn)) return QX_UF_ERR_NOT_FOUND;
  // The sign is tested before any cast to 64 bits, where -1 would become a huge length; a negative
  // length is logged with no URL text.
  if (length < 0 || length > QX_UF_MARZEL_URL_MAX) {
    const QxufShownUrl shown(cpszURL, length < 0 ? 0 : static_cast<uint64_t>(length));
    QXUF_LOG(QXUF_LOG_FATAL, "Internal buffer(%d) too small for URL (%d): '%.*s'", QX_UF_MARZEL_URL_MAX + 1, length,
             shown.length(), shown.text());
    return QX_UF_ERR_TOO_SMALL;
  }
  // Normalising needs only the caller's text, so it runs before the lock is taken and an open or
  // close waits only for the search itself.
  NormalizedUrlParts parts;
  int32_t result = qx_uf_marzelNormalize(cpszURL, static_cast<uint64_t>(length), urlOptions, &parts);
  if (result != QX_UF_OK) return result;
  MarzelLookupResult match;
  // Two results are kept apart: result tells whether the lock was taken and released, lookup what
  // the store answered.
  int32_t lookup = MARZELDB_FAILED;
  result = QXUF_UNDER_LOCK(QX_UF_MARZEL_READ_LOCK, hPtn->lock, [&] {
    const QxufShownUrl shown(parts.szNormalizedURL, parts.ui64NormalizedURLLen);
    QXUF_LOG(QXUF_LOG_DEBUG, "Use normalized URL for DB querying, URL: %.*s", shown.length(), shown.text());
    lookup = MarzelDB_lookup(hPtn, &parts, &match);
  });
  // A failed unlock (-14) ends here too, so even a hit already found is then dropped.
  if (result != QX_UF_OK) return result;
  // A store closed while the lookup waited for the lock counts as closed.
  if (lookup == MARZELDB_NO_STORE) return QX_UF_ERR_NOT_FOUND;
  if (lookup == MARZELDB_NOT_FOUND) {
    const QxufShownUrl shown(cpszURL, static_cast<uint64_t>(length));
    QXUF_LOG(QXUF_LOG_DEBUG, "Failed to lookup URL(%.*s) in database", shown.length(), shown.text());
    return QX_UF_ERR_NOT_FOUND;
  }
  if (lookup != MARZELDB_OK) return qx_uf_marzelStoreFailure(lookup, QX_UF_ERR_MARZEL_CHECKSUM);
  // The caller's records are written only here, so every other return leaves them untouched.
  fillRating(match, pRatingDataEx, cascade, detail, detailSize);
  return QX_UF_OK;
}

int32_t qx_uf_getMarzelConfig(const MarzelDBHandle* hPtn, int32_t configId, uint8_t* data, uint32_t* size) {
  if (hPtn == nullptr) return qx_uf_marzelNullHandle();
  if (data == nullptr || size == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "NULL data buffer/size is not acceptable!");
    return QX_UF_ERR_PARAM;
  }
  // Other IDs must stop here, since the choice below takes whatever is not the known setting as
  // the unknown one.
  if (configId != QX_UF_MARZEL_CONFIG_LOOKUP_KNOWN && configId != QX_UF_MARZEL_CONFIG_LOOKUP_UNKNOWN) {
    QXUF_LOG(QXUF_LOG_WARN, "Invalid config ID - %d!", configId);
    return QX_UF_ERR_OPTION_ID;
  }
  // A caller can ask for the size: passing 0 stores 1 in *size and returns the size error, and a
  // second call then gets the value.
  if (*size != 1) {
    *size = 1;
    return QX_UF_ERR_OPTION_SIZE;
  }
  *data = configId == QX_UF_MARZEL_CONFIG_LOOKUP_KNOWN ? hPtn->bLookupWithIPWhenKnown.load()
                                                       : hPtn->bLookupWithIPWhenUnknown.load();
  return QX_UF_OK;
}
