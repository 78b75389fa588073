// The URL engine's new-domain questions: the host of an unrated URL, and the
// host of a URL that a domain-level pattern of its public suffix rated.
#include "marzelutils/qxuf_newdomain_lookup.h"

#include <cstring>

#include "marzeldb/newdomain_db.h"

namespace {

int printLength(uint64_t length) { return static_cast<int>(length); }

// Runs `walk(host, length)` on the normalized host under the read lock.
// Returns 1 (walk result in `*storeResult`), -13 or -14.
template <typename Walk>
int32_t walkHostLocked(MarzelDBHandle* hPtn, const NormalizedUrlParts& parts, Walk walk, int32_t* storeResult) {
  const uint32_t hostLength = static_cast<uint32_t>(parts.ui64HostLen);
  return QXUF_UNDER_LOCK(QX_UF_MARZEL_READ_LOCK, hPtn->lock, [&] {
    QXUF_LOG(QXUF_LOG_DEBUG, "Use host for new domain DB querying, host: %.*s", printLength(hostLength),
             parts.pszHost);
    *storeResult = walk(parts.pszHost, hostLength);
  });
}

// Logs that the URL is not new. Returns -411.
int32_t notNewDomain(const char* url, uint64_t length) {
  const QxufShownUrl shown(url, length);
  QXUF_LOG(QXUF_LOG_DEBUG, "URL(%.*s) is not a new domain", shown.length(), shown.text());
  return QX_UF_ERR_NOT_FOUND;
}

// Logs a null or empty URL argument. Returns -1.
int32_t emptyUrl() {
  QXUF_LOG(QXUF_LOG_ERROR, "pUrl can't be null or empty");
  return QX_UF_ERR_PARAM;
}

// The checks of the matched pattern and its rating before the URL is read.
// Returns 1 to go on, or the call's result.
int32_t checkPattern(const char* pattern, uint32_t patternLength, const QX_UF_RATING_DATA_EX* rating) {
  if ((rating->u32ResultCode & QX_UF_RESULT_DOMAIN_LEVEL) == 0) {
    QXUF_LOG(QXUF_LOG_DEBUG, "The pattern (%.*s) is not domain level rating, it couldn't be public suffix",
             printLength(patternLength), pattern);
    return QX_UF_FAILED;
  }
  if (rating->u8Score < QX_UF_SCORE_LOWEST_NOT_MALICIOUS) {
    QXUF_LOG(QXUF_LOG_DEBUG, "The pattern (%.*s) is malicious", printLength(patternLength), pattern);
    return QX_UF_FAILED;
  }
  return QX_UF_OK;
}

// The decision on a walk that found the host's rule, for the pattern whose
// host is the first `patternHost` bytes of `pattern`.
int32_t decideForPattern(const PublicSuffixInfo& info, const char* pattern, uint32_t patternHost) {
  const int hostLength = printLength(info.hostLength);
  if ((info.ruleFlags & NEWDOMAIN_FLAG_FORCE_QUERY) == 0) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Host(%.*s) doesn't match public suffix pattern with force query in new domain DB",
             hostLength, info.host);
    return QX_UF_ERR_NOT_FOUND;
  }
  if (info.publicSuffixLength != patternHost || std::memcmp(info.publicSuffix, pattern, patternHost) != 0) {
    QXUF_LOG(QXUF_LOG_DEBUG, "The public suffix doesn't equal the pattern, it's not a new domain");
    return QX_UF_ERR_NOT_FOUND;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Host(%.*s) match public suffix pattern with force query in new domain DB", hostLength,
           info.host);
  if (_decideNewDomain(&info) != 0) return QX_UF_ERR_NOT_FOUND;
  return QX_UF_OK;
}

}  // namespace

int32_t _unknownHostLookupNewDomain(MarzelDBHandle* hPtn, const char* pUrl, int32_t length, uint32_t urlOptions) {
  if (hPtn == nullptr) return qx_uf_marzelNullHandle();
  if (pUrl == nullptr || length <= 0) return emptyUrl();
  if (!qx_uf_isMarzelDBOpen(hPtn)) return QX_UF_ERR_NOT_FOUND;
  const uint64_t urlLength = static_cast<uint64_t>(length);
  NormalizedUrlParts parts;
  int32_t result = qx_uf_marzelNormalize(pUrl, urlLength, urlOptions, &parts);
  if (result != QX_UF_OK) return result;
  result = qx_uf_marzelScreenHost(&parts, pUrl, urlLength);
  if (result != QX_UF_OK) return result;
  int32_t walk = MARZELDB_FAILED;
  result = walkHostLocked(
      hPtn, parts, [&](const char* host, uint32_t hostLength) { return NewDomainDB_IsNewDomain(hPtn, host, hostLength); },
      &walk);
  if (result != QX_UF_OK) return result;
  // A store closed while the lookup waited for the lock counts as closed.
  if (walk == MARZELDB_NO_STORE) return QX_UF_ERR_NOT_FOUND;
  if (walk == 0) return QX_UF_OK;
  if (walk == MARZELDB_NOT_FOUND) return notNewDomain(pUrl, urlLength);
  return qx_uf_marzelStoreFailure(walk, QX_UF_ERR_NEWDOMAIN_CHECKSUM);
}

int32_t _knownHostLookupNewDomain(MarzelDBHandle* hPtn, const char* cszPattern, uint32_t patternLength,
                                  const char* pUrl, uint32_t urlLength, const QX_UF_RATING_DATA_EX* pRatingDataEx,
                                  uint32_t urlOptions) {
  if (hPtn == nullptr) return qx_uf_marzelNullHandle();
  if (cszPattern == nullptr || patternLength == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "cszPattern can't be null and the length can't be zero.");
    return QX_UF_ERR_PARAM;
  }
  if (pUrl == nullptr || urlLength == 0) return emptyUrl();
  if (!qx_uf_isMarzelDBOpen(hPtn)) return QX_UF_ERR_NOT_FOUND;
  if (pRatingDataEx == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pRatingDataEx can't be null.");
    return QX_UF_ERR_PARAM;
  }
  int32_t result = checkPattern(cszPattern, patternLength, pRatingDataEx);
  if (result != QX_UF_OK) return result;
  const uint32_t patternHost = _findPortColon(cszPattern, patternLength);
  NormalizedUrlParts parts;
  result = qx_uf_marzelNormalize(pUrl, urlLength, urlOptions, &parts);
  if (result != QX_UF_OK) return result;
  if (patternHost >= parts.ui64HostLen) {
    QXUF_LOG(QXUF_LOG_DEBUG, "It is not a domain cascade match, the host is not a new domain");
    return QX_UF_ERR_NOT_FOUND;
  }
  result = qx_uf_marzelScreenHost(&parts, pUrl, urlLength);
  if (result != QX_UF_OK) return result;
  PublicSuffixInfo info;
  int32_t walk = MARZELDB_FAILED;
  result = walkHostLocked(
      hPtn, parts,
      [&](const char* host, uint32_t hostLength) { return GetDomainByPublicSuffix(hPtn, host, hostLength, &info); },
      &walk);
  if (result != QX_UF_OK) return result;
  if (walk == MARZELDB_NO_STORE) return QX_UF_ERR_NOT_FOUND;
  if (walk == MARZELDB_NOT_FOUND) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Failed to lookup host(%.*s) in new domain DB", printLength(parts.ui64HostLen),
             parts.pszHost);
    return QX_UF_ERR_NOT_FOUND;
  }
  if (walk != 0) return qx_uf_marzelStoreFailure(walk, QX_UF_ERR_NEWDOMAIN_CHECKSUM);
  return decideForPattern(info, cszPattern, patternHost);
}
