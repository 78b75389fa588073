// The engine cache's records: packing a rating into the 28-byte record,
// the lookup with its purge check, the service's updates with their cascade
// level, and the host's inserts.
#include <algorithm>
#include <cstring>

#include "qxufeng/qxuf_engine_cache_internal.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "qxufutils/qxuf_status.h"

namespace {

// The flags every key of the main table is processed with beside the road's.
constexpr uint32_t kFixedUrlFlags = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE | QXUF_URL_OPT_SHORT_HOST_TLD;

// A record's result code: the low byte is the cache's own mark.
constexpr uint32_t kStoredMark = 2;
// Factors are kept as nibbles of factor + 5, so -5 to 10 survive.
constexpr int kFactorBias = 5;
// The factors are handled in pairs, so this count has to be even and twice the length of
// au8Factor: 8 factors fill 4 bytes.
constexpr uint32_t kPackedFactors = 8;

const char* trueFalse(bool value) { return value ? "True" : "False"; }

// Processes `length` bytes of `url` into `record` with `flags`. Returns true,
// or false with the failure logged.
bool processKey(uint32_t flags, const char* url, uint32_t length, NormalizedURLData* record) {
  // Only a positive result is a success here; zero counts as a failure like the negative codes.
  const int32_t result = qx_uf_processURLEx_Raw(flags, url, length, record);
  if (result > 0) return true;
  // The URL is printed with its length because it need not end in a null byte.
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to normalize url (%u) '%.*s', err=%d", length, static_cast<int>(length), url,
           result);
  return false;
}

// The purge version that covers `key`: the purge list's record with parent
// domains, 0 when none (or when the list cannot answer).
uint32_t purgeVersionOf(const QX_UF_CACHE_HANDLE* handle, const NormalizedURLData& key) {
  if (handle->pPurge == nullptr) return 0;
  uint32_t version = 0;
  uint8_t level = 0;
  uint32_t ttl = 0;
  // The 1 after the level asks for parent domains too, where the main table's lookup passes 0. A
  // purge for a domain can thus cover the hosts below it. No cascade check and no salt apply to
  // the purge list.
  const int32_t result =
      handle->ops.lookup(handle->pPurge, &key, &version, sizeof version, &level, 1, &ttl, nullptr, 0, nullptr, 0);
  // Both a missing record and a failed lookup give version 0. No unsigned cache version is below
  // 0, so the rating is then not reported purged; a failure is only logged and the main lookup
  // goes on.
  if (result == 0) return version;
  if (result != QX_URLCACHE_NOT_FOUND) {
    QXUF_LOG(QXUF_LOG_WARN, "Fail to lookup the internal cache for Key '%s'! ErrCode: %d!", key.szNormalizedURL,
             result);
  }
  return 0;
}

// The lookup's work under the read lock.
int32_t lookupLocked(const QX_UF_CACHE_HANDLE* handle, const NormalizedURLData& purgeKey,
                     const NormalizedURLData& key, QX_UF_RATING_DATA_EX* result, QX_UF_CASCADE_TTL* words,
                     uint32_t* outcome, QX_UF_MATCH_LIST* noCascade, const char* salt, uint32_t saltLength) {
  // The caller has already set the outcome to a miss, so this return needs only the success code.
  if (handle->pMain == nullptr) {
    QXUF_LOG(QXUF_LOG_INFO, "No result in internal cache for Key '%s'.", key.szNormalizedURL);
    return QX_UF_OK;
  }
  // The purge list is read under the same lock as the main table, so no purge command or update
  // can come between the two lookups.
  const uint32_t purgeVersion = purgeVersionOf(handle, purgeKey);
  QX_UF_CACHE_RECORD record;
  uint8_t level = 0;
  uint32_t remaining = 0;
  // The check is passed only with a list; without one, cascaded matches are not filtered by
  // extension. The list pointer travels as an integer and _checkCascadingCallback turns it back,
  // so the list has to stay alive during the call.
  const int32_t found = handle->ops.lookup(handle->pMain, &key, &record, sizeof record, &level, 0, &remaining,
                                           noCascade != nullptr ? _checkCascadingCallback : nullptr,
                                           reinterpret_cast<uintptr_t>(noCascade), salt, saltLength);
  // A miss is a success with its own outcome: the code is 1 and `result` is not touched.
  if (found == QX_URLCACHE_NOT_FOUND) {
    QXUF_LOG(QXUF_LOG_INFO, "No result in internal cache for Key '%s'.", key.szNormalizedURL);
    return QX_UF_OK;
  }
  if (found != 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Fail to lookup the internal cache for Key '%s'! ErrCode: %d!", key.szNormalizedURL,
             found);
    return qx_uf_cacheCode(found);
  }
  // The comparison is strict. With a purge version of 7 covering the URL, a record stored at
  // version 5 is reported purged, while one stored at version 7 is still a hit. The purged record
  // is not removed here, as only the read lock is held.
  if (record.u32CacheVersion < purgeVersion) {
    QXUF_LOG(QXUF_LOG_INFO, "Key('%s') Version(%u) has been purged, Purge-Cas(%d) Purge-Version(%u) Purge-TTL(%u)",
             key.szNormalizedURL, record.u32CacheVersion, static_cast<int8_t>(level), purgeVersion, remaining);
    *outcome = QX_UF_CACHE_OUTCOME_PURGED;
    return QX_UF_OK;
  }
  qx_uf_unpackCacheRecord(&record, result);
  if (words != nullptr) {
    // The cast turns level 255, the exact key, into -1; cascaded levels keep their value.
    words->i8CascadeLevel = static_cast<int8_t>(level);
    words->u32TTL = remaining;
  }
  *outcome = QX_UF_CACHE_OUTCOME_HIT;
  return QX_UF_OK;
}

// The cascade level a service rating is stored at: exact without the cascade
// bit, else the matched level (the directory level when none), at most the
// limit and the URL's own directory level.
int8_t storeLevel(const QX_UF_RATING_DATA_EX& result, int8_t matched, uint8_t dirLevel, bool* cascade) {
  *cascade = (result.u32ResultCode & QX_UF_RESULT_CASCADE) != 0;
  // Without the cascade bit the matched level and the directory level play no part.
  if (!*cascade) return QX_UF_CASCADE_NONE;
  const int limit = std::min<int>(dirLevel, QX_UF_CACHE_CASCADE_LIMIT);
  // For a URL at directory level 5, no matched level gives 3 (the limit), and a matched level of 2
  // gives 2. For a URL at directory level 1, a matched level of 3 gives 1, so a record is not
  // stored at a level deeper than its own URL.
  return static_cast<int8_t>(matched < 0 ? limit : std::min<int>(std::min<int>(matched, QX_UF_CACHE_CASCADE_LIMIT), dirLevel));
}

// The level as the log lines print it: 255 for the exact key.
int printedLevel(int8_t level) { return level < 0 ? QX_URLCACHE_LEVEL_EXACT : level; }

}  // namespace

uint32_t qx_uf_cacheTtl(int64_t ttl) {
  // The upper bound is there because the insert operation takes the TTL as int32_t. A larger value
  // is cut to INT32_MAX instead of turning negative in the callers' casts.
  if (ttl >= 1) return static_cast<uint32_t>(std::min<int64_t>(ttl, INT32_MAX));
  QXUF_LOG(QXUF_LOG_INFO, "TTL(%d) is invalid, use default TTL(%d) instead.", static_cast<int>(ttl),
           static_cast<int>(QX_UF_CACHE_DEFAULT_TTL));
  return QX_UF_CACHE_DEFAULT_TTL;
}

// Packing starts from a zeroed record, so the reserved bytes are 0 both in the table and in a
// cache file, which holds the record as it is.
void qx_uf_packCacheRecord(const QX_UF_RATING_DATA_EX* result, uint32_t version, QX_UF_CACHE_RECORD* record) {
  std::memset(record, 0, sizeof *record);
  // Only the low byte is replaced: 0x1234AB is stored as 0x123402. The rating's own low byte is
  // lost, and a hit returns the mark 2 in its place.
  record->u32ResultCode = (result->u32ResultCode & ~0xFFu) | kStoredMark;
  // The count is cut to the array's length, so a rating that claims more categories cannot be read
  // past its end. With a count of 2, the entries from index 2 on hold 255, which is how unpacking
  // finds the count again.
  const uint32_t count = std::min(result->u32CategoryCount, QX_UF_MAX_CATEGORIES);
  for (uint32_t n = 0; n < QX_UF_MAX_CATEGORIES; ++n) {
    record->au8Category[n] = n < count ? result->au8Category[n] : QX_UF_CATEGORY_NONE;
  }
  record->u32Credibility = result->u32CredibilityLevel;
  record->u8Score = result->u8Score;
  record->u32MessageID = result->u32MessageID;
  for (uint32_t n = 0; n < kPackedFactors; n += 2) {
    // The even factor goes to the high nibble and the odd one to the low. Factors 2 and -1 become
    // 7 and 4, stored as 0x74; unpacking takes 5 off each nibble and gives 2 and -1 again.
    const auto high = static_cast<uint8_t>((result->ai8Factor[n] + kFactorBias) & 0xF);
    const auto low = static_cast<uint8_t>((result->ai8Factor[n + 1] + kFactorBias) & 0xF);
    record->au8Factor[n / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  record->u32CacheVersion = version;
}

void qx_uf_unpackCacheRecord(const QX_UF_CACHE_RECORD* record, QX_UF_RATING_DATA_EX* result) {
  result->u32ResultCode = record->u32ResultCode;
  result->u32CredibilityLevel = record->u32Credibility;
  result->u8Score = record->u8Score;
  result->u32MessageID = record->u32MessageID;
  uint32_t count = 0;
  for (uint32_t n = 0; n < QX_UF_MAX_CATEGORIES; ++n) {
    // The count is not stored, so it is rebuilt from the entries that are not 255. Packing puts
    // the fillers last, so a category keeps its index. Slots of `result` behind the fillers are
    // not written, which is why the caller has to reset it first.
    if (record->au8Category[n] == QX_UF_CATEGORY_NONE) continue;
    result->au8Category[n] = record->au8Category[n];
    ++count;
  }
  result->u32CategoryCount = count;
  for (uint32_t n = 0; n < kPackedFactors; n += 2) {
    result->ai8Factor[n] = static_cast<int8_t>((record->au8Factor[n / 2] >> 4) - kFactorBias);
    result->ai8Factor[n + 1] = static_cast<int8_t>((record->au8Factor[n / 2] & 0xF) - kFactorBias);
  }
}

uint32_t _checkCascadingCallback(const char* text, uint32_t length, uint64_t parameter) {
  constexpr uint32_t kAllow = UINT32_MAX;
  auto* list = reinterpret_cast<QX_UF_MATCH_LIST*>(static_cast<uintptr_t>(parameter));
  // The scan runs backwards, with `at` one past the character under test, so text + at is what
  // follows it. For "/a/b.jpg" of length 8 the dot is found at `at` 5, and the 3 bytes "jpg" are
  // looked up. For "/a.b/c" the '/' comes first, so the dot in the directory name is not taken for
  // an extension.
  for (uint32_t at = length; at > 0; --at) {
    const char c = text[at - 1];
    if (c == '/') return kAllow;
    if (c != '.') continue;
    // A text that ends in a dot has an empty extension, and without a list nothing can be refused,
    // so both allow the match.
    if (at == length || list == nullptr) return kAllow;
    uint8_t found = 0;
    const int32_t result =
        qx_uf_inMatchList(list, reinterpret_cast<const uint8_t*>(text + at), length - at, &found);
    // A list that cannot answer allows the match, so its failure is logged but does not turn a
    // cascaded hit into a miss.
    if (result != QX_UF_OK) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to match file extension in the list, err = %d", result);
      return kAllow;
    }
    return found ? 0 : kAllow;
  }
  return kAllow;
}

int32_t qx_uf_lookupCache(QX_UF_CACHE_HANDLE* handle, const char* url, uint32_t urlLength,
                          QX_UF_RATING_DATA_EX* result, QX_UF_CASCADE_TTL* words, uint32_t* outcome,
                          QX_UF_MATCH_LIST* noCascade, uint32_t urlFlags, const char* salt, uint32_t saltLength) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cache handle has not been initialized.");
    return QX_UF_ERR_NO_CACHE;
  }
  // The argument tests and the key steps return before *outcome is written, so a caller may read
  // the outcome only when the return code is 1.
  if (outcome == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "peRet is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  if (url == nullptr || urlLength == 0 || result == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pszUrl and pRatingDataEx can't be NULL. ui32UrlLen can't be zero");
    return QX_UF_ERR_PARAM;
  }
  // The purge list and the main table are keyed apart: the purge commands'
  // URLs with the road's flags alone, the ratings with the fixed ones too.
  NormalizedURLData purgeKey;
  NormalizedURLData key;
  QXUF_LOG(QXUF_LOG_DEBUG, "Try to normalize '%.*s' for cache purge list lookup", static_cast<int>(urlLength), url);
  // Both keys are made before the lock is taken, so the URL processing does not hold up writers.
  // Either key failing gives -17 and neither table is searched.
  if (!processKey(urlFlags, url, urlLength, &purgeKey)) return QX_UF_ERR_CACHE_KEY;
  QXUF_LOG(QXUF_LOG_DEBUG, "Try to normalize '%.*s' for cache lookup", static_cast<int>(urlLength), url);
  // The fixed flags have to be the same for each main-table lookup; a key processed with other
  // flags could differ from the one a rating was stored under.
  if (!processKey(urlFlags | kFixedUrlFlags, url, urlLength, &key)) return QX_UF_ERR_CACHE_KEY;
  *outcome = QX_UF_CACHE_OUTCOME_MISS;
  return QXUF_UNDER_LOCK(QX_UF_CACHE_READ_LOCK, handle->lock, [&] {
    return lookupLocked(handle, purgeKey, key, result, words, outcome, noCascade, salt, saltLength);
  });
}

int32_t qx_uf_lookupCache(QX_UF_CACHE_HANDLE* handle, const char* url, uint32_t urlLength,
                          QX_UF_RATING_DATA_EX* result, QX_UF_CASCADE_TTL* words, uint32_t* outcome,
                          QX_UF_MATCH_LIST* noCascade, uint32_t urlFlags) {
  return qx_uf_lookupCache(handle, url, urlLength, result, words, outcome, noCascade, urlFlags, nullptr, 0);
}

int32_t qx_uf_updateCache(QX_UF_CACHE_HANDLE* handle, const NormalizedURLData* record, int8_t matchedLevel,
                          uint32_t ttl, const QX_UF_RATING_DATA_EX* result, const char* salt, uint32_t saltLength) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cache handle has not been initialized.");
    return QX_UF_ERR_NO_CACHE;
  }
  if (record == nullptr || result == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "cpNormalizedURLData and pRatingDataEx can't be NULL.");
    return QX_UF_ERR_PARAM;
  }
  return QXUF_UNDER_LOCK(QX_UF_CACHE_WRITE_LOCK, handle->lock, [&]() -> int32_t {
    QX_UF_CACHE_RECORD packed;
    // The purge version is read under the write lock, so the record carries the version in force
    // at the moment it is stored. Read before the lock, it could be outdated by a purge command
    // and the new record would count as purged at once.
    qx_uf_packCacheRecord(result, handle->u32PurgeVersion, &packed);
    // The unsigned TTL is cut to INT32_MAX before the conversion, so a huge value stays a long
    // TTL. Only 0 can reach the default here, and it becomes 300.
    const uint32_t seconds = qx_uf_cacheTtl(ttl > INT32_MAX ? INT32_MAX : int64_t(ttl));
    bool cascade = false;
    const int8_t level = storeLevel(*result, matchedLevel, record->ui8DirLevel, &cascade);
    QXUF_LOG(QXUF_LOG_INFO, "Cas(%s) i8nMatchCas(%d) DirLevel(%d) CasLimit(%d) => CasLevel(%d)", trueFalse(cascade),
             matchedLevel, record->ui8DirLevel, QX_UF_CACHE_CASCADE_LIMIT, printedLevel(level));
    if (handle->pMain == nullptr) return QX_UF_OK;  // a cache of size 0 stores nothing
    // `record` has to be processed with the same flags as the main table's lookup key, since the
    // table is searched by that form. The level and the cascade flag agree: storeLevel gives a
    // level other than exact only when the flag is set.
    const int32_t inserted = handle->ops.insert(handle->pMain, record, &packed, sizeof packed, level, cascade, 1,
                                                static_cast<int32_t>(seconds), salt, saltLength);
    if (inserted == 0) {
      QXUF_LOG(QXUF_LOG_DEBUG,
               "Insert key '%s' into cache successfully with CacheVer(%d) CasLevel(%d), Cas(%s), Overwrite(%s), "
               "ttl(%d)!",
               record->szNormalizedURL, static_cast<int>(packed.u32CacheVersion), printedLevel(level),
               trueFalse(cascade), trueFalse(true), static_cast<int>(seconds));
      return QX_UF_OK;
    }
    if (inserted == QX_URLCACHE_EXISTS) {
      QXUF_LOG(QXUF_LOG_DEBUG, "Key '%s' exists and not expired in internal cache. Ignore this update.",
               record->szNormalizedURL);
      return QX_UF_OK;
    }
    QXUF_LOG(QXUF_LOG_INFO,
             "Insert key '%s' into cache failed with CacheVer(%d) CasLevel(%d), Cas(%s), Overwrite(%s), ttl(%d)! "
             "ErrCode: %d!",
             record->szNormalizedURL, static_cast<int>(packed.u32CacheVersion), printedLevel(level),
             trueFalse(cascade), trueFalse(true), static_cast<int>(seconds), inserted);
    return qx_uf_cacheCode(inserted);
  });
}

int32_t qx_uf_updateCache(QX_UF_CACHE_HANDLE* handle, const NormalizedURLData* record, int8_t matchedLevel,
                          uint32_t ttl, const QX_UF_RATING_DATA_EX* result) {
  return qx_uf_updateCache(handle, record, matchedLevel, ttl, result, nullptr, 0);
}

int32_t qx_uf_insertCacheRecord(QX_UF_CACHE_HANDLE* handle, const NormalizedURLData* record, int32_t ttl,
                                const QX_UF_RATING_DATA_EX* result) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cache handle has not been initialized.");
    return QX_UF_ERR_NO_CACHE;
  }
  if (record == nullptr || result == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "cpNormalizedURLData and pRatingDataEx can't be NULL.");
    return QX_UF_ERR_PARAM;
  }
  // Either part is enough to go on: a URL with a query but no file name is still stored. The test
  // comes before the TTL and the lock, so a skipped URL costs neither.
  if (record->ui32FileNameLen == 0 && record->ui32QueryLen == 0) {
    QXUF_LOG(QXUF_LOG_INFO, "Detected specified URL as a directory level URL. Ignore inserting this URL.");
    return QX_UF_OK;
  }
  // The signed TTL is widened, so negative values reach the default: both -5 and 0 become 300.
  const uint32_t seconds = qx_uf_cacheTtl(ttl);
  return QXUF_UNDER_LOCK(QX_UF_CACHE_WRITE_LOCK, handle->lock, [&]() -> int32_t {
    QX_UF_CACHE_RECORD packed;
    qx_uf_packCacheRecord(result, handle->u32PurgeVersion, &packed);
    // Packing has already set the low byte to 2, and this step leaves it alone. Starting from
    // 0x1234AB, packing gives 0x123402, clearing byte 1 gives 0x120002, and the host bit makes it
    // 0x160002.
    packed.u32ResultCode = (packed.u32ResultCode & ~0xFF00u) | QX_UF_CACHE_HOST_RECORD;
    if (handle->pMain == nullptr) return QX_UF_OK;  // a cache of size 0 stores nothing
    // The exact level with cascade 0 keeps the host's rating to this one URL, whatever cascade bit
    // its result code holds. The null salt means the record has no second key.
    const int32_t inserted = handle->ops.insert(handle->pMain, record, &packed, sizeof packed, QX_UF_CASCADE_NONE, 0,
                                                1, static_cast<int32_t>(seconds), nullptr, 0);
    // QX_URLCACHE_EXISTS is not set apart here as it is in qx_uf_updateCache: each nonzero code
    // goes back to the host, less 605.
    if (inserted != 0) {
      QXUF_LOG(QXUF_LOG_INFO,
               "Insert the internal cache key '%s' failed with CacheVer(%d) DirLevel(-1), Cas(False), ttl(%d)! "
               "ErrCode: %d!",
               record->szNormalizedURL, static_cast<int>(packed.u32CacheVersion), static_cast<int>(seconds),
               inserted);
      return qx_uf_cacheCode(inserted);
    }
    QXUF_LOG(QXUF_LOG_DEBUG,
             "Insert into cache for key '%s' successfully with CacheVer(%d) DirLevel(-1), Cas(False), ttl(%d)!",
             record->szNormalizedURL, static_cast<int>(packed.u32CacheVersion), static_cast<int>(seconds));
    return QX_UF_OK;
  });
}
