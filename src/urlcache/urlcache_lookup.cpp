// URL cache: the cascaded lookup (exact key, directories from deep to
// shallow, then the host's parent domains).
#include <climits>
#include <cstdint>
#include <cstring>

#include "mhash/mhash_record.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_url_record.h"
#include "urlcache/urlcache.h"
#include "urlcache/urlcache_levels.h"

namespace {

// The parts of a key that the lookup reads.
struct KeyParts {
  const char* text;
  uint32_t length;  // up to the text's NUL
  const char* fileName;
  uint32_t fileNameLength;
  const char* query;
  uint32_t queryLength;
};

// One lookup in progress: the table, the salt, the clock reading that all its
// probes share, and the last probe's hit.
struct Lookup {
  const QX_URLCACHE_ENGINE* engine;
  const void* salt;
  int32_t saltLength;
  QX_MHASH_NOW now;  // taken by the first probe that meets a record of its key
  uint32_t index;    // record of the last hit
  uint32_t ttl;      // its remaining seconds
};

// Whether the part at `part` of `length` bytes lies inside the record's text
// of `textLength` bytes at `text`; an absent (null) part does. Compared as
// addresses: a record copied byte for byte points into the original's text,
// which may be gone, so such a pointer must never be followed.
bool partInside(const char* part, uint32_t length, const char* text, size_t textLength) {
  if (part == nullptr) return true;
  uintptr_t at = reinterpret_cast<uintptr_t>(part), begin = reinterpret_cast<uintptr_t>(text);
  return at >= begin && at - begin <= textLength && length <= textLength - (at - begin);
}

// Reads the key's parts. The text is read only within its own field, so a
// record without a NUL there is refused (-3) rather than read past; a record
// whose part pointers leave its own text (one copied without rebasing them)
// is refused (-1) before any of them is used.
int32_t keyPartsOf(const NormalizedURLData* key, KeyParts* parts) {
  size_t length = strnlen(key->szNormalizedURL, sizeof key->szNormalizedURL);
  if (length == sizeof key->szNormalizedURL) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: normalized URL is not terminated");
    return QX_URLCACHE_BAD_KEY;
  }
  const char* text = key->szNormalizedURL;
  if (!partInside(key->pszHost, key->ui32HostLen, text, length) ||
      !partInside(key->pszPort, key->ui32PortLen, text, length) ||
      !partInside(key->pszPath, key->ui32PathLen, text, length) ||
      !partInside(key->pszFileName, key->ui32FileNameLen, text, length) ||
      !partInside(key->pszQuery, key->ui32QueryLen, text, length)) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: normalized URL part points outside its text");
    return -1;
  }
  parts->text = key->szNormalizedURL;
  parts->length = static_cast<uint32_t>(length);
  parts->fileName = key->pszFileName;
  parts->fileNameLength = key->pszFileName != nullptr ? key->ui32FileNameLen : 0;
  parts->query = key->pszQuery;
  parts->queryLength = key->pszQuery != nullptr ? key->ui32QueryLen : 0;
  return 0;
}

int32_t checkLookupArguments(const QX_URLCACHE_ENGINE* engine, const NormalizedURLData* key,
                             const void* dataOut, uint32_t dataSize, uint32_t saltLength) {
  if (engine == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: NULL urlcache engine");
    return -1;
  }
  if (key == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: NULL normalized URL info");
    return -1;
  }
  if (dataOut == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: null return buffer pointer");
    return -1;
  }
  if (dataSize != engine->u32DataSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: data size does not match (%d/%d)",
             static_cast<int32_t>(dataSize), static_cast<int32_t>(engine->u32DataSize));
    return -1;
  }
  if (saltLength > INT32_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: invalid salt length: %u", saltLength);
    return -1;
  }
  return 0;
}

// Probes the `length` bytes at `start`. Returns 0 on a hit (record and TTL
// kept in `lookup`), -2 when nothing valid is there (absent, another key's
// record, expired), -1 when mhash reports an error.
int32_t probe(Lookup* lookup, const char* start, uint32_t length) {
  int32_t result = QX_MHAH_lookupAt(&lookup->engine->mhash, start, static_cast<int32_t>(length), nullptr, 0,
                                    &lookup->index, &lookup->ttl, lookup->salt, lookup->saltLength,
                                    &lookup->now);
  if (result == -1) return -1;
  return result == 0 ? 0 : QX_URLCACHE_NOT_FOUND;
}

// Probes one prefix; a hit counts when `anyHit` is set or the record
// cascades. Returns 0 for a hit that counts, -2 otherwise, -1 on error.
int32_t probeCounting(Lookup* lookup, const char* start, uint32_t length, bool anyHit) {
  int32_t result = probe(lookup, start, length);
  if (result) return result;
  return anyHit || qx_urlcache_cascades(lookup->engine, lookup->index) ? 0 : QX_URLCACHE_NOT_FOUND;
}

// Asks the callback about the key's file name, then its query. Returns true
// when cascading is allowed.
bool cascadingAllowed(const KeyParts& parts, QX_URLCACHE_CASCADE_CHECK check, uint64_t parameter) {
  if (check == nullptr) return true;
  if (parts.fileNameLength > 0 && check(parts.fileName, parts.fileNameLength, parameter) == 0) return false;
  if (parts.queryLength > 0 && check(parts.query, parts.queryLength, parameter) == 0) return false;
  return true;
}

// Directory levels: the deepest level when it is beyond the cascade number
// (any hit), then from min(deepest, cascade number) up to 0, where only the
// first probe takes any hit and shallower ones need the cascade byte.
int32_t lookupDirectories(Lookup* lookup, const char* text, const uint32_t* ends, uint32_t count,
                          uint8_t* level) {
  uint32_t deepest = count - 1;
  uint32_t cascadeNumber = static_cast<uint32_t>(lookup->engine->i8CascadeNumber);
  if (deepest > cascadeNumber) {
    int32_t result = probe(lookup, text, ends[deepest]);
    if (result != QX_URLCACHE_NOT_FOUND) {
      *level = static_cast<uint8_t>(deepest);
      return result;
    }
  }
  uint32_t first = deepest < cascadeNumber ? deepest : cascadeNumber;
  for (uint32_t k = first + 1; k-- > 0;) {
    int32_t result = probeCounting(lookup, text, ends[k], k == first);
    if (result != QX_URLCACHE_NOT_FOUND) {
      *level = static_cast<uint8_t>(k);
      return result;
    }
  }
  return QX_URLCACHE_NOT_FOUND;
}

// Parent domains: for each '.' of the host, left to right, the text behind it
// up to and including the first '/'; only cascading records count (level 0).
int32_t lookupParentDomains(Lookup* lookup, const char* text, uint32_t firstLevelEnd, uint8_t* level) {
  for (uint32_t at = 0; at + 1 < firstLevelEnd; ++at) {
    if (text[at] != '.') continue;
    int32_t result = probeCounting(lookup, text + at + 1, firstLevelEnd - at - 1, false);
    if (result != QX_URLCACHE_NOT_FOUND) {
      *level = 0;
      return result;
    }
  }
  return QX_URLCACHE_NOT_FOUND;
}

// The cascade over a checked key. Returns 0 with the hit in `lookup` and its
// level in `*level`, -2, -3 (no '/') or -1.
int32_t cascade(Lookup* lookup, const KeyParts& parts, bool parentDomains, QX_URLCACHE_CASCADE_CHECK check,
                uint64_t parameter, uint8_t* level) {
  // An empty text does not end in '/' either: its exact probe is made (and
  // refused by mhash as an empty key) like any other.
  if (parts.length == 0 || parts.text[parts.length - 1] != '/') {
    int32_t result = probe(lookup, parts.text, parts.length);
    if (result != QX_URLCACHE_NOT_FOUND) {
      *level = QX_URLCACHE_LEVEL_EXACT;
      return result;
    }
    if (!cascadingAllowed(parts, check, parameter)) return QX_URLCACHE_NOT_FOUND;
  }
  uint32_t ends[QX_URLCACHE_MAX_LEVELS];
  uint32_t count = qx_urlcache_levelEnds(parts.text, parts.length, ends);
  if (count == 0) return QX_URLCACHE_BAD_KEY;
  int32_t result = lookupDirectories(lookup, parts.text, ends, count, level);
  if (result != QX_URLCACHE_NOT_FOUND || !parentDomains) return result;
  return lookupParentDomains(lookup, parts.text, ends[0], level);
}

}  // namespace

int32_t QX_URLCACHE_lookup(const QX_URLCACHE_ENGINE* engine, const NormalizedURLData* key,
                           void* dataOut, uint32_t dataSize, uint8_t* levelOut,
                           uint8_t parentDomains, uint32_t* remainingTtlOut,
                           QX_URLCACHE_CASCADE_CHECK check, uint64_t checkParameter,
                           const void* salt, uint32_t saltLength) {
  int32_t result = checkLookupArguments(engine, key, dataOut, dataSize, saltLength);
  if (result) return result;
  KeyParts parts;
  result = keyPartsOf(key, &parts);
  if (result) return result;
  if (parts.length >= QX_URLCACHE_MAX_KEY_SIZE) return QX_URLCACHE_BAD_KEY;
  Lookup lookup{engine, salt, static_cast<int32_t>(saltLength), QX_MHASH_NOW{}, 0, 0};
  uint8_t level = 0;
  result = cascade(&lookup, parts, parentDomains != 0, check, checkParameter, &level);
  if (result) return result;
  // Data is only written under the caller's write lock, so it is copied as is.
  std::memcpy(dataOut, qx_mhash_recordData(qx_mhash_record(&engine->mhash, lookup.index)), engine->u32DataSize);
  if (levelOut != nullptr) *levelOut = level;
  if (remainingTtlOut != nullptr) *remainingTtlOut = lookup.ttl;
  return 0;
}
