// Marzel records inserted as JSON text while another thread holds the store
// or writes into it: the insert waits for a writer of the handle.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "marzelutils/marzel_insert_store.h"
#include "marzelutils/qxuf_marzel_insert.h"
#include "support/blocked_thread.h"
#include "support/marzel_import_fixture.h"
#include "support/thread_wait.h"

namespace {

using marzel_insert_test::InsertStore;

TEST(MarzelInsertThreads, TheInsertWaitsForAWriterOfTheHandle) {
  InsertStore store;
  MarzelDBHandle* handle = store.handle();
  ASSERT_TRUE(qx_uf_lockWriteLock(handle->lock));
  qxuf_test::BlockingCall insert(
      [&] { return store.insert("{\"p\": \"w.zz:80/\", \"s\": 7}", true) == QX_UF_OK; });
  EXPECT_TRUE(insert.blocked());
  EXPECT_FALSE(insert.inside());
  EXPECT_EQ(handle->ui32Version.load(), 0u);
  ASSERT_TRUE(qx_uf_unlockWriteLock(handle->lock));
  EXPECT_TRUE(insert.waitInside());
  EXPECT_TRUE(insert.finish());
  EXPECT_EQ(handle->ui32Version.load(), 1u);
}

// An insert beside a patch applied in place on the same handle: the insert
// waits while the patch writes, and then keeps the version the patch reached
// (without that, it wrote back the version it read before the patch ended).
TEST(MarzelInsertThreads, AnInsertWaitsForAPatchOfTheHandleAndKeepsItsVersion) {
  qxuf_test::MarzelImportFolders folders;
  folders.write({{"fup00000200.ptn", qxuf_test::marzelFullSpec(200, qxuf_test::marzelEntries("f", 4, 50))}});
  ASSERT_EQ(folders.import(), QX_UF_OK);
  std::vector<qxuf_test::MarzelEntries> patches;
  for (uint32_t version = 201; version <= 210; ++version) {
    patches.push_back(qxuf_test::marzelEntries("d" + std::to_string(version) + "-", 3, 60));
  }
  folders.write({{"dup00000210.ptn", qxuf_test::marzelDeltaSpec(201, patches)}});

  // The patch stops at its first record until the insert has been seen waiting.
  struct Pause {
    std::atomic<bool> entered{false};
    std::promise<void> letGo;
    std::shared_future<void> resumed = letGo.get_future().share();
  } pause;
  const QX_UF_CPU_RES_CTRL_OPT control = {1,
                                          [](void* self) -> uint8_t {
                                            auto* p = static_cast<Pause*>(self);
                                            if (!p->entered.exchange(true)) p->resumed.wait();
                                            return 1;
                                          },
                                          &pause};
  std::future<int32_t> import =
      std::async(std::launch::async, [&] { return folders.import({1, 0}, false, &control); });
  ASSERT_TRUE(qxuf_test::eventually([&] { return pause.entered.load(); }));
  MarzelDBHandle* handle = folders.handle();
  qxuf_test::BlockingCall insert([&] {
    return qx_uf_insertMarzelPatternRecords(handle, "{\"p\": \"w.zz:80/\", \"s\": 7}", 1) == QX_UF_OK;
  });
  EXPECT_TRUE(insert.blocked());
  EXPECT_FALSE(insert.inside());
  pause.letGo.set_value();
  EXPECT_EQ(import.get(), QX_UF_OK);
  EXPECT_TRUE(insert.waitInside());
  EXPECT_TRUE(insert.finish());
  EXPECT_EQ(handle->ui32Version.load(), 210u);
  folders.close();
  qxuf_test::MarzelStoreReader store(folders.store("tessary"));
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store.special(MARZELDB_KEY_PTN_VER), "00000210");
  EXPECT_EQ(store.value("w.zz:80/"), "{\"s\": 7}");
  EXPECT_EQ(store.value("d210-2.zz:80/"), "{\"s\": 60, \"n\": 2}");
}

}  // namespace
