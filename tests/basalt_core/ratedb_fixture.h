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

inline VKT_RateDBOpt options(uint32_t flags, int32_t ext, int32_t dataSize, int32_t nData, int32_t nDataEx,
                             int32_t nExp, int32_t loadFactor) {
  return VKT_RateDBOpt{flags, ext, dataSize, nData, nDataEx, nExp, loadFactor};
}

}  // namespace ratedb_test

#endif
