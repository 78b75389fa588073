// Marzel objects with other threads: an insert whose store lock is not taken
// (a failed wait while another thread holds it) is a store-level failure,
// logged and answered with 1, nothing written; an import of a newer full
// file while threads look up through the container's slot, each lookup
// finding the old or the new record.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "marzeldb/qxuf_marzel_handle.h"
#include "qxuf.h"
#include "qxufeng/context_api_fixture.h"
#include "qxufeng/qxuf_options.h"
#include "qxufeng/qxuf_ptn_lookup_common.h"
#include "qxufeng/qxuf_rating_result.h"
#include "support/log_capture.h"
#include "support/marzel_import_fixture.h"
#include "support/rwlock_checks.h"
#include "support/temp_dir.h"
#include "support/thread_wait.h"

namespace {

class ObjectMarzelThreads : public qxuf_test::ObjectApiTest {
 protected:
  void SetUp() override { ASSERT_EQ(qxuf_test::startEx(QX_UF_INIT_CONTEXT, false), 1); }
  qxuf_test::TempDir dir_;
};

TEST_F(ObjectMarzelThreads, AStoreLockNotTakenIsAStoreLevelFailure) {
  QX_UF_OBJECT* object = makeAny(QX_UF_OBJECT_ID_MARZEL);
  auto* handle = static_cast<MarzelDBHandle*>(object->pvHandle);
  const std::u16string work = qxuf_test::marzelWide(dir_.path());
  QX_UF_OBJECT_INFO_MARZEL_CONNECT connect{work.c_str()};
  ASSERT_EQ(QX_UF_manipulateObject(object, QX_UF_OBJ_ACT_CONNECT, &connect, sizeof connect), 1);
  ASSERT_TRUE(qx_uf_isMarzelDBOpen(handle));
  QX_UF_OBJECT_INFO_MARZEL_PTN_INSERT insert{"{\"p\": \"lock.zz:80/\", \"s\": 49}"};
  LogCapture log;
  // The insert reads under the store's read lock: a writer elsewhere makes
  // it wait, and the wait fails.
  EXPECT_EQ(qxuf_test::callWithFailedLockWait(handle->lock, false,
                                              [&] {
                                                return QX_UF_manipulateObject(object, QX_UF_OBJ_ACT_INSERT_RECORD,
                                                                              &insert, sizeof insert);
                                              }),
            1);
  char line[160];
  std::snprintf(line, sizeof line, "Fail to insert pattern. DB:(%p), errcode:(-13)", object->pvHandle);
  EXPECT_TRUE(log.has(line)) << line;
  EXPECT_EQ(handle->ui32Version.load(), 0u) << "nothing written";
}

// Lookups through the block go on during the import and its switch of
// stores: each finds the record of the version before or after.
TEST_F(ObjectMarzelThreads, LookupsThroughTheBlockDuringAnImport) {
  QX_UF_CONTAINER* container = nullptr;
  const QX_UF_CONTAINER_INFO info{qxuf_test::kContextFolder, "host-id", "host-key"};
  ASSERT_EQ(QX_UF_initContainer(&container, &info), 1);
  container_ = container;
  const std::filesystem::path ptn = dir_.folder("ptn"), work = dir_.folder("work");
  qxuf_test::writeMarzelPtnFiles(
      {{ptn / "fup00000100.ptn", qxuf_test::marzelFullSpec(100, qxuf_test::marzelEntries("h", 40, 81))}});
  QX_UF_OBJECT* object = makeAny(QX_UF_OBJECT_ID_MARZEL);
  const std::u16string ptnWide = qxuf_test::marzelWide(ptn), workWide = qxuf_test::marzelWide(work);
  QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT import;
  std::memset(&import, 0, sizeof import);
  import.pcwszPtnDir = ptnWide.c_str();
  import.pcwszWorkDir = workWide.c_str();
  ASSERT_EQ(QX_UF_manipulateObject(object, QX_UF_OBJ_ACT_MARZEL_IMPORT, &import, sizeof import), 1);
  ASSERT_EQ(QX_UF_loadObject(container_, object), 1);
  qxuf_test::writeMarzelPtnFiles(
      {{ptn / "fup00000200.ptn", qxuf_test::marzelFullSpec(200, qxuf_test::marzelEntries("h", 40, 90))}});
  void* const store = container_->pOptions->pMarzelHandle;
  constexpr int kReaders = 4;
  std::atomic<bool> imported{false};
  std::atomic<int> started{0};
  std::vector<int> unexpected(kReaders, 0), lookups(kReaders, 0);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      bool counted = false;
      do {
        const std::string url = "h" + std::to_string(lookups[r] % 40) + ".zz/";
        QX_UF_RATING_DATA_EX rating;
        _resetRatingData(&rating);
        const int32_t result = qx_uf_lookupPtnCommon(store, url.data(), uint32_t(url.size()), &rating, nullptr, 0,
                                                     nullptr, 0, QX_UF_PTN_TYPE_MARZEL);
        if (result != 1 || (rating.u8Score != 81 && rating.u8Score != 90)) ++unexpected[r];
        ++lookups[r];
        if (!counted) {
          counted = true;
          ++started;
        }
      } while (!imported.load());
    });
  }
  ASSERT_TRUE(qxuf_test::eventually([&] { return started.load() == kReaders; }));
  EXPECT_EQ(QX_UF_manipulateObject(object, QX_UF_OBJ_ACT_MARZEL_IMPORT, &import, sizeof import), 1);
  imported = true;
  for (std::thread& reader : readers) reader.join();
  for (int r = 0; r < kReaders; ++r) EXPECT_EQ(unexpected[r], 0) << "reader " << r << " of " << lookups[r];
  QX_UF_OBJECT_INFO_MARZEL_PTN_GETVER version;
  ASSERT_EQ(QX_UF_manipulateObject(object, QX_UF_OBJ_ACT_MARZEL_GETVER, &version, sizeof version), 1);
  EXPECT_EQ(version.u32Version, 200u);
  QX_UF_RATING_DATA_EX rating;
  _resetRatingData(&rating);
  const std::string url = "h7.zz/";
  ASSERT_EQ(qx_uf_lookupPtnCommon(store, url.data(), uint32_t(url.size()), &rating, nullptr, 0, nullptr, 0,
                                  QX_UF_PTN_TYPE_MARZEL),
            1);
  EXPECT_EQ(rating.u8Score, 90);
}

}  // namespace
