// The re lookup on a small thread stack: a host's worker thread may have
// 256 KiB, and an expression whose groups repeat makes PCRE recurse once or
// more per byte of the query. The lookup runs on such a thread, for an
// expression the library compiled and for one loaded from a dump that
// Debian's libpcre3 made for the Python writer (datastore_writer.py), in a
// forked child, so that a stack overflow fails the test instead of ending
// the suite.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "basalt_core/regexp/regexp_pcre.h"
#include "ratedb_fixture.h"

namespace {

using qxuf_test::LogCapture;
using ratedb_test::addKey;
using ratedb_test::infoDB;
using ratedb_test::kNoCascade;
using ratedb_test::loadDB;
using ratedb_test::RateDBHolder;
using ratedb_test::rateData;
using ratedb_test::writerBytes;

constexpr size_t kStackSize = 256 * 1024;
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

struct Lookup {
  VKT_RateDB* db;
  std::string key;
  int32_t result;
  std::string further;
};

void* runLookup(void* argument) {
  auto* lookup = static_cast<Lookup*>(argument);
  VKT_RateDBResult result;
  std::memset(&result, 0, sizeof result);
  lookup->result =
      VKT_RateDB_lookup(&lookup->db, kFlags, lookup->key.data(), int32_t(lookup->key.size()), &result);
  if (lookup->result == 0 && result.furtherKey != nullptr) {
    lookup->further.assign(result.furtherKey, result.furtherKeyLen);
  }
  return nullptr;
}

// What the child saw, as its exit code.
enum ChildVerdict : int {
  kAsExpected = 0,
  kNoThread = 1,  // no child or no thread
  kLookupFailed = 2,
  kWrongFurtherKey = 3,
  kWrongLog = 4,
};

// In a child: looks `key` up in `db` on a thread of kStackSize bytes and
// checks the further key and whether the recursion limit's line was logged.
// Returns the child's verdict, or -signal when it died.
int lookUpOnSmallStack(VKT_RateDB* db, const std::string& key, const std::string& further, bool limitHit) {
  pid_t child = fork();
  if (child < 0) return kNoThread;
  if (child == 0) {
    LogCapture log;
    Lookup lookup = {db, key, -99, ""};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, kStackSize) != 0 ||
        pthread_create(&thread, &attributes, runLookup, &lookup) != 0 || pthread_join(thread, nullptr) != 0) {
      _exit(kNoThread);
    }
    if (lookup.result != 0) _exit(kLookupFailed);
    if (lookup.further != further) _exit(kWrongFurtherKey);
    const std::string line = "pcre_exec() reached its recursion limit (" +
                             std::to_string(vkt_pcreFacts()->recursionLimit) + ") on a subject of " +
                             std::to_string(key.size() - key.find('?') - 1) + " bytes: no match";
    if (log.has(line, QXUF_LOG_WARN) != limitHit || log.contains("pcre_exec() error")) _exit(kWrongLog);
    _exit(kAsExpected);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : kNoThread;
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
          << "1 no thread, 2 the lookup failed, 3 another further key, 4 another log; a negative value is the "
             "signal that ended the child";
    }
  }
}

}  // namespace
