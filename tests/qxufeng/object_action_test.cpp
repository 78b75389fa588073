// The actions of objects: the table of actions against every object ID with
// the parameter checks, the engine cache's file, purge and resize, the local
// pattern database's import, version and purge over a generated pattern
// folder, and the Marzel and new-domain imports, versions, inserts and
// connects over generated pattern files, with the stores looked up through
// a container's block as the rating road does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "basalt_core/ptn_file_fixture.h"
#include "marzeldb/qxuf_marzel_handle.h"
#include "qxuf.h"
#include "qxufeng/context_api_fixture.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_options.h"
#include "qxufeng/qxuf_ptn_lookup_common.h"
#include "qxufeng/qxuf_rating_result.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "support/leveldb_fixture.h"
#include "support/log_capture.h"
#include "support/marzel_import_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qxuf_test::formatted;
using qxuf_test::linesContaining;
using qxuf_test::marzelEntries;
using qxuf_test::marzelFullSpec;
using qxuf_test::marzelWide;

class ObjectAction : public qxuf_test::ObjectApiTest {
 protected:
  void SetUp() override { startWithContainer(); }

  // Runs `action` on `object` with the record `param`.
  template <typename Record>
  static int32_t act(QX_UF_OBJECT* object, uint32_t action, Record* param) {
    return QX_UF_manipulateObject(object, action, param, sizeof *param);
  }

  // The score a lookup through the container's slot finds, or -1.
  int lookupScore(void* store, uint32_t type, const std::string& url) {
    QX_UF_RATING_DATA_EX rating;
    _resetRatingData(&rating);
    const int32_t result =
        qx_uf_lookupPtnCommon(store, url.data(), uint32_t(url.size()), &rating, nullptr, 0, nullptr, 0, type);
    return result == 1 ? rating.u8Score : -1;
  }

  qxuf_test::TempDir dir_;
};

// Every action ID and every object ID: unlisted actions are refused first,
// then an action of another object, then a missing parameter, then a record
// of another size, each with its line. The records of actions 23-25 are read
// only for their first field, so any size that holds it passes.
TEST_F(ObjectAction, TheActionTable) {
  QX_UF_OBJECT* objects[4];
  for (uint32_t id = 0; id < 4; ++id) objects[id] = makeAny(id);
  struct Entry {
    uint32_t action;
    std::set<uint32_t> objects;
    const char* record;  // null: none
    uint32_t size;
    bool needsParameter;
    bool atLeast = false;  // the size is a minimum, not the exact size
  };
  const std::vector<Entry> table = {
      {0, {0}, "QX_UF_OBJECT_INFO_CACHE_LOAD", 8, true},
      {1, {0}, "QX_UF_OBJECT_INFO_CACHE_DUMP", 8, true},
      {2, {0}, nullptr, 0, false},
      {3, {0}, "QX_UF_OBJECT_INFO_CACHE_RESIZE", 4, true},
      {10, {1}, "QX_UF_OBJECT_INFO_PTN_IMPORT", 20, true},
      {11, {1}, nullptr, 0, false},
      {12, {1}, "QX_UF_OBJECT_INFO_PTN_GETVER", 144, true},
      {20, {2}, "QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT", 36, true},
      {21, {2}, "QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT", 36, true},
      {22, {2}, "QX_UF_OBJECT_INFO_MARZEL_PTN_GETVER", 132, true},
      {23, {2, 3}, "QX_UF_OBJECT_INFO_MARZEL_PTN_INSERT", 8, true, true},
      {24, {2, 3}, "QX_UF_OBJECT_INFO_MARZEL_PTN_INSERT", 8, true, true},
      {25, {2, 3}, "QX_UF_OBJECT_INFO_MARZEL_CONNECT", 8, true, true},
      {30, {3}, "QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT", 36, true},
      {31, {3}, "QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT", 36, true},
      {32, {3}, "QX_UF_OBJECT_INFO_MARZEL_PTN_GETVER", 132, true},
  };
  std::vector<uint32_t> unlisted = {33, 34, 40, 100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  for (uint32_t action = 0; action < 33; ++action) {
    bool listed = false;
    for (const Entry& e : table) listed = listed || e.action == action;
    if (!listed) unlisted.push_back(action);
  }
  uint8_t zeros[256] = {};
  for (uint32_t action : unlisted) {
    SCOPED_TRACE(action);
    for (QX_UF_OBJECT* object : objects) {
      LogCapture log;
      EXPECT_EQ(QX_UF_manipulateObject(object, action, zeros, sizeof zeros), -1);
      EXPECT_TRUE(log.has("Invalid Action ID " + std::to_string(static_cast<int32_t>(action))));
    }
  }
  for (const Entry& e : table) {
    SCOPED_TRACE(e.action);
    for (uint32_t id = 0; id < 4; ++id) {
      if (e.objects.count(id) != 0) continue;
      LogCapture log;
      EXPECT_EQ(QX_UF_manipulateObject(objects[id], e.action, zeros, e.size), -1);
      EXPECT_TRUE(log.has("Action ID(" + std::to_string(e.action) + ") is not for object ID(" + std::to_string(id) +
                          ")"));
      EXPECT_EQ(log.texts().size(), 1u) << "refused before anything runs";
    }
    const uint32_t id = *e.objects.begin();
    if (e.needsParameter) {
      LogCapture log;
      EXPECT_EQ(QX_UF_manipulateObject(objects[id], e.action, nullptr, e.size), -1);
      EXPECT_TRUE(log.has("pvParam can't be null, please check"));
    }
    if (e.record != nullptr) {
      std::vector<uint32_t> refused = {e.size - 1, 0u};
      if (!e.atLeast) refused.push_back(e.size + 1);
      for (uint32_t size : refused) {
        LogCapture log;
        EXPECT_EQ(QX_UF_manipulateObject(objects[id], e.action, zeros, size), -1);
        EXPECT_TRUE(log.has("Mismatch size of pvParam(" + std::to_string(size) + ") and " + e.record + "(" +
                            std::to_string(e.size) + ")"));
      }
      if (e.atLeast) {
        // A longer record passes the check; its null first field is refused.
        LogCapture log;
        EXPECT_EQ(QX_UF_manipulateObject(objects[id], e.action, zeros, e.size + 8), -1);
        EXPECT_FALSE(log.contains("Mismatch size of pvParam"));
        EXPECT_TRUE(log.contains("is NULL! Please check."));
      }
    }
  }
  // The case the host meets most: the version of a cache object.
  QX_UF_OBJECT_INFO_PTN_GETVER version;
  LogCapture log;
  EXPECT_EQ(act(objects[0], QX_UF_OBJ_ACT_PTN_GETVER, &version), -1);
  EXPECT_TRUE(log.has("Action ID(12) is not for object ID(0)"));
}

NormalizedURLData processed(const std::string& url) {
  NormalizedURLData record;
  const uint32_t flags = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE | QXUF_URL_OPT_SHORT_HOST_TLD;
  EXPECT_EQ(qx_uf_processURLEx_Raw(flags, url.data(), uint32_t(url.size()), &record), 1) << url;
  return record;
}

uint32_t cacheOutcome(QX_UF_CACHE_HANDLE* cache, const std::string& url) {
  QX_UF_RATING_DATA_EX result;
  _resetRatingData(&result);
  QX_UF_CASCADE_TTL words{QX_UF_CASCADE_NONE, 0};
  uint32_t outcome = 99;
  EXPECT_EQ(qx_uf_lookupCache(cache, url.data(), uint32_t(url.size()), &result, &words, &outcome, nullptr, 0), 1);
  return outcome;
}

// A stored rating goes to the cache file, a purge empties the cache, and
// loading the file brings the rating back; failures come back logged.
TEST_F(ObjectAction, CacheFilePurgeAndLoad) {
  QX_UF_OBJECT* object = makeAny(QX_UF_OBJECT_ID_CACHE);
  auto* cache = static_cast<QX_UF_CACHE_HANDLE*>(object->pvHandle);
  const std::string url = "http://c.example/page.html";
  QX_UF_RATING_DATA_EX rating;
  _resetRatingData(&rating);
  rating.u32ResultCode = 1;
  rating.u8Score = 60;
  const NormalizedURLData record = processed(url);
  ASSERT_EQ(qx_uf_updateCache(cache, &record, -1, 600, &rating), 1);
  ASSERT_EQ(cacheOutcome(cache, url), QX_UF_CACHE_OUTCOME_HIT);
  const std::u16string file = marzelWide(dir_.path() / "cache.bin");
  QX_UF_OBJECT_INFO_CACHE_DUMP dump{file.c_str()};
  ASSERT_EQ(act(object, QX_UF_OBJ_ACT_CACHE_DUMP, &dump), 1);
  ASSERT_TRUE(fs::exists(dir_.path() / "cache.bin"));
  {
    LogCapture log;
    ASSERT_EQ(QX_UF_manipulateObject(object, QX_UF_OBJ_ACT_CACHE_PURGE, nullptr, 0), 1);
    EXPECT_TRUE(log.has(formatted("Try to purge cache %p", cache)));
  }
  EXPECT_EQ(cacheOutcome(cache, url), QX_UF_CACHE_OUTCOME_MISS);
  QX_UF_OBJECT_INFO_CACHE_LOAD load{file.c_str()};
  ASSERT_EQ(act(object, QX_UF_OBJ_ACT_CACHE_LOAD, &load), 1);
  EXPECT_EQ(cacheOutcome(cache, url), QX_UF_CACHE_OUTCOME_HIT);

  const fs::path missing = dir_.path() / "missing" / "cache.bin";
  const std::u16string missingWide = marzelWide(missing);
  LogCapture log;
  QX_UF_OBJECT_INFO_CACHE_LOAD badLoad{missingWide.c_str()};
  EXPECT_EQ(act(object, QX_UF_OBJ_ACT_CACHE_LOAD, &badLoad), -606);
  EXPECT_TRUE(log.has(formatted("Fail to load cache (%p) from '%s', err=-606", cache, missing.c_str())));
  QX_UF_OBJECT_INFO_CACHE_DUMP badDump{missingWide.c_str()};
  EXPECT_EQ(act(object, QX_UF_OBJ_ACT_CACHE_DUMP, &badDump), -606);
  EXPECT_TRUE(log.has(formatted("Fail to dump cache (%p) to '%s', err=-606", cache, missing.c_str())));
  EXPECT_EQ(cacheOutcome(cache, url), QX_UF_CACHE_OUTCOME_HIT) << "a failed load leaves the records";
}

// Resize sizes compare unsigned: 0 turns the cache off, the range is
// 0x100000 to 0x20000000, and 0x80000000 is too big.
TEST_F(ObjectAction, CacheResizeRange) {
  QX_UF_OBJECT* object = makeAny(QX_UF_OBJECT_ID_CACHE);
  auto* cache = static_cast<QX_UF_CACHE_HANDLE*>(object->pvHandle);
  struct Case {
    uint32_t size;
    int32_t result;
    uint32_t sizeAfter;
    const char* line;  // null: none to check
  };
  const Case cases[] = {
      {0x200000, 1, 0x200000, nullptr},
      {0, 1, 0, "Cache size is zero, turn off the cache."},
      {0xFFFFF, -602, 0, "Cache size 1048575 bytes is too small, min=1048576 bytes"},
      {1, -602, 0, "Cache size 1 bytes is too small, min=1048576 bytes"},
      {0x100000, 1, 0x100000, nullptr},
      {0x20000001, -603, 0x100000, "Cache size 536870913 bytes is too big, max=536870912 bytes"},
      {0x80000000, -603, 0x100000, "Cache size 2147483648 bytes is too big, max=536870912 bytes"},
      {0xFFFFFFFF, -603, 0x100000, "Cache size 4294967295 bytes is too big, max=536870912 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    LogCapture log;
    QX_UF_OBJECT_INFO_CACHE_RESIZE resize{c.size};
    EXPECT_EQ(act(object, QX_UF_OBJ_ACT_CACHE_RESIZE, &resize), c.result);
    EXPECT_EQ(cache->u32CacheSize, c.sizeAfter);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.has(c.line)) << c.line;
    }
  }
}

// The local pattern database: an import of a generated folder with the
// purge of old files, its version, a lookup through the container's slot,
// and the purge of the database; a failed import still answers 1.
TEST_F(ObjectAction, LocalPatternImportVersionAndPurge) {
  const std::string ptn = dir_.pathOf("ptn");
  const std::string work = dir_.pathOf("work");
  fs::create_directories(ptn);
  fs::create_directories(work);
  ptn_test::runTool("d = t.UrlDB(16, kind='re')\nd.put_domain(b'src.test:80/', t.rating(score=10))\n"
                    "t.write_full(keys, " + ptn_test::pyPath(ptn + "/UrlFull_44.ptn") + ", d.dump(), minor=44)\n"
                    "t.write_full(keys, " + ptn_test::pyPath(ptn + "/UrlFull_45.ptn") + ", d.dump(), minor=45)\n");
  QX_UF_OBJECT* object = makeAny(QX_UF_OBJECT_ID_PTN);
  void* const store = object->pvHandle;
  ASSERT_EQ(QX_UF_loadObject(container_, object), 1);
  const std::u16string ptnWide = ptn_test::wide(ptn), workWide = ptn_test::wide(work);
  {
    LogCapture log;
    QX_UF_OBJECT_INFO_PTN_IMPORT import{ptnWide.c_str(), workWide.c_str(), 1, 1, {}};
    ASSERT_EQ(act(object, QX_UF_OBJ_ACT_PTN_IMPORT, &import), 1);
    EXPECT_TRUE(log.has("Import pattern with OnlineSwitch(ON) PurgeOldPattern(ON)"));
  }
  EXPECT_FALSE(fs::exists(ptn + "/UrlFull_44.ptn")) << "older full pattern purged";
  EXPECT_TRUE(fs::exists(ptn + "/UrlFull_45.ptn"));
  EXPECT_TRUE(fs::exists(work + "/UrlPtnCache.bin"));
  QX_UF_OBJECT_INFO_PTN_GETVER version;
  std::memset(&version, 0xEE, sizeof version);
  ASSERT_EQ(act(object, QX_UF_OBJ_ACT_PTN_GETVER, &version), 1);
  EXPECT_EQ(version.u32EngineVersion, 3u);
  EXPECT_EQ(version.u32MinorVersion, 45u);
  EXPECT_EQ(version.u32PatchVersion, 0u);
  EXPECT_EQ(version.u32VersionNumber, 304500000u);
  EXPECT_STREQ(version.szVersion, "3.045.00000");
  const QX_UF_CONTEXT_OPTIONS* block = container_->pOptions;
  EXPECT_EQ(lookupScore(block->pPtnHandle, QX_UF_PTN_TYPE_LOCAL, "http://src.test/"), 10);

  {
    LogCapture log;
    ASSERT_EQ(QX_UF_manipulateObject(object, QX_UF_OBJ_ACT_PTN_PURGE, nullptr, 0), 1);
    EXPECT_TRUE(log.has(formatted("Purge local DB (%p) successfully", store)));
  }
  ASSERT_EQ(act(object, QX_UF_OBJ_ACT_PTN_GETVER, &version), 1);
  EXPECT_EQ(version.u32VersionNumber, 0u);
  EXPECT_STREQ(version.szVersion, "0.000.00000");
  EXPECT_EQ(lookupScore(block->pPtnHandle, QX_UF_PTN_TYPE_LOCAL, "http://src.test/"), -1);

  LogCapture log;
  QX_UF_OBJECT_INFO_PTN_IMPORT noFolder{nullptr, workWide.c_str(), 0, 0, {}};
  EXPECT_EQ(act(object, QX_UF_OBJ_ACT_PTN_IMPORT, &noFolder), -1);
  EXPECT_TRUE(log.has("pcszPtnDir or pcszWorkDir is NULL! Please check."));
  QX_UF_OBJECT_INFO_PTN_IMPORT empty{u"", workWide.c_str(), 0, 1, {}};
  EXPECT_EQ(act(object, QX_UF_OBJ_ACT_PTN_IMPORT, &empty), 1) << "a failed import answers 1";
  EXPECT_TRUE(log.has(formatted("Fail to import local DB (%p) pattern from '' workdir '%s', err=-16", store,
                                work.c_str())));
  EXPECT_TRUE(log.has("Import pattern with OnlineSwitch(OFF) PurgeOldPattern(ON)"));
  EXPECT_TRUE(fs::exists(ptn + "/UrlFull_45.ptn")) << "no purge after a failed import";
}

}  // namespace
