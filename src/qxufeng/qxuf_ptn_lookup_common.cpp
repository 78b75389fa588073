// The lookups by pattern type and the lookup by the host's address.
#include "qxufeng/qxuf_ptn_lookup_common.h"

#include <climits>

#include "marzelutils/qxuf_marzel_lookup.h"
#include "ptncache/qxuf_ptn_cache.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"

namespace {

// Both dispatchers below end their default branch here, so an unknown type gives the same log line
// and status whichever call met it.
int32_t unknownType(uint32_t ptnType) {
  QXUF_LOG(QXUF_LOG_ERROR, "Invalid pattern type - %d! This should not happen", static_cast<int>(ptnType));
  return QX_UF_ERR_INTERNAL;
}

const char* truth(uint8_t value) { return value != 0 ? "true" : "false"; }

}  // namespace

// The handle carries no type of its own here: `ptnType` alone picks the cast, so it must match the
// database `hDB` really points to; a mismatch is not detected.
int32_t qx_uf_lookupPtnCommon(void* hDB, const char* url, uint32_t length, QX_UF_RATING_DATA_EX* rating,
                              QX_UF_CASCADE_TTL* cascade, uint32_t urlFlags, char* detail, uint32_t detailSize,
                              uint32_t ptnType) {
  switch (ptnType) {
    case QX_UF_PTN_TYPE_LOCAL:
      // The local lookup takes a signed size: larger buffers are used up to its limit.
      return qx_uf_lookupPtn(static_cast<PtnCacheHandle*>(hDB), url, length, rating, cascade, urlFlags, detail,
                             detailSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(detailSize));
    case QX_UF_PTN_TYPE_MARZEL:
      // A length above INT32_MAX would turn negative in the cast below. It is refused, not cut
      // like the detail size above, since a shortened URL would be a different lookup key.
      if (length > INT32_MAX) return QX_UF_ERR_TOO_SMALL;
      return qx_uf_lookupMarzel(static_cast<MarzelDBHandle*>(hDB), url, static_cast<int32_t>(length), rating,
                                cascade, urlFlags, detail, detailSize);
    default:
      return unknownType(ptnType);
  }
}

int32_t qx_uf_getPtnConfigCommon(void* hDB, int32_t configId, uint8_t* value, uint32_t* size, uint32_t ptnType) {
  switch (ptnType) {
    case QX_UF_PTN_TYPE_LOCAL:
      return qx_uf_getPtnConfig(static_cast<PtnCacheHandle*>(hDB), configId, value, size);
    case QX_UF_PTN_TYPE_MARZEL:
      return qx_uf_getMarzelConfig(static_cast<const MarzelDBHandle*>(hDB), configId, value, size);
    default:
      return unknownType(ptnType);
  }
}

int32_t _lookupPtnWithIP(void* hDB, const char* ip, uint32_t ipLength, QX_UF_RATING_DATA_EX* rating,
                         QX_UF_CASCADE_TTL* cascade, uint32_t urlFlags, char* detail, uint32_t detailSize,
                         uint32_t ptnType, int32_t urlStatus) {
  // Not found is itself a negative status, so it needs its own exemption: -411 goes on to the
  // address lookup, while a failure such as -11 is handed back unchanged.
  if (urlStatus < QX_UF_OK && urlStatus != QX_UF_ERR_NOT_FOUND) {
    QXUF_LOG(QXUF_LOG_INFO, "Do not lookup pattern with IP because there is a error when lookup pattern with URL");
    return urlStatus;
  }
  // The copy made further down dereferences `rating`, so a null one has to leave before it.
  if (rating == nullptr) return urlStatus;
  uint8_t flags[2] = {0, 0};
  // The ids double as indexes into `flags`, which works because they are 0 and 1; another setting
  // needs a larger array.
  for (int32_t id = QX_UF_PTN_CONFIG_LOOKUP_KNOWN; id <= QX_UF_PTN_CONFIG_LOOKUP_UNKNOWN; ++id) {
    uint32_t size = 1;
    const int32_t result = qx_uf_getPtnConfigCommon(hDB, id, &flags[id], &size, ptnType);
    if (result < QX_UF_OK) {
      QXUF_LOG(QXUF_LOG_FATAL, "Fail to get config from pattern! Skip this step. ID=%d ErrorCode=%d",
               static_cast<int>(id), result);
      // An unreadable setting costs only the address lookup: the URL's own outcome stands, not the
      // reader's error.
      return urlStatus;
    }
  }
  const uint8_t whenKnown = flags[QX_UF_PTN_CONFIG_LOOKUP_KNOWN], whenUnknown = flags[QX_UF_PTN_CONFIG_LOOKUP_UNKNOWN];
  QXUF_LOG(QXUF_LOG_INFO, "Get config from pattern! LookupWithIPWhenKnown = %s  LookupWithIPWhenUnknown = %s",
           truth(whenKnown), truth(whenUnknown));
  // Past the first check the status is either not found or a hit, so just one of the two settings
  // decides.
  if (urlStatus == QX_UF_ERR_NOT_FOUND && whenUnknown == 0) {
    QXUF_LOG(QXUF_LOG_INFO, "Do not lookup pattern with IP because bLookupWithIPWhenUnknown is false");
    return urlStatus;
  }
  if (urlStatus >= QX_UF_OK && whenKnown == 0) {
    QXUF_LOG(QXUF_LOG_INFO, "Do not lookup pattern with IP because bLookupWithIPWhenKnown is false");
    return urlStatus;
  }
  // The lookup works on copies that start from the URL's result, so a miss or failure leaves the
  // caller's structures as they were. `detail` has no copy and is passed straight through.
  QX_UF_RATING_DATA_EX ipRating = *rating;
  QX_UF_CASCADE_TTL ipCascade = cascade != nullptr ? *cascade : QX_UF_CASCADE_TTL{};
  const int32_t result = qx_uf_lookupPtnCommon(hDB, ip, ipLength, &ipRating, cascade != nullptr ? &ipCascade : nullptr,
                                               urlFlags, detail, detailSize, ptnType);
  if (result >= QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_INFO, "Matched in pattern with IP");
    *rating = ipRating;
    if (cascade != nullptr) *cascade = ipCascade;
    return result;
  }
  // After a URL hit (1), an address miss (-411) still returns 1, but an address failure such as
  // -11 returns -11, although `rating` keeps the URL's match.
  return result == QX_UF_ERR_NOT_FOUND ? urlStatus : result;
}
