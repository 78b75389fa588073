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

}  // namespace
}  // namespace urlcache_test
