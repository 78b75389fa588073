// Data hash: records stored once, fixed and variable sizes, a full table,
// records by id, the lengths of stored records, extended chains of loaded
// dumps, dumps against the independent Python writer and round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "basalt_core/datahash/datahash.h"
#include "datastore_fixture.h"

namespace {

using datastore_test::DataHashHolder;
using datastore_test::dumpBytes;
using datastore_test::hexOf;
using datastore_test::loadBytes;
using qxuf_test::LogCapture;

// Exercises the data hash through its C calls: records go in by bytes and come back by a data id
// counted from 1, and whole tables pass through dump and load. Later tests feed it tables made by
// the Python writer, since some layouts, such as 6-byte entries with links, are loaded here rather
// than built by the library. Adding a known record doubles as a lookup, because it returns
// VKT_DATAHASH_EXISTS with the old id. Holders release each table at scope end, also when an
// ASSERT leaves a test early.
int32_t addRecord(VKT_DataHash* hash, const std::string& record, uint32_t* dataId) {
  return VKT_DataHash_add(hash, record.data(), int32_t(record.size()), dataId);
}

// The stored record of `dataId`, or "<none>".
std::string recordOf(const VKT_DataHash* hash, uint32_t dataId) {
  const void* bytes = nullptr;
  // A record size of 0 marks variable records, whose length has to come from the store. For fixed
  // records the length is known beforehand, so the call gets a null length pointer and this preset
  // value stays.
  uint32_t length = uint32_t(hash->recordSize);
  uint32_t* lengthOut = hash->recordSize == 0 ? &length : nullptr;
  if (VKT_DataHash_getById(hash, dataId, &bytes, lengthOut) != 0) return "<none>";
  // The length is passed explicitly because records may hold zero bytes.
  return std::string(static_cast<const char*>(bytes), length);
}

TEST(DataHash, SameRecordIsStoredOnce) {
  DataHashHolder holder;
  ASSERT_EQ(VKT_DataHash_init(&holder.hash, 100, 0, 0, 24), 0);
  const std::string first(24, 'a');
  // Differs from the first record in the last byte alone, so a comparison that stopped short of
  // all 24 bytes would take the two for one.
  const std::string second = std::string(23, 'a') + "b";
  uint32_t id = 0;
  EXPECT_EQ(addRecord(&holder.hash, first, &id), 0);
  EXPECT_EQ(id, 1u);
  // Cleared so that the 1 expected below must have been written by the repeated add.
  id = 0;
  EXPECT_EQ(addRecord(&holder.hash, first, &id), VKT_DATAHASH_EXISTS);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(addRecord(&holder.hash, second, &id), 0);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(holder.hash.data.curObjCount, 2);  // no copy for the repeat
  EXPECT_EQ(recordOf(&holder.hash, 1), first);
  EXPECT_EQ(recordOf(&holder.hash, 2), second);
}

TEST(DataHash, VariableRecordsTakeRunsOfWords) {
  DataHashHolder holder;
  ASSERT_EQ(VKT_DataHash_init(&holder.hash, 10, 0, 0, 0), 0);
  // Variable records are stored in 4-byte words. 131072 words in each of 128 pages make 16777216
  // words, which is 2^24, the number of values that three bytes can hold.
  EXPECT_EQ(holder.hash.data.objSize, 4);
  EXPECT_EQ(holder.hash.data.maxObjInPage, 131072);
  EXPECT_EQ(holder.hash.data.maxPage, 128);
  uint32_t id = 0;
  ASSERT_EQ(addRecord(&holder.hash, "hello", &id), 0);
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(addRecord(&holder.hash, "next", &id), 0);
  // The id is the position of the record's first word plus 1. "hello" fills words 0 to 2, one for
  // its length and two for its 5 bytes rounded up to 8, so "next" starts at word 3 and gets id 4.
  EXPECT_EQ(id, 4u);  // "hello" took 1 + 2 words

  const void* bytes = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(VKT_DataHash_getById(&holder.hash, 1, &bytes, &length), 0);
  EXPECT_EQ(length, 5u);
  // Reads past the reported length of 5 on purpose, to see the three padding bytes of the last
  // word.
  EXPECT_EQ(std::string(static_cast<const char*>(bytes), 8), std::string("hello\0\0\0", 8));  // padded with zeros
  // Without a length pointer the address returned for a variable record is that of its length
  // word, not of its first byte.
  ASSERT_EQ(VKT_DataHash_getById(&holder.hash, 1, &bytes, nullptr), 0);
  EXPECT_EQ(datastore_test::le32At(std::string(static_cast<const char*>(bytes), 4), 0), 5u);

  // A record that is a prefix of another is a record of its own.
  uint32_t prefix = 0, longer = 0;
  ASSERT_EQ(addRecord(&holder.hash, "abcd", &prefix), 0);
  ASSERT_EQ(addRecord(&holder.hash, "abcdefgh", &longer), 0);
  EXPECT_NE(prefix, longer);
  // The short record is looked up again after the longer one went in, so the length must count in
  // the comparison and not just the first four bytes.
  EXPECT_EQ(addRecord(&holder.hash, "abcd", &id), VKT_DATAHASH_EXISTS);
  EXPECT_EQ(id, prefix);
  EXPECT_EQ(recordOf(&holder.hash, longer), "abcdefgh");
}

TEST(DataHash, RefusalsAndTheirMessages) {
  LogCapture log;
  DataHashHolder holder;
  // Room for two records and no extended index, so a third distinct record has nowhere to go.
  ASSERT_EQ(VKT_DataHash_init(&holder.hash, 2, 0, 0, 8), 0);
  uint32_t id = 0;
  ASSERT_EQ(addRecord(&holder.hash, "record-1", &id), 0);
  ASSERT_EQ(addRecord(&holder.hash, "record-2", &id), 0);
  EXPECT_EQ(addRecord(&holder.hash, "record-3", &id), VKT_DATAHASH_FULL);
  EXPECT_TRUE(log.has("main index full when add and no extend index to allocate", QXUF_LOG_ERROR));
  EXPECT_EQ(addRecord(&holder.hash, "record-2", &id), VKT_DATAHASH_EXISTS);  // a full table still finds
  EXPECT_EQ(id, 2u);

  DataHashHolder variable;
  ASSERT_EQ(VKT_DataHash_init(&variable.hash, 10, 0, 0, 0), 0);
  log.clear();
  // An empty record is refused in a variable table, even though the pointer is valid.
  EXPECT_EQ(VKT_DataHash_add(&variable.hash, "x", 0, &id), -1);
  EXPECT_TRUE(log.has("calculate idx and data size failed", QXUF_LOG_ERROR));

  log.clear();
  const void* bytes = nullptr;
  // Ids start at 1, so 0 is rejected as a parameter. Id 3 passes that check and fails later, in
  // the data pages, because two records are stored; hence the different message.
  EXPECT_EQ(VKT_DataHash_getById(&holder.hash, 0, &bytes, nullptr), -1);
  EXPECT_TRUE(log.has("invalid parameters", QXUF_LOG_ERROR));
  EXPECT_EQ(VKT_DataHash_getById(&holder.hash, 3, &bytes, nullptr), -1);
  EXPECT_TRUE(log.has("fail to get data from data memory page by id(3)", QXUF_LOG_ERROR));

  log.clear();
  DataHashHolder other;
  EXPECT_EQ(VKT_DataHash_init(&other.hash, 0, 0, 0, 8), -1);
  // 16777215 is 0xFFFFFF, which is already too large for a record size.
  EXPECT_EQ(VKT_DataHash_init(&other.hash, 10, 0, 0, 16777215), -1);
  EXPECT_EQ(VKT_DataHash_add(&holder.hash, nullptr, 8, &id), -1);
  EXPECT_EQ(VKT_DataHash_add(&holder.hash, "record-1", 8, nullptr), -1);
  // Each of the four refused calls must log exactly once, so the count is checked along with the
  // texts.
  EXPECT_EQ(log.count(), 4u);
  for (const std::string& text : log.texts()) EXPECT_EQ(text, "invalid parameters");
}

// The stored length decides the record's run: it must stay in its page and
// in the part handed out, counted without wrapping.
TEST(DataHash, StoredLengthMustKeepTheRecordInItsPage) {
  LogCapture log;
  DataHashHolder holder;
  ASSERT_EQ(VKT_DataHash_init(&holder.hash, 10, 0, 0, 0), 0);
  uint32_t id = 0;
  ASSERT_EQ(addRecord(&holder.hash, "first", &id), 0);
  ASSERT_EQ(addRecord(&holder.hash, "other", &id), 0);
  // Both records take 1 + 2 words, which makes 6 words handed out. The limits tried below depend
  // on this number.
  ASSERT_EQ(holder.hash.data.curObjCount, 6);
  // Record 1 starts at word 0 of page 0, so the page's first four bytes are its length.
  uint8_t* lengthWord = holder.hash.data.pages[0];
  // Length 20 needs 1 + 5 words and just fits the 6 handed out, running over the second record; 21
  // needs 1 + 6 and does not. The next two would wrap when rounded up in 32 bits: 0xFFFFFFFD + 3
  // becomes 0, which would look like a record of no words. The last is the largest positive
  // int32_t, where adding 3 would leave the signed range.
  const uint32_t lengths[] = {20, 21, 0xFFFFFFFFu, 0xFFFFFFFDu, 0x7FFFFFFFu};
  const bool accepted[] = {true, false, false, false, false};
  for (size_t i = 0; i < 5; ++i) {
    std::memcpy(lengthWord, &lengths[i], 4);
    const void* bytes = nullptr;
    uint32_t length = 0;
    log.clear();
    EXPECT_EQ(VKT_DataHash_getById(&holder.hash, 1, &bytes, &length), accepted[i] ? 0 : -1) << lengths[i];
    if (!accepted[i]) {
      EXPECT_TRUE(log.has("fail to get data from data memory page by id(1)", QXUF_LOG_ERROR));
    }
  }
}

TEST(DataHash, DumpOfAnEmptyDataHashMatchesThePythonWriter) {
  DataHashHolder holder;
  ASSERT_EQ(VKT_DataHash_init(&holder.hash, 10, 0, 0, 24), 0);
  std::string dump = dumpBytes(VKT_DataHash_dump, &holder.hash);
  // Ten slots of 3 bytes and one spare byte make the 31. The 20 are the five 4-byte header fields
  // of memory pages that hold no objects.
  ASSERT_EQ(dump.size(), 9u + 31 + 20);  // a 31-byte table, then the empty data pages
  std::vector<std::string> lines = datastore_test::runWriter("print(w.DataHash(10, 24).dump().hex())\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(hexOf(dump), lines[0]);
  DataHashHolder loaded;
  ASSERT_EQ(loadBytes(VKT_DataHash_load, &loaded.hash, dump), 0);
  EXPECT_EQ(dumpBytes(VKT_DataHash_dump, &loaded.hash), dump);
  EXPECT_EQ(recordOf(&loaded.hash, 1), "<none>");
}

// A Python script that builds data hash `h`, prints its dump and then one
// line per record: data id and record in hex.
std::vector<std::string> writerRecords(const std::string& build) {
  // The first output line is the dump. The records follow in rising id order, which is the order
  // they were added in, so a caller can replay them and expect the same ids.
  return datastore_test::runWriter(build +
                                   "print(h.dump().hex())\n"
                                   "for i, r in sorted(h.records.items()): print(i, r.hex())\n");
}

// One table made by the Python writer. The count is used when sameAsLibrary is set, so the
// extended case can leave it at 0.
struct WriterCase {
  const char* name;
  std::string build;      // Python that builds `h`
  int32_t count;          // for the library's own data hash fed the same records
  uint32_t recordSize;
  bool sameAsLibrary;     // the library writes these tables itself
};

TEST(DataHash, LoadsThePythonWritersDumps) {
  // The first two cases use plain tables that the library can build too. The third puts 300
  // records into 40 main slots, so at least 260 of them can be reached through links alone.
  const WriterCase cases[] = {
      {"fixed records over several pages",
       "import random\nrnd = random.Random(3)\nh = w.DataHash(3000, 24)\n"
       "for i in range(2500): h.add(bytes(rnd.randrange(4) for _ in range(24)))\n",
       3000, 24, true},
      {"variable records over several pages",
       "import random\nrnd = random.Random(4)\nh = w.DataHash(5000, 0)\n"
       "for i in range(3000): h.add(bytes(rnd.randrange(256) for _ in range(100 + rnd.randrange(400))))\n",
       5000, 0, true},
      {"extended chains",
       "import random\nrnd = random.Random(5)\nh = w.DataHash(40, 24, 6, *w.layout_for(1100), data_count=1100)\n"
       "for i in range(300): h.add(bytes(rnd.randrange(256) for _ in range(24)))\n",
       0, 24, false},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = writerRecords(c.build);
    // Stops a script that failed or printed too little from passing with an almost empty loop.
    ASSERT_GT(lines.size(), 100u);
    std::string dump = datastore_test::fromHexLine(lines[0]);
    DataHashHolder loaded;
    ASSERT_EQ(loadBytes(VKT_DataHash_load, &loaded.hash, dump), 0);
    DataHashHolder built;
    if (c.sameAsLibrary) {
      ASSERT_EQ(VKT_DataHash_init(&built.hash, c.count, 0, 0, c.recordSize), 0);
    }
    for (size_t line = 1; line < lines.size(); ++line) {
      // A line such as "12 0aff" splits at its first space into id 12 and the record bytes 0a ff.
      uint32_t dataId = uint32_t(std::stoul(lines[line].substr(0, lines[line].find(' '))));
      std::string record = datastore_test::fromHexLine(lines[line].substr(lines[line].find(' ') + 1));
      EXPECT_EQ(recordOf(&loaded.hash, dataId), record) << "id " << dataId;
      uint32_t again = 0;
      // Reading by id does not touch the index, so the record is also added again: finding it
      // proves that its slot or chain was loaded properly.
      EXPECT_EQ(addRecord(&loaded.hash, record, &again), VKT_DATAHASH_EXISTS);
      EXPECT_EQ(again, dataId);
      if (c.sameAsLibrary) {
        uint32_t own = 0;
        // The records are distinct, so each add must store a new one, and the ids agree as long as
        // both sides lay out their words and pages alike.
        ASSERT_EQ(addRecord(&built.hash, record, &own), 0);
        EXPECT_EQ(own, dataId);
      }
    }
    // Pages count from 0, so a current page of 1 or more shows that the case really went beyond
    // the first one. The extended case is measured on its index pages, the others on their data
    // pages.
    EXPECT_GE(loaded.hash.itemSize == 6 ? loaded.hash.extIndex->curPage : loaded.hash.data.curPage, 1);
    // Compared after all the repeated adds, so this also shows that finding a record changes
    // nothing in the table.
    EXPECT_EQ(dumpBytes(VKT_DataHash_dump, &loaded.hash), dump);
    if (c.sameAsLibrary) {
      EXPECT_EQ(hexOf(dumpBytes(VKT_DataHash_dump, &built.hash)), lines[0]);
    }
  }
}

// Writing a data id touches its three bytes only: the spare byte after a
// 3-byte table and the link of a 6-byte entry stay as they were.
TEST(DataHash, DataIdsLeaveTheNextByteAlone) {
  // The first script marks byte 21, just after the 7 slots of 3 bytes, and picks a record whose
  // home is slot 6. The second builds 6-byte entries, a 3-byte data id followed by a 3-byte link,
  // and takes two records q and p that share home slot 2. It stores q as data id 1 in extended
  // object 1, and the link at byte 2 * 6 + 3 = 15 points there while the slot's own id stays 0.
  std::vector<std::string> lines = datastore_test::runWriter(
      "h = w.DataHash(7, 8)\n"
      "h.table[21] = 0x77\n"
      "r = next(b'rec%05d' % i for i in range(100000) if h.home(b'rec%05d' % i) == 6)\n"
      "print(h.dump().hex()); print(r.hex())\n"
      // Q sits in an extended entry behind an empty slot that links to it.
      "x = w.DataHash(5, 8, 6, 4, 1)\n"
      "q, p = [b'key%05d' % i for i in range(100000) if x.home(b'key%05d' % i) == 2][:2]\n"
      "x.ext.alloc(1); o = x.ext.alloc(1)\n"
      "w.put24(x.table, 2 * 6 + 3, o)\n"
      "buf, off = x.ext.at(o); w.put24(buf, off, x.store(q))\n"
      "print(x.dump().hex()); print(q.hex()); print(p.hex())\n");
  ASSERT_EQ(lines.size(), 5u);
  DataHashHolder narrow;
  ASSERT_EQ(loadBytes(VKT_DataHash_load, &narrow.hash, datastore_test::fromHexLine(lines[0])), 0);
  uint32_t id = 0;
  ASSERT_EQ(addRecord(&narrow.hash, datastore_test::fromHexLine(lines[1]), &id), 0);
  EXPECT_EQ(narrow.hash.table[18], 1);  // the last slot
  // Slot 6 covers bytes 18 to 20. Writing the id as a whole 4-byte word would have cleared this
  // mark.
  EXPECT_EQ(narrow.hash.table[21], 0x77);

  DataHashHolder wide;
  ASSERT_EQ(loadBytes(VKT_DataHash_load, &wide.hash, datastore_test::fromHexLine(lines[2])), 0);
  std::string q = datastore_test::fromHexLine(lines[3]);
  std::string p = datastore_test::fromHexLine(lines[4]);
  uint32_t qId = 0, pId = 0;
  ASSERT_EQ(addRecord(&wide.hash, p, &pId), 0);  // into the empty home slot
  EXPECT_EQ(pId, 2u);
  // Slot 2 starts at byte 12: data id 2 in the low three bytes, then the untouched link to object
  // 1. A 4-byte write would turn that link into 0 and cut q off.
  EXPECT_EQ(hexOf(std::string(reinterpret_cast<const char*>(wide.hash.table) + 12, 6)), "020000010000");
  EXPECT_EQ(addRecord(&wide.hash, q, &qId), VKT_DATAHASH_EXISTS);  // still reachable through the link
  EXPECT_EQ(qId, 1u);
}

// A link of 0 ends a chain, so extended object 0 is never linked: the first
// appended record goes to object 1 and stays reachable, also after a reload.
TEST(DataHash, AppendedRecordsStayReachable) {
  // Records a and b fill both main slots with ids 1 and 2. Record c shares home slot 1 with b, so
  // it has to go into the extended index, which is still empty.
  std::vector<std::string> lines = datastore_test::runWriter(
      "h = w.DataHash(2, 8, 6, 4, 2)\n"
      "recs = [b'rec%05d' % i for i in range(100000)]\n"
      "a = next(r for r in recs if h.home(r) == 0); b = next(r for r in recs if h.home(r) == 1)\n"
      "h.add(a); h.add(b)\n"
      "c = next(r for r in recs if h.home(r) == 1 and r != b)\n"
      "print(h.dump().hex()); print(c.hex())\n");
  ASSERT_EQ(lines.size(), 2u);
  DataHashHolder holder;
  ASSERT_EQ(loadBytes(VKT_DataHash_load, &holder.hash, datastore_test::fromHexLine(lines[0])), 0);
  ASSERT_EQ(holder.hash.extIndex->curObjCount, 0);
  std::string c = datastore_test::fromHexLine(lines[1]);
  uint32_t id = 0, again = 0;
  ASSERT_EQ(addRecord(&holder.hash, c, &id), 0);
  EXPECT_EQ(id, 3u);
  // Two objects are taken for one record: object 0 is left unused and object 1 holds c.
  EXPECT_EQ(holder.hash.extIndex->curObjCount, 2);
  // Slot 1 starts at byte 6 and keeps b's id 2, now with a link to object 1.
  EXPECT_EQ(hexOf(std::string(reinterpret_cast<const char*>(holder.hash.table) + 6, 6)), "020000010000");
  EXPECT_EQ(addRecord(&holder.hash, c, &again), VKT_DATAHASH_EXISTS);
  EXPECT_EQ(again, id);

  std::string dump = dumpBytes(VKT_DataHash_dump, &holder.hash);
  DataHashHolder reloaded;
  ASSERT_EQ(loadBytes(VKT_DataHash_load, &reloaded.hash, dump), 0);
  // The link and the object count must both survive the dump for c to be found here.
  EXPECT_EQ(addRecord(&reloaded.hash, c, &again), VKT_DATAHASH_EXISTS);
  EXPECT_EQ(again, id);
  EXPECT_EQ(dumpBytes(VKT_DataHash_dump, &reloaded.hash), dump);
}

TEST(DataHash, RoundTripOfOwnDataHashes) {
  // Covers variable records first, then fixed ones of 12 bytes.
  for (uint32_t recordSize : {0u, 12u}) {
    SCOPED_TRACE(recordSize);
    DataHashHolder holder;
    ASSERT_EQ(VKT_DataHash_init(&holder.hash, 2000, 0, 0, recordSize), 0);
    qxuf_test::RandomBytes random(recordSize + 1);
    std::vector<std::string> records;
    for (int i = 0; i < 1800; ++i) {
      qxuf_test::Bytes bytes = random.bytes(recordSize != 0 ? recordSize : 300 + random.below(600));
      records.emplace_back(bytes.begin(), bytes.end());
      uint32_t id = 0;
      ASSERT_LE(addRecord(&holder.hash, records.back(), &id), VKT_DATAHASH_EXISTS);
    }
    EXPECT_GE(holder.hash.data.curPage, 1);
    std::string dump = dumpBytes(VKT_DataHash_dump, &holder.hash);
    DataHashHolder loaded;
    ASSERT_EQ(loadBytes(VKT_DataHash_load, &loaded.hash, dump), 0);
    EXPECT_EQ(dumpBytes(VKT_DataHash_dump, &loaded.hash), dump);
    for (const std::string& record : records) {
      uint32_t a = 0, b = 0;
      // The original and the loaded table are asked for the same record and must agree on its id,
      // which a comparison of the dumps alone would not show.
      ASSERT_EQ(addRecord(&holder.hash, record, &a), VKT_DATAHASH_EXISTS);
      ASSERT_EQ(addRecord(&loaded.hash, record, &b), VKT_DATAHASH_EXISTS);
      EXPECT_EQ(a, b);
    }
  }
}

TEST(DataHash, UninitHandsTheRecordsOver) {
  DataHashHolder holder;
  ASSERT_EQ(VKT_DataHash_init(&holder.hash, 10, 0, 0, 8), 0);
  uint32_t id = 0;
  ASSERT_EQ(addRecord(&holder.hash, "12345678", &id), 0);
  datastore_test::MemPageHolder records;
  // The data pages move to the second argument instead of being released, and the hash is left
  // empty. The holder's destructor calls uninit on this same hash once more, so the emptied state
  // has to be accepted.
  ASSERT_EQ(VKT_DataHash_uninit(&holder.hash, &records.store), 0);
  EXPECT_EQ(holder.hash.table, nullptr);
  EXPECT_EQ(holder.hash.indexCount, 0);
  EXPECT_EQ(holder.hash.itemSize, 0);
  EXPECT_EQ(holder.hash.data.pages, nullptr);
  void* address = nullptr;
  // Memory pages number their objects from 0 and data ids start at 1, hence the subtraction.
  ASSERT_EQ(VKT_MemPage_getObjById(&records.store, id - 1, &address), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(address), 8), "12345678");
}

}  // namespace
