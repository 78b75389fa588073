// The handle's write lock orders opening and closing against lookups that
// hold its read lock; a store serves gets while it is written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "marzeldb/qxuf_marzel_handle.h"
#include "support/test_util.h"
#include "support/thread_wait.h"

namespace {

using qxuf_test::eventually;
using qxuf_test::kWaitBound;
using qxuf_test::writerGateTaken;

// Puts threads against each other on one handle and its store. The two handle tests hold the read
// lock, start an open or close on a second thread, and let it through only after it is seen
// waiting at the lock. The store test bypasses the handle: one thread adds records while four
// others fetch them until each has seen them all. Waits use a common time bound, so a stuck thread
// is reported as a failure.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class MarzelHandleConcurrency : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qx_uf_initMarzelDBHandle(&hDB_, 0, 0, 0), QX_UF_OK); }
  void TearDown() override {
    // The open tests leave the store open and the close test leaves it closed, so the state
    // decides whether a close is due before the handle is freed.
    if (qx_uf_isMarzelDBOpen(hDB_)) {
      EXPECT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_OK);
    }
    EXPECT_EQ(qx_uf_uninitMarzelDBHandle(&hDB_), QX_UF_OK);
  }

  // Runs `change` on another thread while this one holds the read lock, as a
  // lookup does: `change` must wait for the lock and finish once it is released.
  void expectWaitsForReaders(const std::function<int32_t()>& change, bool openBefore) {
    ASSERT_TRUE(qx_uf_lockReadLock(hDB_->lock));
    std::atomic<bool> done{false};
    auto writer = std::async(std::launch::async, [&] {
      int32_t result = change();
      done = true;
      return result;
    });
    // Waiting for the writer gate shows that the change has reached the lock. Without this step
    // `done` could be false simply because the other thread had not started yet.
    ASSERT_TRUE(eventually([&] { return writerGateTaken(hDB_->lock); }));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(qx_uf_isMarzelDBOpen(hDB_), openBefore);  // nothing half done under the reader
    EXPECT_TRUE(qx_uf_unlockReadLock(hDB_->lock));
    ASSERT_EQ(writer.wait_for(kWaitBound), std::future_status::ready);
    EXPECT_EQ(writer.get(), QX_UF_OK);
    // Each change must turn the open state round, which is why the expected state afterwards is
    // the opposite of `openBefore`.
    EXPECT_EQ(qx_uf_isMarzelDBOpen(hDB_), !openBefore);
  }

  // Must stay above `path_`, whose initializer uses it: members are initialized in the order of
  // declaration.
  qxuf_test::TempDir dir_;
  std::string path_ = dir_.pathOf("marzel");
  MarzelDBHandle* hDB_ = nullptr;
};

TEST_F(MarzelHandleConcurrency, OpenWaitsForReaders) {
  expectWaitsForReaders([&] { return qx_uf_openMarzelDB(hDB_, wide(path_).c_str()); }, false);
}

TEST_F(MarzelHandleConcurrency, CloseWaitsForReaders) {
  ASSERT_EQ(qx_uf_openMarzelDB(hDB_, wide(path_).c_str()), QX_UF_OK);
  expectWaitsForReaders([&] { return qx_uf_closeMarzelDB(hDB_); }, true);
}

TEST_F(MarzelHandleConcurrency, GetsDuringPutsSeeWholeValues) {
  ASSERT_EQ(qx_uf_openMarzelDB(hDB_, wide(path_).c_str()), QX_UF_OK);
  // The threads use this pointer without the handle's lock. It stays valid because the store is
  // closed only in TearDown, after their results are in.
  MarzelDB* store = hDB_->pDB.load();
  constexpr uint32_t kKeys = 2000;
  auto keyOf = [](uint32_t n) {
    // Keys have a fixed size: filler letters with the number's four bytes copied over the front,
    // which makes each key distinct.
    std::string key(MARZELDB_KEY_SIZE, 'k');
    std::memcpy(key.data(), &n, sizeof n);
    return key;
  };
  // The length varies with the number, so a value cut short or mixed with another cannot match:
  // 100 gives {"s":100 and three spaces before the closing brace.
  auto valueOf = [](uint32_t n) { return "{\"s\":" + std::to_string(n) + std::string(n % 97, ' ') + "}"; };
  auto writer = std::async(std::launch::async, [&] {
    for (uint32_t n = 0; n < kKeys; ++n) {
      std::string key = keyOf(n), value = valueOf(n);
      if (MarzelDB_add(store, key.data(), key.size(), value.data(), value.size()) != MARZELDB_OK) return false;
    }
    return true;
  });
  // Each reader goes round until it has seen every record, and checks each one it sees.
  auto reader = [&] {
    std::vector<bool> seen(kKeys, false);
    uint32_t left = kKeys;
    while (left != 0) {
      for (uint32_t n = 0; n < kKeys; ++n) {
        if (seen[n]) continue;
        std::string key = keyOf(n);
        char* value = nullptr;
        uint64_t length = 0;
        int32_t result = MarzelDB_get(store, key.data(), &value, &length);
        if (result == MARZELDB_OK) {
          // The bytes are copied and compared before the value is freed. A key not found yet is no
          // failure; the outer loop asks again in its next round.
          bool whole = std::string(value, length) == valueOf(n);
          MarzelDB_freeValue(value);
          if (!whole) return false;
          seen[n] = true;
          --left;
        } else if (result != MARZELDB_NOT_FOUND) {
          return false;
        }
      }
    }
    return true;
  };
  std::vector<std::future<bool>> readers;
  for (int i = 0; i < 4; ++i) readers.push_back(std::async(std::launch::async, reader));
  // The writer's result comes first: if it stopped early, the readers would keep looking for
  // records that are never added.
  ASSERT_EQ(writer.wait_for(kWaitBound), std::future_status::ready);
  EXPECT_TRUE(writer.get());
  for (auto& r : readers) {
    ASSERT_EQ(r.wait_for(kWaitBound), std::future_status::ready);
    EXPECT_TRUE(r.get());
  }
}

}  // namespace
