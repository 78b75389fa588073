// The Marzel store and the Marzel pattern-folder walk without memory.
//
// LevelDB's C functions let std::bad_alloc through, and LevelDB is not
// exception-safe: an exception deep inside an open, a put or a get leaves
// its own locks held. So the store's calls are failed only at LevelDB's
// first allocation, before anything inside it has started: the call must
// give -1, stop there, keep nothing (LSan), and the store must work as
// before. The walk is failed at every allocation in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "marzeldb/marzeldb.h"
#include "marzeldb/qxuf_marzel_handle.h"
#include "marzelutils/qxuf_marzel_ptn.h"
#include "qxufqueue/qxuf_queue.h"
#include "support/temp_dir.h"

namespace {

using qxuf_test::AllocationSweep;
using qxuf_test::sweepAllocationFailures;

// Runs `call` with the `failAt`-th allocation failing. Returns its result;
// the test fails when an exception left it, when the failing allocation was
// not reached, or when anything was allocated after it.
template <typename Call>
int32_t failingAt(uint64_t failAt, Call call) {
  const qxuf_test::ArmedRun run = qxuf_test::runFailingAt(failAt, call);
  EXPECT_FALSE(run.threw) << "an exception left the call";
  EXPECT_TRUE(run.failed) << "allocation " << failAt << " not reached";
  EXPECT_EQ(run.count, failAt) << "allocations went on after the failed one";
  return run.result;
}

TEST(MarzelNoMemory, StoreCallsGiveMinus1AtLevelDBsFirstAllocation) {
  TempDir dir;
  const std::string path = dir.pathOf("store");
  const MarzelDBOptions options{path.c_str(), 0, 1 << 20, 0};
  MarzelDB* db = nullptr;
  // LevelDB makes its process-wide objects on first use; make them now.
  ASSERT_EQ(MarzelDB_init(&db, &options), MARZELDB_OK);
  ASSERT_EQ(MarzelDB_uninit(&db), MARZELDB_OK);

  // Allocation 1 is the store object, 2 the listing of its folder (which
  // decides whether LevelDB may create a database there), 3 LevelDB's
  // options record.
  for (const uint64_t failAt : {1u, 2u, 3u}) {
    SCOPED_TRACE(failAt);
    EXPECT_EQ(failingAt(failAt, [&] { return MarzelDB_init(&db, &options); }), MARZELDB_FAILED);
    EXPECT_EQ(db, nullptr);
  }
  ASSERT_EQ(MarzelDB_init(&db, &options), MARZELDB_OK);
  // A put's first allocation is its write batch, made before the write.
  const std::string key = "0123456789";
  const std::string value(200, 'v');
  EXPECT_EQ(failingAt(1, [&] { return MarzelDB_add(db, key.data(), key.size(), value.data(), value.size()); }),
            MARZELDB_FAILED);
  char* got = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(MarzelDB_get(db, key.data(), &got, &length), MARZELDB_NOT_FOUND);
  ASSERT_EQ(MarzelDB_add(db, key.data(), key.size(), value.data(), value.size()), MARZELDB_OK);
  ASSERT_EQ(MarzelDB_get(db, key.data(), &got, &length), MARZELDB_OK);
  EXPECT_EQ(std::string(got, length), value);
  MarzelDB_freeValue(got);
  ASSERT_EQ(MarzelDB_uninit(&db), MARZELDB_OK);

  // The destroy's first allocation is LevelDB's options record.
  EXPECT_EQ(failingAt(1, [&] { return MarzelDB_util_destroy(path.c_str()); }), MARZELDB_FAILED);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "store" / "CURRENT"));
  EXPECT_EQ(MarzelDB_util_destroy(path.c_str()), MARZELDB_OK);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "store" / "CURRENT"));
}

// A handle is the handle itself and its two locks: a failure of the first
// allocation is -3, of any later one (a lock's) -15, and nothing is kept
// (LSan).
TEST(MarzelNoMemory, HandleCreationGivesItsCodes) {
  const AllocationSweep sweep = sweepAllocationFailures([] {
    MarzelDBHandle* handle = nullptr;
    const int32_t result = qx_uf_initMarzelDBHandle(&handle, 0, 0, 0);
    if (result != QX_UF_OK && handle != nullptr) return -100;  // failed but handed out a handle
    if (handle != nullptr) qx_uf_uninitMarzelDBHandle(&handle);
    return result;
  });
  EXPECT_TRUE(sweep.thrownAt.empty());
  ASSERT_GE(sweep.failedResults.size(), 3u);
  EXPECT_EQ(sweep.failedResults.front(), QX_UF_ERR_NO_MEMORY);
  for (size_t n = 1; n < sweep.failedResults.size(); ++n) {
    EXPECT_EQ(sweep.failedResults[n], QX_UF_ERR_LOCK_CREATE) << "allocation " << n + 1;
  }
  EXPECT_EQ(sweep.result, QX_UF_OK);
}

TEST(MarzelNoMemory, PatternFolderWalkEndsWithTheCountReached) {
  TempDir dir;
  const std::vector<std::string> names = {"fup00000001.ptn", "fup00000002.ptn", "fup00000003.ptn"};
  for (const std::string& name : names) dir.file(name, "not a pattern file");
  const std::u16string folder = dir.path().u16string();
  const std::u16string prefix = u"fup";
  std::vector<QX_WCHAR> buffer(QX_UF_MARZEL_PATH_CHARS, 0);
  struct Walk {
    const char* name;
    int32_t (*run)(const std::u16string& folder, const std::u16string& prefix, QX_WCHAR* buffer);
  };
  const Walk walks[] = {
      {"find_latest",
       [](const std::u16string& folder, const std::u16string& prefix, QX_WCHAR* buffer) {
         MarzelLatestPtnCtx context = {buffer, prefix.c_str(), 0, 0};
         return qx_uf_findLatestMarzelPtn(folder.c_str(), &context);
       }},
      {"purge",
       [](const std::u16string& folder, const std::u16string& prefix, QX_WCHAR*) {
         return qx_uf_purgeOldMarzelPtn(folder.c_str(), prefix.c_str(), 0);
       }},
  };
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.name);
    const AllocationSweep sweep =
        sweepAllocationFailures([&] { return walk.run(folder, prefix, buffer.data()); });
    EXPECT_TRUE(sweep.thrownAt.empty()) << "an exception left the walk at allocation " << sweep.thrownAt.front();
    EXPECT_FALSE(sweep.failedResults.empty());
    for (size_t n = 0; n < sweep.failedResults.size(); ++n) {
      EXPECT_GE(sweep.failedResults[n], 0) << "allocation " << n + 1;
      EXPECT_LE(sweep.failedResults[n], int32_t(names.size())) << "allocation " << n + 1;
    }
    EXPECT_EQ(sweep.result, int32_t(names.size()));
  }
  for (const std::string& name : names) EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
}

TEST(QueueNoMemory, CreateAndPushGiveTheirCodes) {
  const AllocationSweep create = sweepAllocationFailures([] {
    QX_UF_QUEUE* queue = nullptr;
    const int32_t result = qx_uf_createQueue(&queue, 4);
    if (result != QX_UF_QUEUE_OK && queue != nullptr) return -100;  // failed but handed out a queue
    if (queue != nullptr) qx_uf_deleteQueue(&queue);
    return result;
  });
  EXPECT_TRUE(create.thrownAt.empty());
  ASSERT_FALSE(create.failedResults.empty());
  EXPECT_EQ(create.failedResults.front(), QX_UF_QUEUE_ERR_LOCK_CREATE) << "the lock is made first";
  for (size_t n = 1; n < create.failedResults.size(); ++n) {
    EXPECT_EQ(create.failedResults[n], QX_UF_QUEUE_ERR_NO_MEMORY) << "allocation " << n + 1;
  }
  EXPECT_EQ(create.result, QX_UF_QUEUE_OK);

  QX_UF_QUEUE* queue = nullptr;
  ASSERT_EQ(qx_uf_createQueue(&queue, 1000), QX_UF_QUEUE_OK);
  QX_UF_QUEUE_RECORD record{};
  std::memset(record.szUserAgent, 'u', sizeof record.szUserAgent - 1);
  std::memset(record.szReferer, 'r', sizeof record.szReferer - 1);
  std::strcpy(record.szHost, "example.test");
  const AllocationSweep push = sweepAllocationFailures([&] { return qx_uf_pushQueue(queue, &record); });
  EXPECT_TRUE(push.thrownAt.empty());
  ASSERT_FALSE(push.failedResults.empty());
  for (size_t n = 0; n < push.failedResults.size(); ++n) {
    EXPECT_EQ(push.failedResults[n], QX_UF_QUEUE_ERR_NO_MEMORY) << "allocation " << n + 1;
  }
  EXPECT_EQ(push.result, QX_UF_QUEUE_OK);
  // Only the whole push queued an item, and it comes back whole.
  QX_UF_QUEUE_RECORD out{};
  uint32_t remaining = 99;
  ASSERT_EQ(qx_uf_popQueue(queue, &out, &remaining), QX_UF_QUEUE_OK);
  EXPECT_EQ(remaining, 0u);
  EXPECT_EQ(std::memcmp(&out, &record, sizeof out), 0);
  EXPECT_EQ(qx_uf_deleteQueue(&queue), QX_UF_QUEUE_OK);
}

}  // namespace
