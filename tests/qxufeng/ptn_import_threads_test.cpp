// Imports on one thread while others look patterns up through the lookups
// by pattern type and by address: every lookup sees either no database or
// one of the folder's, never a failure or a torn record.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "basalt_core/ptn_file_fixture.h"
#include "ptncache/qxuf_ptn_cache.h"
#include "qxufeng/qxuf_ptn_import.h"
#include "qxufeng/qxuf_ptn_lookup_common.h"
#include "support/temp_dir.h"

namespace {

using ptn_test::pyPath;
using ptn_test::runTool;
using ptn_test::wide;

// Four readers share one handle with the importing thread. They count faults in an atomic instead
// of asserting, and the main thread checks the total once they have all ended.
TEST(PtnImportThreads, LookupsDuringImports) {
  qxuf_test::TempDir dir;
  const std::string ptnDir = dir.pathOf("ptn"), cacheDir = dir.pathOf("cache");
  std::filesystem::create_directories(ptnDir);
  std::filesystem::create_directories(cacheDir);
  // The scores 10, 66 and 21 differ so that a result names its record. Both header flags are on,
  // so the address lookup goes ahead after a match as well as after no match. The delta's first
  // section is empty and its second adds delta.test, which makes the version end in 2.
  runTool("d = t.UrlDB(16, kind='re')\n"
          "d.put_domain(b'src.test:80/', t.rating(score=10))\n"
          "d.put_domain(b'1.2.3.4:80/', t.rating(score=66))\n"
          "t.write_full(keys, " + pyPath(ptnDir + "/UrlFull_45.ptn") + ", d.dump(), flags=b'\\x01\\x01')\n"
          "t.write_delta(keys, " + pyPath(ptnDir + "/UrlDelta_45_2.ptn") +
          ", [t.data_lines([]), t.data_lines([t.path_record(b'A', b'delta.test:80/x', score=21)])])\n");
  PtnCacheHandle* handle = nullptr;
  ASSERT_EQ(qx_uf_initPtnHandle(&handle), 1);
  const std::u16string ptn = wide(ptnDir), cache = wide(cacheDir);

  constexpr int kReaders = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> started{0}, faults{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    // r is captured by value because the loop changes it while the threads run.
    readers.emplace_back([&, r] {
      const std::string url = r % 2 == 0 ? "http://src.test/" : "http://delta.test/x";
      const uint8_t score = r % 2 == 0 ? 10 : 21;
      bool counted = false;
      while (!stop.load()) {
        QX_UF_RATING_DATA_EX rating;
        std::memset(&rating, 0, sizeof rating);
        QX_UF_CASCADE_TTL cascade = {0, 0};
        int32_t result = qx_uf_lookupPtnCommon(handle, url.data(), uint32_t(url.size()), &rating, &cascade, 0,
                                               nullptr, 0, QX_UF_PTN_TYPE_LOCAL);
        // -411 is expected whenever a lookup falls between a purge and the end of the import that
        // follows it.
        if (result != 1 && result != -411) faults.fetch_add(1);
        if (result == 1 && rating.u8Score != score) faults.fetch_add(1);
        const std::string ip = "http://1.2.3.4/";
        result = _lookupPtnWithIP(handle, ip.data(), uint32_t(ip.size()), &rating, &cascade, 0, nullptr, 0,
                                  QX_UF_PTN_TYPE_LOCAL, result);
        if (result != 1 && result != -411) faults.fetch_add(1);
        // The address lookup takes the URL lookup's result as its starting status. If the database
        // is purged between the two calls, the address is not found and the URL's match stands
        // with its own score; otherwise the address record's 66 replaces it.
        if (result == 1 && rating.u8Score != 66 && rating.u8Score != score) faults.fetch_add(1);
        // Counted once per reader, after a full pass, so the imports start only when all four are
        // already looking up.
        if (!counted) {
          counted = true;
          started.fetch_add(1);
        }
      }
    });
  }
  while (started.load() < kReaders) std::this_thread::yield();
  // The checks in this loop are EXPECTs: leaving the test here would destroy threads that are
  // still joinable, which ends the process.
  for (int round = 0; round < 6; ++round) {
    EXPECT_EQ(qx_uf_purgeDB(handle), 1);
    // In round 0 there is no cache file yet, and remove() simply returns false. Odd rounds load
    // the file that the round before wrote, and both ways must arrive at the same version.
    if (round % 2 == 0) std::filesystem::remove(cacheDir + "/UrlPtnCache.bin");  // full and delta, else the cache
    EXPECT_EQ(qx_uf_importPatterns(handle, ptn.c_str(), cache.c_str(), 1, 0), 1);
    QX_UF_PTN_VERINFO version;
    EXPECT_EQ(qx_uf_getDBVersion(handle, &version), 1);
    EXPECT_EQ(version.ui32Number, 304500002u);
  }
  stop.store(true);
  // The readers use the handle until they are joined, so it may be released only after this.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(faults.load(), 0);
  qx_uf_uninitPtnHandle(&handle);
}

}  // namespace
