// Memory pages: sizing, runs and ids, the full store, dump bytes and round
// trips, and dumps written by the independent Python writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "basalt_core/mempage/mempage.h"
#include "datastore_fixture.h"

namespace {

using datastore_test::dumpBytes;
using datastore_test::hexOf;
using datastore_test::loadBytes;
using datastore_test::MemPageHolder;
using qxuf_test::LogCapture;

TEST(MemPage, DefaultsAndTheirDump) {
  MemPageHolder holder;
  // A zero for the size or a limit selects its default: objects of 1 byte, 1024 objects in a page
  // and 1024 pages.
  ASSERT_EQ(VKT_MemPage_init(&holder.store, 0, 0, 0), 0);
  EXPECT_EQ(holder.store.objSize, 1);
  EXPECT_EQ(holder.store.maxObjInPage, 1024);
  EXPECT_EQ(holder.store.maxPage, 1024);
  EXPECT_EQ(holder.store.curPage, 0);
  EXPECT_EQ(holder.store.curObjCount, 0);
  // The header is five 32-bit little-endian numbers, 20 bytes: the two limits (1024 is 00040000),
  // a 0, the object size 1 and another 0. No object bytes follow, because the store is empty.
  std::string dump = dumpBytes(VKT_MemPage_dump, &holder.store);
  EXPECT_EQ(hexOf(dump), "0004000000040000000000000100000000000000");

  MemPageHolder loaded;
  ASSERT_EQ(loadBytes(VKT_MemPage_load, &loaded.store, dump), 0);
  EXPECT_EQ(loaded.store.curPage, 0);
  // The first page exists even after loading an empty store, so later code may rely on pages[0].
  ASSERT_NE(loaded.store.pages[0], nullptr);
  void* address = nullptr;
  EXPECT_EQ(VKT_MemPage_getObjById(&loaded.store, 0, &address), VKT_MEMPAGE_ABSENT);
  EXPECT_EQ(dumpBytes(VKT_MemPage_dump, &loaded.store), dump);
}

TEST(MemPage, IdRangeDecidesInit) {
  LogCapture log;
  MemPageHolder holder;
  // The two limits multiply to the number of ids. 65536 * 65536 is 2^32, one more than 32 bits can
  // hold, while 65536 * 65535 = 4294901760 fits.
  EXPECT_EQ(VKT_MemPage_init(&holder.store, 1, 65536, 65536), -1);
  EXPECT_TRUE(log.has("invalid maxObjInPage(65536) or maxPage(65536)", QXUF_LOG_ERROR));
  EXPECT_EQ(holder.store.pages, nullptr);
  // The refused call left nothing behind, so the same store can be initialised again without an
  // uninit.
  EXPECT_EQ(VKT_MemPage_init(&holder.store, 1, 65536, 65535), 0);
  VKT_MemPage_uninit(&holder.store);
  // An uninitialised store has page -1, which sets it apart from an empty one, whose current page
  // is 0.
  EXPECT_EQ(holder.store.curPage, -1);
  EXPECT_EQ(holder.store.maxPage, 0);

  // Drops the earlier lines so that the count below covers just the two refused calls.
  log.clear();
  EXPECT_EQ(VKT_MemPage_init(&holder.store, -1, 0, 0), -1);
  EXPECT_EQ(VKT_MemPage_init(nullptr, 0, 0, 0), -1);
  EXPECT_EQ(log.count(), 2u);
  EXPECT_TRUE(log.has("invalid parameters", QXUF_LOG_ERROR));
}

TEST(MemPage, RunsStayInOnePage) {
  LogCapture log;
  MemPageHolder holder;
  // Objects of 8 bytes, 4 in a page, 4 pages: ids 0 to 15 can exist, and an id splits into page id
  // / 4 and slot id % 4.
  ASSERT_EQ(VKT_MemPage_init(&holder.store, 8, 4, 4), 0);
  uint32_t first = 99, second = 99;
  void* firstAddress = nullptr;
  void* secondAddress = nullptr;
  ASSERT_EQ(VKT_MemPage_allocObj(&holder.store, 3, &firstAddress, &first), 0);
  // Page 0 has one slot left, too few for a run of 2, so the run starts page 1 with id 4. Id 3 is
  // skipped and never handed out.
  ASSERT_EQ(VKT_MemPage_allocObj(&holder.store, 2, &secondAddress, &second), 0);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 4u);
  EXPECT_EQ(holder.store.curPage, 1);
  // Counts the objects of the current page only, not those of the whole store.
  EXPECT_EQ(holder.store.curObjCount, 2);

  void* address = nullptr;
  EXPECT_EQ(VKT_MemPage_getObjById(&holder.store, 3, &address), 0);  // the old page's tail resolves
  // Id 3 is slot 3 of page 0, 3 * 8 = 24 bytes from its start; id 5 below is slot 1 of page 1, 8
  // bytes from its start.
  EXPECT_EQ(address, static_cast<uint8_t*>(firstAddress) + 24);
  EXPECT_EQ(VKT_MemPage_getObjById(&holder.store, 5, &address), 0);
  EXPECT_EQ(address, static_cast<uint8_t*>(secondAddress) + 8);

  // Three kinds of miss follow. Id 6 is slot 2 of page 1, which holds two objects, and id 8 is on
  // page 2, not begun yet: both are absent, with a warning. Id 16 gives page 4, which this store
  // can never have, so it is an error.
  EXPECT_EQ(VKT_MemPage_getObjById(&holder.store, 6, &address), VKT_MEMPAGE_ABSENT);
  EXPECT_TRUE(log.has("objOft(2) is out of range, because there are only (2)object(s) in curPage(1)", QXUF_LOG_WARN));
  EXPECT_EQ(VKT_MemPage_getObjById(&holder.store, 8, &address), VKT_MEMPAGE_ABSENT);
  EXPECT_TRUE(log.has("pageNo(2) is out of range from curPage(1)", QXUF_LOG_WARN));
  EXPECT_EQ(VKT_MemPage_getObjById(&holder.store, 16, &address), -1);
  EXPECT_TRUE(log.has("calculate pageNo(4) from objId(16) failed", QXUF_LOG_ERROR));
  EXPECT_EQ(VKT_MemPage_getObjById(&holder.store, 0xFFFFFFFFu, &address), -1);
  EXPECT_TRUE(log.has("Object ID(4294967295) out of range", QXUF_LOG_ERROR));
  // The lines about offsets and ids must name the shared helper as their function, not the public
  // lookup that was called.
  for (const CapturedLine& line : log.lines()) {
    if (line.text.find("objOft(") == 0 || line.text.find("Object ID(") == 0) {
      EXPECT_EQ(line.function, "_id2Oft");
    }
  }

  // A run is one block: it never crosses into the next page.
  EXPECT_EQ(VKT_MemPage_getRunById(&holder.store, 0, 4, &address), 0);
  // Ids 1 to 4 all resolve one by one, but the fourth lies in page 1, so they are not one block of
  // memory.
  EXPECT_EQ(VKT_MemPage_getRunById(&holder.store, 1, 4, &address), VKT_MEMPAGE_ABSENT);
  EXPECT_EQ(VKT_MemPage_getRunById(&holder.store, 4, 2, &address), 0);
  // Page 1 has room for a third object, but only two were handed out.
  EXPECT_EQ(VKT_MemPage_getRunById(&holder.store, 4, 3, &address), VKT_MEMPAGE_ABSENT);
  // One full page of 4 and 2 objects in the current page: the skipped id 3 is counted, so this is
  // the end of the id range and not the number of objects allocated.
  EXPECT_EQ(VKT_MemPage_objCount(&holder.store), 6u);
}

// The quiet look at an object gives the address the lookup gives, or null
// wherever the lookup refuses the id, and logs nothing.
TEST(MemPage, PeekGivesTheLookupsAddressQuietly) {
  MemPageHolder holder;
  ASSERT_EQ(VKT_MemPage_init(&holder.store, 8, 4, 4), 0);
  uint32_t id = 0;
  void* address = nullptr;
  ASSERT_EQ(VKT_MemPage_allocObj(&holder.store, 3, &address, &id), 0);
  ASSERT_EQ(VKT_MemPage_allocObj(&holder.store, 2, &address, &id), 0);  // page 1, the tail of page 0 left
  // Besides the two very large ids, the loop below adds 0 to 19: each of the 16 possible slots and
  // some ids past the last page.
  std::vector<uint32_t> ids = {VKT_MEMPAGE_NO_ID, 0x80000000u};
  for (uint32_t i = 0; i < 20; ++i) ids.push_back(i);
  for (uint32_t i : ids) {
    SCOPED_TRACE(i);
    void* expected = nullptr;
    {
      // Swallows the lines the lookup logs for refused ids. Its scope ends before the next capture
      // starts, which therefore sees only what the peek logs.
      LogCapture refusals;
      if (VKT_MemPage_getObjById(&holder.store, i, &expected) != 0) expected = nullptr;
    }
    LogCapture log;
    EXPECT_EQ(VKT_MemPage_peekObj(&holder.store, i), expected);
    EXPECT_EQ(log.count(), 0u);
  }
  EXPECT_NE(VKT_MemPage_peekObj(&holder.store, 5), nullptr);
  EXPECT_EQ(VKT_MemPage_peekObj(&holder.store, 6), nullptr);
  // A store that was never initialised has no pages to look into.
  MemPageHolder none;
  EXPECT_EQ(VKT_MemPage_peekObj(&none.store, 0), nullptr);
  EXPECT_EQ(VKT_MemPage_peekObj(nullptr, 0), nullptr);
}

TEST(MemPage, ArgumentsOfAllocationAndLookup) {
  LogCapture log;
  MemPageHolder holder;
  ASSERT_EQ(VKT_MemPage_init(&holder.store, 4, 4, 2), 0);
  uint32_t id = 0;
  void* address = nullptr;
  EXPECT_EQ(VKT_MemPage_allocObj(&holder.store, 0, &address, &id), -1);
  // A run has to fit into one page, so 5 objects can never be placed when a page takes 4.
  EXPECT_EQ(VKT_MemPage_allocObj(&holder.store, 5, &address, &id), -1);
  EXPECT_EQ(VKT_MemPage_allocObj(&holder.store, 1, nullptr, nullptr), -1);
  EXPECT_EQ(VKT_MemPage_allocObj(nullptr, 1, &address, &id), -1);
  EXPECT_EQ(VKT_MemPage_getObjById(&holder.store, 0, nullptr), -1);
  EXPECT_EQ(VKT_MemPage_push(&holder.store, nullptr, &id), -1);
  // Each of the six refused calls logs exactly one line.
  EXPECT_EQ(log.count(), 6u);
  for (const std::string& text : log.texts()) {
    EXPECT_EQ(text, "invalid parameters");
  }
  EXPECT_EQ(holder.store.curObjCount, 0);
  EXPECT_EQ(VKT_MemPage_allocObj(&holder.store, 1, nullptr, &id), 0);  // either output will do
  EXPECT_EQ(VKT_MemPage_allocObj(&holder.store, 1, &address, nullptr), 0);
  EXPECT_EQ(holder.store.curObjCount, 2);
}

TEST(MemPage, FullStoreRefusesAndStaysAsItWas) {
  LogCapture log;
  MemPageHolder holder;
  ASSERT_EQ(VKT_MemPage_init(&holder.store, 4, 2, 2), 0);
  uint32_t id = 0;
  void* address = nullptr;
  ASSERT_EQ(VKT_MemPage_allocObj(&holder.store, 2, &address, &id), 0);
  ASSERT_EQ(VKT_MemPage_allocObj(&holder.store, 1, &address, &id), 0);
  EXPECT_EQ(id, 2u);
  // A plain copy of the struct for comparing its bytes; it shares the page memory with the store
  // and must not be released.
  VKT_MemPage before = holder.store;
  // Page 1 is the last page and has one free slot. The refusal must come before the store gives up
  // that slot, otherwise the single object below would no longer fit.
  EXPECT_EQ(VKT_MemPage_allocObj(&holder.store, 2, &address, &id), VKT_MEMPAGE_FULL);
  EXPECT_TRUE(log.has("memory page is full", QXUF_LOG_ERROR));
  EXPECT_EQ(std::memcmp(&before, &holder.store, sizeof before), 0);
  EXPECT_EQ(VKT_MemPage_allocObj(&holder.store, 1, &address, &id), 0);  // one still fits
  EXPECT_EQ(id, 3u);
}

TEST(MemPage, PushCopiesOneObject) {
  MemPageHolder holder;
  ASSERT_EQ(VKT_MemPage_init(&holder.store, 6, 3, 4), 0);
  // Each literal takes 7 bytes with its terminator, but an object is 6 bytes, so the terminator is
  // not stored.
  const char objects[][7] = {"alpha!", "bravo!", "charly", "delta!"};
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t id = 99;
    ASSERT_EQ(VKT_MemPage_push(&holder.store, objects[i], &id), 0);
    EXPECT_EQ(id, i);
  }
  // A second loop, run after all the pushes, so that a later push which overwrote an earlier
  // object would be noticed. The fourth object is the first one of page 1.
  for (uint32_t i = 0; i < 4; ++i) {
    void* address = nullptr;
    ASSERT_EQ(VKT_MemPage_getObjById(&holder.store, i, &address), 0);
    EXPECT_EQ(std::string(static_cast<char*>(address), 6), std::string(objects[i], 6));
  }
}

// Heap blocks that held other bytes before: a page must not pass them on to
// a dump (the sanitizer build fills fresh blocks with a pattern, too).
void dirtyTheHeap(size_t bytes) {
  for (int i = 0; i < 8; ++i) {
    void* block = std::malloc(bytes);
    std::memset(block, 0xA5, bytes);
    std::free(block);
  }
}

TEST(MemPage, DumpCarriesNoStaleBytes) {
  // 64 bytes is the size of a page here, 8 objects of 8 bytes, so the next page is likely to get
  // one of these blocks.
  dirtyTheHeap(64);
  MemPageHolder holder;
  ASSERT_EQ(VKT_MemPage_init(&holder.store, 8, 8, 4), 0);
  void* address = nullptr;
  uint32_t id = 0;
  ASSERT_EQ(VKT_MemPage_allocObj(&holder.store, 5, &address, &id), 0);
  std::memset(address, 0x11, 3 * 8);  // the caller writes only three of its five objects
  // Repeated because page 1 is allocated only when the first run needs it.
  dirtyTheHeap(64);
  ASSERT_EQ(VKT_MemPage_allocObj(&holder.store, 4, &address, &id), 0);  // starts page 1
  std::memset(address, 0x22, 4 * 8);
  std::string dump = dumpBytes(VKT_MemPage_dump, &holder.store);
  // The header is 20 bytes, page 0 is dumped whole with its 64 bytes, and of page 1 only the 4
  // objects in use follow, 32 bytes.
  ASSERT_EQ(dump.size(), 20u + 64 + 32);
  // The 40 zero bytes are the two objects the caller never wrote (16 bytes) and the three slots
  // skipped at the end of page 0 (24 bytes).
  std::string expected = std::string(24, '\x11') + std::string(40, '\0') + std::string(32, '\x22');
  EXPECT_EQ(dump.substr(20), expected);
}

TEST(MemPage, RoundTripAcrossPages) {
  MemPageHolder holder;
  ASSERT_EQ(VKT_MemPage_init(&holder.store, 5, 3, 12), 0);
  qxuf_test::RandomBytes random(7);
  for (int run = 0; run < 9; ++run) {
    // Runs of 1 to 3 objects fit a page of 3. Even if each of the nine runs took a page of its
    // own, 12 pages leave room for the allocation at the end.
    int32_t count = 1 + int32_t(random.below(3));
    void* address = nullptr;
    uint32_t id = 0;
    ASSERT_EQ(VKT_MemPage_allocObj(&holder.store, count, &address, &id), 0);
    qxuf_test::Bytes bytes = random.bytes(size_t(count) * 5);
    std::memcpy(address, bytes.data(), bytes.size());
  }
  // Makes sure that the runs really spread over several pages, with skipped slots likely among
  // them.
  ASSERT_GE(holder.store.curPage, 3);
  std::string dump = dumpBytes(VKT_MemPage_dump, &holder.store);
  // Pages before the current one count in full, 3 * 5 = 15 bytes, and the current one only by its
  // used objects.
  EXPECT_EQ(dump.size(), 20u + uint64_t(holder.store.curPage) * 15 + uint64_t(holder.store.curObjCount) * 5);

  MemPageHolder loaded;
  uint64_t used = 0;
  ASSERT_EQ(loadBytes(VKT_MemPage_load, &loaded.store, dump + "trailing", &used), 0);
  EXPECT_EQ(used, dump.size());  // the load reads its own bytes only
  EXPECT_EQ(dumpBytes(VKT_MemPage_dump, &loaded.store), dump);
  // The ids run over skipped slots as well: they resolve like the others, and their bytes must
  // survive the round trip too.
  for (uint32_t id = 0; id < VKT_MemPage_objCount(&holder.store); ++id) {
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(VKT_MemPage_getObjById(&holder.store, id, &a), 0);
    ASSERT_EQ(VKT_MemPage_getObjById(&loaded.store, id, &b), 0);
    EXPECT_EQ(std::memcmp(a, b, 5), 0) << "object " << id;
  }
  // The loaded store goes on handing out objects where the dumped one stopped.
  uint32_t nextA = 0, nextB = 0;
  void* address = nullptr;
  ASSERT_EQ(VKT_MemPage_allocObj(&holder.store, 2, &address, &nextA), 0);
  ASSERT_EQ(VKT_MemPage_allocObj(&loaded.store, 2, &address, &nextB), 0);
  EXPECT_EQ(nextA, nextB);
}

TEST(MemPage, LoadsThePythonWritersDump) {
  // With 4 objects in a page the runs 3, 2, 4, 1, 3 start at 0, 4, 8, 12 and 13: the second and
  // third do not fit behind their predecessors and begin a new page, while 1 and 3 together fill
  // the last one exactly.
  std::vector<std::string> lines = datastore_test::runWriter(
      "m = w.MemPage(3, 4, 5)\n"
      "ids = [m.alloc(n) for n in (3, 2, 4, 1, 3)]\n"
      "for k, i in enumerate(ids): m.write(i, bytes([k + 1]) * 3)\n"
      "print(m.dump().hex())\n"
      "print(' '.join(map(str, ids)))\n");
  ASSERT_EQ(lines.size(), 2u);
  std::string dump = datastore_test::fromHexLine(lines[0]);
  MemPageHolder loaded;
  ASSERT_EQ(loadBytes(VKT_MemPage_load, &loaded.store, dump), 0);
  EXPECT_EQ(lines[1], "0 4 8 12 13");
  const uint32_t ids[] = {0, 4, 8, 12, 13};
  for (uint32_t k = 0; k < 5; ++k) {
    void* address = nullptr;
    ASSERT_EQ(VKT_MemPage_getObjById(&loaded.store, ids[k], &address), 0);
    // The writer fills only the first object of each run, 3 bytes of the value k + 1, so only that
    // object is compared here.
    EXPECT_EQ(std::string(static_cast<char*>(address), 3), std::string(3, char(k + 1)));
  }
  // Dumping the loaded store gives the same bytes back, so the skipped slots and unwritten objects
  // also agree between the two writers.
  EXPECT_EQ(dumpBytes(VKT_MemPage_dump, &loaded.store), dump);
}

}  // namespace
