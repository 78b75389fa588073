// Merging a saved hash cache block into a live table.
#include <set>

#include "mhash/mhash_fixture.h"

namespace mhash_test {
namespace {

// A forward stream over saved bytes, as the cache file reader provides it.
struct MemoryStream {
  std::vector<uint8_t> bytes;
  size_t position = 0;

  static int64_t read(void* context, void* buffer, uint32_t length, int32_t* error) {
    auto* self = static_cast<MemoryStream*>(context);
    *error = 0;
    size_t left = self->position < self->bytes.size() ? self->bytes.size() - self->position : 0;
    size_t count = std::min<size_t>(left, length);
    if (count > 0) std::memcpy(buffer, self->bytes.data() + self->position, count);
    self->position += count;
    return static_cast<int64_t>(count);
  }
  QX_MHASH_READER reader() { return {this, &MemoryStream::read}; }
};

class Rehash : public MHashTest {
 protected:
  // Fills a 102400-byte source table with `count` keys (every fifth one
  // expiring), gives key n n % 7 hits and saves engine record, block and
  // cascade bytes; then lays the live table over `targetSize` bytes.
  void saveSource(size_t count, int32_t targetSize) {
    makeTable(102400, 28, 0);
    for (size_t n = 0; n < count; ++n) {
      std::string key = "src" + std::to_string(n) + ".example:80/";
      if (put(key, static_cast<uint32_t>(n), n % 5 == 4 ? 10 : 1000 + static_cast<int32_t>(n)) != 0) continue;
      sourceKeys.push_back(key);
      sourceN.push_back(n);
      for (size_t hit = 0; hit < n % 7; ++hit) EXPECT_EQ(get(key), 0);
    }
    savedEngine = engine;
    stream.bytes = block;
    savedCascade.resize(static_cast<size_t>(engine.i32nHashData));
    for (size_t n = 0; n < savedCascade.size(); ++n) savedCascade[n] = static_cast<uint8_t>(n % 2);
    g_now += 100;  // the 10-second records are now expired
    makeTable(targetSize, 28, 0);
    cascade.assign(static_cast<size_t>(engine.i32nHashData), 0xEE);
  }

  int32_t rehash() {
    QX_MHASH_READER reader = stream.reader();
    return QX_MHASH_rehashFromFile(&engine, &savedEngine, &reader, savedCascade.data(),
                                   static_cast<uint32_t>(savedCascade.size()), cascade.data(),
                                   static_cast<uint32_t>(cascade.size()));
  }

  std::vector<std::string> sourceKeys;  // in record order
  std::vector<size_t> sourceN;          // the n each key was made from
  QX_MHASH_ENGINE savedEngine{};
  MemoryStream stream;
  std::vector<uint8_t> savedCascade;
  std::vector<uint8_t> cascade;
};

TEST_F(Rehash, LoadIntoLargerTableMergesValidRecordsWithTheirState) {
  saveSource(300, 204800);
  ASSERT_EQ(put("resident.example:80/", 4242, 5000), 0);
  std::set<uint32_t> taken{slotOf("resident.example:80/")};
  ASSERT_EQ(rehash(), 0);
  // Records are read in the source's record order, which is insertion order.
  size_t placed = 0;
  for (size_t k = 0; k < sourceKeys.size(); ++k) {
    SCOPED_TRACE(sourceKeys[k]);
    size_t n = sourceN[k];
    uint32_t value = 0;
    uint32_t ttl = 0;
    uint32_t index = 0;
    int32_t result = get(sourceKeys[k], &value, "", &ttl, &index);
    bool expired = n % 5 == 4;
    if (expired || !taken.insert(slotOf(sourceKeys[k])).second) {
      EXPECT_NE(result, 0);
      continue;
    }
    ASSERT_EQ(result, 0);
    ++placed;
    EXPECT_EQ(value, n);
    EXPECT_EQ(ttl, 1000 + n - 100);                      // expiry kept
    EXPECT_EQ(recordBytes(index)[4], n % 7 + 1);         // hit count kept, plus this lookup
    EXPECT_EQ(cascade[index], k % 2);                    // saved record k's cascade byte
  }
  EXPECT_GT(placed, 200u);
  uint32_t value = 0;
  EXPECT_EQ(get("resident.example:80/", &value), 0);  // not emptied first
  EXPECT_EQ(value, 4242u);
}

TEST_F(Rehash, ShortSavedCascadeGivesZeroBytes) {
  saveSource(20, 102400);
  ASSERT_EQ(sourceKeys.size(), 20u);  // key n holds record n
  savedCascade.resize(3);
  ASSERT_EQ(rehash(), 0);
  uint32_t index = 0;
  ASSERT_EQ(get(sourceKeys[5], nullptr, "", nullptr, &index), 0);
  EXPECT_EQ(cascade[index], 0);
  ASSERT_EQ(get(sourceKeys[1], nullptr, "", nullptr, &index), 0);
  EXPECT_EQ(cascade[index], 1);
}

TEST_F(Rehash, FullTargetDropsTheRest) {
  saveSource(300, 4 + 150 * 85);  // room for 150 records
  ASSERT_EQ(engine.i32nHashData, 150);
  ASSERT_EQ(rehash(), 0);
  EXPECT_EQ(readU32(block.data()), 0xFFFFFFFFu);
}

TEST_F(Rehash, RefusalsLeaveTheTableAsItWas) {
  saveSource(50, 102400);
  ASSERT_EQ(put("resident.example:80/", 1, 5000), 0);
  std::vector<uint8_t> before = block;
  struct Case {
    const char* name;
    void (*spoil)(QX_MHASH_ENGINE*);
    const char* line;
  } cases[] = {
      {"another record size", [](QX_MHASH_ENGINE* e) { e->i32HashDataSize = 49; },
       "[mhahs] ERROR: hash data size does not match (49/45)"},
      {"negative index size", [](QX_MHASH_ENGINE* e) { e->i32HashIndexSize = -100; },
       "[mhash] ERROR: saved hash table sizes are inconsistent: i32MemSize(102400) "
       "i32HashIndexSize(-100) i32HashDataSize(45) i32nHashData(1204)"},
      {"negative record count", [](QX_MHASH_ENGINE* e) { e->i32nHashData = -1; },
       "[mhash] ERROR: saved hash table sizes are inconsistent: i32MemSize(102400) "
       "i32HashIndexSize(12054) i32HashDataSize(45) i32nHashData(-1)"},
      {"records beyond the block", [](QX_MHASH_ENGINE* e) { e->i32nHashData = 1205; },
       "[mhash] ERROR: saved hash table sizes are inconsistent: i32MemSize(102400) "
       "i32HashIndexSize(12054) i32HashDataSize(45) i32nHashData(1205)"},
      {"index beyond the block", [](QX_MHASH_ENGINE* e) { e->i32HashIndexSize = 0x7FFFFFFF; },
       "[mhash] ERROR: saved hash table sizes are inconsistent: i32MemSize(102400) "
       "i32HashIndexSize(2147483647) i32HashDataSize(45) i32nHashData(1204)"},
  };
  QX_MHASH_ENGINE good = savedEngine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    savedEngine = good;
    c.spoil(&savedEngine);
    stream.position = 0;
    EXPECT_EQ(rehash(), -1);
    EXPECT_TRUE(logged(QXUF_LOG_ERROR, c.line));
    EXPECT_EQ(block, before);
  }
}

TEST_F(Rehash, TruncatedStreamKeepsRecordsReadBeforeTheCut) {
  saveSource(20, 102400);
  ASSERT_EQ(sourceKeys.size(), 20u);  // key n holds record n
  size_t recordsStart = 4 + 4 * static_cast<size_t>(savedEngine.i32HashIndexSize);
  stream.bytes.resize(recordsStart + 10 * 45 + 20);  // cut inside record 10
  ASSERT_EQ(rehash(), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "Fail to read hash data[10] from cache file, err=0, read(45), success-read(20)"));
  EXPECT_EQ(get(sourceKeys[0]), 0);
  EXPECT_EQ(get(sourceKeys[9]), -2);  // expired when saved: not placed
  EXPECT_EQ(get(sourceKeys[8]), 0);
  EXPECT_EQ(get(sourceKeys[10]), -2);

  stream.bytes.resize(2);
  stream.position = 0;
  ASSERT_EQ(rehash(), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "Fail to read dummy section from cache file, err=0, read(4), success-read(2)"));
}

TEST_F(Rehash, DeletedRecordsStayDeleted) {
  // A full table: the record deleted first becomes the tail of the free list
  // and keeps next-free 0xFFFFFFFF, expiry and data, like a record in use.
  // Only the saved index tells them apart; a deleted record placed on load
  // could also take the slot of a live record saved after it.
  makeTable(4 + 60 * 85, 28, 0);
  ASSERT_EQ(engine.i32nHashData, 60);
  std::vector<std::string> keys = keysWithDistinctSlots(60, "full");
  for (size_t n = 0; n < keys.size(); ++n) ASSERT_EQ(put(keys[n], static_cast<uint32_t>(n), 600), 0);
  ASSERT_EQ(readU32(block.data()), 0xFFFFFFFFu);
  _deleteByIndex(&engine, slotOf(keys[3]));
  _deleteByIndex(&engine, slotOf(keys[7]));
  savedEngine = engine;
  stream.bytes = block;
  savedCascade.assign(60, 1);
  makeTable(4 + 60 * 85, 28, 0);
  cascade.assign(60, 0);
  ASSERT_EQ(rehash(), 0);
  for (size_t n = 0; n < keys.size(); ++n) {
    uint32_t value = 0;
    EXPECT_EQ(get(keys[n], &value), n == 3 || n == 7 ? -2 : 0) << keys[n];
    if (n != 3 && n != 7) {
      EXPECT_EQ(value, n);
    }
  }
  stream.bytes.resize(4 + 4 * static_cast<size_t>(savedEngine.i32HashIndexSize) - 1);
  stream.position = 0;
  EXPECT_EQ(rehash(), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "Fail to skip index section, err=0, seek(" +
                                         std::to_string(4 * savedEngine.i32HashIndexSize) + ")"));
}

}  // namespace
}  // namespace mhash_test
