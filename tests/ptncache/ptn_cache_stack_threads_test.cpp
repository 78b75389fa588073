// The pattern cache's lookup on a small thread stack: a full pattern whose
// database (written by the independent generator, its expression compiled by
// Debian's libpcre3 for it) holds a record with an expression whose group
// repeats, looked up on a thread of 256 KiB in a forked child with a query
// that makes PCRE recurse deeper than that stack would hold.
#include <cstring>
#include <string>

#include "basalt_core/regexp/regexp_pcre.h"
#include "ptn_cache_fixture.h"
#include "support/small_stack.h"

namespace {

using ptncache_test::PtnCacheTest;
using ptncache_test::pyPath;
using ptncache_test::runTool;

// re.test:80/r takes group 1 of its expression from the query as the
// further key; abab:80/ rates that further key of the short query.
const char kDatabase[] =
    "p = t.w.Pcre()\n"
    "d = t.w.RateDB('re', 16, ext=0, n_data=8, n_data_ex=8, n_exp=2)\n"
    "d.regexp.add(*p.compile(b'u=((?:a|b)*)x'))\n"
    "d.index.add(b're.test:80/', d.info.add(t.w.rate_info(bytes(20), entry_flags=0x03)))\n"
    "r = t.rating(cascade=False, score=81)\n"
    "d.index.add(b're.test:80/r', d.info_ex.add(t.w.rate_info_ex(r, digit=1, regexp_id=1)) | 0x800000)\n"
    "d.index.add(b'abab:80/', d.info.add(t.w.rate_info(t.rating(score=82))))\n";

// What the child saw, as its exit code.
enum ChildVerdict : int {
  kAsExpected = 0,
  kWrongResult = 1,
  kWrongScore = 2,
  kWrongLog = 3,
};

class PtnCacheStack : public PtnCacheTest {};

// The 2,040-byte query stops at the recursion limit: the URL gets the
// record's own rating, with the limit's line logged. The short one gives its
// further key, whose rating the lookup returns.
TEST_F(PtnCacheStack, DeepExpressionsStopAtTheRecursionLimit) {
  runTool(std::string(kDatabase) + "t.write_full(keys, " + pyPath(path("UrlFull.ptn")) + ", d.dump(), minor=45)\n");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  // The normalizer takes a path and query of 2048 bytes at most.
  std::string deep = "u=";
  while (deep.size() < 2040) deep += deep.size() % 2 != 0 ? 'a' : 'b';
  struct Case {
    std::string query;
    int score;
    bool limitHit;
  } cases[] = {{deep, 81, true}, {deep.substr(0, 2039) + "x", 81, true}, {"u=ababx", 82, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.size());
    const std::string url = "re.test/r?" + c.query;
    const int verdict = qxuf_test::runOnSmallStack([&] {
      LogCapture log;
      const ptncache_test::Lookup found = lookup(url);
      if (found.result != 1) return kWrongResult;
      if (found.rating.u8Score != c.score) return kWrongScore;
      const std::string line = "pcre_exec() reached its recursion limit (" +
                               std::to_string(vkt_pcreFacts()->recursionLimit) + ") on a subject of " +
                               std::to_string(c.query.size()) + " bytes: no match";
      if (log.has(line, QXUF_LOG_WARN) != c.limitHit || log.contains("pcre_exec() error")) return kWrongLog;
      return kAsExpected;
    });
    EXPECT_EQ(verdict, kAsExpected) << "1 another result, 2 another score, 3 another log, 99 no thread; a negative "
                                       "value is the signal that ended the child";
  }
}

}  // namespace
