// The lookup slots of the five kinds: exact keys for def and hash; for the
// info kinds the stages from the host's own rating over the exact URL, the
// file and its directory to the directory and parent-domain cascades, with
// the ASN list of the host and, for the re kind, the record's expression on
// the query string. A lookup keeps all its state on the caller's stack and
// writes nothing into the database, so lookups may run side by side.
//
// The index probes are planned: the keys a lookup will probe should each of
// them miss are known a stage ahead (stages 0 to 3 from the key alone, the
// cascades once the domain record is read), so they are hashed together and
// their index slots fetched before the first of them is probed. A probe of a
// key outside the plan hashes it alone; the plan changes only the speed.
#include <cstring>

#include "basalt_core/ratedb/ratedb_internal.h"
#include "qxuflog/qxuf_log.h"

namespace {

constexpr uint32_t kRatingDataSize = sizeof(VKT_Rating);
constexpr int16_t kMaxSubTokens = 9;
// Keys hashed ahead at most: stages 0 to 3 need four, the cascades one per
// directory level and parent domain; deeper cascades probe the rest alone.
constexpr int32_t kMaxPlanned = 12;

// The stages of an info-kind lookup, in their order.
enum Stage : int32_t {
  kDomainOnly = 0,
  kExact = 1,
  kFileLevel = 2,
  kFileLevelPath = 3,
  kDirCascade = 4,
  kDomainCascade = 5,
  kStageCount = 6,
};

// What a stage decides: the next stage (0 to 5), or one of these.
constexpr int32_t kMatched = 100;
constexpr int32_t kNotFound = VKT_RATEDB_NOT_FOUND;
constexpr int32_t kFailed = -1;

bool cascades(const VKT_Rating* rating) { return (rating->categories & VKT_RATING_NO_CASCADE) == 0; }

// The state of one info-kind lookup.
struct Lookup {
  const VKT_RateDBInfo* db;
  bool hasEx;
  uint32_t flags;
  VKT_RateDBURL url;
  // The domain record found by stage 0, and what of it outlives the record.
  bool haveDomain;
  VKT_RateDBRecord domain;
  uint16_t asnListId;
  uint8_t doPharm;
  int32_t dirLevel;
  int32_t labelCount;
  // The match.
  int32_t stage;
  VKT_RateDBRecord match;
  int32_t matchEnd;
  int32_t matchBegin;
  int32_t cutLevel;  // the level of the matching cut (stage 4)
  // The keys hashed ahead of their probes: kMaxPlanned on the caller's
  // stack, of which the first plannedCount are set.
  VKT_URLHashKey* planned;
  int32_t plannedCount;
};

// Starts a new plan: the keys planned before are forgotten.
void beginPlan(Lookup* l) { l->plannedCount = 0; }

// Adds key[begin..end] (inclusive) to the plan while there is room.
void planKey(Lookup* l, int32_t begin, int32_t end) {
  if (l->plannedCount == kMaxPlanned) return;
  l->planned[l->plannedCount++] = {reinterpret_cast<const uint8_t*>(l->url.key) + begin, end - begin + 1, 0, 0, 0};
}

// Hashes the planned keys and fetches their index slots. Returns 0, or -1
// (nothing planned then) when the index refuses them.
int32_t runPlan(Lookup* l) {
  if (l->plannedCount == 0) return 0;
  if (VKT_URLHash_hashKeys(&l->db->index, l->planned, l->plannedCount) == 0) return 0;
  l->plannedCount = 0;
  return kFailed;
}

// The planned key of the `length` bytes of the key from `begin`, or null.
const VKT_URLHashKey* plannedKey(const Lookup& l, int32_t begin, int32_t length) {
  const auto* part = reinterpret_cast<const uint8_t*>(l.url.key) + begin;
  for (int32_t i = 0; i < l.plannedCount; ++i) {
    if (l.planned[i].bytes == part && l.planned[i].length == length) return &l.planned[i];
  }
  return nullptr;
}

// Looks up key[begin..end] (inclusive). Returns 0 with the record, -4 when
// absent, -1 when the index fails or, after logging `what` (`whatEx` for an
// extended record, when given) with the key part, when the record cannot be
// read.
int32_t probe(const Lookup& l, int32_t begin, int32_t end, const char* what, VKT_RateDBRecord* record,
              const char* whatEx = nullptr) {
  const char* part = l.url.key + begin;
  const int32_t length = end - begin + 1;
  uint32_t dataId = 0;
  const VKT_URLHashKey* planned = plannedKey(l, begin, length);
  const int32_t found = planned != nullptr ? VKT_URLHash_lookupKey(&l.db->index, planned, &dataId)
                                           : VKT_URLHash_lookup(&l.db->index, part, length, &dataId);
  if (found != 0) return found == VKT_URLHASH_NOT_FOUND ? kNotFound : kFailed;
  if (vkt_rateDBReadRecord(l.db, l.hasEx, dataId, record) != 0) {
    const bool extended = l.hasEx && (dataId & VKT_RATEDB_EXT_DATA_ID) != 0;
    QXUF_LOG(QXUF_LOG_ERROR, "%s: '%.*s'", extended && whatEx != nullptr ? whatEx : what, length, part);
    return kFailed;
  }
  return 0;
}

// A record that only notes the URL records below its host has no rating of
// its own; outside a domain key one means a damaged database.
int32_t refusePlaceholder(const Lookup& l, int32_t end) {
  QXUF_LOG(QXUF_LOG_ERROR, "empty rating data!! it's impossible for url: '%.*s'", end + 1, l.url.key);
  return kFailed;
}

int32_t matched(Lookup* l, int32_t stage, const VKT_RateDBRecord& record, int32_t begin, int32_t end) {
  l->stage = stage;
  l->match = record;
  l->matchBegin = begin;
  l->matchEnd = end;
  return kMatched;
}

// The last byte of the file key: the query mark, or the key's last byte.
int32_t fileCut(const VKT_RateDBURL& url) { return url.queryMark >= 0 ? url.queryMark : url.length - 1; }

// Whether stage 1 probes the exact key: always without the cascade flag,
// with it only when there is a query.
bool probesExact(const Lookup& l) {
  return (l.flags & VKT_RATEDB_LOOKUP_CASCADE) == 0 || l.url.queryMark >= 0;
}

// Whether stage 2 probes the file key: not when it ends in a directory.
bool probesFile(const VKT_RateDBURL& url) { return url.key[fileCut(url)] != '/'; }

// Whether stage 3 probes the directory key: only below the host.
bool probesDirectory(const VKT_RateDBURL& url) { return url.lastSlash >= 0 && url.depth >= 1; }

// Plans the keys of stages 0 to 3.
int32_t planHostStages(Lookup* l) {
  beginPlan(l);
  planKey(l, 0, l->url.hostEnd);
  if (probesExact(*l)) planKey(l, 0, l->url.length - 1);
  if (probesFile(l->url)) planKey(l, 0, fileCut(l->url));
  if (probesDirectory(l->url)) planKey(l, 0, l->url.lastSlash);
  return runPlan(l);
}

int32_t _parseInfo_domainOnly(Lookup* l) {
  VKT_RateDBRecord record;
  const int32_t found =
      probe(*l, 0, l->url.hostEnd, "failed to get rating data info of domain part of url", &record);
  if (found == kNotFound) return kDomainCascade;
  if (found != 0) return found;
  l->haveDomain = true;
  l->domain = record;
  const bool placeholder = (record.entryFlags & VKT_RATEDB_ENTRY_PLACEHOLDER) != 0;
  if (record.ex != nullptr && !placeholder) {
    if (record.ex->asnListId != 0) l->asnListId = record.ex->asnListId;
    l->doPharm = record.rating->flags & VKT_RATING_FLAG_PHARM;
  }
  if ((record.entryFlags & VKT_RATEDB_ENTRY_URLS_BELOW) != 0) return kExact;
  if (placeholder) return kDomainCascade;
  if (!cascades(record.rating) && (l->url.lastSlash >= 0 || l->url.depth >= 1)) return kDomainCascade;
  return matched(l, kDomainOnly, record, 0, l->url.hostEnd);
}

int32_t _parseInfo_exactly(Lookup* l) {
  const bool cascade = (l->flags & VKT_RATEDB_LOOKUP_CASCADE) != 0;
  if (!probesExact(*l)) return kFileLevel;
  const int32_t end = l->url.length - 1;
  VKT_RateDBRecord record;
  const int32_t found = probe(*l, 0, end, "failed to get rating data info of url", &record,
                              "failed to get exceptional rating data info of url");
  if (found == kNotFound) return cascade ? kFileLevel : kNotFound;
  if (found != 0) return found;
  if ((record.entryFlags & VKT_RATEDB_ENTRY_PLACEHOLDER) != 0) {
    return cascade ? refusePlaceholder(*l, end) : kNotFound;
  }
  return matched(l, kExact, record, 0, end);
}

int32_t _parseInfo_fileLevel(Lookup* l) {
  if (!probesFile(l->url)) return kFileLevelPath;
  const int32_t cut = fileCut(l->url);
  VKT_RateDBRecord record;
  const int32_t found =
      probe(*l, 0, cut, "failed to get rating data info of file-level part of url", &record);
  if (found == kNotFound) return kFileLevelPath;
  if (found != 0) return found;
  if ((record.entryFlags & VKT_RATEDB_ENTRY_PLACEHOLDER) != 0) return refusePlaceholder(*l, cut);
  return matched(l, kFileLevel, record, 0, cut);
}

int32_t _parseInfo_fileLevelPath(Lookup* l) {
  if (!probesDirectory(l->url)) return kDirCascade;
  const int32_t end = l->url.lastSlash;
  VKT_RateDBRecord record;
  const int32_t found = probe(*l, 0, end, "failed to get rating data info of file-level path of url", &record,
                              "failed to get exceptional rating data info of file-level path of url");
  if (found == kNotFound) return kDirCascade;
  if (found != 0) return found;
  if ((record.entryFlags & VKT_RATEDB_ENTRY_PLACEHOLDER) != 0) return refusePlaceholder(*l, end);
  return matched(l, kFileLevelPath, record, 0, end);
}

// The level the directory cascade starts from: the deepest cascading record
// of the classes the domain record notes below it, or -1 for none.
int32_t cascadeStartLevel(const Lookup& l) {
  if (!l.haveDomain) return -1;
  const uint8_t entry = l.domain.entryFlags;
  int32_t level = -1;
  if ((entry & VKT_RATEDB_ENTRY_CLASS1_BELOW) != 0) level = l.db->cascade.class1Depth;
  if ((entry & VKT_RATEDB_ENTRY_CLASS2_BELOW) != 0 && l.db->cascade.class2Depth > level) {
    level = l.db->cascade.class2Depth;
  }
  return level;
}

// The position of the '/' that ends the cascade key of `level` (1 to depth);
// the caller knows there are that many.
int32_t slashOfLevel(const VKT_RateDBURL& url, int32_t level) {
  int32_t count = 0;
  for (int32_t i = url.hostEnd + 1; i <= url.lastSlash; ++i) {
    if (url.key[i] == '/' && ++count == level) return i;
  }
  return url.lastSlash;
}

// The previous '/' after the host end, before position `from`.
int32_t previousSlash(const VKT_RateDBURL& url, int32_t from) {
  for (int32_t i = from - 1; i > url.hostEnd; --i) {
    if (url.key[i] == '/') return i;
  }
  return -1;
}

// A step of the directory cascade: the cut ends the cascade key of `level`.
struct CutStep {
  int32_t cut;
  int32_t level;
};

bool cutValid(const VKT_RateDBURL& url, const CutStep& step) { return step.level >= 1 && step.cut > url.hostEnd; }

// The step one directory up.
void cutUp(const VKT_RateDBURL& url, CutStep* step) {
  step->cut = previousSlash(url, step->cut);
  --step->level;
}

// A step of the domain cascade: the parent domain from `start` to the host
// end has `labels` labels.
struct ParentStep {
  int32_t start;
  int32_t labels;
};

// The first byte after the next '.' of the host part from `from`, or -1.
int32_t nextLabel(const VKT_RateDBURL& url, int32_t from) {
  for (int32_t i = from; i < url.hostEnd; ++i) {
    if (url.key[i] == '.') return i + 1;
  }
  return -1;
}

// Drops one more label. Returns false when the last label is reached or the
// host has no '.' left.
bool parentUp(const VKT_RateDBURL& url, ParentStep* step) {
  if (step->labels <= 1) return false;
  const int32_t start = nextLabel(url, step->start);
  if (start < 0) return false;
  step->start = start;
  --step->labels;
  return true;
}

// The first parent domain of the domain cascade: one label dropped, or as
// many as keep at most the third cascade setting. Returns false when there
// is none.
bool firstParent(const Lookup& l, ParentStep* step) {
  const int32_t most = l.db->cascade.labelCount;
  if (l.labelCount <= 1 || most < 1) return false;
  *step = {0, l.labelCount};
  do {
    if (!parentUp(l.url, step)) return false;
  } while (step->labels > most);
  return true;
}

// Adds the parent domains of the domain cascade to the plan.
void planParents(Lookup* l) {
  ParentStep step;
  if (!firstParent(*l, &step)) return;
  do {
    planKey(l, step.start, l->url.hostEnd);
  } while (parentUp(l->url, &step));
}

// Whether the fall-back of the directory cascade to the host's own rating
// matches: a rating of its own that cascades, or any for a key without
// directories.
bool domainFallbackMatches(const Lookup& l) {
  if (!l.haveDomain || (l.domain.entryFlags & VKT_RATEDB_ENTRY_PLACEHOLDER) != 0) return false;
  return cascades(l.domain.rating) || l.url.depth == 0;
}

// Plans the cascade keys from `first` up, and the parent domains when the
// walk would go on to them.
int32_t planCascades(Lookup* l, CutStep first) {
  beginPlan(l);
  for (CutStep step = first; cutValid(l->url, step); cutUp(l->url, &step)) planKey(l, 0, step.cut);
  if (!domainFallbackMatches(*l)) planParents(l);
  return runPlan(l);
}

// Steps 1 to 4 of the directory cascade: walks the directories below the
// last one from the start level up to level 1. Returns a verdict, or
// kDirCascade when the walk found nothing.
int32_t walkDirectories(Lookup* l) {
  const VKT_RateDBCascade& settings = l->db->cascade;
  if ((settings.class1Depth <= 0 && settings.class2Depth <= 0) || l->url.lastSlash < 0 || l->dirLevel <= 0) {
    return kDirCascade;
  }
  const int32_t startLevel = cascadeStartLevel(*l);
  // Slashes strictly between the host end and the last slash.
  const int32_t between = l->url.depth - 1;
  if (startLevel < 0 || between < 1) {
    l->dirLevel = 0;
    return kDirCascade;
  }
  const int32_t level = startLevel < 1 ? 1 : startLevel > between ? between : startLevel;
  CutStep step = {slashOfLevel(l->url, level), level};
  l->dirLevel = level;
  const int32_t planned = planCascades(l, step);
  if (planned != 0) return planned;
  for (; cutValid(l->url, step); cutUp(l->url, &step)) {
    VKT_RateDBRecord record;
    const int32_t found = probe(*l, 0, step.cut, "failed to get rating data info of cascaded url", &record);
    if (found == 0) {
      if ((record.entryFlags & VKT_RATEDB_ENTRY_PLACEHOLDER) != 0) return refusePlaceholder(*l, step.cut);
      if (cascades(record.rating)) {
        l->cutLevel = step.level;
        return matched(l, kDirCascade, record, 0, step.cut);
      }
    } else if (found != kNotFound) {
      return found;
    }
    l->dirLevel = step.level - 1;
  }
  return kDirCascade;
}

int32_t _parseInfo_dirCas(Lookup* l) {
  const int32_t walked = walkDirectories(l);
  if (walked != kDirCascade) return walked;
  // Fall back to the host's own rating.
  if (domainFallbackMatches(*l)) return matched(l, kDomainOnly, l->domain, 0, l->url.hostEnd);
  l->haveDomain = false;
  return kDomainCascade;
}

int32_t _parseInfo_domainCas(Lookup* l) {
  l->haveDomain = false;
  ParentStep step;
  if (!firstParent(*l, &step)) return kNotFound;
  // Planned by the directory cascade unless it did not walk.
  if (plannedKey(*l, step.start, l->url.hostEnd - step.start + 1) == nullptr) {
    beginPlan(l);
    planParents(l);
    const int32_t planned = runPlan(l);
    if (planned != 0) return planned;
  }
  do {
    l->labelCount = step.labels;
    VKT_RateDBRecord record;
    const int32_t found =
        probe(*l, step.start, l->url.hostEnd, "failed to get rating data info of cascaded url", &record);
    if (found == 0) {
      if ((record.entryFlags & VKT_RATEDB_ENTRY_PLACEHOLDER) == 0 && cascades(record.rating)) {
        return matched(l, kDomainCascade, record, step.start, l->url.hostEnd);
      }
    } else if (found != kNotFound) {
      return found;
    }
  } while (parentUp(l->url, &step));
  return kNotFound;
}

// Runs the matched record's expression on the query and sets the further
// key to the capture group the record names. Returns 0 or -1.
int32_t _buildResultRe(const Lookup& l, VKT_RateDBResult* result) {
  const VKT_RateInfoEx* ex = l.match.ex;
  if (ex == nullptr || ex->regExpId == 0 || l.url.query < 0 || l.url.query >= l.url.length) return 0;
  const char* query = l.url.key + l.url.query;
  const int32_t queryLength = l.url.length - l.url.query;
  int32_t vector[(kMaxSubTokens + 1) * 3];
  VKT_RegExpMatch match = {vector, kMaxSubTokens, 0};
  const auto* list = &static_cast<const VKT_RateDBRe*>(l.db)->regExp;
  const int32_t run = VKT_RegExp_matchById(list, int32_t(ex->regExpId) - 1, query, queryLength, &match);
  if (run == VKT_REGEXP_NO_MATCH) return 0;
  if (run != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed when match regexp(%d) with query string '%.*s'", int32_t(ex->regExpId),
             queryLength, query);
    return -1;
  }
  int32_t begin = 0;
  int32_t end = 0;
  if (!VKT_RegExp_group(&match, ex->regExpDigit, queryLength, &begin, &end)) return 0;
  result->furtherKey = query + begin;
  result->furtherKeyLen = uint32_t(end - begin);
  return 0;
}

// Fills the result for the matched stage. Returns 0 or -1.
int32_t _buildRetInfo(const Lookup& l, VKT_RateDBResult* result) {
  const VKT_RateDBURL& url = l.url;
  uint32_t offset = 0;
  switch (l.stage) {
    case kDomainOnly:
      offset = uint32_t(url.depth);
      result->domainLevel = 1;
      break;
    case kExact:
      result->domainLevel = url.hostEnd == url.length - 1 ? 1 : 0;
      break;
    case kFileLevel:
    case kFileLevelPath:
      break;
    case kDirCascade:
      offset = uint32_t(url.depth - l.cutLevel);
      break;
    case kDomainCascade:
      offset = uint32_t(url.depth);
      result->parentDomain = 1;
      result->domainLevel = 1;
      break;
    default:
      QXUF_LOG(QXUF_LOG_ERROR, "failed to generate return data, this error shouldn't be happen!!");
      return -1;
  }
  result->info = l.match.record;
  result->dataSize = kRatingDataSize;
  result->matchBegin = url.key + l.matchBegin;
  result->matchEnd = url.key + l.matchEnd;
  result->cascadeOffset = offset;
  result->matchLevel = cascades(l.match.rating) ? url.depth - int32_t(offset) : -1;
  result->labelCount = uint32_t(l.labelCount);
  result->doPharm = l.doPharm != 0 ? 1 : 0;
  if ((l.flags & VKT_RATEDB_LOOKUP_ASN) != 0 && l.asnListId != 0 && l.hasEx) {
    const auto* ex = static_cast<const VKT_RateDBInfoEx*>(l.db);
    const void* list = nullptr;
    uint32_t bytes = 0;
    if (VKT_DataHash_getById(&ex->asn, l.asnListId, &list, &bytes) != 0) {
      QXUF_LOG(QXUF_LOG_ERROR, "failed to get domain ASN data of url: '%.*s'", url.hostEnd + 1, url.key);
      return -1;
    }
    result->asnList = static_cast<const uint16_t*>(list);
    result->asnCount = bytes / 2;
  }
  return 0;
}

int32_t runStage(Lookup* l, int32_t stage) {
  switch (stage) {
    case kDomainOnly:
      return _parseInfo_domainOnly(l);
    case kExact:
      return _parseInfo_exactly(l);
    case kFileLevel:
      return _parseInfo_fileLevel(l);
    case kFileLevelPath:
      return _parseInfo_fileLevelPath(l);
    case kDirCascade:
      return _parseInfo_dirCas(l);
    case kDomainCascade:
      return _parseInfo_domainCas(l);
    default:
      QXUF_LOG(QXUF_LOG_ERROR, "unknow error in lookup flow for url: '%.*s'", l->url.length, l->url.key);
      return kFailed;
  }
}

// The lookup of the info kinds; `withRegExp` runs the matched record's
// expression on the query.
int32_t lookupInfo(const VKT_RateDB* db, uint32_t flags, const void* key, int32_t keyLength,
                   VKT_RateDBResult* result, bool withRegExp) {
  if (!vkt_rateDBSlotArgumentsValid(db, key, keyLength)) return -1;
  VKT_URLHashKey planned[kMaxPlanned];  // left unset: only planned entries are read
  Lookup l = {};
  l.planned = planned;
  l.db = static_cast<const VKT_RateDBInfo*>(db);
  l.hasEx = vkt_rateDBHasEx(db);
  l.flags = flags;
  if (!vkt_rateDBParseURL(key, keyLength, &l.url)) {
    QXUF_LOG(QXUF_LOG_ERROR, "parse url failed: '%.*s'", keyLength, static_cast<const char*>(key));
    return -1;
  }
  l.dirLevel = l.url.depth;
  l.labelCount = l.url.labels;
  if (result != nullptr) std::memset(result, 0, sizeof *result);
  int32_t verdict = kExact;
  if ((flags & VKT_RATEDB_LOOKUP_CASCADE) != 0) {
    if (planHostStages(&l) != 0) return kFailed;
    verdict = kDomainOnly;
  }
  // Each stage names a later one or gives a verdict, so the walk ends
  // within six steps.
  while (verdict >= 0 && verdict < kStageCount) verdict = runStage(&l, verdict);
  if (verdict != kMatched) return verdict;
  if (result == nullptr) return 0;
  if (withRegExp && _buildResultRe(l, result) != 0) return -1;
  return _buildRetInfo(l, result);
}

// The exact lookup of def and hash: the record of the whole key.
int32_t lookupExact(const VKT_RateDB* db, const void* key, int32_t keyLength, VKT_RateDBResult* result, bool def) {
  if (!vkt_rateDBSlotArgumentsValid(db, key, keyLength)) return -1;
  uint32_t dataId = 0;
  const int32_t found = VKT_URLHash_lookup(&db->index, key, keyLength, &dataId);
  if (found != 0) return found;
  if (result == nullptr) return 0;
  std::memset(result, 0, sizeof *result);
  if (def) {
    const auto* store = static_cast<const VKT_RateDBDef*>(db);
    void* address = nullptr;
    if (VKT_MemPage_getObjById(&store->data, dataId - 1, &address) != 0) return -1;
    if (store->i32DataSize != 0) {
      result->info = address;
      result->dataSize = uint32_t(store->i32DataSize);
      return 0;
    }
    // A variable-size record: its length, then its bytes in the objects
    // behind; all of them must lie in the store.
    uint32_t length = 0;
    std::memcpy(&length, address, sizeof length);
    const uint64_t objects = 1 + (uint64_t(length) + VKT_RATEDB_VAR_OBJ_SIZE - 1) / VKT_RATEDB_VAR_OBJ_SIZE;
    if (VKT_MemPage_getRunById(&store->data, dataId - 1, objects, &address) != 0) return -1;
    result->info = static_cast<const uint8_t*>(address) + sizeof length;
    result->dataSize = length;
    return 0;
  }
  const auto* store = static_cast<const VKT_RateDBHash*>(db);
  const void* record = nullptr;
  uint32_t length = 0;
  const bool variable = store->i32DataSize == 0;
  if (VKT_DataHash_getById(&store->data, dataId, &record, variable ? &length : nullptr) != 0) return -1;
  result->info = record;
  result->dataSize = variable ? length : uint32_t(store->i32DataSize);
  return 0;
}

}  // namespace

int32_t _lookupImpl_def(const VKT_RateDB* db, uint32_t, const void* key, int32_t keyLength,
                        VKT_RateDBResult* result) {
  return lookupExact(db, key, keyLength, result, true);
}

int32_t _lookupImpl_hash(const VKT_RateDB* db, uint32_t, const void* key, int32_t keyLength,
                         VKT_RateDBResult* result) {
  return lookupExact(db, key, keyLength, result, false);
}

int32_t _lookupImpl_info(const VKT_RateDB* db, uint32_t flags, const void* key, int32_t keyLength,
                         VKT_RateDBResult* result) {
  return lookupInfo(db, flags, key, keyLength, result, false);
}

int32_t _lookupImpl_infoEx(const VKT_RateDB* db, uint32_t flags, const void* key, int32_t keyLength,
                           VKT_RateDBResult* result) {
  return lookupInfo(db, flags, key, keyLength, result, false);
}

int32_t _lookupImpl_re(const VKT_RateDB* db, uint32_t flags, const void* key, int32_t keyLength,
                       VKT_RateDBResult* result) {
  const uint32_t both = VKT_RATEDB_LOOKUP_CASCADE | VKT_RATEDB_LOOKUP_REGEXP;
  return lookupInfo(db, flags, key, keyLength, result, (flags & both) == both);
}

int32_t VKT_RateDB_lookup(VKT_RateDB* const* db, uint32_t flags, const void* key, int32_t keyLength,
                          VKT_RateDBResult* result) {
  if (db == nullptr || *db == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  return (*db)->lookup(*db, flags, key, keyLength, result);
}
