// Clock readings of a cascaded lookup: probes that find nothing of their key
// read no clock, so a miss through every level and parent domain reads none
// and a hit reads one.
#include "urlcache/urlcache_fixture.h"

namespace urlcache_test {
namespace {

std::atomic<int> g_readings{0};
int64_t countingClock() {
  g_readings.fetch_add(1);
  return g_now.load();
}

class CascadeClock : public UrlCacheTest {
 protected:
  void SetUp() override {
    UrlCacheTest::SetUp();
    qx_mhash_setClock(countingClock);
    makeCache(1 << 20);
    // Other keys all over the table: the probes below meet their records too.
    for (int n = 0; n < 2000; ++n) put("other" + std::to_string(n) + ".example:80/x/", 1, -1, 0);
  }
  int readingsOf(const std::string& text, bool parents, int32_t expected) {
    const int before = g_readings.load();
    EXPECT_EQ(get(text, parents).result, expected) << text;
    return g_readings.load() - before;
  }
};

TEST_F(CascadeClock, AMissReadsNoClockAndAHitOne) {
  const std::string url = "a.b.c.example:80/d1/d2/d3/d4/page.html";
  EXPECT_EQ(readingsOf(url, true, QX_URLCACHE_NOT_FOUND), 0);
  ASSERT_EQ(put("c.example:80/", 7, 0, 1), 0);
  // Exact key, five directory levels and two parent domains before the hit.
  EXPECT_EQ(readingsOf(url, true, 0), 1);
  EXPECT_EQ(readingsOf(url, false, QX_URLCACHE_NOT_FOUND), 0);
}

// A cascaded lookup whose probes meet several records of their keys (an
// expired exact record, records at directory levels that do not cascade, a
// parent domain) reads the clock once for all of them and judges them all at
// that reading.
TEST_F(CascadeClock, ProbesThatMeetRecordsShareOneReading) {
  const std::string url = "a.b.c.example:80/d1/d2/d3/d4/page.html";
  ASSERT_EQ(put(url, 1, -1, 0, 10), 0);                         // expires first
  ASSERT_EQ(put("a.b.c.example:80/d1/d2/", 2, 2, 0), 0);        // no cascade
  ASSERT_EQ(put("a.b.c.example:80/d1/", 3, 1, 0), 0);           // no cascade
  ASSERT_EQ(put("b.c.example:80/", 4, 0, 0), 0);                // parent, no cascade
  ASSERT_EQ(put("c.example:80/", 7, 0, 1, 100), 0);             // parent, cascades
  g_now += 20;
  EXPECT_EQ(readingsOf(url, true, 0), 1);
  EXPECT_EQ(get(url, true).value, 7u);
  EXPECT_EQ(get(url, true).ttl, 80u);
  // Without the parent domains nothing counts: still one reading.
  EXPECT_EQ(readingsOf(url, false, QX_URLCACHE_NOT_FOUND), 1);
  // Once the parent's record expired as well, the whole cascade misses at one reading.
  g_now += 100;
  EXPECT_EQ(readingsOf(url, true, QX_URLCACHE_NOT_FOUND), 1);
  // A URL none of whose probes meets a record of its own reads none.
  EXPECT_EQ(readingsOf("x.y.example:80/d1/d2/d3/d4/page.html", true, QX_URLCACHE_NOT_FOUND), 0);
}

// A clock that moves one second at every reading: one cascaded lookup judges
// every probe at its single reading, so the hit, its level and its TTL are
// those of the moment the lookup began, at the expiry seconds of the exact
// record, a directory record and a parent domain alike.
TEST_F(CascadeClock, EveryProbeOfALookupIsJudgedAtItsOneReading) {
  const int64_t start = g_now.load();
  const std::string url = "a.b.c.example:80/d1/d2/page.html";
  ASSERT_EQ(put(url, 1, -1, 0, 10), 0);                     // valid through start + 10
  ASSERT_EQ(put("a.b.c.example:80/d1/", 3, 1, 1, 11), 0);   // through start + 11
  ASSERT_EQ(put("c.example:80/", 7, 0, 1, 100), 0);         // through start + 100
  qx_mhash_setClock([]() -> int64_t {
    g_readings.fetch_add(1);
    return g_now.fetch_add(1);
  });
  const struct {
    int64_t at;  // seconds behind start when the lookup begins
    bool parents;
    int32_t result;
    uint8_t level;
    uint32_t value;
    uint32_t ttl;
  } cases[] = {
      {0, true, 0, QX_URLCACHE_LEVEL_EXACT, 1, 10},
      {10, true, 0, QX_URLCACHE_LEVEL_EXACT, 1, 0},
      {11, true, 0, 1, 3, 0},  // the exact record expired, the directory's last second
      {11, false, 0, 1, 3, 0},
      {12, true, 0, 0, 7, 88},
      {12, false, QX_URLCACHE_NOT_FOUND, 0, 0, 0},
      {100, true, 0, 0, 7, 0},
      {101, true, QX_URLCACHE_NOT_FOUND, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "at +" << c.at << (c.parents ? " with" : " without") << " parents");
    g_now = start + c.at;
    const int before = g_readings.load();
    Hit hit = get(url, c.parents);
    EXPECT_EQ(g_readings.load() - before, 1);
    ASSERT_EQ(hit.result, c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(hit.level, c.level);
    EXPECT_EQ(hit.value, c.value);
    EXPECT_EQ(hit.ttl, c.ttl);
  }
}

}  // namespace
}  // namespace urlcache_test
