// Helpers of the pattern cache tests: a handle released at scope end, pattern
// files written by the independent generator (url_ptn_tool.py) into a
// temporary folder, and lookups by URL text.
#ifndef QXUF_TESTS_PTNCACHE_PTN_CACHE_FIXTURE_H
#define QXUF_TESTS_PTNCACHE_PTN_CACHE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "basalt_core/ptn_file_fixture.h"
#include "ptncache/qxuf_ptn_cache.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace ptncache_test {

using ptn_test::pyPath;
using ptn_test::runTool;
using ptn_test::wide;

struct HandleHolder {
  PtnCacheHandle* handle = nullptr;
  HandleHolder() { EXPECT_EQ(qx_uf_initPtnHandle(&handle), 1); }
  ~HandleHolder() { qx_uf_uninitPtnHandle(&handle); }
  HandleHolder(const HandleHolder&) = delete;
  HandleHolder& operator=(const HandleHolder&) = delete;
};

// What one lookup gave.
struct Lookup {
  int32_t result;
  QX_UF_RATING_DATA_EX rating;
  QX_UF_CASCADE_TTL cascade;
};

// The generator's database of most tests (Python defining `db`): records of
// scores 20 to 60 on hosts of example.com and d.test.
inline const char* baseDatabase() {
  return "db = t.UrlDB(64, kind='re')\n"
         "db.put(b'a.example.com:80/index.html', t.rating(score=20))\n"
         "db.put(b'a.example.com:80/dir/page?x=1', t.rating(score=30, cascade=False))\n"
         "db.put_domain(b'b.example.com:80/', t.rating(score=40))\n"
         "db.put(b'd.test:80/dir/', t.rating(categories=(9,), score=60))\n";
}

// A delta patch adding `host`:80/x with `score`, as a Python expression.
inline std::string addPatch(const std::string& host, int score) {
  return "t.data_lines([t.path_record(b'A', b'" + host + ":80/x', score=" + std::to_string(score) + ")])";
}

class PtnCacheTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.pathOf(name); }
  std::u16string widePath(const std::string& name) const { return wide(path(name)); }

  // Writes the full pattern `name` of `database` (Python defining `db`).
  void writeFull(const std::string& name, int minor = 45, const std::string& database = baseDatabase(),
                 const std::string& more = "") {
    runTool(database + "t.write_full(keys, " + pyPath(path(name)) + ", db.dump(), minor=" + std::to_string(minor) +
            more + ")\n");
  }

  // Writes the delta `name` of the Python list of patches `patches`.
  void writeDelta(const std::string& name, const std::string& patches, int minor = 45, const std::string& more = "") {
    runTool("t.write_delta(keys, " + pyPath(path(name)) + ", " + patches + ", minor=" + std::to_string(minor) + more +
            ")\n");
  }

  int32_t loadFull(const std::string& name, uint8_t keepOld = 1) {
    return qx_uf_loadFullPtn(handle_.handle, widePath(name).c_str(), keepOld);
  }
  int32_t loadDelta(const std::string& name) { return qx_uf_loadDeltaPtn(handle_.handle, widePath(name).c_str()); }

  Lookup lookup(const std::string& url, char* match = nullptr, int32_t matchSize = 0) {
    Lookup out;
    std::memset(&out, 0, sizeof out);
    out.result = qx_uf_lookupPtn(handle_.handle, url.data(), uint32_t(url.size()), &out.rating, &out.cascade, 0,
                                 match, matchSize);
    return out;
  }

  // The score a URL gets, or the lookup's result when it fails.
  int32_t scoreOf(const std::string& url) {
    const Lookup found = lookup(url);
    return found.result == 1 ? found.rating.u8Score : found.result;
  }

  QX_UF_PTN_VERINFO version() {
    QX_UF_PTN_VERINFO v;
    EXPECT_EQ(qx_uf_getDBVersion(handle_.handle, &v), 1);
    return v;
  }

  uint8_t config(int32_t id) {
    uint8_t value = 0xEE;
    uint32_t size = 1;
    EXPECT_EQ(qx_uf_getPtnConfig(handle_.handle, id, &value, &size), 1);
    return value;
  }

  qxuf_test::TempDir dir_;
  HandleHolder handle_;
};

}  // namespace ptncache_test

#endif
