// Loads of damaged and crafted dumps of the memory pages, the URL hash index
// and the data hash: every truncation of a valid dump and a table of crafted
// dumps (huge counts, wrong sizes, chains that loop, records past their page)
// are refused with -1, a cleared store and the module's messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datastore_fixture.h"

namespace {

using datastore_test::DataHashHolder;
using datastore_test::dumpBytes;
using datastore_test::le32Bytes;
using datastore_test::loadBytes;
using datastore_test::memPageHeader;
using datastore_test::MemPageHolder;
using datastore_test::URLHashHolder;
using qxuf_test::LogCapture;

// Steers two places: loadInto picks the store and load function from it, loadMessages the accepted
// texts. A new value needs a branch in both, since loadInto would otherwise return 0 and
// loadMessages would answer with the data hash's list.
enum class Module { kMemPage, kURLHash, kDataHash };

// Loads `bytes` into a fresh store of `module`. Returns the load's result;
// `cleared` tells whether a refused load left the store empty.
int32_t loadInto(Module module, const std::string& bytes, bool* cleared) {
  switch (module) {
    case Module::kMemPage: {
      MemPageHolder holder;
      // The holder lives only for this call, so its state is read into `cleared` before the return
      // destroys it. An empty page store has curPage -1, because 0 is already the first page.
      int32_t result = loadBytes(VKT_MemPage_load, &holder.store, bytes);
      *cleared = holder.store.pages == nullptr && holder.store.curPage == -1;
      return result;
    }
    case Module::kURLHash: {
      URLHashHolder holder;
      // Covers a failure in either half: when the extended index is refused after the slot table
      // was read, the table must be gone as well.
      int32_t result = loadBytes(VKT_URLHash_load, &holder.index, bytes);
      *cleared = holder.index.table == nullptr && holder.index.extIndex == nullptr && holder.index.itemSize == 0;
      return result;
    }
    case Module::kDataHash: {
      DataHashHolder holder;
      // The data hash loads three parts in turn: slot table, extended index and record pages. A
      // refusal in the last one must also drop the first two.
      int32_t result = loadBytes(VKT_DataHash_load, &holder.hash, bytes);
      *cleared = holder.hash.table == nullptr && holder.hash.extIndex == nullptr && holder.hash.data.pages == nullptr;
      return result;
    }
  }
  // Reached only by a value outside the enum. `cleared` is then left as the caller set it.
  return 0;
}

// The load messages each module may end a refusal with.
const std::vector<std::string>& loadMessages(Module module) {
  // These are prefixes, cut off before the parts that vary, such as the page number after "page[".
  static const std::vector<std::string> memPage = {"failed to load data member of mempage",
                                                   "failed to load data of page["};
  static const std::vector<std::string> urlHash = {"failed to load max index count", "failed to load index item size",
                                                   "failed to load index table(", "failed to load Extended index table"};
  static const std::vector<std::string> dataHash = {"failed to load max index count", "failed to load data size",
                                                    "failed to load index item size", "failed to load index table(",
                                                    "failed to load Extended index table", "failed to load data buffer"};
  return module == Module::kMemPage ? memPage : module == Module::kURLHash ? urlHash : dataHash;
}

// Looks at the last line only, because a nested page load logs its own failure before the index
// that called it adds one. An empty log counts as a miss.
bool endsWithModuleMessage(Module module, const LogCapture& log) {
  std::vector<std::string> texts = log.texts();
  if (texts.empty()) return false;
  for (const std::string& message : loadMessages(module)) {
    // rfind with position 0 can match at the start of the text and nowhere else, which makes this
    // a prefix test.
    if (texts.back().rfind(message, 0) == 0) return true;
  }
  return false;
}

// Valid dumps with every part filled: pages before the current one, deleted
// entries, extended chains over several pages.
std::string filledMemPage() {
  MemPageHolder holder;
  EXPECT_EQ(VKT_MemPage_init(&holder.store, 7, 5, 10), 0);
  // The runs take 2, 3, 1, 2, 3, 1 and 2 objects, 14 in all, so the dump holds both single objects
  // and longer runs.
  for (int32_t run = 1; run <= 7; ++run) {
    void* address = nullptr;
    uint32_t id = 0;
    EXPECT_EQ(VKT_MemPage_allocObj(&holder.store, 1 + run % 3, &address, &id), 0);
    // Objects are 7 bytes and a run is contiguous, so this fills exactly the objects handed out:
    // run 2 writes 21 bytes of value 2.
    std::memset(address, run, size_t(1 + run % 3) * 7);
  }
  return dumpBytes(VKT_MemPage_dump, &holder.store);
}

// An `extCount` of 0 builds an index without extended entries; any other value gives colliding
// keys an extended index to chain into.
std::string filledURLHash(uint32_t extCount) {
  URLHashHolder holder;
  EXPECT_EQ(VKT_URLHash_init(&holder.index, 20, extCount), 0);
  for (uint32_t i = 0; i < 300; ++i) {
    std::string key = "k" + std::to_string(i);
    int32_t result = VKT_URLHash_add(&holder.index, key.data(), int32_t(key.size()), i + 1, 0);
    // Without an extended index a colliding key may have nowhere to go, so a collision is accepted
    // there. With one, every add has to succeed.
    EXPECT_TRUE(result == 0 || (extCount == 0 && result == VKT_URLHASH_COLLISION));
    // Deletes 60 of the 300 keys, leaving deleted entries in the dump. The result is not checked:
    // with `extCount` 0 the key may have been refused by the add above.
    if (i % 5 == 0) VKT_URLHash_del(&holder.index, key.data(), int32_t(key.size()));
  }
  return dumpBytes(VKT_URLHash_dump, &holder.index);
}

// `recordSize` is 0 for variable records or at least 4 for fixed ones; 1 to 3 would make the
// unsigned `recordSize - 4` wrap to a huge length.
std::string filledDataHash(uint32_t recordSize) {
  DataHashHolder holder;
  EXPECT_EQ(VKT_DataHash_init(&holder.hash, 300, 0, 0, recordSize), 0);
  for (uint32_t i = 0; i < 250; ++i) {
    // The counter at the end makes each record unique, so no add reports an existing one. Size 12
    // gives eight 'r' and four counter bytes; size 0 gives lengths from 4 to 12.
    std::string record = std::string(recordSize != 0 ? recordSize - 4 : i % 9, 'r') + le32Bytes(i);
    uint32_t id = 0;
    EXPECT_EQ(VKT_DataHash_add(&holder.hash, record.data(), int32_t(record.size()), &id), 0);
  }
  return dumpBytes(VKT_DataHash_dump, &holder.hash);
}

// Takes its dump from the Python writer: 200 records of 8 bytes over 10 slots, so most of them
// have to sit in extended chains.
std::string pythonChainedDataHash() {
  std::vector<std::string> lines = datastore_test::runWriter(
      "h = w.DataHash(10, 8, 6, *w.layout_for(1100), data_count=1100)\n"
      "for i in range(200): h.add(b'rec%05d' % i)\n"
      "print(h.dump().hex())\n");
  EXPECT_EQ(lines.size(), 1u);
  // With no output the expectation above has already failed; the empty string avoids indexing an
  // empty vector, and the caller then fails when it loads the whole dump.
  return lines.empty() ? "" : datastore_test::fromHexLine(lines[0]);
}

TEST(DataStoreLoad, EveryTruncationIsRefused) {
  struct Dump {
    const char* name;
    Module module;
    std::string bytes;
  };
  const Dump dumps[] = {
      {"memory pages", Module::kMemPage, filledMemPage()},
      {"URL hash, 8-byte entries", Module::kURLHash, filledURLHash(0)},
      {"URL hash, extended entries", Module::kURLHash, filledURLHash(1100)},
      {"data hash, fixed records", Module::kDataHash, filledDataHash(12)},
      {"data hash, variable records", Module::kDataHash, filledDataHash(0)},
      {"data hash, extended chains", Module::kDataHash, pythonChainedDataHash()},
  };
  for (const Dump& dump : dumps) {
    SCOPED_TRACE(dump.name);
    bool cleared = false;
    // The whole dump has to load first. Otherwise the refusals below could come from a bad dump
    // and not from the cut.
    ASSERT_EQ(loadInto(dump.module, dump.bytes, &cleared), 0);
    // Runs from the empty string to one byte short of the dump; the full length was covered above.
    for (size_t length = 0; length < dump.bytes.size(); ++length) {
      // A new capture for each length ensures that the last line seen belongs to this load.
      LogCapture log;
      cleared = false;
      ASSERT_EQ(loadInto(dump.module, dump.bytes.substr(0, length), &cleared), -1) << "length " << length;
      ASSERT_TRUE(cleared) << "length " << length;
      ASSERT_TRUE(endsWithModuleMessage(dump.module, log)) << "length " << length;
    }
  }
}

// A case with result 0 is a dump that must load, and its `messages` stay empty.
struct CraftedCase {
  const char* name;
  Module module;
  std::string bytes;
  int32_t result;
  std::vector<std::string> messages;  // lines the load must log, in order
};

// Writes the slot count, the item size 12 and the slots, three words each, the third being the
// link. With its top bit set a link names an extended object by the remaining bits; otherwise it
// names a slot, modulo the count. With 3 slots, link 5 in slot 1 leads to slot 2 and link 4 there
// leads back to slot 1, which is a loop.
std::string urlTable(uint32_t count, const std::vector<uint32_t>& words) {
  std::string out = le32Bytes(count) + "\x0c";
  for (uint32_t word : words) out += le32Bytes(word);
  return out;
}

// Extended objects use the same three-word layout as slots, but follow a page header that already
// tells their number, so no count is written here.
std::string entries(const std::vector<uint32_t>& words) {
  std::string out;
  for (uint32_t word : words) out += le32Bytes(word);
  return out;
}

// Builds the 9-byte head; record size 0 means variable records. With item size 3 the table that
// follows takes count * 3 + 1 bytes, hence the single zero byte after the ids; with item size 6 it
// takes count * 6. An item size of 200 is reported as -56, since the byte is read as signed.
std::string dataHead(uint32_t count, int32_t recordSize, uint8_t itemSize) {
  return le32Bytes(count) + le32Bytes(uint32_t(recordSize)) + std::string(1, char(itemSize));
}

// Keeps the low three bytes of the little-endian value, so 1 becomes 01 00 00. An id above
// 0xFFFFFF would lose its top byte.
std::string id24(uint32_t id) { return le32Bytes(id).substr(0, 3); }

// Lists each case with the exact error lines, inner failure first. Page bytes after a header cover
// full pages before the current one, then only the objects handed out: 2 objects per page, current
// page 1 and count 1 need 2 + 1 objects, which "abc" fills at 1 byte each.
std::vector<CraftedCase> craftedCases() {
  // Header arguments are page count, objects per page, current page, object size and objects
  // handed out on the current page. Nothing is handed out here, so no page bytes follow, and 12 is
  // the entry size the URL hash demands.
  const std::string noExt = memPageHeader(1, 4, 0, 12, 0);
  // Two 4-byte objects are handed out, so 8 bytes follow: a length word and four bytes of text.
  // Length 4 fits exactly; length 5 needs a ninth byte and is refused, as is 0xFFFFFFFF.
  const std::string varPages = memPageHeader(128, 131072, 0, 4, 2);
  // Data ids start at 1 and 0 stands for no record, so id 1 is the first object. In the data
  // hash's extended chains link 0 means the end, which is why object 0 is six zero bytes of
  // filler. An entry linked to itself also ends its chain, whereas 1 to 2 and back to 1 is a loop.
  return {
      // Memory page headers.
      {"max page 0", Module::kMemPage, memPageHeader(0, 4, 0, 1, 0), -1, {"failed to load data member of mempage"}},
      {"current page past the pages", Module::kMemPage, memPageHeader(2, 4, 2, 1, 0), -1,
       {"failed to load data member of mempage"}},
      {"negative current page", Module::kMemPage, memPageHeader(2, 4, -1, 1, 0), -1,
       {"failed to load data member of mempage"}},
      {"object size 0", Module::kMemPage, memPageHeader(2, 4, 0, 0, 0), -1, {"failed to load data member of mempage"}},
      {"no objects per page", Module::kMemPage, memPageHeader(2, 0, 0, 1, 0), -1,
       {"failed to load data member of mempage"}},
      {"count past the page", Module::kMemPage, memPageHeader(2, 4, 0, 1, 5), -1,
       {"failed to load data member of mempage"}},
      {"negative count", Module::kMemPage, memPageHeader(2, 4, 0, 1, -1), -1,
       {"failed to load data member of mempage"}},
      {"ids of the page list past 32 bits", Module::kMemPage, memPageHeader(65536, 65536, 0, 1, 0), -1,
       {"failed to load data member of mempage"}},
      {"ids past 32 bits at the current page", Module::kMemPage, memPageHeader(3, 0x7FFFFFFF, 2, 1, 1), -1,
       {"failed to load data member of mempage"}},
      {"page above the load limit", Module::kMemPage, memPageHeader(1, 1 << 20, 0, 1 << 11, 0), -1,
       {"failed to load data member of mempage"}},
      {"page list above the load limit", Module::kMemPage, memPageHeader(1 << 28, 1, 0, 1, 0), -1,
       {"failed to load data member of mempage"}},
      {"many pages announced, few bytes", Module::kMemPage, memPageHeader(1024, 1024, 1000, 1, 0) + "0123456789", -1,
       {"failed to load data of page[0], size(1024 bytes)"}},
      {"exact pages load", Module::kMemPage, memPageHeader(2, 2, 1, 1, 1) + "abc", 0, {}},

      // URL hash index.
      {"index count 0", Module::kURLHash, le32Bytes(0) + "\x08", -1, {"failed to load max index count"}},
      {"negative index count", Module::kURLHash, le32Bytes(0x80000000u) + "\x08", -1,
       {"failed to load max index count"}},
      {"item size 4", Module::kURLHash, le32Bytes(10) + "\x04" + std::string(40, '\0'), -1, {"Invalid item size: 4"}},
      {"item size refused before the table", Module::kURLHash, le32Bytes(0x7FFFFFFF) + "\xc8", -1,
       {"Invalid item size: -56"}},
      {"huge table, few bytes", Module::kURLHash, le32Bytes(0x7FFFFFFF) + "\x0c" + std::string(100, '\0'), -1,
       {"failed to load index table(25769803764 bytes)"}},
      {"extended objects of 8 bytes", Module::kURLHash, urlTable(1, {0, 0, 0}) + memPageHeader(1, 4, 0, 8, 0), -1,
       {"failed to load Extended index table"}},
      {"extended index missing", Module::kURLHash, urlTable(1, {0, 0, 0}), -1,
       {"failed to load data member of mempage", "failed to load Extended index table"}},
      {"slots that link to each other", Module::kURLHash, urlTable(3, {0, 0, 0, 5, 1, 2, 7, 1, 1}) + noExt, -1,
       {"index chain of slot(1) loops", "failed to load index table(36 bytes)"}},
      {"slot links that loop modulo the count", Module::kURLHash,
       urlTable(3, {0, 0, 0, 5, 1, 5, 7, 1, 4}) + noExt, -1,
       {"index chain of slot(1) loops", "failed to load index table(36 bytes)"}},
      {"extended entries that loop", Module::kURLHash,
       urlTable(1, {5, 1, 0x80000000u}) + memPageHeader(1, 4, 0, 12, 2) +
           entries({6, 1, 0x80000001u, 7, 1, 0x80000000u}),
       -1, {"index chain of slot(0) loops", "failed to load index table(12 bytes)"}},
      {"an extended entry that links back to a slot", Module::kURLHash,
       urlTable(2, {5, 1, 0x80000000u, 0, 0, 0}) + memPageHeader(1, 4, 0, 12, 1) + entries({6, 1, 2}), -1,
       {"index chain of slot(0) loops", "failed to load index table(24 bytes)"}},
      {"an empty slot's link counts", Module::kURLHash, urlTable(2, {0, 0, 1, 0, 0, 2}) + noExt, -1,
       {"index chain of slot(0) loops", "failed to load index table(24 bytes)"}},
      {"links to the entry itself end chains", Module::kURLHash,
       urlTable(2, {5, 1, 2, 6, 1, 0x80000000u}) + memPageHeader(1, 4, 0, 12, 1) + entries({7, 1, 0x80000000u}), 0,
       {}},
      {"links to objects not handed out end chains", Module::kURLHash,
       urlTable(1, {5, 1, 0x80000003u}) + memPageHeader(1, 4, 0, 12, 1) + entries({7, 1, 0}), 0, {}},

      // Data hash.
      {"record count 0", Module::kDataHash, dataHead(0, 8, 3), -1, {"failed to load max index count"}},
      {"negative record count", Module::kDataHash, dataHead(0xFFFFFFFFu, 8, 3), -1, {"failed to load max index count"}},
      {"negative record size", Module::kDataHash, dataHead(1, -1, 3), -1, {"failed to load data size"}},
      {"item size 4", Module::kDataHash, dataHead(1, 8, 4) + std::string(4, '\0'), -1,
       {"invalid index item size(4) from cache file"}},
      {"item size refused before the table", Module::kDataHash, dataHead(0x7FFFFFFF, 8, 200), -1,
       {"invalid index item size(-56) from cache file"}},
      {"huge table, few bytes", Module::kDataHash, dataHead(0x7FFFFFFF, 8, 3) + std::string(100, '\0'), -1,
       {"failed to load index table(6442450942 bytes)"}},
      {"data objects of another size", Module::kDataHash,
       dataHead(1, 24, 3) + std::string(4, '\0') + memPageHeader(1, 2, 0, 16, 0), -1, {"failed to load data buffer"}},
      {"variable records in 8-byte objects", Module::kDataHash,
       dataHead(1, 0, 3) + std::string(4, '\0') + memPageHeader(1, 2, 0, 8, 0), -1, {"failed to load data buffer"}},
      {"extended objects of 12 bytes", Module::kDataHash,
       dataHead(1, 8, 6) + std::string(6, '\0') + memPageHeader(1, 2, 0, 12, 0), -1,
       {"failed to load Extended index table"}},
      {"extended entries that loop", Module::kDataHash,
       dataHead(1, 8, 6) + id24(0) + id24(1) + memPageHeader(1, 4, 0, 6, 3) + std::string(6, '\0') + id24(0) +
           id24(2) + id24(0) + id24(1) + memPageHeader(1, 2, 0, 8, 0),
       -1, {"extended index chain of slot(0) loops", "failed to load Extended index table"}},
      {"an extended entry linked to itself ends its chain", Module::kDataHash,
       dataHead(1, 8, 6) + id24(0) + id24(1) + memPageHeader(1, 4, 0, 6, 2) + std::string(6, '\0') + id24(0) +
           id24(1) + memPageHeader(1, 2, 0, 8, 0),
       0, {}},
      {"record length past the page", Module::kDataHash,
       dataHead(1, 0, 3) + id24(1) + std::string(1, '\0') + varPages + le32Bytes(0xFFFFFFFFu) + "abcd", -1,
       {"fail to get data from data memory page by id(1)", "failed to load data buffer"}},
      {"record length past the objects handed out", Module::kDataHash,
       dataHead(1, 0, 3) + id24(1) + std::string(1, '\0') + varPages + le32Bytes(5) + "abcd", -1,
       {"fail to get data from data memory page by id(1)", "failed to load data buffer"}},
      {"record that just fits", Module::kDataHash, dataHead(1, 0, 3) + id24(1) + std::string(1, '\0') + varPages + le32Bytes(4) + "abcd",
       0, {}},
      {"data id past the records", Module::kDataHash,
       dataHead(2, 8, 3) + id24(3) + id24(0) + std::string(1, '\0') + memPageHeader(1, 3, 0, 8, 1) + "12345678", -1,
       {"fail to get data from data memory page by id(3)", "failed to load data buffer"}},
  };
}

TEST(DataStoreLoad, CraftedDumpsAreRefused) {
  for (const CraftedCase& c : craftedCases()) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    bool cleared = false;
    EXPECT_EQ(loadInto(c.module, c.bytes, &cleared), c.result);
    // `cleared` has no meaning for a dump that loads, because the store is then filled.
    if (c.result != 0) {
      EXPECT_TRUE(cleared);
    }
    std::vector<std::string> texts;
    for (const CapturedLine& line : log.lines()) {
      // Smaller levels are more severe, so this keeps errors and worse and ignores lines of lesser
      // weight.
      if (line.level <= QXUF_LOG_ERROR) texts.push_back(line.text);
    }
    // Compares whole lists: a missing, extra or reordered error fails the case, and a dump that
    // loads may log no error at all.
    EXPECT_EQ(texts, c.messages);
  }
}

// Counts its calls through `param`, which must point to an int, so the test can show that a failed
// walk never reached the callback.
int32_t neverCalled(uint32_t, void* param) {
  ++*static_cast<int*>(param);
  return 1;
}

// Loads refuse chains that loop; should an index in memory be damaged all
// the same, every walk ends and the operation fails.
TEST(DataStoreLoad, WalksOfADamagedIndexEnd) {
  URLHashHolder url;
  // A single slot forces all three keys into one chain: k0 in the slot, k1 and k2 in extended
  // objects 0 and 1.
  ASSERT_EQ(VKT_URLHash_init(&url.index, 1, 4), 0);
  for (const char* key : {"k0", "k1", "k2"}) ASSERT_EQ(VKT_URLHash_add(&url.index, key, 2, 1, 0), 0);
  void* entry = nullptr;
  // Object 1 is the end of the chain. Its link, the third word at offset 8, is redirected to
  // object 0, giving slot, 0, 1, 0 and so on.
  ASSERT_EQ(VKT_MemPage_getObjById(url.index.extIndex, 1, &entry), 0);
  const uint32_t backToFirst = 0x80000000u;
  std::memcpy(static_cast<uint8_t*>(entry) + 8, &backToFirst, 4);
  LogCapture log;
  // The key "zz" was never added, so no match can end the walk early and each of the four
  // operations has to notice the loop.
  EXPECT_EQ(VKT_URLHash_lookup(&url.index, "zz", 2, nullptr), -1);
  EXPECT_EQ(VKT_URLHash_add(&url.index, "zz", 2, 5, 0), -1);
  EXPECT_EQ(VKT_URLHash_del(&url.index, "zz", 2), -1);
  int calls = 0;
  EXPECT_EQ(VKT_URLHash_actByCallBack(&url.index, "zz", 2, neverCalled, &calls), -1);
  EXPECT_EQ(calls, 0);
  // One line for each of the four failed operations, counted before the data hash below logs into
  // the same capture.
  EXPECT_EQ(log.count(), 4u);
  EXPECT_TRUE(log.contains("index chain loops, sig(0x"));

  DataHashHolder data;
  // The chain is intact here: the slot holds record 1 and links to extended object 1 (record 2),
  // which links to object 2 (record 3), whose link 0 ends it.
  const std::string dump = dataHead(1, 8, 6) + id24(1) + id24(1) + memPageHeader(1, 4, 0, 6, 3) +
                           std::string(6, '\0') + id24(2) + id24(2) + id24(3) + id24(0) +
                           memPageHeader(1, 4, 0, 8, 3) + "rec00001rec00002rec00003";
  ASSERT_EQ(loadBytes(VKT_DataHash_load, &data.hash, dump), 0);
  uint32_t id = 0;
  // The record sits last in the chain, so finding it as id 3 proves that the whole chain is walked
  // before the damage is done.
  ASSERT_EQ(VKT_DataHash_add(&data.hash, "rec00003", 8, &id), VKT_DATAHASH_EXISTS);
  EXPECT_EQ(id, 3u);
  // An extended entry is a 3-byte record id and a 3-byte link, so byte 3 is the low byte of the
  // link. Changing it from 0 to 1 makes objects 1 and 2 link to each other.
  ASSERT_EQ(VKT_MemPage_getObjById(data.hash.extIndex, 2, &entry), 0);
  static_cast<uint8_t*>(entry)[3] = 1;  // the last entry links back to the first
  log.clear();
  // This record is new, so the search passes every entry and runs into the loop instead of
  // stopping at a match.
  EXPECT_EQ(VKT_DataHash_add(&data.hash, "rec00009", 8, &id), -1);
  EXPECT_TRUE(log.has("extended index chain of slot(0) loops", QXUF_LOG_ERROR));
}

}  // namespace
