// Sizing, block layout and argument checks of the hash cache's init.
#include "mhash/mhash_fixture.h"

namespace mhash_test {
namespace {

using Sizing = MHashTest;

// Works through the sizing rule on one block: a record takes 28 + 17 = 45 bytes, and factor 0
// gives the same figures as ten index slots of 4 bytes per record. So (102400 - 4) / (45 + 40)
// gives 1204 records, and the (102396 - 1204 * 45) / 4 = 12054 slots take what is left.
TEST_F(Sizing, ExampleBlockGivesPublishedFiguresAndInitLine) {
  makeTable(102400, 28, 0);
  EXPECT_EQ(engine.i32MemSize, 102400);
  EXPECT_EQ(engine.i32DataSize, 28);
  EXPECT_EQ(engine.i32HashDataSize, 45);
  EXPECT_EQ(engine.i32nHashData, 1204);
  EXPECT_EQ(engine.i32HashIndexSize, 12054);
  EXPECT_EQ(qx_mhash_purgeCountWhenFull(&engine), 108);
  EXPECT_EQ(QX_MHAH_getRecordCount(102400, 28, 0), 1204);
  // One record with its ten slots and the 4-byte list head: 4 + 45 + 40.
  EXPECT_EQ(QX_MHAH_getMinMemSize(28, 0), 89);
  EXPECT_TRUE(logged(QXUF_LOG_INFO,
                     "Initialize Hash Table Successfully, i32MemSize(102400) i32HashIndexSize(12054) "
                     "i32HashDataSize(45) i32nHashData(1204) PURGE_COUNT_WHEN_FULL(108)"));
}

TEST_F(Sizing, EmptyBlockLayoutIsFreeListIndexThenRecords) {
  makeTable(102400, 28, 0);
  const uint8_t* base = block.data();
  // The free-list head lives in the block's first 4 bytes, so saving the block saves the list with
  // it.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(engine.pFreeHead), base);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(engine.pIndex), base + 4);
  EXPECT_EQ(engine.pRecords, base + 4 + 4 * 12054);
  EXPECT_EQ(readU32(base), 0u);  // free list starts at record 0
  // 0xFFFFFFFF marks an empty slot, since 0 is a valid record number.
  for (int slot = 0; slot < 12054; ++slot) ASSERT_EQ(readU32(base + 4 + 4 * slot), 0xFFFFFFFFu);
  for (uint32_t index = 0; index < 1204; ++index) {
    const uint8_t* record = recordBytes(index);
    // Each free record's first 4 bytes name the next free one: record 0 holds 1, record 1202 holds
    // 1203, and the last, 1203, ends the list with 0xFFFFFFFF.
    ASSERT_EQ(readU32(record), index + 1 == 1204 ? 0xFFFFFFFFu : index + 1);
    for (int offset = 4; offset < 45; ++offset) ASSERT_EQ(record[offset], 0) << index;
  }
  // The records end within the block, leaving at most 3 bytes behind them.
  size_t end = static_cast<size_t>(engine.pRecords - base) + 1204u * 45u;
  // The slot count is rounded down to whole 4-byte slots, so at most 3 bytes stay unused; here 4 +
  // 48216 + 54180 fills all 102400.
  EXPECT_LE(end, 102400u);
  EXPECT_LE(102400u - end, 3u);
}

struct SizingCase {
  const char* name;
  int32_t memSize;
  uint32_t dataSize;
  // Passed as an unsigned byte but judged as a signed one, so 200 counts as -56 and is raised to 2
  // rather than lowered to 20.
  uint8_t factor;
  int32_t records;
  int32_t indexSlots;
  const char* warning;  // level 1 line, or null
};

// Figures worked by hand from the sizing rule: records = (mem - 4) / (data +
// 17 + 4 * factor), index = (mem - 4 - records * (data + 17)) / 4.
const SizingCase kSizingCases[] = {
    {"factor 2", 1000, 4, 2, 34, 70, nullptr},
    {"factor 1 becomes 2", 1000, 4, 1, 34, 70, "[mhash] WARN: inversed load factor is too small, set to 2"},
    {"factor 200 is negative, becomes 2", 1000, 4, 200, 34, 70,
     "[mhash] WARN: inversed load factor is too small, set to 2"},
    {"factor 21 becomes 20", 1000, 4, 21, 9, 201, "[mhash] WARN: inversed load factor is too large, set to 20"},
    {"factor 20 stays", 1000, 4, 20, 9, 201, nullptr},
    {"smallest block holds one record", 89, 28, 0, 1, 10, nullptr},
};

TEST_F(Sizing, FactorAdjustmentAndFormulasTable) {
  for (const SizingCase& c : kSizingCases) {
    SCOPED_TRACE(c.name);
    // Lines of the case before would otherwise fail the no-error check below.
    logs.clear();
    makeTable(c.memSize, c.dataSize, c.factor);
    EXPECT_EQ(engine.i32nHashData, c.records);
    EXPECT_EQ(engine.i32HashIndexSize, c.indexSlots);
    // Takes the unadjusted factor, so the count function has to apply the same limits as init.
    EXPECT_EQ(QX_MHAH_getRecordCount(c.memSize, c.dataSize, c.factor), c.records);
    if (c.warning != nullptr) {
      // The adjustment is logged at error level although its text says WARN.
      EXPECT_TRUE(logged(QXUF_LOG_ERROR, c.warning));
      continue;
    }
    for (const CapturedLine& line : logs.lines()) EXPECT_NE(line.level, QXUF_LOG_ERROR) << line.text;
  }
}

// The 200-byte block has room for a 28-byte-data record (89 bytes are enough), so each case is
// refused for its own bad argument. In the last case the needed size, 2147483632 + 17 + 40 + 4,
// exceeds the int32_t range and is reported as its maximum, 2147483647.
TEST_F(Sizing, InitRefusesBadArguments) {
  std::vector<uint8_t> memory(200);
  struct Case {
    const char* name;
    bool nullEngine;
    bool nullBlock;
    int32_t memSize;
    uint32_t dataSize;
    const char* line;
  } cases[] = {
      {"null engine", true, false, 200, 28, "[mhash] ERROR: NULL mhash engine"},
      {"null block", false, true, 200, 28, "[mhash] ERROR: NULL pointer or size <= 0"},
      {"size 0", false, false, 0, 28, "[mhash] ERROR: NULL pointer or size <= 0"},
      {"negative size", false, false, -5, 28, "[mhash] ERROR: NULL pointer or size <= 0"},
      {"data size 0", false, false, 200, 0, "[mhash] ERROR: entry data size <= 0"},
      {"one byte short", false, false, 88, 28, "[mhash] ERROR: memory size is too small: 88 (at least: 89)"},
      {"huge data size", false, false, 200, 0x7FFFFFF0u,
       "[mhash] ERROR: memory size is too small: 200 (at least: 2147483647)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QX_MHASH_ENGINE target{};
    EXPECT_EQ(QX_MHAH_init(c.nullEngine ? nullptr : &target, c.nullBlock ? nullptr : memory.data(),
                           c.memSize, c.dataSize, 0),
              -1);
    EXPECT_TRUE(logged(QXUF_LOG_ERROR, c.line));
    // A refused init must not leave the engine pointing at the caller's block.
    EXPECT_EQ(target.pMemory, nullptr);
  }
}

TEST_F(Sizing, UninitClearsTheEngineAndLeavesTheBlock) {
  makeTable(102400, 28, 0);
  ASSERT_EQ(put("a.example:80/", 7, 60), 0);
  std::vector<uint8_t> before = block;
  QX_MHAH_uninit(&engine);
  QX_MHASH_ENGINE zero{};
  EXPECT_EQ(std::memcmp(&engine, &zero, sizeof zero), 0);
  // The block belongs to the caller: uninit neither frees nor wipes it, so the stored record's
  // bytes are still there.
  EXPECT_EQ(block, before);
  // A cleared engine refuses work instead of dividing by a zero index size.
  EXPECT_EQ(get("a.example:80/"), -1);
  EXPECT_EQ(put("a.example:80/", 7, 60), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[mhash] ERROR: mhash engine is not initialized"));
}

}  // namespace
}  // namespace mhash_test
