// Helpers of the expression-list and rating-database tests: lists and
// databases released at scope end, dumps into strings and loads from byte
// strings through the library's memory stream, and dumps written by the
// independent Python writer (datastore_writer.py).
#ifndef QXUF_TESTS_BASALT_CORE_RATEDB_FIXTURE_H
#define QXUF_TESTS_BASALT_CORE_RATEDB_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basalt_core/ratedb/ratedb.h"
#include "basalt_core/ratedb/ratedb_internal.h"
#include "basalt_core/regexp/regexp.h"
#include "datastore_fixture.h"

namespace ratedb_test {

struct RegExpHolder {
  VKT_RegExp list = {};
  ~RegExpHolder() { VKT_RegExp_uninit(&list); }
};

struct RateDBHolder {
  VKT_RateDB* db = nullptr;
  ~RateDBHolder() {
    if (db != nullptr) VKT_RateDB_uninit(&db);
  }
};

inline std::string dumpDB(VKT_RateDB* db) { return datastore_test::dumpBytes(VKT_RateDB_dumpPtn, &db); }

// Loads `bytes` into `holder`; a refused load must leave its pointer null.
inline int32_t loadDB(RateDBHolder* holder, const std::string& bytes, uint64_t* used = nullptr) {
  int32_t result = datastore_test::loadBytes(VKT_RateDB_initFromPtn, &holder->db, bytes, used);
  if (result != 0) {
    EXPECT_EQ(holder->db, nullptr);
  }
  return result;
}

// Bytes of the one hex line that a writer script prints.
inline std::string writerBytes(const std::string& body) {
  std::vector<std::string> lines = datastore_test::runWriter(body);
  EXPECT_EQ(lines.size(), 1u) << body;
  return lines.empty() ? "" : datastore_test::fromHexLine(lines[0]);
}

inline std::string writerHex(const std::string& expression) {
  return "print((" + expression + ").hex())\n";
}

// Counts, while it lives, the runs of expressions that begin with a callout
// ("(?C1)..."): a load must never run one. One counter at a time.
class CalloutCounter {
 public:
  CalloutCounter() : saved_(pcre_callout) {
    count_ = 0;
    pcre_callout = onCallout;
  }
  ~CalloutCounter() { pcre_callout = saved_; }
  CalloutCounter(const CalloutCounter&) = delete;
  CalloutCounter& operator=(const CalloutCounter&) = delete;
  int count() const { return count_; }

 private:
  static int onCallout(pcre_callout_block*) {
    ++count_;
    return 0;
  }
  static inline int count_ = 0;
  int (*saved_)(pcre_callout_block*);
};

// Categories words: a cascading rating of class 1 (code 5) and of class 2
// (code 39), and one that does not cascade.
constexpr uint32_t kClass1 = 0x7F7F7F05;
constexpr uint32_t kClass2 = 0x7F7F7F27;
constexpr uint32_t kNoCascade = 0xFF7F7F05;

// A rating whose score tells the records of a test apart.
inline VKT_RateData rateData(uint32_t categories, uint8_t score, uint8_t flags = 0) {
  VKT_RateData data = {};
  data.rating.categories = categories;
  data.rating.score = score;
  data.rating.flags = flags;
  data.rating.credLevel = 2;
  data.rating.ttl = 600;
  return data;
}

inline int32_t addKey(VKT_RateDB* db, uint32_t action, const std::string& key, const VKT_RateData* data) {
  return VKT_RateDB_add(&db, action, key.data(), int32_t(key.size()), data, int32_t(sizeof(VKT_RateData)));
}

// The record that the index names for `key`; false when it names none.
inline bool storedRecord(VKT_RateDB* db, const std::string& key, VKT_RateDBRecord* out, uint32_t* dataId = nullptr) {
  uint32_t id = 0;
  if (VKT_URLHash_lookup(&db->index, key.data(), int32_t(key.size()), &id) != 0) return false;
  if (dataId != nullptr) *dataId = id;
  return vkt_rateDBReadRecord(static_cast<VKT_RateDBInfo*>(db), vkt_rateDBHasEx(db), id, out) == 0;
}

inline int32_t entryFlagsOf(VKT_RateDB* db, const std::string& key) {
  VKT_RateDBRecord record;
  return storedRecord(db, key, &record) ? record.entryFlags : -1;
}

// A database of the info kinds with room for a few hundred keys.
inline VKT_RateDB* infoDB(uint32_t flag, int32_t expressions = 0) {
  VKT_RateDB* db = nullptr;
  const VKT_RateDBOpt opt = {flag, 0, 0, 400, 0, expressions, 0};
  EXPECT_EQ(VKT_RateDB_init(&db, 200, &opt), 0);
  return db;
}

inline VKT_RateDBOpt options(uint32_t flags, int32_t ext, int32_t dataSize, int32_t nData, int32_t nDataEx,
                             int32_t nExp, int32_t loadFactor) {
  return VKT_RateDBOpt{flags, ext, dataSize, nData, nDataEx, nExp, loadFactor};
}

}  // namespace ratedb_test

#endif
