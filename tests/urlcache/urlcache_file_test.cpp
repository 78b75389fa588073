// The URL cache file: its bytes, save then load, merging into a cache of
// another size, the refusals of foreign and crafted files, and the save
// through a temporary file that replaces the old one only when complete.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/plat_fs.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "urlcache/urlcache_fixture.h"

namespace urlcache_test {
namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened reads as an empty vector, with no error raised, so a comparison
// with the expected bytes also fails when the file is gone.
Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates first, so a shorter crafted file keeps no tail of a longer one written earlier under
// the same name. The stream closes on return, so the bytes are in the file before the next load
// opens it.
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites four bytes in place, lowest byte first: 0xFFFFFF00 becomes 00 FF FF FF. The vector
// does not grow, so offset + 3 must already lie inside it.
void putU32(Bytes& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The caller header the engine cache layer writes: its configured size.
const Bytes kHeader = {0x00, 0x90, 0x01, 0x00};

class CacheFile : public UrlCacheTest {
 protected:
  // Runs after every test, including those that never set up the second engine, so uninit has to
  // accept a zeroed one. The file call hook goes first, so that no test leaves it installed for
  // the next.
  void TearDown() override {
    plat_fsSetCallHook(nullptr);
    QX_URLCACHE_uninit(&other);
    UrlCacheTest::TearDown();
  }

  // Widens each char to one UTF-16 unit, which is right only for ASCII file names.
  std::u16string name(const std::string& file = "UrlCache.bin") const { return dir.path().u16string() + u"/" + std::u16string(file.begin(), file.end()); }
  std::filesystem::path pathOf(const std::string& file = "UrlCache.bin") const { return dir.path() / file; }

  int32_t save(const QX_URLCACHE_ENGINE& engine, const std::string& file = "UrlCache.bin",
               const Bytes& header = kHeader) {
    return QX_URLCACHE_save(&engine, name(file).c_str(), header.data(), static_cast<uint32_t>(header.size()));
  }

  // The buffer starts as 0xEE bytes, so a load that reports success without filling in the caller
  // header shows up in the header comparison.
  int32_t load(QX_URLCACHE_ENGINE& engine, const std::string& file = "UrlCache.bin", uint32_t headerSize = 4) {
    loadedHeader.assign(headerSize, 0xEE);
    return QX_URLCACHE_load(&engine, name(file).c_str(), loadedHeader.data(), headerSize);
  }

  // A few records of every kind in the main cache.
  void fillCache() {
    // Between them the records cover an exact URL (level -1), directory levels 1 and 5, whole
    // domains (level 0), both cascade settings, and one record stored under the extra text
    // "second", which a lookup must pass as well to find it.
    ASSERT_EQ(put("a.example:80/x/page.html", 1, -1, 0), 0);
    ASSERT_EQ(put("a.example:80/x/", 2, 1, 1, 300), 0);
    ASSERT_EQ(put("example.com:80/", 3, 0, 1, 900), 0);
    ASSERT_EQ(put("b.example:80/1/2/3/4/5/", 5, 5, 1), 0);
    ASSERT_EQ(put("salted.example:80/", 6, 0, 1, 600, 0, "second"), 0);
  }

  // Offsets of the sections of a file with a 4-byte caller header.
  size_t cascadeAt() const { return 39 + 4; }
  // These offsets read the main cache's sizes, so makeCache() has to run first. With a cascade
  // section of 1208 bytes the engine section starts at 43 + 1208 = 1251 and the hash memory at
  // 1251 + 56 = 1307.
  size_t engineAt() const { return cascadeAt() + cache.u32CascadeSize; }
  size_t hashAt() const { return engineAt() + 56; }

  // The hit count is the single byte behind a record's first 4-byte field. The index is widened
  // before the multiplication, so the offset is not computed in 32 bits.
  static uint8_t hitsOf(const QX_URLCACHE_ENGINE& engine, uint32_t index) {
    return engine.mhash.pRecords[static_cast<size_t>(index) * engine.mhash.i32HashDataSize + 4];
  }

  // Copies the engine's whole block, so that comparing it before and after a refused load reveals
  // any changed byte, not just changed lookup answers. Make no lookup between the two copies,
  // since lookups raise hit counts.
  Bytes blockOf(const QX_URLCACHE_ENGINE& engine) const {
    return Bytes(engine.pBlock, engine.pBlock + engine.i32BlockSize);
  }

  TempDir dir;
  QX_URLCACHE_ENGINE other{};
  Bytes loadedHeader;
};

TEST_F(CacheFile, SavedBytesFollowTheLayout) {
  makeCache();
  fillCache();
  ASSERT_EQ(save(cache), 0);
  Bytes file = readFile(pathOf());
  // 39 bytes are the fixed header fields: signature 21, caller header size 4, data size 4, cascade
  // section size 4, two single bytes and hash memory size 4. The caller's own 4 bytes sit in
  // between, and the sum is 102499.
  ASSERT_EQ(file.size(), 39u + 4 + 1208 + 56 + 101192);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 21), "qx_fh_urlcache_091106");
  EXPECT_EQ(readU32(&file[21]), 4u);
  EXPECT_EQ(Bytes(file.begin() + 25, file.begin() + 29), kHeader);
  EXPECT_EQ(readU32(&file[29]), 28u);      // data size
  EXPECT_EQ(readU32(&file[33]), 1208u);    // cascade section size
  EXPECT_EQ(file[37], 0);                  // inverse load factor as given
  EXPECT_EQ(file[38], 3);                  // cascade number
  EXPECT_EQ(readU32(&file[39]), 101192u);  // hash memory size
  EXPECT_TRUE(std::equal(cache.pCascade, cache.pCascade + 1208, file.begin() + cascadeAt()));
  const uint8_t* engine = &file[engineAt()];
  // The engine section begins with the hash memory's address as it was in the saving process. The
  // integers that follow are read at offsets that assume 8-byte pointers.
  uint64_t address = 0;
  std::memcpy(&address, engine, 8);
  EXPECT_EQ(address, reinterpret_cast<uint64_t>(cache.mhash.pMemory));
  EXPECT_EQ(readI32(engine + 8), 101192);
  EXPECT_EQ(readI32(engine + 12), 28);
  EXPECT_EQ(readI32(engine + 16), cache.mhash.i32HashIndexSize);
  // A record is 17 bytes of bookkeeping followed by the datum, so 28 data bytes make 17 + 28 = 45.
  EXPECT_EQ(readI32(engine + 48), 45);
  EXPECT_EQ(readI32(engine + 52), 1190);
  EXPECT_TRUE(std::equal(cache.pHashMemory, cache.pHashMemory + 101192, file.begin() + hashAt()));
  // Read back from the bytes alone: the slot of the stored level-1 prefix
  // names a record that holds its datum and has its cascade byte set.
  const uint8_t* hash = &file[hashAt()];
  // The slot is computed by the test's own oracle rather than by the cache, so a save and a lookup
  // that share one mistake cannot confirm each other.
  uint32_t slot = oracleSlot("a.example:80/x/", cache.mhash.i32HashIndexSize);
  // Hash memory is laid out as 4 leading bytes, then one 4-byte record index per slot, then the
  // records. A slot therefore leads to a record number, and the record's offset follows from that
  // number and the 45-byte stride.
  uint32_t index = readU32(hash + 4 + 4 * slot);
  ASSERT_LT(index, 1190u);
  const uint8_t* record = hash + 4 + 4 * cache.mhash.i32HashIndexSize + 45 * index;
  EXPECT_EQ(readU32(record), QX_MHASH_NONE);        // in use
  // The expiry is stored as an absolute second, the clock reading at the insert plus the TTL of
  // 300, so time that passes between save and load still counts against a record.
  EXPECT_EQ(readU32(record + 5), 1700000000u + 300);  // expiry
  EXPECT_EQ(readU32(record + 17), 2u);                // datum
  // The cascade section has one byte per record and is indexed by record number, not by slot.
  EXPECT_EQ(file[cascadeAt() + index], 1);
}

TEST_F(CacheFile, SaveThenLoadGivesTheSameLookups) {
  makeCache();
  fillCache();
  ASSERT_EQ(get("a.example:80/x/y/z.html").result, 0);  // a hit count to carry over
  ASSERT_EQ(save(cache), 0);
  // An empty cache of the same dimensions has an equally long index, so records that did not
  // collide when saved do not collide when loaded.
  makeCache(102400, 28, 3, &other);
  ASSERT_EQ(load(other), 0);
  EXPECT_EQ(loadedHeader, kHeader);
  for (const char* text : {"a.example:80/x/page.html", "a.example:80/x/y/z.html", "www.example.com:80/a",
                           "b.example:80/1/2/3/4/5/z", "a.example:80/none", "salted.example:80/p"}) {
    for (bool parents : {false, true}) {
      Hit before = get(text, parents);
      Hit after = get(text, parents, nullptr, 0, "", &other);
      EXPECT_EQ(after.result, before.result) << text;
      EXPECT_EQ(after.level, before.level) << text;
      EXPECT_EQ(after.value, before.value) << text;
      EXPECT_EQ(after.ttl, before.ttl) << text;
    }
  }
  EXPECT_EQ(get("salted.example:80/p", false, nullptr, 0, "second", &other).value, 6u);
  // Same size, records placed in saved order: hit counts and cascade bytes kept.
  uint32_t saved = recordOf("a.example:80/x/");
  // recordOf() finds the record through a lookup and so adds a hit. It is called once for each
  // cache, which keeps the two counts comparable.
  uint32_t loaded = recordOf("a.example:80/x/", &other);
  EXPECT_EQ(other.pCascade[loaded], 1);
  // One hit before the save (carried over), two in the loop, one by recordOf.
  EXPECT_EQ(hitsOf(cache, saved), 4);
  EXPECT_EQ(hitsOf(other, loaded), 4);
}


TEST_F(CacheFile, LoadIntoLargerPurgeListKeepsRecordsWhoseSlotIsFree) {
  // The purge list: 4-byte records, saved at 102400 bytes, loaded at 204800.
  makeCache(102400, 4, 3);
  std::vector<std::string> keys;
  for (int n = 0; n < 1500; ++n) {
    std::string key = "p" + std::to_string(n) + ".example:80/x" + std::to_string(n);
    // An insert may be refused, and only keys that really got a record are kept, since the oracle
    // below must not expect the others. Every fifth key gets a TTL of 10 seconds and the rest 600.
    if (put(key, static_cast<uint32_t>(n), -1, 0, n % 5 == 0 ? 10 : 600) == 0) keys.push_back(key);
  }
  ASSERT_GT(keys.size(), 1000u);
  // The map sorts by record index, so walking it later yields the records in the order they have
  // in the file, whatever order the keys were inserted in.
  std::map<uint32_t, std::string> bySavedIndex;
  for (const std::string& key : keys) bySavedIndex[recordOf(key)] = key;
  ASSERT_EQ(save(cache), 0);
  g_now += 11;  // every fifth record has expired by the time it is loaded

  makeCache(204800, 4, 3, &other);
  // Inserted before the load, so one slot of the larger index is already taken when the saved
  // records arrive.
  ASSERT_EQ(put("resident.example:80/", 99, 0, 1, 600, 0, "", &other), 0);
  ASSERT_EQ(load(other), 0);
  // Oracle: saved records in saved order, each placed when valid and its
  // slot in the larger index is still free.
  std::map<uint32_t, std::string> slotOwner;
  slotOwner[oracleSlot("resident.example:80/", other.mhash.i32HashIndexSize)] = "resident.example:80/";
  std::map<std::string, bool> expected;
  for (const auto& [index, key] : bySavedIndex) {
    // Parsing stops at the first character that is no digit: "p17.example:80/x17" without its
    // first letter gives 17.
    int n = std::stoi(key.substr(1));
    uint32_t slot = oracleSlot(key, other.mhash.i32HashIndexSize);
    // Keys with separate slots in the smaller index can share one in the larger, and then the
    // earlier record in the file wins. An expired record is skipped before it claims a slot, so it
    // does not block a later valid one.
    bool placed = n % 5 != 0 && slotOwner.count(slot) == 0;
    if (placed) slotOwner[slot] = key;
    expected[key] = placed;
  }
  size_t kept = 0;
  for (const std::string& key : keys) {
    Hit hit = get(key, false, nullptr, 0, "", &other);
    EXPECT_EQ(hit.result == 0, expected[key]) << key;
    if (hit.result == 0) {
      EXPECT_EQ(hit.value, static_cast<uint32_t>(std::stoi(key.substr(1))));
      ++kept;
    }
  }
  // Guards against a hollow pass: if oracle and load agreed on placing almost nothing, the loop
  // above would still succeed.
  EXPECT_GT(kept, keys.size() / 2);
  EXPECT_EQ(get("resident.example:80/q", false, nullptr, 0, "", &other).value, 99u) << "merge keeps what was there";
}

// A mutation of a saved file, the caller header size the load expects, and
// the line the refusal logs.
struct Refusal {
  // Becomes the last part of the test's name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  void (*mutate)(Bytes& file, const QX_URLCACHE_ENGINE& cache);
  uint32_t headerSize;
  // Null when the case checks only the return value and the unchanged table, not the log.
  const char* line;
};

// Same value as engineAt(), but usable from the table's lambdas, which have no fixture at hand.
// The offsets added to it are those of the layout test: 8 memory size, 16 index size, 48 record
// size, 52 record count.
size_t engineOffset(const QX_URLCACHE_ENGINE& cache) { return 43 + cache.u32CascadeSize; }

// Each case alters one field of an otherwise valid file, or only the header size the caller
// expects. Several sit right at the limit: one byte of hash memory more than the file holds, or
// one record more than fits. A record size of 44 makes the records smaller, so that case reaches
// the size comparison instead of failing on space.
const Refusal kRefusals[] = {
    {"Signature", [](Bytes& f, const QX_URLCACHE_ENGINE&) { f[20] = '7'; }, 4,
     "Incompatible signature, ignroe old format cache bin"},
    {"CallerHeaderSize", [](Bytes&, const QX_URLCACHE_ENGINE&) {}, 8,
     "Extra header size mismatch, in-QXUFE(8), in-CacheFile(4)"},
    {"DataSize", [](Bytes& f, const QX_URLCACHE_ENGINE&) { putU32(f, 29, 4); }, 4,
     "[urlcache] ERROR: url data size does not match, in-QXUFE(28), in-CacheFile(4)"},
    {"CascadeNumber", [](Bytes& f, const QX_URLCACHE_ENGINE&) { f[38] = 2; }, 4,
     "Cascading level does match, in-QXUFE(3), in-CacheFile(2)"},
    {"HashMemoryBeyondFile", [](Bytes& f, const QX_URLCACHE_ENGINE& c) { putU32(f, 39, c.i32HashMemSize + 1); }, 4,
     nullptr},
    {"HashMemoryHuge", [](Bytes& f, const QX_URLCACHE_ENGINE&) { putU32(f, 39, 0xFFFFFFFFu); }, 4, nullptr},
    {"CascadeSectionHuge", [](Bytes& f, const QX_URLCACHE_ENGINE&) { putU32(f, 33, 0xFFFFFFF0u); }, 4, nullptr},
    {"NegativeIndexSize", [](Bytes& f, const QX_URLCACHE_ENGINE& c) { putU32(f, engineOffset(c) + 16, 0xFFFFFF00u); },
     4, nullptr},
    {"NegativeRecordCount",
     [](Bytes& f, const QX_URLCACHE_ENGINE& c) { putU32(f, engineOffset(c) + 52, 0x80000000u); }, 4, nullptr},
    {"NegativeMemSize", [](Bytes& f, const QX_URLCACHE_ENGINE& c) { putU32(f, engineOffset(c) + 8, 0xFFFFFFFFu); }, 4,
     nullptr},
    {"RecordsBeyondHashMemory",
     [](Bytes& f, const QX_URLCACHE_ENGINE& c) { putU32(f, engineOffset(c) + 52, c.mhash.i32nHashData + 1); }, 4,
     nullptr},
    {"IndexBeyondHashMemory",
     [](Bytes& f, const QX_URLCACHE_ENGINE& c) { putU32(f, engineOffset(c) + 16, c.mhash.i32HashIndexSize + 12); },
     4, nullptr},
    {"RecordSize", [](Bytes& f, const QX_URLCACHE_ENGINE& c) { putU32(f, engineOffset(c) + 48, 44); }, 4,
     "[mhahs] ERROR: hash data size does not match (44/45)"},
};

class CacheFileRefusal : public CacheFile, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CacheFileRefusal, RefusesAndLeavesTheTableAsItWas) {
  const Refusal& r = GetParam();
  makeCache();
  fillCache();
  ASSERT_EQ(save(cache), 0);
  Bytes file = readFile(pathOf());
  r.mutate(file, cache);
  writeFile(pathOf("crafted.bin"), file);
  makeCache(102400, 28, 3, &other);
  ASSERT_EQ(put("resident.example:80/", 99, 0, 1, 600, 0, "", &other), 0);
  // Taken after the resident record went in, so the comparison would show both a record merged
  // from the crafted file and damage to the one already there.
  Bytes before = blockOf(other);
  EXPECT_EQ(load(other, "crafted.bin", r.headerSize), -1);
  EXPECT_EQ(blockOf(other), before);
  if (r.line != nullptr) {
    EXPECT_TRUE(logged(QXUF_LOG_ERROR, r.line)) << r.line;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheFileRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A mismatch in the header logs two lines, the specific reason and then the general one that the
// file won't be read. The cascade number is compared for equality, so a cache with 2 refuses a
// file written with 3.
TEST_F(CacheFile, HeaderRefusalsLogTheHeaderLine) {
  makeCache();
  ASSERT_EQ(save(cache), 0);
  makeCache(102400, 28, 2, &other);
  EXPECT_EQ(load(other), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "Cascading level does match, in-QXUFE(2), in-CacheFile(3)"));
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "Check cache file header failed, cache file won't be read"));
  // A file written with an 8-byte caller header, read by a caller of 4.
  ASSERT_EQ(save(cache, "eight.bin", Bytes(8, 1)), 0);
  EXPECT_EQ(load(cache, "eight.bin", 4), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "Extra header size mismatch, in-QXUFE(4), in-CacheFile(8)"));
}

TEST_F(CacheFile, CraftedSizesAreRefusedWithTheirLines) {
  makeCache();
  ASSERT_EQ(save(cache), 0);
  Bytes file = readFile(pathOf());
  // The needed size is 1307 + 4294967295 = 4294968602, which does not fit in 32 bits. Wrapped
  // around it would be 1306, less than the file's 102499 bytes, and the check would let the file
  // through.
  putU32(file, 39, 0xFFFFFFFFu);
  writeFile(pathOf("huge.bin"), file);
  EXPECT_EQ(load(cache, "huge.bin"), -1);
  EXPECT_TRUE(logs.contains("Cache file is shorter than its sections: file(102499) needed(4294968602)"));
  // Starts again from the intact file, so the negative index size is the only thing wrong with it.
  // Read as signed, 0xFFFFFF00 is the -256 in the logged line.
  file = readFile(pathOf());
  putU32(file, engineAt() + 16, 0xFFFFFF00u);
  writeFile(pathOf("negative.bin"), file);
  EXPECT_EQ(load(cache, "negative.bin"), -1);
  EXPECT_TRUE(logs.contains("Engine section does not fit the cache file: i32MemSize(101192) i32HashIndexSize(-256)"));
}

TEST_F(CacheFile, EveryTruncationIsRefused) {
  makeCache();
  fillCache();
  ASSERT_EQ(save(cache), 0);
  Bytes file = readFile(pathOf());
  makeCache(102400, 28, 3, &other);
  Bytes before = blockOf(other);
  std::vector<size_t> cuts;
  // Every length is tried through the headers, the cascade and engine sections and the first 64
  // bytes of hash memory, where each byte may end a different field. Beyond that, steps of 509
  // bytes and the file short of its last byte suffice.
  for (size_t cut = 0; cut < hashAt() + 64; ++cut) cuts.push_back(cut);
  for (size_t cut = hashAt() + 64; cut < file.size(); cut += 509) cuts.push_back(cut);
  cuts.push_back(file.size() - 1);
  for (size_t cut : cuts) {
    writeFile(pathOf("cut.bin"), Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
    ASSERT_EQ(load(other, "cut.bin"), -1) << "cut at " << cut;
  }
  EXPECT_EQ(blockOf(other), before) << "no truncated file places a record";
  // These lines come from particular cuts: length 0 yields no signature byte, length 27 leaves two
  // of the four caller header bytes that start at 25, and length 42 leaves three bytes of the size
  // field at 39.
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "Fail to read signature from cache file, err=-102, read(21), success-read(0)"));
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "Fail to read extra header from cache file, err=-102, read(4), success-read(2)"));
  EXPECT_TRUE(
      logged(QXUF_LOG_ERROR, "Fail to read hash memory size from cache file, err=-102, read(4), success-read(3)"));
}

TEST_F(CacheFile, LoadRefusesWhatItCannotRead) {
  makeCache();
  EXPECT_EQ(load(cache, "missing.bin"), -1);
  std::string missing = pathOf("missing.bin").string();
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "Fail to open file: '" + missing + "', err=2"));
  // 0xD800 is the first half of a surrogate pair and no second half follows, so the name is not
  // valid UTF-16 and no path can be made from it.
  const char16_t broken[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(QX_URLCACHE_load(&cache, broken, loadedHeader.data(), 0), -1);
  EXPECT_TRUE(logs.contains("Fail to create path: '(unconvertible name)'"));
  EXPECT_EQ(QX_URLCACHE_load(&cache, nullptr, nullptr, 0), -1);
  EXPECT_TRUE(logs.contains("Fail to create path: '(null)'"));
  // No file has been saved yet, but the logged line is about the null header, so that check comes
  // before the file is opened.
  EXPECT_EQ(QX_URLCACHE_load(&cache, name().c_str(), nullptr, 4), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[urlcache] ERROR: NULL cache file header"));
  // Gives the next load a valid file, so its refusal can only come from the engine that was never
  // set up.
  ASSERT_EQ(save(cache), 0);
  EXPECT_EQ(load(other), -1) << "an engine that was never initialised";
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[urlcache] ERROR: urlcache engine is not initialized"));
}

TEST_F(CacheFile, HeaderLongerThan1024BytesIsRefusedBeforeTheFileIsTouched) {
  makeCache();
  // The fixed fields take 39 bytes, so 986 caller bytes make 1025, one over the limit, and the 985
  // used below make exactly 1024.
  EXPECT_EQ(save(cache, "big.bin", Bytes(986, 1)), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[urlcache] ERROR: insufficient header space: 1025 (at least: 1024)"));
  EXPECT_FALSE(std::filesystem::exists(pathOf("big.bin")));
  ASSERT_EQ(save(cache, "fits.bin", Bytes(985, 1)), 0);
  makeCache(102400, 28, 3, &other);
  EXPECT_EQ(load(other, "fits.bin", 985), 0);
  EXPECT_EQ(loadedHeader, Bytes(985, 1));
}

using qxuf_test::folderEntries;

TEST_F(CacheFile, FailedSaveLeavesThePreviousFileIntact) {
  makeCache();
  fillCache();
  ASSERT_EQ(save(cache), 0);
  Bytes previous = readFile(pathOf());
  // Changes the cache after the first save, so a save that got through would leave different bytes
  // and could not pass for the untouched file.
  ASSERT_EQ(put("new.example:80/", 7, 0, 1), 0);
  struct Case {
    int failFrom;  // 1 header, 2 cascade section, 3 engine section, 4 and 5 hash memory chunks
    const char* line;
  };
  std::string name = pathOf().string();
  const Case cases[] = {
      {1, "Fail to write cache file header: '%s', err=28, write(43) written(0)"},
      {2, "Fail to write cache file cascading section: '%s', err=28, write(1208) written(0)"},
      {3, "Fail to write cache file engine section: '%s', err=28, write(56) written(0)"},
      {4, "Fail to write cache file hash section: '%s', err=28, write(101192) written(0)"},
      {5, "Fail to write cache file hash section: '%s', err=28, write(101192) written(16384)"},
  };
  for (const Case& c : cases) {
    {
      // The full disk lasts only for this block, so the checks below and the next round run with
      // working writes. Error 28 in the lines is ENOSPC. The hash memory is written in chunks of
      // 16384 bytes, which is why failing at the fifth write reports one chunk written.
      qxuf_test::FullDiskFrom full(c.failFrom);
      EXPECT_EQ(save(cache), -1);
    }
    char line[512];
    std::snprintf(line, sizeof line, c.line, name.c_str());
    EXPECT_TRUE(logged(QXUF_LOG_ERROR, line)) << line;
    EXPECT_EQ(readFile(pathOf()), previous);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"UrlCache.bin"}) << "no temporary file left";
  }
  ASSERT_EQ(save(cache), 0);
  EXPECT_NE(readFile(pathOf()), previous);
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"UrlCache.bin"});
}

TEST_F(CacheFile, KilledSaveLeavesThePreviousFileOrTheNewOne) {
  makeCache();
  fillCache();
  ASSERT_EQ(save(cache), 0);
  Bytes previous = readFile(pathOf());
  ASSERT_EQ(put("new.example:80/", 7, 0, 1), 0);
  // A completed save under another name supplies the new bytes to compare with. Nothing may look
  // up or insert from here on, because a changed hit count or record would make later saves differ
  // from it.
  ASSERT_EQ(save(cache, "expected.bin"), 0);
  Bytes expected = readFile(pathOf("expected.bin"));
  std::filesystem::remove(pathOf("expected.bin"));
  int kills = qxuf_test::killAtEveryPoint([&] { return save(cache) == 0; },
                                          [&](int point) {
                                            // A cache file that vanished would read as empty and
                                            // match neither version, so this also proves that the
                                            // name exists at every kill point.
                                            Bytes now = readFile(pathOf());
                                            EXPECT_TRUE(now == previous || now == expected) << point;
                                            // The cache file plus at most one temporary file:
                                            // leftovers of earlier kills must not pile up.
                                            EXPECT_LE(folderEntries(dir.path()).size(), 2u) << point;
                                          });
  // 101192 bytes in chunks of 16384 are six full chunks and a rest of 2888, hence seven writes.
  EXPECT_GE(kills, 9) << "header, cascade and engine sections, seven hash memory chunks";
  ASSERT_EQ(save(cache), 0);
  EXPECT_EQ(readFile(pathOf()), expected);
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"UrlCache.bin"});
}

// Saves killed mid-write cannot remove their temporary files; the next save
// removes those whose process is gone, and never one of a live process.
TEST_F(CacheFile, SaveRemovesTheTemporaryFilesOfEndedSaves) {
  makeCache();
  fillCache();
  // Process 1 always runs; this process is alive too.
  const std::string live = "UrlCache.bin.1.0.tmp";
  // Temporary names carry the process id before a running number. This one bears the id of the
  // test itself, which is alive throughout.
  const std::string own = "UrlCache.bin." + std::to_string(getpid()) + ".99999.tmp";
  writeFile(pathOf(live), Bytes{1});
  writeFile(pathOf(own), Bytes{2});
  for (int n = 0; n < 40; ++n) ASSERT_TRUE(qxuf_test::runUntilKilled(3, [&] { return save(cache) == 0; }));
  std::vector<std::string> entries = folderEntries(dir.path());
  // No save has completed so far, so the three are the two planted files and the leftover of the
  // latest kill. Without the removal there would be 42.
  EXPECT_LE(entries.size(), 3u) << "each save removed the leftover of the one before";
  ASSERT_EQ(save(cache), 0);
  std::vector<std::string> expected{"UrlCache.bin", live, own};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folderEntries(dir.path()), expected);
}

TEST_F(CacheFile, SaveReplacesTheFileWithAPrivateNewOne) {
  makeCache();
  ASSERT_EQ(save(cache), 0);
  struct stat first {};
  ASSERT_EQ(stat(pathOf().c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 0777, 0600u);
  // Readers that opened the old file keep reading the old bytes.
  std::ifstream reader(pathOf(), std::ios::binary);
  ASSERT_EQ(put("new.example:80/", 7, 0, 1), 0);
  ASSERT_EQ(save(cache), 0);
  struct stat second {};
  ASSERT_EQ(stat(pathOf().c_str(), &second), 0);
  // The reader still holds the first file open, so its inode stays in use and its number cannot be
  // handed to the new file.
  EXPECT_NE(first.st_ino, second.st_ino) << "a new file took the name";
  EXPECT_EQ(second.st_mode & 0777, 0600u);
}

TEST_F(CacheFile, SaveReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  makeCache();
  std::filesystem::path victim = pathOf("victim.txt");
  writeFile(victim, Bytes{'k', 'e', 'e', 'p'});
  std::filesystem::create_symlink(victim, pathOf());
  // The finished temporary file takes over the name itself, so the link is replaced and its target
  // keeps its content.
  ASSERT_EQ(save(cache), 0);
  EXPECT_EQ(readFile(victim), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(std::filesystem::is_symlink(pathOf()));
  EXPECT_EQ(readFile(pathOf()).size(), 39u + 4 + 1208 + 56 + 101192);
}

TEST_F(CacheFile, SaveIntoMissingFolderFails) {
  makeCache();
  EXPECT_EQ(save(cache, "no/such/folder.bin"), -1);
  // The logged path is the one the caller asked for, not that of a temporary file. Error 2 is
  // ENOENT, since the folder is not created on demand.
  EXPECT_TRUE(logs.contains("Fail to open file: '" + pathOf("no/such/folder.bin").string() + "', err=2"));
  EXPECT_EQ(save(other), -1);
  EXPECT_TRUE(logged(QXUF_LOG_ERROR, "[urlcache] ERROR: urlcache engine is not initialized"));
}

}  // namespace
}  // namespace urlcache_test
