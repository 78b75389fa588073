// The add slots of the five kinds: adding, updating and deleting keys. Def
// and hash store raw records; the info kinds store ratings and keep the
// record of each key's domain key up to date (the host's own rating, the
// entry flags that note URL records below it, and the host's ASN list). Every
// change of a domain key runs as one act-by-callback of the URL hash index
// with a callback below, which decides the key's new record.
#include <cstring>

#include "basalt_core/ratedb/ratedb_internal.h"
#include "qxuflog/qxuf_log.h"

namespace {

constexpr uint32_t kMaxRecordDataId = VKT_RATEDB_EXT_DATA_ID - 1;  // ids of infoEx and re records
constexpr uint32_t kMaxAsnListId = 0xFFFF;                         // the record's u16 field

const char* noDataMessage(bool update) { return update ? "no data to update" : "no data to add"; }

// Maps the index's add result onto the add slot's codes.
int32_t indexAddResult(int32_t result) {
  switch (result) {
    case 0:
    case VKT_URLHASH_EXISTS:
    case VKT_URLHASH_COLLISION:
    case VKT_URLHASH_FULL:
      return result;
    default:
      return -1;
  }
}

int32_t deleteKey(VKT_RateDB* db, const void* key, int32_t keyLength) {
  const int32_t result = VKT_URLHash_del(&db->index, key, keyLength);
  return result == 0 || result == VKT_URLHASH_NOTHING_DELETED ? result : -1;
}

int32_t unknownAction(uint32_t action) {
  QXUF_LOG(QXUF_LOG_ERROR, "unknow actFlag(0x%08x)", action);
  return -1;
}

// A database without ASN lists has no ASN record to change: the action is
// logged and leaves the database as it was.
int32_t ignoreAsnAction(uint32_t action, const void* key, int32_t keyLength) {
  if ((action & (VKT_RATEDB_ACT_DEL | VKT_RATEDB_ACT_ADD | VKT_RATEDB_ACT_UPD)) == 0) return unknownAction(action);
  QXUF_LOG(QXUF_LOG_WARN, "ignore ASN action(0x%08x), the database keeps no ASN lists: '%.*s'", action, keyLength,
           static_cast<const char*>(key));
  return (action & VKT_RATEDB_ACT_DEL) != 0 ? VKT_RATEDB_NOTHING_DELETED : 0;
}

// ---- def and hash ----

int32_t _addRawDefData(VKT_RateDBDef* db, const void* data, int32_t length, uint32_t* dataId) {
  void* address = nullptr;
  uint32_t object = 0;
  int32_t result = 0;
  if (db->i32DataSize != 0) {
    result = VKT_MemPage_allocObj(&db->data, 1, &address, &object);
    if (result == 0) std::memcpy(address, data, size_t(db->i32DataSize));
  } else {
    if (length < 1) {
      QXUF_LOG(QXUF_LOG_ERROR, "unknow data size to add");
      return -1;
    }
    // The u32 length, then the bytes.
    const int32_t objects = length / VKT_RATEDB_VAR_OBJ_SIZE + (length % VKT_RATEDB_VAR_OBJ_SIZE == 0 ? 1 : 2);
    result = VKT_MemPage_allocObj(&db->data, objects, &address, &object);
    if (result == 0) {
      const auto stored = uint32_t(length);
      std::memcpy(address, &stored, sizeof stored);
      std::memcpy(static_cast<uint8_t*>(address) + sizeof stored, data, size_t(length));
    }
  }
  if (result == VKT_MEMPAGE_FULL) {
    QXUF_LOG(QXUF_LOG_ERROR, "memory page for data full");
    return VKT_RATEDB_FULL;
  }
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "alloc memory for new data failed");
    return -1;
  }
  if (object >= VKT_URLHASH_MAX_DATA_ID) {
    QXUF_LOG(QXUF_LOG_ERROR, "memory page for data full, no enough data id to use");
    return VKT_RATEDB_FULL;
  }
  *dataId = object + 1;
  return 0;
}

int32_t _addRawHashData(VKT_RateDBHash* db, const void* data, int32_t length, uint32_t* dataId) {
  const int32_t result = VKT_DataHash_add(&db->data, data, length, dataId);
  if (result == VKT_DATAHASH_FULL) {
    QXUF_LOG(QXUF_LOG_ERROR, "data hash full");
    return VKT_RATEDB_FULL;
  }
  if (result != 0 && result != VKT_DATAHASH_EXISTS) {
    QXUF_LOG(QXUF_LOG_ERROR, "add data to data hash failed");
    return -1;
  }
  return 0;
}

// The add slot of def (`def`) and hash.
int32_t addRaw(VKT_RateDB* db, uint32_t action, const void* key, int32_t keyLength, const void* data,
               int32_t dataLength, bool def) {
  if (!vkt_rateDBSlotArgumentsValid(db, key, keyLength)) return -1;
  if ((action & VKT_RATEDB_ACT_ASN) != 0) return ignoreAsnAction(action, key, keyLength);
  if ((action & VKT_RATEDB_ACT_DEL) != 0) return deleteKey(db, key, keyLength);
  if ((action & (VKT_RATEDB_ACT_ADD | VKT_RATEDB_ACT_UPD)) == 0) return unknownAction(action);
  const bool update = (action & VKT_RATEDB_ACT_ADD) == 0;
  if (data == nullptr || dataLength < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "%s", noDataMessage(update));
    return -1;
  }
  // A fixed-size record is copied whole from the caller's data.
  const int32_t dataSize = def ? static_cast<VKT_RateDBDef*>(db)->i32DataSize : static_cast<VKT_RateDBHash*>(db)->i32DataSize;
  if (dataSize != 0 && dataLength < dataSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "data length(%d) below the data size(%d)", dataLength, dataSize);
    return -1;
  }
  uint32_t dataId = 0;
  int32_t result = def ? _addRawDefData(static_cast<VKT_RateDBDef*>(db), data, dataLength, &dataId)
                       : _addRawHashData(static_cast<VKT_RateDBHash*>(db), data, dataLength, &dataId);
  if (result != 0) return result;
  return indexAddResult(VKT_URLHash_add(&db->index, key, keyLength, dataId, update ? 1 : 0));
}

// ---- info kinds: records ----

// Stores a rating record: `record` as a VKT_RateInfoEx when `extended`, else
// its first 24 bytes as a VKT_RateInfo. Returns 0 with the data id (bit 23
// set for an extended one), -5 when the store is full, -1.
int32_t storeRecord(VKT_RateDBInfo* db, const VKT_RateInfoEx& record, bool extended, uint32_t* dataId) {
  const bool hasEx = vkt_rateDBHasEx(db);
  if (extended) {
    auto* ex = static_cast<VKT_RateDBInfoEx*>(db);
    const int32_t result = VKT_DataInfoEx_add(&ex->infoEx, &record, dataId);
    // Extended ids carry bit 23: a larger id has no place in the index.
    if (result == VKT_DATAHASH_FULL || (result >= 0 && *dataId > kMaxRecordDataId)) {
      QXUF_LOG(QXUF_LOG_ERROR, "data hash for exceptional data info full");
      return VKT_RATEDB_FULL;
    }
    if (result < 0) {
      QXUF_LOG(QXUF_LOG_ERROR, "add exceptional data info into data hash failed");
      return -1;
    }
    *dataId |= VKT_RATEDB_EXT_DATA_ID;
    return 0;
  }
  VKT_RateInfo info;
  VKT_DataInfo_rate2Info(&record.rating, &info);
  info.entryFlags = record.entryFlags;
  const int32_t result = VKT_DataInfo_add(&db->info, &info, dataId);
  if (result == VKT_DATAHASH_FULL || (result >= 0 && hasEx && *dataId > kMaxRecordDataId)) {
    QXUF_LOG(QXUF_LOG_ERROR, "data hash for data info full");
    return VKT_RATEDB_FULL;
  }
  if (result < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "add data info into data hash failed");
    return -1;
  }
  return 0;
}

// Adds the data's expression to the re kind's list. Returns 0 with the
// expression id (index + 1; an equal expression keeps its index), -5 when the
// list is full, -1.
int32_t _addDataRe(VKT_RateDBRe* db, const VKT_RateData* data, uint16_t* regExpId) {
  uint32_t index = 0;
  const int32_t result = VKT_RegExp_add(&db->regExp, data->regExp, data->regExpLength, &index);
  if (result == VKT_REGEXP_FULL) {
    QXUF_LOG(QXUF_LOG_ERROR, "regular expression module full: maxExp(%d)", db->regExp.capacity);
    return VKT_RATEDB_FULL;
  }
  if (result != 0 && result != VKT_REGEXP_EXISTS) {
    QXUF_LOG(QXUF_LOG_ERROR, "add regular expression failed: '%.*s'", int32_t(data->regExpLength), data->regExp);
    return -1;
  }
  *regExpId = uint16_t(index + 1);
  return 0;
}

bool hasRegExp(const VKT_RateData* data) { return data->regExpLength > 0 && data->regExp != nullptr; }
bool hasAsnList(const VKT_RateData* data) { return data->asnCount > 0 && data->asnList != nullptr; }

// Builds the record of a rating, entry flags 0: for infoEx and re an
// extended one when the data has an expression or an ASN list (re adds the
// expression to its list first), else a plain one. Returns 0, -5, -1.
int32_t recordOfData(VKT_RateDBInfo* db, const VKT_RateData* data, VKT_RateInfoEx* record, bool* extended) {
  VKT_DataInfoEx_rate2InfoEx(data, record);
  *extended = vkt_rateDBHasEx(db) && (hasRegExp(data) || hasAsnList(data));
  if (!*extended) {
    record->regExpDigit = 0;
    return 0;
  }
  if (vkt_rateDBKind(db) == VKT_RATEDB_KIND_RE && hasRegExp(data)) {
    return _addDataRe(static_cast<VKT_RateDBRe*>(db), data, &record->regExpId);
  }
  return 0;
}

// A stored record as an extended one (a plain record widened with digit and
// ids 0).
VKT_RateInfoEx widened(const VKT_RateDBRecord& stored) {
  if (stored.ex != nullptr) return *stored.ex;
  VKT_RateInfoEx record;
  std::memset(&record, 0, sizeof record);
  record.rating = *stored.rating;
  record.entryFlags = stored.entryFlags;
  return record;
}

// A record that only carries entry flags: every rating byte 0.
VKT_RateInfoEx placeholder(uint8_t entryFlags) {
  VKT_RateInfoEx record;
  std::memset(&record, 0, sizeof record);
  record.entryFlags = entryFlags;
  return record;
}

// ---- info kinds: domain-key callbacks ----

// One change of a domain key: what its callback needs and the status it
// reports.
struct Change {
  VKT_RateDBInfo* db;
  const VKT_RateDBURL* url;
  const VKT_RateData* data;
  int32_t urlClass;  // rating class of the URL record a domain note is for
  int32_t status;
};

int32_t domainKeyLength(const Change& c) { return c.url->hostEnd + 1; }

void logDomain(const Change& c, int32_t level, const char* message) {
  QXUF_LOG(level, "%s: '%.*s'", message, domainKeyLength(c), c.url->key);
}

// Fails the callback with `status`: the domain key keeps its record.
int32_t fail(Change* c, int32_t status) {
  c->status = status;
  return -1;
}

// Reads the domain key's current record, logging `plain` or `extended`
// (the record's kind) on failure.
bool readCurrent(Change* c, uint32_t dataId, const char* plain, const char* extended, VKT_RateDBRecord* out) {
  const bool hasEx = vkt_rateDBHasEx(c->db);
  if (vkt_rateDBReadRecord(c->db, hasEx, dataId, out) == 0) return true;
  logDomain(*c, QXUF_LOG_ERROR, hasEx && (dataId & VKT_RATEDB_EXT_DATA_ID) != 0 ? extended : plain);
  c->status = -1;
  return false;
}

bool isPlaceholder(const VKT_RateDBRecord& record) { return (record.entryFlags & VKT_RATEDB_ENTRY_PLACEHOLDER) != 0; }

bool readDomainOnly(Change* c, uint32_t dataId, VKT_RateDBRecord* out) {
  return readCurrent(c, dataId, "failed to get rating data info of domain only url",
                     "failed to get exceptional rating data info of domain only url", out);
}

bool dataPresent(Change* c) {
  if (c->data != nullptr) return true;
  if (vkt_rateDBHasEx(c->db)) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid exceptional rating data");
  } else {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    QXUF_LOG(QXUF_LOG_ERROR, "invalid rating data");
  }
  c->status = -1;
  return false;
}

// Stores `record` and answers its id, or fails the callback with the
// store's status.
int32_t stored(Change* c, const VKT_RateInfoEx& record, bool extended) {
  uint32_t dataId = 0;
  const int32_t result = storeRecord(c->db, record, extended, &dataId);
  if (result != 0) return fail(c, result);
  return int32_t(dataId);
}

// An update of a host's own rating keeps the doPharm flag and ASN list of
// a domain-only rating that had both; other extended ratings lose doPharm,
// and a plain one passes its flag on.
void carryPharm(Change* c, const VKT_RateDBRecord& old, VKT_RateInfoEx* record, bool* extended) {
  const bool oldPharm = (old.rating->flags & VKT_RATING_FLAG_PHARM) != 0;
  bool keep = false;
  if (old.ex != nullptr && oldPharm && old.ex->asnListId != 0) {
    keep = true;
    record->asnListId = old.ex->asnListId;
    *extended = true;
  } else if (old.ex == nullptr) {
    keep = oldPharm;
  }
  if (keep) {
    record->rating.flags |= VKT_RATING_FLAG_PHARM;
  } else {
    record->rating.flags &= uint8_t(~VKT_RATING_FLAG_PHARM);
  }
  logDomain(*c, QXUF_LOG_DEBUG, keep ? "keep doParm of url" : "clear doParm of url");
}

// The host's own rating added (`update` false) or replaced.
int32_t setDomainOnly(Change* c, uint32_t current, bool update) {
  if (!dataPresent(c)) return -1;
  uint8_t entryFlags = 0;
  VKT_RateDBRecord old = {};
  bool replacing = false;
  if (current != 0) {
    if (!readDomainOnly(c, current, &old)) return -1;
    if (!isPlaceholder(old) && !update) {
      c->status = VKT_RATEDB_EXISTS;
      return int32_t(current);
    }
    replacing = !isPlaceholder(old);
    entryFlags = old.entryFlags & uint8_t(~VKT_RATEDB_ENTRY_PLACEHOLDER);
  }
  VKT_RateInfoEx record;
  bool extended = false;
  const int32_t built = recordOfData(c->db, c->data, &record, &extended);
  if (built != 0) return fail(c, built);
  record.entryFlags = entryFlags;
  if (replacing) carryPharm(c, old, &record, &extended);
  const int32_t dataId = stored(c, record, extended);
  if (dataId < 0) return dataId;
  c->status = replacing ? VKT_RATEDB_REPLACED : 0;
  return dataId;
}

int32_t _addDomOnly(uint32_t current, void* param) { return setDomainOnly(static_cast<Change*>(param), current, false); }

int32_t _updDomOnly(uint32_t current, void* param) { return setDomainOnly(static_cast<Change*>(param), current, true); }

// Removes the host's own rating; a host with URL records below keeps a
// placeholder that notes them.
int32_t _delDomOnly(uint32_t current, void* param) {
  auto* c = static_cast<Change*>(param);
  c->status = VKT_RATEDB_NOTHING_DELETED;
  if (current == 0) return 0;
  VKT_RateDBRecord old;
  if (!readDomainOnly(c, current, &old)) return -1;
  if (isPlaceholder(old)) return int32_t(current);
  c->status = 0;
  if ((old.entryFlags & VKT_RATEDB_ENTRY_URLS_BELOW) == 0) return 0;
  uint32_t dataId = 0;
  const int32_t result =
      storeRecord(c->db, placeholder(old.entryFlags | VKT_RATEDB_ENTRY_PLACEHOLDER), false, &dataId);
  if (result != 0) {
    logDomain(*c, QXUF_LOG_ERROR, "failed to delete domain only url");
    return fail(c, result);
  }
  return int32_t(dataId);
}

// Notes a URL record below the host, and its rating class.
int32_t _updDomPart(uint32_t current, void* param) {
  auto* c = static_cast<Change*>(param);
  c->status = 0;
  const uint8_t classBit = c->urlClass == 1 ? VKT_RATEDB_ENTRY_CLASS1_BELOW
                           : c->urlClass == 2 ? VKT_RATEDB_ENTRY_CLASS2_BELOW
                                              : 0;
  if (current == 0) {
    return stored(c, placeholder(VKT_RATEDB_ENTRY_PLACEHOLDER | VKT_RATEDB_ENTRY_URLS_BELOW | classBit), false);
  }
  VKT_RateDBRecord old;
  if (!readCurrent(c, current, "failed to get rating data info of domain part url",
                   "failed to get exceptional rating data info of domain part url", &old)) {
    return -1;
  }
  const auto entryFlags = uint8_t(old.entryFlags | VKT_RATEDB_ENTRY_URLS_BELOW | classBit);
  if (entryFlags == old.entryFlags) return int32_t(current);
  VKT_RateInfoEx record = widened(old);
  record.entryFlags = entryFlags;
  return stored(c, record, old.ex != nullptr);
}

// Reads the record of a host that an ASN action is for: its domain-only
// rating, or status -6 when it has none.
bool readAsnHost(Change* c, uint32_t current, VKT_RateDBRecord* out) {
  if (current != 0 && !readCurrent(c, current, "failed to get rating data info of domain url",
                                   "failed to get exceptional rating data info of domain url", out)) {
    return false;
  }
  if (current == 0 || isPlaceholder(*out)) {
    logDomain(*c, QXUF_LOG_ERROR, "add Domain ASN data into an non-exist Domain url");
    c->status = VKT_RATEDB_NO_DOMAIN;
    return false;
  }
  return true;
}

// Stores the data's ASN list (an equal list is stored once). Returns its id,
// or fails the callback.
int32_t storeAsnList(Change* c) {
  if (!hasAsnList(c->data)) {
    QXUF_LOG(QXUF_LOG_ERROR, "there is no any Domain ASN in Rating Data to add");
    return fail(c, -1);
  }
  auto* db = static_cast<VKT_RateDBInfoEx*>(c->db);
  uint32_t listId = 0;
  const int32_t result = VKT_DataHash_add(&db->asn, c->data->asnList, int32_t(c->data->asnCount) * 2, &listId);
  // The record holds the list's id in 16 bits: a larger one counts as full.
  const bool full = result == VKT_DATAHASH_FULL || (result >= 0 && listId > kMaxAsnListId);
  if (full || result < 0) {
    logDomain(*c, QXUF_LOG_ERROR, "failed to add Domain ASN data for Domain url");
    return fail(c, full ? VKT_RATEDB_FULL : -1);
  }
  return int32_t(listId);
}

// Links list `listId` and the data's doPharm flag to the host's record.
int32_t linkAsnList(Change* c, const VKT_RateDBRecord& old, uint32_t listId) {
  VKT_RateInfoEx record = widened(old);
  record.asnListId = uint16_t(listId);
  record.rating.flags = uint8_t((record.rating.flags & ~VKT_RATING_FLAG_PHARM) |
                                (c->data->rating.flags & VKT_RATING_FLAG_PHARM));
  return stored(c, record, true);
}

int32_t _addDomOnlyAsn(uint32_t current, void* param) {
  auto* c = static_cast<Change*>(param);
  VKT_RateDBRecord old = {};
  if (!readAsnHost(c, current, &old)) return c->status == VKT_RATEDB_NO_DOMAIN ? int32_t(current) : -1;
  if (old.ex != nullptr && old.ex->asnListId != 0) {
    logDomain(*c, QXUF_LOG_ERROR, "Domain ASN has exist when add into Domain url");
    c->status = VKT_RATEDB_ASN_EXISTS;
    return int32_t(current);
  }
  const int32_t listId = storeAsnList(c);
  if (listId < 0) return listId;
  c->status = 0;
  return linkAsnList(c, old, uint32_t(listId));
}

int32_t _updDomOnlyAsn(uint32_t current, void* param) {
  auto* c = static_cast<Change*>(param);
  VKT_RateDBRecord old = {};
  if (!readAsnHost(c, current, &old)) return c->status == VKT_RATEDB_NO_DOMAIN ? int32_t(current) : -1;
  const int32_t listId = storeAsnList(c);
  if (listId < 0) return listId;
  const uint32_t oldList = old.ex != nullptr ? old.ex->asnListId : 0;
  c->status = oldList != 0 && oldList != uint32_t(listId) ? VKT_RATEDB_REPLACED : 0;
  if (oldList == uint32_t(listId)) return int32_t(current);
  return linkAsnList(c, old, uint32_t(listId));
}

int32_t _delDomOnlyAsn(uint32_t current, void* param) {
  auto* c = static_cast<Change*>(param);
  c->status = VKT_RATEDB_NOTHING_DELETED;
  if (current == 0) return 0;
  VKT_RateDBRecord old;
  if (!readCurrent(c, current, "failed to get rating data info of domain url",
                   "failed to get exceptional rating data info of domain url", &old)) {
    return -1;
  }
  if (isPlaceholder(old) || old.ex == nullptr || old.ex->asnListId == 0) return int32_t(current);
  VKT_RateInfoEx record = *old.ex;
  record.asnListId = 0;
  record.rating.flags &= uint8_t(~VKT_RATING_FLAG_PHARM);
  c->status = 0;
  return stored(c, record, record.regExpId != 0);
}

// How the result of a domain-key change is read.
enum class DomainChange { kDelete, kAdd, kUpdate };

// Runs `callback` on the domain key. Returns the change's status, or the
// index's -2 or -3, or -1 (and the callback's failure status) after logging
// the failure.
int32_t changeDomain(Change* c, VKT_URLHashActFunc callback, DomainChange how) {
  c->status = 0;
  const int32_t result = VKT_URLHash_actByCallBack(&c->db->index, c->url->key, domainKeyLength(*c), callback, c);
  if (how == DomainChange::kDelete) {
    if (result == 0 || result == VKT_URLHASH_EXISTS) return c->status;
    logDomain(*c, QXUF_LOG_ERROR, "failed to delete domain");
    return -1;
  }
  if (result == VKT_URLHASH_COLLISION || result == VKT_URLHASH_FULL) return result;
  if (result < 0) {
    logDomain(*c, QXUF_LOG_ERROR, how == DomainChange::kAdd ? "failed to add domain" : "failed to update domain");
    // A failed index after a callback that succeeded is still a failure.
    return c->status < 0 ? c->status : -1;
  }
  return c->status;
}

// Raises the cascade level settings for a stored rating of `ratingClass`.
void raiseSettings(VKT_RateDBInfo* db, int32_t ratingClass, const VKT_RateDBURL& url, bool domainKey) {
  VKT_RateDBCascade& settings = db->cascade;
  if (ratingClass == 1 && url.depth > settings.class1Depth) settings.class1Depth = url.depth;
  if (ratingClass == 2 && url.depth > settings.class2Depth) settings.class2Depth = url.depth;
  if (domainKey && ratingClass != 0 && url.labels > settings.labelCount) settings.labelCount = url.labels;
}

int32_t deleteInfo(Change* c, uint32_t action, bool domainKey) {
  if ((action & VKT_RATEDB_ACT_ASN) != 0) {
    if (!domainKey) {
      QXUF_LOG(QXUF_LOG_ERROR, "can't delete a non-domain only URL's ASN record: '%.*s'", c->url->length,
               c->url->key);
      return -1;
    }
    return changeDomain(c, _delDomOnlyAsn, DomainChange::kUpdate);
  }
  if (!domainKey) return deleteKey(c->db, c->url->key, c->url->length);
  return changeDomain(c, _delDomOnly, DomainChange::kDelete);
}

int32_t changeAsnList(Change* c, bool update, bool domainKey) {
  if (!domainKey) {
    QXUF_LOG(QXUF_LOG_ERROR, update ? "can't update a non-domain only URL's ASN record: '%.*s'"
                                    : "can't add a non-domain only URL's ASN record: '%.*s'",
             c->url->length, c->url->key);
    return -1;
  }
  if (!hasAsnList(c->data)) {
    QXUF_LOG(QXUF_LOG_ERROR, update ? "no any Domain ASN to update url: '%.*s'" : "no any Domain ASN to add url: '%.*s'",
             c->url->length, c->url->key);
    return -1;
  }
  return changeDomain(c, update ? _updDomOnlyAsn : _addDomOnlyAsn, DomainChange::kUpdate);
}

// Adds or replaces the record of a URL key, after its domain key noted it.
int32_t setUrlRecord(Change* c, bool update) {
  const int32_t noted = changeDomain(c, _updDomPart, DomainChange::kUpdate);
  if (noted != 0 && noted != VKT_RATEDB_REPLACED) return noted;
  VKT_RateInfoEx record;
  bool extended = false;
  int32_t result = recordOfData(c->db, c->data, &record, &extended);
  if (result != 0) return result;
  uint32_t dataId = 0;
  result = storeRecord(c->db, record, extended, &dataId);
  if (result != 0) return result;
  return indexAddResult(VKT_URLHash_add(&c->db->index, c->url->key, c->url->length, dataId, update ? 1 : 0));
}

int32_t setInfo(Change* c, uint32_t action, bool domainKey) {
  const bool update = (action & VKT_RATEDB_ACT_ADD) == 0;
  if (c->data == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "%s", noDataMessage(update));
    return -1;
  }
  if ((action & VKT_RATEDB_ACT_ASN) != 0) return changeAsnList(c, update, domainKey);
  c->urlClass = VKT_RateDB_ratingClass(c->data->rating.categories);
  int32_t result = 0;
  if (domainKey) {
    result = changeDomain(c, update ? _updDomOnly : _addDomOnly, update ? DomainChange::kUpdate : DomainChange::kAdd);
  } else {
    result = setUrlRecord(c, update);
  }
  if (result != 0 && !(update && result == VKT_RATEDB_REPLACED)) return result;
  raiseSettings(c->db, c->urlClass, *c->url, domainKey);
  return result;
}

// The add slot of the info kinds.
int32_t addInfo(VKT_RateDB* db, uint32_t action, const void* key, int32_t keyLength, const void* data) {
  if (!vkt_rateDBSlotArgumentsValid(db, key, keyLength)) return -1;
  VKT_RateDBURL url;
  if (!vkt_rateDBParseURL(key, keyLength, &url)) {
    QXUF_LOG(QXUF_LOG_ERROR, "parse url failed: '%.*s'", keyLength, static_cast<const char*>(key));
    return -1;
  }
  if ((action & VKT_RATEDB_ACT_ASN) != 0 && !vkt_rateDBHasEx(db)) return ignoreAsnAction(action, key, keyLength);
  Change change = {static_cast<VKT_RateDBInfo*>(db), &url, static_cast<const VKT_RateData*>(data), 0, 0};
  const bool domainKey = url.hostEnd == keyLength - 1;
  if ((action & VKT_RATEDB_ACT_DEL) != 0) return deleteInfo(&change, action, domainKey);
  if ((action & (VKT_RATEDB_ACT_ADD | VKT_RATEDB_ACT_UPD)) != 0) return setInfo(&change, action, domainKey);
  return unknownAction(action);
}

}  // namespace

int32_t _addImpl_def(VKT_RateDB* db, uint32_t action, const void* key, int32_t keyLength, const void* data,
                     int32_t dataLength) {
  return addRaw(db, action, key, keyLength, data, dataLength, true);
}

int32_t _addImpl_hash(VKT_RateDB* db, uint32_t action, const void* key, int32_t keyLength, const void* data,
                      int32_t dataLength) {
  return addRaw(db, action, key, keyLength, data, dataLength, false);
}

int32_t _addImpl_info(VKT_RateDB* db, uint32_t action, const void* key, int32_t keyLength, const void* data,
                      int32_t) {
  return addInfo(db, action, key, keyLength, data);
}

int32_t _addImpl_infoEx(VKT_RateDB* db, uint32_t action, const void* key, int32_t keyLength, const void* data,
                        int32_t) {
  return addInfo(db, action, key, keyLength, data);
}

int32_t _addImpl_re(VKT_RateDB* db, uint32_t action, const void* key, int32_t keyLength, const void* data,
                    int32_t) {
  return addInfo(db, action, key, keyLength, data);
}

int32_t VKT_RateDB_add(VKT_RateDB* const* db, uint32_t action, const void* key, int32_t keyLength, const void* data,
                       int32_t dataLength) {
  if (db == nullptr || *db == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  VKT_RateDB* database = *db;
  if ((action & VKT_RATEDB_ACT_DEL) != 0) return database->add(database, action, key, keyLength, nullptr, 0);
  const int32_t kind = vkt_rateDBKind(database);
  if (kind == VKT_RATEDB_KIND_DEF || kind == VKT_RATEDB_KIND_HASH || data == nullptr ||
      (action & VKT_RATEDB_ACT_ASN) != 0) {
    return database->add(database, action, key, keyLength, data, dataLength);
  }
  // Only an ASN action takes the host's ASN list from the data.
  VKT_RateData rating = *static_cast<const VKT_RateData*>(data);
  rating.asnCount = 0;
  rating.asnList = nullptr;
  return database->add(database, action, key, keyLength, &rating, dataLength);
}
