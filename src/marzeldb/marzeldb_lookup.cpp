// The URL lookup cascade of the Marzel URL store: candidate texts from the
// exact URL down to the last label of its host, first hit wins.
#include "marzeldb/marzeldb_lookup.h"

#include <cstring>

#include "marzeldb/marzeldb_key.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_url_redact.h"

namespace {

// Steps of the candidate generator, named by the kind each produces.
enum : uint32_t {
  // The values equal the MARZEL_KIND numbers, not the running order: the walk goes 1, 7, 2, 3,
  // then 4 until the root, then 6 and 5 in turn. A new step must be linked in through state->step,
  // since its number orders nothing.
  kStepExact = 1,
  kStepQuery = 2,
  kStepFile = 3,
  kStepDirectory = 4,
  kStepDomain = 5,
  kStepPort = 6,
  kStepFragment = 7,
};

constexpr char kPortZero[] = "0/";

// Writes `length` bytes of `from` and a terminator into `out`.
int32_t produce(const char* from, uint64_t length, char* out, uint32_t* outLength) {
  // The terminator needs a byte of its own, so the longest text accepted is 2318 bytes.
  if (length >= MARZEL_KEY_TEXT_SIZE) return -1;
  std::memcpy(out, from, length);
  out[length] = '\0';
  *outLength = static_cast<uint32_t>(length);
  return 0;
}

// The text from the URL's start up to `end`.
int32_t producePrefix(const NormalizedUrlParts* url, const char* end, char* out, uint32_t* length) {
  // `end` must point into szNormalizedURL itself, because the length is a pointer difference.
  // isNormalizedRecord makes sure that the path and query pointers do.
  return produce(url->szNormalizedURL, static_cast<uint64_t>(end - url->szNormalizedURL), out, length);
}

// Moves the path position to just behind the last '/' before `limit` (an
// index into the path). Returns false when there is none.
bool cutPathBefore(const NormalizedUrlParts* url, MarzelCandidateState* state, int32_t limit) {
  // The byte at `limit` is outside the search, so passing pathPosition - 1 skips the '/' that
  // closes the current directory. For "/p/q/f.html" (11 bytes) limit 10 finds index 4 and leaves
  // 5, "/p/q/"; limit 4 then leaves 3, "/p/"; limit 2 leaves 1, the root.
  const void* slash = limit > 0 ? memrchr(url->pszPath, '/', static_cast<size_t>(limit)) : nullptr;
  if (slash == nullptr) return false;
  state->pathPosition = static_cast<int32_t>(static_cast<const char*>(slash) - url->pszPath) + 1;
  return true;
}

// Kind 6: the current domain up to and with the ':' before the port, then "0/".
int32_t producePortZero(const NormalizedUrlParts* url, MarzelCandidateState* state, char* out,
                        uint32_t* length) {
  // pszPort lies just behind the ':', so the difference includes it: for "w.x.y:80/" it is 6, and
  // with "0/" the text "w.x.y:0/" has 8 bytes.
  const uint64_t domainLength = static_cast<uint64_t>(url->pszPort - state->domain);
  if (domainLength + sizeof kPortZero > MARZEL_KEY_TEXT_SIZE) return -1;
  std::memcpy(out, state->domain, domainLength);
  // sizeof counts the terminator of kPortZero, so this copy also ends the text; the length below
  // takes that byte off again.
  std::memcpy(out + domainLength, kPortZero, sizeof kPortZero);
  *length = static_cast<uint32_t>(domainLength + sizeof kPortZero - 1);
  state->kind = MARZEL_KIND_PORT;
  // Ports and parents hand over to each other: this step names kStepDomain next, and produceParent
  // names kStepPort. The pair ends when produceParent finds no further label.
  state->step = kStepDomain;
  return 0;
}

// Kind 5: the next parent domain, ':', the port and the path's '/'. Returns
// -1 when the current domain is the last label.
int32_t produceParent(const NormalizedUrlParts* url, MarzelCandidateState* state, char* out,
                      uint32_t* length) {
  // Counted once, on the first parent asked for, while the domain is still the whole host; later
  // calls only count down. "w.x.y" gives 2, so the parents are "x.y" and "y", and the third call
  // returns -1.
  if (state->dots < 0) {
    state->dots = 0;
    for (uint64_t i = 0; i < url->ui64HostLen; ++i) state->dots += url->pszHost[i] == '.';
  }
  if (state->dots < 1) return -1;
  const char* hostEnd = url->pszHost + url->ui64HostLen;
  // The search is bounded by the host's end, so a '.' in the path, as in "f.html", is never taken
  // for a label border.
  const void* dot = std::memchr(state->domain, '.', static_cast<size_t>(hostEnd - state->domain));
  if (dot == nullptr) return -1;
  state->domain = static_cast<const char*>(dot) + 1;
  --state->dots;
  state->kind = MARZEL_KIND_DOMAIN;
  state->step = kStepPort;
  // The text runs on from the new domain through the port to the path's first '/', all of it
  // contiguous in the URL: "x.y:80/" is 7 bytes.
  return produce(state->domain, static_cast<uint64_t>(url->pszPath + 1 - state->domain), out, length);
}

// Logs the hit of `kind` on the key `key` (`length` bytes, shown redacted).
void logHit(uint32_t kind, const char* key, uint32_t length) {
  // Asked first, so that a hit whose line nobody wants costs no redaction.
  if (!qx_uf_logMayWantUrlLine()) return;
  char buffer[QXUF_LOG_URL_SIZE];
  const QXUF_LOG_URL shown = qxuf_logSafeUrl(key, length, buffer, sizeof buffer);
  const int n = shown.length;
  const char* text = shown.text;
  switch (kind) {
    case MARZEL_KIND_EXACT:
      QXUF_LOG(QXUF_LOG_INFO, "The URL(%u):\"%.*s\" is matched by exactly match", length, n, text);
      break;
    case MARZEL_KIND_FRAGMENT:
      QXUF_LOG(QXUF_LOG_INFO, "The URL(%u):\"%.*s\" is matched by cascaded query string cascaded match",
               length, n, text);
      break;
    case MARZEL_KIND_QUERY:
      QXUF_LOG(QXUF_LOG_INFO, "The URL(%u):\"%.*s\" is matched by query string cascaded match", length, n, text);
      break;
    case MARZEL_KIND_FILE:
      QXUF_LOG(QXUF_LOG_INFO, "The URL(%u):\"%.*s\" is matched by file cascaded match", length, n, text);
      break;
    case MARZEL_KIND_DIRECTORY:
      QXUF_LOG(QXUF_LOG_INFO, "The URL(%u)\"%.*s\" is matched by file level cascaded match", length, n, text);
      break;
    case MARZEL_KIND_PORT:
      QXUF_LOG(QXUF_LOG_INFO, "The URL(%u)\"%.*s\" is matched by port cascaded match", length, n, text);
      break;
    default:
      QXUF_LOG(QXUF_LOG_INFO, "The URL(%u)\"%.*s\" is matched by domain cascaded match", length, n, text);
      break;
  }
}

// These kinds stand for a whole directory or domain above the URL, so tryCandidate accepts their
// records only with flag bit 0 set.
bool isCascadedKind(uint32_t kind) {
  return kind == MARZEL_KIND_DIRECTORY || kind == MARZEL_KIND_DOMAIN || kind == MARZEL_KIND_PORT;
}

// True when the record's parts lie in its text in the normalizer's order:
// host at the start, ':', port digits, a path beginning with '/', then the
// query (if any) up to the text's end.
bool isNormalizedRecord(const NormalizedUrlParts* url) {
  const char* text = url->szNormalizedURL;
  const uint64_t length = url->ui64NormalizedURLLen;
  // The generator cuts candidates by pointer arithmetic inside this one buffer, so a host pointer
  // into any other copy of the text is refused. The length must also leave room for a terminator.
  if (length >= sizeof url->szNormalizedURL || url->pszHost != text || url->ui64HostLen == 0) return false;
  const uint64_t portAt = url->ui64HostLen + 1;
  if (portAt >= length || text[portAt - 1] != ':' || url->pszPort != text + portAt || url->ui64PortLen == 0)
    return false;
  // For "w.x.y:80/p" the host length 5 gives portAt 6 and pathAt 8, where the '/' must stand.
  const uint64_t pathAt = portAt + url->ui64PortLen;
  if (pathAt >= length || url->pszPath != text + pathAt || url->ui64PathLen == 0 || text[pathAt] != '/')
    return false;
  const uint64_t pathEnd = pathAt + url->ui64PathLen;
  if (pathEnd > length) return false;
  // Without a query the path must reach the text's end, and with one the query must; no byte may
  // be left that belongs to no part.
  if (url->pszQuery == nullptr) return url->ui64QueryLen == 0 && pathEnd == length;
  return url->pszQuery == text + pathEnd && pathEnd + url->ui64QueryLen == length;
}

// Fills `out` for the hit of the candidate last produced.
void fillHit(const MarzelUrlInfo& info, const MarzelCandidateState& state, uint32_t keyLength,
             uint32_t directoryLevels, const NormalizedUrlParts* url, MarzelLookupResult* out) {
  // Fields not set for a kind, such as levels for an exact or file hit, rely on the zeros that
  // _initMarzelLookupResult wrote before the walk.
  out->keyLength = keyLength;
  out->hostLabelCount = info.labelCount;
  // pathPosition 1 means that only the path's first '/' is left. A query hit on "w.x.y:80/" or a
  // file hit that cuts "/f.html" to "/" is therefore domain level too.
  const bool atRoot = state.pathPosition <= 1;
  switch (state.kind) {
    case MARZEL_KIND_EXACT:
      // True only when the first '/' is the last byte of the whole text, as in "w.x.y:80/"; a
      // query behind it makes the exact key no domain-level key.
      out->domainLevel = info.domainEnd == url->szNormalizedURL + url->ui64NormalizedURLLen - 1;
      break;
    case MARZEL_KIND_DIRECTORY:
      out->levels = directoryLevels;
      out->domainLevel = atRoot;
      break;
    case MARZEL_KIND_DOMAIN:
    case MARZEL_KIND_PORT:
      // Taking the full path depth as levels makes matchedDepth 0 for a domain or port hit.
      out->levels = info.pathDepth;
      out->domainCascade = 1;
      out->domainLevel = 1;
      break;
    default:
      out->domainLevel = atRoot;
      break;
  }
  out->matchedKeyBegin = out->keyText;
  out->matchedKeyEnd = out->keyText + keyLength;
  // For the path "/p/q/f.html" the depth is 2: a hit on "/p/" is the first directory candidate and
  // gives 2 - 1 = 1, and a hit on the root gives 2 - 2 = 0.
  if (out->rateData.f & 1) {
    // A raw path with a '?' has directory levels behind the scan's end.
    out->matchedDepth = info.pathDepth >= out->levels ? info.pathDepth - out->levels : 0;
  } else {
    out->matchedDepth = MARZEL_DEPTH_NONE;
  }
}

// Looks the candidate in `out->keyText` up. Returns 0 hit (record in
// `record`), 1 go on with the next candidate, or a store failure.
int32_t tryCandidate(MarzelDB* store, VKT_Digest* hasher, uint32_t kind, uint32_t length,
                     MarzelLookupResult* out, uint32_t* directoryLevels, MarzelRateData* record) {
  uint8_t key[MARZELDB_KEY_SIZE];
  // The key depends on the text alone, and MarzelDB_get_url_hash resets the hasher each time, so
  // one hasher serves the whole walk.
  if (MarzelDB_get_url_hash(hasher, out->keyText, length, key) != 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Failed to get hash of url \"%s\", skip to lookup it", out->keyText);
    return 1;
  }
  char* value = nullptr;
  uint64_t valueLength = 0;
  int32_t result = MarzelDB_get(store, reinterpret_cast<const char*>(key), &value, &valueLength);
  // Counted before the result is looked at, because levels tells how many directories the walk has
  // climbed: misses and refused records count as well.
  if (kind == MARZEL_KIND_DIRECTORY) ++*directoryLevels;
  if (result == MARZELDB_NOT_FOUND) return 1;
  if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to lookup URL since database error, the error code is (%d)", result);
    MarzelDB_freeValue(value);
    // The store's failure codes are negative, so they cannot be mistaken for the 1 that means go
    // on; the walk ends with this code.
    return result;
  }
  result = MarzelDB_Json2RateData(value, valueLength, record);
  MarzelDB_freeValue(value);
  if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to parse Json string of matched URL");
    // An unreadable record is treated like a miss, so a wider candidate can still match.
    return 1;
  }
  // A record without "f" has the default flags 2, whose bit 0 is clear: it matches its own URL
  // exactly but not the URLs below it.
  if (isCascadedKind(kind) && (record->f & 1) == 0) return 1;
  return 0;
}

// The walk over the candidates with a hasher of its own.
int32_t walkCandidates(MarzelDB* store, VKT_Digest* hasher, const NormalizedUrlParts* url,
                       const MarzelUrlInfo& info, MarzelLookupResult* out) {
  MarzelCandidateState state;
  _initLookupCandidates(url, &state);
  uint32_t directoryLevels = 0, length = 0;
  // Parsed into a local and copied out only on a hit, so a record that was refused never shows in
  // out->rateData, which keeps its defaults.
  MarzelRateData record;
  while (_nextLookupCandidate(url, &state, out->keyText, &length) == 0) {
    int32_t result = tryCandidate(store, hasher, state.kind, length, out, &directoryLevels, &record);
    if (result == 1) continue;
    if (result) return result;
    out->rateData = record;
    fillHit(info, state, length, directoryLevels, url, out);
    logHit(state.kind, out->keyText, length);
    return MARZELDB_OK;
  }
  if (qx_uf_logMayWantUrlLine()) {
    char buffer[QXUF_LOG_URL_SIZE];
    const QXUF_LOG_URL shown = qxuf_logSafeUrl(url->szNormalizedURL, url->ui64NormalizedURLLen, buffer,
                                               sizeof buffer);
    QXUF_LOG(QXUF_LOG_INFO, "The URL(%.*s) is not matched in the lookup flow", shown.length, shown.text);
  }
  return MARZELDB_NOT_FOUND;
}

}  // namespace

void _initMarzelLookupResult(MarzelLookupResult* result) {
  if (result == nullptr) return;
  // The defaults must follow the clearing, which would otherwise wipe them.
  std::memset(static_cast<void*>(result), 0, sizeof *result);
  _initMarzelRateData(&result->rateData);
}

void _initLookupCandidates(const NormalizedUrlParts* url, MarzelCandidateState* state) {
  state->step = kStepExact;
  state->kind = MARZEL_KIND_EXACT;
  state->domain = nullptr;
  // The whole path is in play at first; the file and directory steps shorten it, and fillHit reads
  // it to tell whether the hit is at the root.
  state->pathPosition = static_cast<int32_t>(url->ui64PathLen);
  state->dots = -1;
}

int32_t _nextLookupCandidate(const NormalizedUrlParts* url, MarzelCandidateState* state, char* out,
                             uint32_t* length) {
  const char* query = url->pszQuery;
  const uint64_t queryLength = query != nullptr ? url->ui64QueryLen : 0;
  // Each optional step names its successor before it tests whether it applies, so `continue` moves
  // on to the next step.
  for (;;) {
    switch (state->step) {
      case kStepExact:
        state->kind = MARZEL_KIND_EXACT;
        state->step = kStepFragment;
        return produce(url->szNormalizedURL, url->ui64NormalizedURLLen, out, length);
      case kStepFragment: {
        state->step = kStepQuery;
        // The first '#' counts: "?k=v#a#b" is cut to "?k=v". If the query part itself begins with
        // '#', this kind and the next produce the same text.
        const void* hash = queryLength != 0 ? std::memchr(query, '#', queryLength) : nullptr;
        if (hash == nullptr) continue;
        state->kind = MARZEL_KIND_FRAGMENT;
        return producePrefix(url, static_cast<const char*>(hash), out, length);
      }
      case kStepQuery:
        state->step = kStepFile;
        if (queryLength == 0) continue;
        state->kind = MARZEL_KIND_QUERY;
        return producePrefix(url, query, out, length);
      case kStepFile:
        state->step = kStepDirectory;
        // A path that ends in '/' has no file name, and its own text was already produced by an
        // earlier step; going on here avoids looking it up again.
        if (state->pathPosition <= 1 || url->pszPath[state->pathPosition - 1] == '/') continue;
        if (!cutPathBefore(url, state, state->pathPosition - 1)) continue;
        state->kind = MARZEL_KIND_FILE;
        return producePrefix(url, url->pszPath + state->pathPosition, out, length);
      case kStepDirectory:
        // The step stays kStepDirectory after a hit on a '/', so each call climbs one level until
        // pathPosition is 1.
        if (state->pathPosition > 1 && cutPathBefore(url, state, state->pathPosition - 1)) {
          state->kind = MARZEL_KIND_DIRECTORY;
          return producePrefix(url, url->pszPath + state->pathPosition, out, length);
        }
        // The host itself is first tried with port 0, since its text with the real port was the
        // root directory or an earlier candidate.
        state->domain = url->pszHost;
        state->step = kStepPort;
        continue;
      case kStepPort:
        return producePortZero(url, state, out, length);
      case kStepDomain:
        return produceParent(url, state, out, length);
      default:
        return -1;
    }
  }
}

int32_t _init_url_info(MarzelUrlInfo* info, const char* text, int32_t length) {
  std::memset(static_cast<void*>(info), 0, sizeof *info);
  info->begin = text;
  if (text == nullptr || length <= 0) return -1;
  for (int32_t i = 0; i < length && text[i] != '?'; ++i) {
    const char* at = text + i;
    info->last = at;
    // Tested before domainEnd is set below, so the first '/' itself does not count: for
    // "w.x.y:80/" beforeQuery stays null.
    if (info->domainEnd != nullptr) info->beforeQuery = at;
    if (*at == '.' && info->domainEnd == nullptr) ++info->labelCount;
    if (*at != '/') continue;
    if (info->domainEnd == nullptr) {
      info->domainEnd = at;
      // The last label has no '.' behind it and is added here: "w.x.y:80/" counts 2 dots and then
      // this one, 3 in all.
      ++info->labelCount;
    } else {
      ++info->pathDepth;
    }
    info->lastSlash = at;
  }
  return info->domainEnd != nullptr ? 0 : -1;
}

int32_t MarzelDB_lookup(const MarzelDBHandle* hDB, const NormalizedUrlParts* url, MarzelLookupResult* out) {
  // The null checks must come first, because isNormalizedRecord reads through `url`.
  if (hDB == nullptr || url == nullptr || out == nullptr || !isNormalizedRecord(url)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid parameters");
    return MARZELDB_FAILED;
  }
  // Loaded once, so the whole walk works on one store pointer; the caller's read lock keeps that
  // store open meanwhile.
  MarzelDB* store = hDB->pDB.load();
  if (store == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Lookup URL with an uninit database");
    return MARZELDB_NO_STORE;
  }
  // The scan ends at the query: a fragment kept without a '?' holds no levels.
  const uint64_t scanned = static_cast<uint64_t>(url->pszPath - url->szNormalizedURL) + url->ui64PathLen;
  MarzelUrlInfo info;
  if (_init_url_info(&info, url->szNormalizedURL, static_cast<int32_t>(scanned)) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Parse an URL without domain end: '%.*s'",
             static_cast<int>(url->ui64NormalizedURLLen), url->szNormalizedURL);
    return MARZELDB_FAILED;
  }
  VKT_Digest* hasher = nullptr;
  if (MarzelDB_init_hasher(&hasher) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to init hash handler, the error code is (%d)", -1);
    return MARZELDB_FAILED;
  }
  // Reset only now: the returns above leave `out` as the caller passed it, so its fields mean
  // nothing after them.
  _initMarzelLookupResult(out);
  const int32_t result = walkCandidates(store, hasher, url, info, out);
  // Reached on a hit, a miss and a store failure alike, since walkCandidates returns here in each
  // case and never frees the hasher itself.
  MarzelDB_uninit_hasher(&hasher);
  return result;
}
