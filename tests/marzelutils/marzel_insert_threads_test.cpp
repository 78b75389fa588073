// Marzel records inserted as JSON text while another thread holds the store:
// the insert waits for a writer of the handle.
#include <gtest/gtest.h>

#include "marzelutils/marzel_insert_store.h"
#include "marzelutils/qxuf_marzel_insert.h"
#include "support/blocked_thread.h"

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

}  // namespace
