// A rating context's header data without memory: every allocation of an
// encrypted extra header (the cipher buffer, the node, its key and value)
// and of a slot's buffer is failed in turn. Each failure must give -3 with
// the list or the slot as it was and no exception out; the run without
// failure must still add the header. No freed block may hold the plain
// value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "alloc_fault.h"
#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_ctx2_header.h"
#include "qxufeng/qxuf_engine_options.h"

namespace {

using qxuf_test::AllocationSweep;
using qxuf_test::sweepAllocationFailures;

class Ctx2HeaderNoMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_CONTEXT), 1);
    context_ = static_cast<QX_UF_CTX2*>(std::calloc(1, sizeof(QX_UF_CTX2)));
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    qx_uf_freeCtx2Headers(context_);
    std::free(context_);
    qx_uf_uninitEngineOptions();
  }
  QX_UF_CTX2* context_ = nullptr;
};

void copyAsIs(uint8_t* destination, const uint8_t* source, uint32_t length) {
  std::memcpy(destination, source, length);
}

void expectEveryFailureGives(const AllocationSweep& sweep, int32_t noMemory, int32_t success, uint64_t allocations) {
  EXPECT_TRUE(sweep.thrownAt.empty()) << "an exception left the call at allocation " << sweep.thrownAt.front();
  for (size_t n = 0; n < sweep.failedResults.size(); ++n) {
    EXPECT_EQ(sweep.failedResults[n], noMemory) << "allocation " << n + 1 << " failed";
  }
  EXPECT_EQ(sweep.result, success) << "without failure";
  EXPECT_EQ(sweep.allocations, allocations);
}

// A failed run leaves the list empty (anything else makes the run's result
// -100); the run that gets through is undone for the next one.
TEST_F(Ctx2HeaderNoMemory, EncryptedHeaderAllocationsFailWithMinusThree) {
  const char secret[] = "the plain value of the header, never left in a freed block";
  // Made before the watch starts: the texts it is given must not count.
  std::vector<std::string> watched{secret};
  qxuf_test::FreedBlockWatch watch(std::move(watched));
  const AllocationSweep sweep = sweepAllocationFailures([&] {
    const int32_t result = qx_uf_setEncryptedHeaderCtx2(context_, "column", "name", secret);
    if (result != 1) return context_->pEncHeaders == nullptr && context_->i32EncHeaderCount == 0 ? result : -100;
    qx_uf_cleanCtx2Headers(context_);
    return result;
  });
  // The cipher buffer, the node, its key and its value.
  expectEveryFailureGives(sweep, -3, 1, 4);
  EXPECT_EQ(watch.hits(0), 0u);
}

TEST_F(Ctx2HeaderNoMemory, ASlotThatCannotGrowKeepsItsContent) {
  QX_UF_CTX2_XHEADER* slots = context_->aXHeaders;
  ASSERT_EQ(qx_uf_setXHeaderSlot(slots, QX_UF_CTX2_XHEADER_REFERER, "old", 3, 2318, 300, copyAsIs), 1);
  const std::string longer(1000, 'r');
  const qxuf_test::ArmedRun run = qxuf_test::runFailingAt(1, [&] {
    return qx_uf_setXHeaderSlot(slots, QX_UF_CTX2_XHEADER_REFERER, longer.data(), 1000, 2318, 1300, copyAsIs);
  });
  EXPECT_TRUE(run.failed);
  EXPECT_FALSE(run.threw);
  EXPECT_EQ(run.result, -3);
  EXPECT_EQ(slots[QX_UF_CTX2_XHEADER_REFERER].u32BufferSize, 300u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(slots[QX_UF_CTX2_XHEADER_REFERER].pBuffer), 3), "old");
  EXPECT_EQ(slots[QX_UF_CTX2_XHEADER_REFERER].u32Length, 3u);
}

}  // namespace
