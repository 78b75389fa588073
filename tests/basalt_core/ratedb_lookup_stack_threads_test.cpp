// The re lookup on a small thread stack: a host's worker thread may have
// 256 KiB, and an expression whose groups repeat makes PCRE recurse once or
// more per byte of the query. The lookup runs on such a thread, for an
// expression the library compiled and for one loaded from a dump that
// Debian's libpcre3 made for the Python writer (datastore_writer.py), in a
// forked child, so that a stack overflow fails the test instead of ending
// the suite.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "basalt_core/regexp/regexp_pcre.h"
#include "ratedb_fixture.h"
#include "support/small_stack.h"

namespace {

using qxuf_test::LogCapture;
using ratedb_test::addKey;
using ratedb_test::infoDB;
using ratedb_test::kNoCascade;
using ratedb_test::loadDB;
using ratedb_test::RateDBHolder;
using ratedb_test::rateData;
using ratedb_test::writerBytes;

constexpr uint32_t kFlags = VKT_RATEDB_LOOKUP_CASCADE | VKT_RATEDB_LOOKUP_REGEXP;
// Group 1 takes the a and b bytes after "u=" up to an x.
const char kExpression[] = "u=((?:a|b)*)x";

// A query of `length` bytes: "u=", a and b in turn, then `end`.
std::string query(size_t length, const std::string& end) {
  std::string text = "u=";
  while (text.size() + end.size() < length) text += text.size() % 2 != 0 ? 'a' : 'b';
  return text + end;
}

// The record re.com/r with the expression, added through the library.
void addCompiled(RateDBHolder* holder) {
  holder->db = infoDB(VKT_RATEDB_FLAG_RE);
  VKT_RateData re = rateData(kNoCascade, 81);
  re.regExp = kExpression;
  re.regExpLength = uint16_t(std::strlen(kExpression));
  re.regExpDigit = 1;
  ASSERT_EQ(addKey(holder->db, VKT_RATEDB_ACT_ADD, "re.com/r", &re), 0);
}

// The same record in a dump of the writer's, its expression compiled by
// libpcre3 for the writer.
void loadWritten(RateDBHolder* holder) {
  const std::string dump = writerBytes(
      "d = w.RateDB('re', 16, ext=0, n_data=8, n_data_ex=8, n_exp=2)\n"
      "p = w.Pcre()\n"
      "d.regexp.add(*p.compile(b'" +
      std::string(kExpression) +
      "'))\n"
      "d.index.add(b're.com/', d.info.add(w.rate_info(bytes(20), entry_flags=0x03)))\n"
      "r = w.rating(0xFF7F7F05, score=81)\n"
      "d.index.add(b're.com/r', d.info_ex.add(w.rate_info_ex(r, digit=1, regexp_id=1)) | 0x800000)\n"
      "print(d.dump().hex())\n");
  ASSERT_EQ(loadDB(holder, dump), 0);
}

// What the child saw, as its exit code.
enum ChildVerdict : int {
  kAsExpected = 0,
  kLookupFailed = 1,
  kWrongFurtherKey = 2,
  kWrongLog = 3,
};

// Looks `key` up in `db` on a thread of 256 KiB of stack, in a child, and
// checks the further key and whether the recursion limit's line was logged.
// Returns the child's verdict, or minus the signal that ended it.
int lookUpOnSmallStack(VKT_RateDB* db, const std::string& key, const std::string& further, bool limitHit) {
  return qxuf_test::runOnSmallStack([&] {
    LogCapture log;
    VKT_RateDBResult result;
    std::memset(&result, 0, sizeof result);
    if (VKT_RateDB_lookup(&db, kFlags, key.data(), int32_t(key.size()), &result) != 0) return kLookupFailed;
    const std::string found = result.furtherKey != nullptr ? std::string(result.furtherKey, result.furtherKeyLen) : "";
    if (found != further) return kWrongFurtherKey;
    const std::string line = "pcre_exec() reached its recursion limit (" +
                             std::to_string(vkt_pcreFacts()->recursionLimit) + ") on a subject of " +
                             std::to_string(key.size() - key.find('?') - 1) + " bytes: no match";
    if (log.has(line, QXUF_LOG_WARN) != limitHit || log.contains("pcre_exec() error")) return kWrongLog;
    return kAsExpected;
  });
}

// A query of 2,300 bytes takes PCRE more than 3,000 levels deep, beyond a
// 256 KiB stack: the recursion limit stops it, and the lookup gives the
// record without a further key. A short query still gives its group.
TEST(RateDBLookupStack, DeepExpressionsStopAtTheRecursionLimit) {
  struct Case {
    const char* name;
    void (*make)(RateDBHolder*);
  } databases[] = {{"compiled", addCompiled}, {"loaded", loadWritten}};
  struct Query {
    std::string text;
    std::string further;
    bool limitHit;
  } queries[] = {
      {query(2300, ""), "", true},
      {query(2300, "x"), "", true},
      {query(100, "x"), query(99, "").substr(2), false},
  };
  for (const Case& c : databases) {
    SCOPED_TRACE(c.name);
    RateDBHolder holder;
    c.make(&holder);
    ASSERT_NE(holder.db, nullptr);
    for (const Query& q : queries) {
      SCOPED_TRACE(q.text.size());
      EXPECT_EQ(lookUpOnSmallStack(holder.db, "re.com/r?" + q.text, q.further, q.limitHit), kAsExpected)
          << "1 the lookup failed, 2 another further key, 3 another log, 99 no thread; a negative value is the "
             "signal that ended the child";
    }
  }
}

}  // namespace
