// Fuzz harness of the rating pattern file reader: header, full, cache and
// delta loading. Input: a control byte (bits 0-1 the operation: 0 full load,
// 1 delta load, 2 cache load, 3 header only; bits 2-4 the base patch; bit 5
// spoils the last section's digest, bit 6 the header's; bit 7 makes the
// delta callback answer a stopping code at its third record), then the
// plain sections, each a u16 length and its bytes. The harness lays them out
// as a protected section file (fuzz_files.h: OpenSSL's SHA-1 and AES), so
// that the reader gets behind the digests, and loads it from a scratch file.
// Results are documented codes; a loaded database dumps back to the bytes it
// was read from, and written as a cache file it loads again to the same
// dump; every delta record the callback sees lies inside its line, has its
// fields within their ranges and is applied to a database.
//
// Lookups: the section behind a full or cache load's dump, when there is
// one, lists keys (a flags byte, the key, LF), looked up in the loaded
// database and in the one the cache file gave back, which must answer
// alike. After a delta load, the key of every record is looked up and
// compared with a model of what the records left, kept here from the
// records and the add results alone: a path key whose last record added or
// updated it finds that record's rating under an exact lookup (the doPharm
// flag aside on a domain key, which the host's ASN list carries), one whose
// last record deleted it finds nothing, and a host key whose last record
// added or updated its ASN list gives that list and doPharm flag under a
// cascading lookup. A key whose last record failed is not checked.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "basalt_core/PatternUtils/vkt_ptn_file.h"
#include "basalt_core/ratedb/ratedb.h"
#include "basalt_core/ratedb/ratedb_internal.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"
#include "support/known_faults.h"
#include "support/seed_expressions.h"

namespace {

constexpr uint32_t kMaxSections = 16;

int32_t appendToString(void* context, void* buffer, uint64_t length, uint64_t* count) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(buffer), length);
  *count = length;
  return 0;
}

std::string dumpOf(VKT_RateDB* db) {
  std::string out;
  uint64_t size = 0;
  FUZZ_CHECK(VKT_RateDB_dumpPtn(&db, &size, appendToString, &out) == 0 && size == out.size(), "dump");
  return out;
}

bool documented(int32_t result) { return result == 0 || result == VKT_PTN_FAILED || result == VKT_PTN_CHECKSUM; }

// Reads `size` bytes so that the sanitizers see any byte outside a live object.
uint32_t touch(const void* bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += static_cast<const uint8_t*>(bytes)[i];
  return sum;
}

// What a lookup of an info-kind database answered: its result and, for a
// hit, the rating, the match as offsets in the key, the ASN list and the
// doPharm flag.
struct Answer {
  int32_t found;
  VKT_Rating rating;
  int64_t matchBegin, matchEnd;
  std::string asnList;
  uint8_t doPharm;
};

// Looks `key` up under `flags` from an exact-size copy of it, so that a
// read past the key is caught.
Answer lookUp(VKT_RateDB* db, uint32_t flags, const std::string& key) {
  std::unique_ptr<char[]> copy = qxuf_fuzz::exactBuffer(key.size());
  std::memcpy(copy.get(), key.data(), key.size());
  VKT_RateDBResult result;
  Answer answer = {};
  answer.found = VKT_RateDB_lookup(&db, flags, copy.get(), int32_t(key.size()), &result);
  FUZZ_CHECK(answer.found == 0 || answer.found == -1 || answer.found == VKT_RATEDB_NOT_FOUND,
             "lookup " + std::to_string(answer.found));
  if (answer.found != 0) return answer;
  FUZZ_CHECK(result.info != nullptr && result.dataSize == sizeof(VKT_Rating), "a hit gives a rating");
  std::memcpy(&answer.rating, result.info, sizeof answer.rating);
  FUZZ_CHECK(result.matchBegin >= copy.get() && result.matchBegin <= result.matchEnd &&
                 result.matchEnd < copy.get() + key.size(),
             "match inside the key");
  answer.matchBegin = result.matchBegin - copy.get();
  answer.matchEnd = result.matchEnd - copy.get();
  FUZZ_CHECK(result.asnList != nullptr || result.asnCount == 0, "no list, no count");
  if (result.asnList != nullptr) answer.asnList.assign(reinterpret_cast<const char*>(result.asnList), result.asnCount * 2u);
  answer.doPharm = result.doPharm;
  return answer;
}

bool sameAnswer(const Answer& a, const Answer& b) {
  if (a.found != b.found) return false;
  if (a.found != 0) return true;
  return std::memcmp(&a.rating, &b.rating, sizeof a.rating) == 0 && a.matchBegin == b.matchBegin &&
         a.matchEnd == b.matchEnd && a.asnList == b.asnList && a.doPharm == b.doPharm;
}

// What the records of a delta left for one key, as far as the model knows.
struct KeyState {
  enum { kRated, kDeleted, kAsnList } what;
  VKT_Rating rating;    // the record's rating, with its doPharm flag
  std::string asnList;  // the list's u16 values as the record gave them
};

struct DeltaCheck {
  VKT_RateDB* db;
  uint32_t seen;
  bool stop;
  std::map<std::string, KeyState> model;
};

// Notes what record `rec` did to its key, given its add result `added`.
void noteRecord(DeltaCheck* check, const VKT_RecInfo& rec, int32_t added) {
  const std::string key(rec.key, rec.keyLength);
  check->model.erase(key);
  if (added != 0 && added != VKT_RATEDB_REPLACED) return;
  KeyState state = {KeyState::kRated, rec.data.rating, {}};
  switch (rec.action) {
    case VKT_REC_PATH_ADD:
    case VKT_REC_PATH_UPDATE:
      break;
    case VKT_REC_PATH_DELETE:
      state.what = KeyState::kDeleted;
      break;
    case VKT_REC_HOST_ADD:
    case VKT_REC_HOST_UPDATE:
      state.what = KeyState::kAsnList;
      state.asnList.assign(reinterpret_cast<const char*>(rec.data.asnList), rec.data.asnCount * 2u);
      break;
    default:
      return;
  }
  check->model.emplace(key, state);
}

int32_t checkRecord(void* context, VKT_RecInfo* rec) {
  auto* check = static_cast<DeltaCheck*>(context);
  ++check->seen;
  FUZZ_CHECK(rec->action >= VKT_REC_PATH_ADD && rec->action <= VKT_REC_HOST_DELETE, "action");
  FUZZ_CHECK(rec->key != nullptr && rec->keyLength >= 1 && rec->keyLength < VKT_PTN_LINE_CAPACITY, "key");
  touch(rec->key, rec->keyLength);
  const VKT_RateData& data = rec->data;
  FUZZ_CHECK(data.asnCount == 0 || data.asnList != nullptr, "ASN list");
  touch(data.asnList, data.asnCount * 2u);
  FUZZ_CHECK(data.regExp == nullptr ? data.regExpLength == 0 : data.regExpLength >= 1 && data.regExpLength <= 256,
             "expression");
  touch(data.regExp, data.regExpLength);
  FUZZ_CHECK(data.rating.credLevel <= 3 && data.rating.factorCount <= 8 && rec->categoryCount <= 4, "rating");
  if (check->stop && check->seen == 3) return VKT_PTN_STOP_STORE_FULL;
  const uint32_t action = vkt_recActionToAddAction(rec->action);
  const bool remove = (action & VKT_RATEDB_ACT_DEL) != 0;
  const int32_t added = VKT_RateDB_add(&check->db, action, rec->key, int32_t(rec->keyLength),
                                       remove ? nullptr : &rec->data, int32_t(sizeof rec->data));
  noteRecord(check, *rec, added);
  return 0;
}

// The rating without the doPharm flag, which a domain key's ASN list
// carries from record to record.
VKT_Rating withoutPharm(VKT_Rating rating) {
  rating.flags &= uint8_t(~VKT_RATING_FLAG_PHARM);
  return rating;
}

// Looks up every key the model knows and compares the answer with it.
void checkModel(const DeltaCheck& check) {
  for (const auto& [key, state] : check.model) {
    const bool domainKey = key.find('/') == key.size() - 1;
    const std::string shown = "key '" + qxuf_fuzz::escaped(key.data(), key.size()) + "'";
    if (state.what == KeyState::kAsnList) {
      // The host's list comes from the cascade's first stage, its own rating.
      const Answer answer = lookUp(check.db, VKT_RATEDB_LOOKUP_CASCADE | VKT_RATEDB_LOOKUP_ASN, key);
      FUZZ_CHECK(answer.found == 0, shown + ": its host rating is gone, " + std::to_string(answer.found));
      FUZZ_CHECK(answer.asnList == state.asnList,
                 shown + ": ASN list " + qxuf_fuzz::escaped(answer.asnList.data(), answer.asnList.size()) + " for " +
                     qxuf_fuzz::escaped(state.asnList.data(), state.asnList.size()));
      FUZZ_CHECK(answer.doPharm == ((state.rating.flags & VKT_RATING_FLAG_PHARM) != 0 ? 1 : 0),
                 shown + ": another doPharm flag");
      continue;
    }
    const Answer answer = lookUp(check.db, 0, key);
    if (state.what == KeyState::kDeleted) {
      FUZZ_CHECK(answer.found == VKT_RATEDB_NOT_FOUND, shown + ": a deleted key answers " + std::to_string(answer.found));
      continue;
    }
    FUZZ_CHECK(answer.found == 0, shown + ": an added key answers " + std::to_string(answer.found));
    FUZZ_CHECK(answer.matchBegin == 0 && answer.matchEnd == int64_t(key.size()) - 1, shown + ": another match");
    const VKT_Rating expected = domainKey ? withoutPharm(state.rating) : state.rating;
    const VKT_Rating got = domainKey ? withoutPharm(answer.rating) : answer.rating;
    FUZZ_CHECK(std::memcmp(&expected, &got, sizeof got) == 0,
               shown + ": rating " + qxuf_fuzz::escaped(&got, sizeof got) + " for " +
                   qxuf_fuzz::escaped(&expected, sizeof expected));
  }
}

// The keys the section `index` lists: a flags byte (its low three bits) and
// the key, up to LF.
std::vector<std::pair<uint32_t, std::string>> probeKeys(const std::vector<std::string>& sections, uint32_t index) {
  std::vector<std::pair<uint32_t, std::string>> keys;
  if (index >= sections.size()) return keys;
  qxuf_fuzz::Input list(reinterpret_cast<const uint8_t*>(sections[index].data()), sections[index].size());
  while (!list.empty() && keys.size() < 64) {
    const uint32_t flags = list.u8() & 7u;
    std::string key = list.until('\n');
    if (!key.empty()) keys.emplace_back(flags, std::move(key));
  }
  return keys;
}

// A database read from section `index` must dump back to that section's
// first bytes, survive a cache file, and answer the keys of the next
// section as the database the cache gave back does.
void checkDatabase(VKT_RateDB* db, const std::vector<std::string>& sections, uint32_t index) {
  const std::string dump = dumpOf(db);
  FUZZ_CHECK(index < sections.size() && sections[index].compare(0, dump.size(), dump) == 0,
             "the dump is the section it was read from");
  static const std::u16string cache = qxuf_fuzz::widePath(qxuf_fuzz::scratchPath("UrlPtnCache.bin"));
  VKT_PtnFile* file = nullptr;
  FUZZ_CHECK(vkt_openPtnFile(&file, cache.c_str(), VKT_PTN_MODE_WRITE) == 0, "open the cache");
  FUZZ_CHECK(vkt_dumpCache(&file, &db, nullptr) == 0 && vkt_closePtnFile(&file) == 0, "write the cache");
  FUZZ_CHECK(vkt_openPtnFile(&file, cache.c_str(), VKT_PTN_MODE_READ) == 0, "reopen the cache");
  VKT_RateDB* again = nullptr;
  uint64_t read = 0;
  FUZZ_CHECK(vkt_loadCache(&file, &again, &read) == 0 && read == dump.size(), "load the cache");
  FUZZ_CHECK(dumpOf(again) == dump, "the cache holds the same database");
  if (vkt_rateDBKind(db) >= int32_t(VKT_RATEDB_KIND_INFO)) {
    // Expressions run only where the known fault of altered compiled code
    // cannot be met.
    const uint32_t allowed = qxuf_fuzz::kSkipCraftedCompiledCode && !qxuf_fuzz::expressionsFromSeeds(db)
                                 ? ~VKT_RATEDB_LOOKUP_REGEXP
                                 : ~0u;
    for (const auto& [probeFlags, key] : probeKeys(sections, index + 1)) {
      const uint32_t flags = probeFlags & allowed;
      FUZZ_CHECK(sameAnswer(lookUp(db, flags, key), lookUp(again, flags, key)),
                 "the cache answers '" + qxuf_fuzz::escaped(key.data(), key.size()) + "' otherwise");
    }
  }
  VKT_RateDB_uninit(&again);
  FUZZ_CHECK(vkt_closePtnFile(&file) == 0 && file == nullptr, "close the cache");
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t control = in.u8();
  std::vector<std::string> sections;
  while (!in.empty() && sections.size() < kMaxSections) sections.push_back(in.bytes(in.u16()));
  static const std::string name = qxuf_fuzz::scratchPath("UrlFuzz.ptn");
  qxuf_fuzz::writeFile(name, qxuf_fuzz::sectionFile(sections, uint8_t(control >> 5 & 3)));
  static const std::u16string path = qxuf_fuzz::widePath(name);

  VKT_PtnFile* file = nullptr;
  const int32_t opened = vkt_openPtnFile(&file, path.c_str(), VKT_PTN_MODE_READ);
  FUZZ_CHECK(documented(opened), "open " + std::to_string(opened));
  if (opened != 0) {
    FUZZ_CHECK(file == nullptr, "a refused open leaves no handle");
    return;
  }
  FUZZ_CHECK(vkt_setBasePatch(file, control >> 2 & 7) == 0, "base patch");
  const uint32_t operation = control & 3;
  VKT_RateDB* db = nullptr;
  int32_t result = 0;
  if (operation == 0) result = vkt_loadFullRating(&file, &db);
  if (operation == 2) result = vkt_loadCache(&file, &db, nullptr);
  if (operation == 0 || operation == 2) {
    FUZZ_CHECK(result == 0 || result == -1 || result == -2, "load " + std::to_string(result));
    FUZZ_CHECK(result == 0 || db == nullptr, "a failed load leaves no database");
    const uint32_t index = operation == 0 ? file->header.startSection : file->basePatch;
    if (db != nullptr) checkDatabase(db, sections, index);
    FUZZ_CHECK(operation != 2 || result != 0 || db != nullptr, "a cache always holds a database");
  }
  if (operation == 1) {
    DeltaCheck check = {nullptr, 0, (control & 0x80) != 0, {}};
    const VKT_RateDBOpt options = {VKT_RATEDB_FLAG_INFOEX, 0, 0, 64, 0, 0, 0};
    FUZZ_CHECK(VKT_RateDB_init(&check.db, 64, &options) == 0, "database");
    result = vkt_loadDeltaRating(&file, checkRecord, &check);
    FUZZ_CHECK(documented(result) || (result == VKT_PTN_STOP_STORE_FULL && check.stop && check.seen == 3),
               "delta " + std::to_string(result));
    checkModel(check);
    VKT_RateDB_uninit(&check.db);
  }
  if (operation == 3) {
    VKT_PtnHeader header;
    result = vkt_getPtnHeader(&file, &header);
    FUZZ_CHECK(result == 0 || result == -1, "header");
    FUZZ_CHECK(result != 0 || header.signature == VKT_PTN_SIGNATURE, "signature");
    uint16_t config = 0;
    FUZZ_CHECK(vkt_getPtnConfig(&file, &config) == 0, "config");
    FUZZ_CHECK(result == 0 || config == 0x0100, "a refused header leaves the default flags");
  }
  if (db != nullptr) VKT_RateDB_uninit(&db);
  FUZZ_CHECK(vkt_closePtnFile(&file) == 0 && file == nullptr, "close");
}
