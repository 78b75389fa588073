// URL hash index: key hash against Python's hashlib, keys hashed in batches
// ahead of their lookups, add, replace, delete, collisions and extended
// chains, act by callback, dumps and round trips, and dumps written by the
// independent Python writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "basalt_core/urlhash/urlhash.h"
#include "datastore_fixture.h"

namespace {

using datastore_test::dumpBytes;
using datastore_test::hexOf;
using datastore_test::le32At;
using datastore_test::loadBytes;
using datastore_test::URLHashHolder;
using qxuf_test::LogCapture;

// The key goes down as pointer and length, so binary keys with zero bytes inside are hashed whole.
// With replace left at 0, adding a live key a second time is refused instead of overwriting its
// data id.
int32_t add(VKT_URLHash* index, const std::string& key, uint32_t dataId, uint32_t replace = 0) {
  return VKT_URLHash_add(index, key.data(), int32_t(key.size()), dataId, replace);
}

int32_t lookup(const VKT_URLHash* index, const std::string& key, uint32_t* dataId = nullptr) {
  return VKT_URLHash_lookup(index, key.data(), int32_t(key.size()), dataId);
}

int32_t del(VKT_URLHash* index, const std::string& key) {
  return VKT_URLHash_del(index, key.data(), int32_t(key.size()));
}

// The data id a lookup gives, or its negative result.
int64_t found(const VKT_URLHash* index, const std::string& key) {
  // Data ids fit in 24 bits, so widening to int64_t keeps every id positive and apart from the
  // negative results, and one comparison in a test covers both outcomes.
  uint32_t dataId = 0;
  int32_t result = lookup(index, key, &dataId);
  return result == 0 ? int64_t(dataId) : result;
}

// As found, through a key hashed ahead.
int64_t foundHashed(const VKT_URLHash* index, const std::string& key) {
  // The hashed key only points at the caller's bytes, so the string must outlive both calls. The
  // three zeros are the bucket and the two signatures, which hashKeys fills in before lookupKey
  // may be called.
  VKT_URLHashKey hashed = {reinterpret_cast<const uint8_t*>(key.data()), int32_t(key.size()), 0, 0, 0};
  // A failed hashing gets a value of its own, so that a test doesn't mistake it for the answer of
  // the lookup.
  if (VKT_URLHash_hashKeys(index, &hashed, 1) != 0) return -100;
  uint32_t dataId = 0;
  int32_t result = VKT_URLHash_lookupKey(index, &hashed, &dataId);
  return result == 0 ? int64_t(dataId) : result;
}

const uint8_t* slotEntry(const VKT_URLHash* index, uint32_t slot) {
  // The item size is 8 bytes without extended entries and 12 with them, the last 4 being the link.
  // The slot is widened before the multiplication so that the offset can't wrap at 32 bits. Only
  // slots of the base table are reached this way; extended entries come from
  // VKT_MemPage_getObjById.
  return index->table + uint64_t(slot) * uint32_t(index->itemSize);
}

// Pins the byte layout of an entry with one known key: a little-endian signature in bytes 0 to 3,
// the data id in bytes 4 to 6 and the second signature in byte 7. Among 100 slots "abc" falls into
// slot 88, which starts at byte 704 of the table.
TEST(URLHash, KeyHashOfAbc) {
  URLHashHolder holder;
  ASSERT_EQ(VKT_URLHash_init(&holder.index, 100, 0), 0);
  ASSERT_EQ(add(&holder.index, "abc", 0x123456), 0);
  const uint8_t* entry = slotEntry(&holder.index, 88);
  EXPECT_EQ(le32At(std::string(reinterpret_cast<const char*>(entry), 8), 0), 0xDC97746Au);
  EXPECT_EQ(entry[7], 0x23);
  // The mask drops the second signature, which shares this word: the whole word reads 0x23123456.
  EXPECT_EQ(le32At(std::string(reinterpret_cast<const char*>(entry), 8), 4) & 0xFFFFFF, 0x123456u);
}

// Bucket and signatures of many keys, text and binary, from hashlib.
TEST(URLHash, KeyHashMatchesHashlib) {
  qxuf_test::RandomBytes random(11);
  std::vector<std::string> keys = {"abc", "a", "ab", "www.example.com/", "abcdefgh", "abcdefgz"};
  std::vector<uint32_t> lengths;
  for (uint32_t length = 1; length <= 40; ++length) lengths.push_back(length);
  // Around the one- and two-block bounds of the hashed message (the key and
  // 6 bytes in front of it), and past them.
  for (uint32_t length = 47; length <= 60; ++length) lengths.push_back(length);
  // With 64-byte blocks and at least 9 bytes of padding, as in MD5 or SHA-1, a 49-byte key (55
  // with its prefix) still fits one block and a 50-byte key needs two. In the same way 113 bytes
  // is the longest key for two blocks, and 114 needs a third.
  for (uint32_t length = 110; length <= 125; ++length) lengths.push_back(length);
  for (uint32_t length : {200u, 1000u}) lengths.push_back(length);
  for (uint32_t length : lengths) {
    qxuf_test::Bytes bytes = random.bytes(length);
    keys.emplace_back(bytes.begin(), bytes.end());
  }
  std::string list;
  // Hex keeps quotes, zero bytes and non-ASCII bytes of the random keys from breaking the Python
  // source they are pasted into.
  for (const std::string& key : keys) list += "'" + hexOf(key) + "',";
  // The slot count changes the bucket, while both signatures are compared under each count. With a
  // count of 1 every key has to land in slot 0.
  for (uint32_t count : {100u, 7919u, 1u}) {
    std::vector<std::string> lines = datastore_test::runWriter(
        "for k in [" + list + "]:\n"
        "  b, s, s2 = w.url_key_hash(bytes.fromhex(k), " + std::to_string(count) + ")\n"
        "  print(b, s, s2)\n");
    // The lines are matched to the keys by position, so a short or failed run of the writer must
    // stop here, before lines[i] is read.
    ASSERT_EQ(lines.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      // Each key gets a fresh index. In a shared one the second key would already collide at a
      // count of 1, since there are no extended entries to chain it to.
      URLHashHolder holder;
      ASSERT_EQ(VKT_URLHash_init(&holder.index, int32_t(count), 0), 0);
      ASSERT_EQ(add(&holder.index, keys[i], 77), 0);
      uint32_t bucket = 0, signature = 0, signature2 = 0;
      ASSERT_EQ(std::sscanf(lines[i].c_str(), "%u %u %u", &bucket, &signature, &signature2), 3);
      std::string entry(reinterpret_cast<const char*>(slotEntry(&holder.index, bucket)), 8);
      EXPECT_EQ(le32At(entry, 0), signature) << "key " << hexOf(keys[i]);
      // The second signature fills the top byte above the data id. For "abc" that is 0x23 << 24 |
      // 77, or 0x2300004D.
      EXPECT_EQ(le32At(entry, 4), (signature2 << 24) | 77) << "key " << hexOf(keys[i]);
    }
  }
  // Keys that differ only after the middle byte are different keys.
  URLHashHolder holder;
  // An entry stores no key text, so two keys are told apart only by bucket and signatures. If the
  // hash left out the last byte, the lookup of "abcdefgz" would return the entry of "abcdefgh".
  ASSERT_EQ(VKT_URLHash_init(&holder.index, 7919, 0), 0);
  ASSERT_EQ(add(&holder.index, "abcdefgh", 1), 0);
  EXPECT_EQ(lookup(&holder.index, "abcdefgz"), VKT_URLHASH_NOT_FOUND);
}

// Keys hashed in batches, of every length class (one block, two blocks,
// past the stack buffer) and mixed within a batch, get hashlib's bucket and
// signatures, and their lookups answer as the plain ones: present, deleted,
// absent and chained behind colliding keys.
TEST(URLHash, HashedKeysMatchHashlibAndThePlainLookup) {
  qxuf_test::RandomBytes random(23);
  std::vector<std::string> keys;
  // The order matters twice: neighbours differ in length class, so that small batches are mixed
  // too, and the position decides the key's fate below. Even positions are added, odd ones stay
  // absent, and position 4, the 50-byte key, is deleted again.
  for (uint32_t length : {1u, 2u, 7u, 49u, 50u, 51u, 113u, 114u, 120u, 300u, 40u, 3u, 58u}) {
    qxuf_test::Bytes bytes = random.bytes(length);
    keys.emplace_back(bytes.begin(), bytes.end());
  }
  const uint32_t count = 7;  // a small index: chains through extended entries
  std::string list;
  for (const std::string& key : keys) list += "'" + hexOf(key) + "',";
  std::vector<std::string> lines = datastore_test::runWriter(
      "for k in [" + list + "]:\n"
      "  b, s, s2 = w.url_key_hash(bytes.fromhex(k), " + std::to_string(count) + ")\n"
      "  print(b, s, s2)\n");
  ASSERT_EQ(lines.size(), keys.size());
  URLHashHolder holder;
  // Seven of the thirteen keys are added to seven slots, so the 64 extended entries leave ample
  // room for whatever collisions the hashes bring.
  ASSERT_EQ(VKT_URLHash_init(&holder.index, int32_t(count), 64), 0);
  for (size_t i = 0; i < keys.size(); i += 2) ASSERT_EQ(add(&holder.index, keys[i], uint32_t(100 + i)), 0);
  ASSERT_EQ(del(&holder.index, keys[4]), 0);
  // Batches of every size from one to all keys, from every start.
  for (size_t size = 1; size <= keys.size(); ++size) {
    // Thirteen keys give 91 batches, from thirteen of one key to a single one of all. A fault that
    // depends on batch size or on a key's place in the batch shows up in one of them.
    for (size_t start = 0; start + size <= keys.size(); ++start) {
      std::vector<VKT_URLHashKey> batch(size);
      for (size_t i = 0; i < size; ++i) {
        const std::string& key = keys[start + i];
        // The batch borrows the bytes of the strings in keys, which stay unchanged for the rest of
        // the test. The output fields start at zero, so a key that hashKeys skipped would keep
        // zeros and fail the comparisons below.
        batch[i] = {reinterpret_cast<const uint8_t*>(key.data()), int32_t(key.size()), 0, 0, 0};
      }
      ASSERT_EQ(VKT_URLHash_hashKeys(&holder.index, batch.data(), int32_t(size)), 0);
      for (size_t i = 0; i < size; ++i) {
        const size_t k = start + i;
        SCOPED_TRACE("batch " + std::to_string(start) + "+" + std::to_string(size) + " key " + std::to_string(k));
        uint32_t bucket = 0, signature = 0, signature2 = 0;
        ASSERT_EQ(std::sscanf(lines[k].c_str(), "%u %u %u", &bucket, &signature, &signature2), 3);
        EXPECT_EQ(batch[i].bucket, bucket);
        EXPECT_EQ(batch[i].signature, signature);
        EXPECT_EQ(batch[i].signature2, signature2);
        // Both ids start equal, so comparing them after a miss also checks that the two lookups
        // leave the same value behind.
        uint32_t hashed = 0, plain = 0;
        const int32_t answer = VKT_URLHash_lookupKey(&holder.index, &batch[i], &hashed);
        EXPECT_EQ(answer, lookup(&holder.index, keys[k], &plain));
        EXPECT_EQ(hashed, plain);
        // The condition binds before the question mark: 0 is expected for the even positions other
        // than 4. Position 4 still has its entry, but a deleted entry must answer like an absent
        // key.
        EXPECT_EQ(answer, k % 2 == 0 && k != 4 ? 0 : VKT_URLHASH_NOT_FOUND);
      }
    }
  }
}

TEST(URLHash, HashedKeysRefuseBadArguments) {
  LogCapture log;
  URLHashHolder holder;
  ASSERT_EQ(VKT_URLHash_init(&holder.index, 10, 0), 0);
  const std::string text = "a.b/";
  VKT_URLHashKey key = {reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), 0, 0, 0};
  // This index is never initialised, so it stands for a caller that uses an index before init or
  // load.
  URLHashHolder empty;
  EXPECT_EQ(VKT_URLHash_hashKeys(nullptr, &key, 1), -1);
  EXPECT_EQ(VKT_URLHash_hashKeys(&empty.index, &key, 1), -1);
  EXPECT_EQ(VKT_URLHash_hashKeys(&holder.index, nullptr, 1), -1);
  EXPECT_EQ(VKT_URLHash_hashKeys(&holder.index, &key, 0), -1);
  // The good key comes first and the bad one second, which shows that a single bad key makes the
  // whole call fail, whatever its place in the batch.
  VKT_URLHashKey bad[2] = {key, {nullptr, 4, 0, 0, 0}};
  EXPECT_EQ(VKT_URLHash_hashKeys(&holder.index, bad, 2), -1);
  bad[1] = {key.bytes, 0, 0, 0, 0};
  EXPECT_EQ(VKT_URLHash_hashKeys(&holder.index, bad, 2), -1);
  // Each of the six refusals above logs exactly one line, however many keys the batch had.
  EXPECT_EQ(log.count(), 6u);
  EXPECT_TRUE(log.has("invalid parameters", QXUF_LOG_ERROR));
  log.clear();
  ASSERT_EQ(VKT_URLHash_hashKeys(&holder.index, &key, 1), 0);
  // A miss is an ordinary answer and logs nothing; the count of 5 at the end of the test depends
  // on that. The null data id is allowed and means that the caller wants only the result.
  EXPECT_EQ(VKT_URLHash_lookupKey(&holder.index, &key, nullptr), VKT_URLHASH_NOT_FOUND);
  EXPECT_EQ(VKT_URLHash_lookupKey(nullptr, &key, nullptr), -1);
  EXPECT_EQ(VKT_URLHash_lookupKey(&empty.index, &key, nullptr), -1);
  EXPECT_EQ(VKT_URLHash_lookupKey(&holder.index, nullptr, nullptr), -1);
  // A key hashed for a larger index names a bucket outside this one.
  VKT_URLHashKey outside = key;
  // Ten slots are numbered 0 to 9, so 10 is the first bucket out of range. Without this check the
  // lookup would read past the end of the table.
  outside.bucket = 10;
  EXPECT_EQ(VKT_URLHash_lookupKey(&holder.index, &outside, nullptr), -1);
  // The copy restores the valid bucket, so that the next refusal comes from the zero length alone.
  outside = key;
  outside.length = 0;
  EXPECT_EQ(VKT_URLHash_lookupKey(&holder.index, &outside, nullptr), -1);
  EXPECT_EQ(log.count(), 5u);
}

// A link to an extended entry that was never handed out: fetching ahead
// says nothing, and the walk of the hashed key reports it as the plain one.
TEST(URLHash, HashedKeysMeetABrokenLinkAsThePlainLookup) {
  URLHashHolder holder;
  // One slot forces the second key into an extended entry, so the link to break is known to sit in
  // bytes 8 to 11 of the table.
  ASSERT_EQ(VKT_URLHash_init(&holder.index, 1, 4), 0);
  ASSERT_EQ(add(&holder.index, "first", 1), 0);
  ASSERT_EQ(add(&holder.index, "second", 2), 0);  // behind it, extended object 0
  // Bit 31 marks a link to an extended object. Thanks to it, object 0 gives 0x80000000 and not 0,
  // which would mean the end of the chain.
  EXPECT_EQ(le32At(std::string(reinterpret_cast<const char*>(holder.index.table), 12), 8), 0x80000000u);
  // In little-endian order this is 0x80000003, a link to extended object 3. Only object 0 has been
  // handed out so far.
  const uint8_t broken[4] = {3, 0, 0, 0x80};
  std::memcpy(holder.index.table + 8, broken, sizeof broken);
  std::vector<std::string> plain;
  {
    LogCapture log;
    EXPECT_EQ(found(&holder.index, "second"), VKT_URLHASH_NOT_FOUND);
    plain = log.texts();
  }
  // Without this check the comparison of the two logs below could pass with both of them empty.
  EXPECT_FALSE(plain.empty());
  LogCapture log;
  VKT_URLHashKey key = {reinterpret_cast<const uint8_t*>("second"), 6, 0, 0, 0};
  ASSERT_EQ(VKT_URLHash_hashKeys(&holder.index, &key, 1), 0);
  // hashKeys touches the entries ahead of the lookup, but a bad link is left for lookupKey to
  // report. Otherwise the same fault would be logged twice.
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(VKT_URLHash_lookupKey(&holder.index, &key, nullptr), VKT_URLHASH_NOT_FOUND);
  EXPECT_EQ(log.texts(), plain);
  // "first" sits in the slot itself, so it is found before the broken link has to be followed.
  EXPECT_EQ(foundHashed(&holder.index, "first"), 1);
}

// An empty slot is all zero bytes. The dump starts with a 5-byte header, the slot count in 4 bytes
// (0x64 is 100) and the item size in one, so 100 slots of 8 bytes make 805 bytes.
TEST(URLHash, DumpOfAnEmptyIndex) {
  URLHashHolder holder;
  ASSERT_EQ(VKT_URLHash_init(&holder.index, 100, 0), 0);
  std::string dump = dumpBytes(VKT_URLHash_dump, &holder.index);
  ASSERT_EQ(dump.size(), 805u);
  EXPECT_EQ(hexOf(dump.substr(0, 5)), "6400000008");
  EXPECT_EQ(dump.substr(5), std::string(800, '\0'));

  URLHashHolder extended;
  ASSERT_EQ(VKT_URLHash_init(&extended.index, 10, 2000), 0);
  dump = dumpBytes(VKT_URLHash_dump, &extended.index);
  // 10 slots of 12 bytes, then the extended index's header: 8 pages of 251.
  ASSERT_EQ(dump.size(), 5u + 120 + 20);
  // Offset 125 is the header of 5 plus the slots' 120. The first two little-endian words are 8
  // pages and 0xfb, or 251, entries a page: 2008 entries, the 2000 asked for rounded up to full
  // pages. The fourth word, 0x0c, is the entry size. No page data follows while no extended entry
  // is in use.
  EXPECT_EQ(hexOf(dump.substr(125)), "08000000fb000000000000000c00000000000000");
  // Both layouts are loaded and dumped again, because the loader has to tell from the item size in
  // the header whether an extended index follows the slots.
  for (URLHashHolder* index : {&holder, &extended}) {
    URLHashHolder loaded;
    std::string bytes = dumpBytes(VKT_URLHash_dump, &index->index);
    ASSERT_EQ(loadBytes(VKT_URLHash_load, &loaded.index, bytes), 0);
    EXPECT_EQ(dumpBytes(VKT_URLHash_dump, &loaded.index), bytes);
    EXPECT_EQ(lookup(&loaded.index, "abc"), VKT_URLHASH_NOT_FOUND);
  }
}

TEST(URLHash, AddTwiceAndReplace) {
  LogCapture log;
  URLHashHolder holder;
  ASSERT_EQ(VKT_URLHash_init(&holder.index, 100, 100), 0);
  EXPECT_EQ(add(&holder.index, "example.com/", 5), 0);
  // COLLISION has two meanings for add: the key is already live and replace is 0, as here, or
  // there is no room to chain a new key. Only the second is logged as an error.
  EXPECT_EQ(add(&holder.index, "example.com/", 6), VKT_URLHASH_COLLISION);
  EXPECT_EQ(log.count(), 0u);  // an existing key is no error
  EXPECT_EQ(found(&holder.index, "example.com/"), 5);
  EXPECT_EQ(add(&holder.index, "example.com/", 6, 1), VKT_URLHASH_EXISTS);
  EXPECT_EQ(found(&holder.index, "example.com/"), 6);
  EXPECT_EQ(add(&holder.index, "other.com/", 6, 1), 0);  // replace on a new key adds
  EXPECT_EQ(found(&holder.index, "other.com/"), 6);
}

TEST(URLHash, DeleteReviveAndDeleteTwice) {
  LogCapture log;
  URLHashHolder holder;
  ASSERT_EQ(VKT_URLHash_init(&holder.index, 100, 0), 0);
  ASSERT_EQ(add(&holder.index, "abc", 9), 0);
  EXPECT_EQ(del(&holder.index, "abc"), 0);
  EXPECT_EQ(lookup(&holder.index, "abc"), VKT_URLHASH_NOT_FOUND);
  const uint8_t* entry = slotEntry(&holder.index, 88);
  // Deleting clears only the 24-bit data id. The signatures stay, so the entry can be recognised
  // and reused when the same key comes back, and a data id of 0 is what marks it as not live.
  EXPECT_EQ(le32At(std::string(reinterpret_cast<const char*>(entry), 8), 0), 0xDC97746Au);  // signatures stay
  EXPECT_EQ(le32At(std::string(reinterpret_cast<const char*>(entry), 8), 4), 0x23000000u);
  EXPECT_EQ(del(&holder.index, "abc"), VKT_URLHASH_NOTHING_DELETED);
  EXPECT_TRUE(log.has("delete a deleted index, sig(0xdc97746a), sig2(0x23), url: 'abc'", QXUF_LOG_DEBUG));
  EXPECT_EQ(add(&holder.index, "abc", 10), 0);  // revives the same entry
  EXPECT_EQ(found(&holder.index, "abc"), 10);
  // Byte 4 is the low byte of the data id. Finding 10 in slot 88 proves that the old entry was
  // filled again and no new one was chained.
  EXPECT_EQ(slotEntry(&holder.index, 88)[4], 10);
  EXPECT_EQ(del(&holder.index, "absent"), VKT_URLHASH_NOTHING_DELETED);
  EXPECT_TRUE(log.contains("delete a non-exist index, sig(0x"));
  // Both deletes that found nothing to do are reported at debug level only, and none of the other
  // calls logged anything higher.
  for (const CapturedLine& line : log.lines()) {
    EXPECT_EQ(line.function, "_printTDebug");
  }
}

TEST(URLHash, CollisionWithoutExtendedEntries) {
  LogCapture log;
  URLHashHolder holder;
  ASSERT_EQ(VKT_URLHash_init(&holder.index, 1, 0), 0);  // one slot: every key collides
  ASSERT_EQ(add(&holder.index, "first", 1), 0);
  EXPECT_EQ(add(&holder.index, "second", 2), VKT_URLHASH_COLLISION);
  // The count is taken before the lookup and delete below, since the delete of an absent key adds
  // a debug line of its own.
  ASSERT_EQ(log.count(), 1u);
  EXPECT_EQ(log.lines()[0].function, "_printTError");
  EXPECT_EQ(log.lines()[0].text.find("index collision when add, sig(0x"), 0u);
  EXPECT_NE(log.lines()[0].text.find("url: 'second'"), std::string::npos);
  EXPECT_EQ(lookup(&holder.index, "second"), VKT_URLHASH_NOT_FOUND);
  EXPECT_EQ(del(&holder.index, "second"), VKT_URLHASH_NOTHING_DELETED);
  EXPECT_EQ(found(&holder.index, "first"), 1);
}

TEST(URLHash, CollisionsChainThroughExtendedEntries) {
  LogCapture log;
  URLHashHolder holder;
  // The 3 entries asked for are rounded up to a page of 4. With the one slot that makes room for
  // exactly five keys.
  ASSERT_EQ(VKT_URLHash_init(&holder.index, 1, 3), 0);  // extended index: one page of 4
  const std::vector<std::string> keys = {"k0", "k1", "k2", "k3", "k4"};
  for (uint32_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(add(&holder.index, keys[i], i + 1), 0) << keys[i];
  }
  std::string table(reinterpret_cast<const char*>(holder.index.table), 12);
  EXPECT_EQ(le32At(table, 8), 0x80000000u);  // object 0 keeps bit 31
  for (uint32_t object = 0; object < 4; ++object) {
    void* address = nullptr;
    ASSERT_EQ(VKT_MemPage_getObjById(holder.index.extIndex, object, &address), 0);
    std::string entry(static_cast<const char*>(address), 12);
    // k0 with id 1 takes the slot, so k1 with id 2 goes to object 0, and object n holds the id n +
    // 2.
    EXPECT_EQ(le32At(entry, 4) & 0xFFFFFF, object + 2);
    // Each object links to the next with bit 31 set, so object 0 holds 0x80000001. Object 3 is the
    // tail and holds 0.
    EXPECT_EQ(le32At(entry, 8), object < 3 ? (object + 1) | 0x80000000u : 0u);
  }
  // FULL means that an extended index exists but has no entry left, while COLLISION is the answer
  // of an index built without one.
  EXPECT_EQ(add(&holder.index, "k5", 9), VKT_URLHASH_FULL);
  EXPECT_TRUE(log.contains("index full when add, sig(0x"));
  void* last = nullptr;
  ASSERT_EQ(VKT_MemPage_getObjById(holder.index.extIndex, 3, &last), 0);
  // A failed add must leave the tail's link at 0. A link written before an entry was obtained
  // would send later lookups to an object that doesn't exist.
  EXPECT_EQ(le32At(std::string(static_cast<const char*>(last), 12), 8), 0u);  // chain unchanged
  for (uint32_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(found(&holder.index, keys[i]), i + 1);
  }
  EXPECT_EQ(lookup(&holder.index, "k5"), VKT_URLHASH_NOT_FOUND);
  // k3 is in object 2, between k2 and k4. Its link has to survive the delete, or k4 behind it
  // would be lost.
  EXPECT_EQ(del(&holder.index, "k3"), 0);  // deleted in the middle of the chain
  EXPECT_EQ(found(&holder.index, "k4"), 5);
  // This works although all the extended entries are taken, because the deleted entry of k3 still
  // carries its signatures and is revived in place.
  EXPECT_EQ(add(&holder.index, "k3", 8), 0);
  EXPECT_EQ(found(&holder.index, "k3"), 8);
}

TEST(URLHash, RefusesBadArguments) {
  LogCapture log;
  URLHashHolder holder;
  ASSERT_EQ(VKT_URLHash_init(&holder.index, 10, 0), 0);
  // A data id must lie between 1 and 0xFFFFFF: 0 marks a deleted entry, and 0x1000000 no longer
  // fits the 24 bits next to the second signature.
  EXPECT_EQ(add(&holder.index, "abc", 0), -1);
  EXPECT_EQ(add(&holder.index, "abc", 0x1000000), -1);
  EXPECT_EQ(add(&holder.index, "abc", 1, 2), -1);
  EXPECT_EQ(VKT_URLHash_add(&holder.index, nullptr, 3, 1, 0), -1);
  EXPECT_EQ(VKT_URLHash_add(&holder.index, "abc", 0, 1, 0), -1);
  EXPECT_EQ(VKT_URLHash_lookup(&holder.index, "abc", 0, nullptr), -1);
  EXPECT_EQ(VKT_URLHash_del(nullptr, "abc", 3), -1);
  EXPECT_EQ(VKT_URLHash_actByCallBack(&holder.index, "abc", 3, nullptr, nullptr), -1);
  URLHashHolder other;
  EXPECT_EQ(VKT_URLHash_init(&other.index, 0, 0), -1);
  EXPECT_EQ(VKT_URLHash_init(&other.index, 10, 0x80000000u), -1);  // read as a negative count
  // Every refusal above, ten in all, logs one line with the same text, including the two failed
  // inits.
  EXPECT_EQ(log.count(), 10u);
  for (const std::string& text : log.texts()) {
    EXPECT_EQ(text, "invalid parameters");
  }
  EXPECT_EQ(add(&holder.index, "abc", 0xFFFFFF), 0);
  EXPECT_EQ(found(&holder.index, "abc"), 0xFFFFFF);
}

// The state shared between a case and its callback. seen starts at a value that no case expects,
// so a callback that was never run can't pass for one that was given 0.
struct Answer {
  int32_t reply;
  uint32_t seen = 0xDEADu;
  int calls = 0;
};

// The callback is given the key's current data id, or 0 when there is no live entry, and its
// return value decides what happens: a positive value is stored, 0 removes or leaves absent, and a
// negative value changes nothing and makes the call fail.
int32_t answerWith(uint32_t current, void* param) {
  auto* answer = static_cast<Answer*>(param);
  answer->seen = current;
  ++answer->calls;
  return answer->reply;
}

// The order is used below: setups from kEndNoExt on get a one-slot index whose slot is taken by
// another key. A new setup of that kind has to be placed after kEndNoExt, any other before it.
enum class Setup { kAbsent, kLive, kDeleted, kEndNoExt, kEndWithExt, kEndExtFull };

struct ActCase {
  Setup setup;
  int32_t reply;
  int32_t result;
  uint32_t seen;
  int64_t after;        // lookup of the key afterwards
  const char* message;  // expected log fragment, or null for no log line
};

TEST(URLHash, ActByCallBack) {
  // The result is 2 when a live entry was found and 0 when there was none, even if the callback
  // removed the entry. Of the reply 0x1000009 only the low 24 bits are kept, which gives 9. A
  // reply of 0 succeeds at the end of a full chain too, since there is nothing to store.
  const ActCase cases[] = {
      {Setup::kAbsent, 0, 0, 0, VKT_URLHASH_NOT_FOUND, nullptr},
      {Setup::kAbsent, 9, 0, 0, 9, nullptr},
      {Setup::kAbsent, -1, -1, 0, VKT_URLHASH_NOT_FOUND, nullptr},
      {Setup::kLive, 7, 2, 7, 7, nullptr},
      {Setup::kLive, 0, 2, 7, VKT_URLHASH_NOT_FOUND, nullptr},
      {Setup::kLive, 9, 2, 7, 9, nullptr},
      {Setup::kLive, 0x1000009, 2, 7, 9, nullptr},  // the low 24 bits are stored
      {Setup::kLive, -5, -1, 7, 7, "update index failed, sig(0x"},
      {Setup::kDeleted, 0, 0, 0, VKT_URLHASH_NOT_FOUND, nullptr},
      {Setup::kDeleted, 4, 0, 0, 4, nullptr},
      {Setup::kDeleted, -1, -1, 0, VKT_URLHASH_NOT_FOUND, nullptr},
      {Setup::kEndNoExt, 3, VKT_URLHASH_COLLISION, 0, VKT_URLHASH_NOT_FOUND, "index collision when add"},
      {Setup::kEndNoExt, 0, 0, 0, VKT_URLHASH_NOT_FOUND, nullptr},
      {Setup::kEndWithExt, 3, 0, 0, 3, nullptr},
      {Setup::kEndExtFull, 3, VKT_URLHASH_FULL, 0, VKT_URLHASH_NOT_FOUND, "index full when add"},
  };
  for (const ActCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "setup " << int(c.setup) << " reply " << c.reply);
    URLHashHolder holder;
    // Asking for one extended entry gives room for two, so kEndExtFull needs two more keys behind
    // "other" before the index is full.
    uint32_t ext = c.setup == Setup::kEndWithExt ? 4 : c.setup == Setup::kEndExtFull ? 1 : 0;
    ASSERT_EQ(VKT_URLHash_init(&holder.index, c.setup >= Setup::kEndNoExt ? 1 : 100, ext), 0);
    if (c.setup == Setup::kLive || c.setup == Setup::kDeleted) {
      ASSERT_EQ(add(&holder.index, "key", 7), 0);
    }
    if (c.setup == Setup::kDeleted) {
      ASSERT_EQ(del(&holder.index, "key"), 0);
    }
    if (c.setup >= Setup::kEndNoExt) {
      ASSERT_EQ(add(&holder.index, "other", 1), 0);
    }
    if (c.setup == Setup::kEndExtFull) {
      ASSERT_EQ(add(&holder.index, "other2", 1), 0);
      ASSERT_EQ(add(&holder.index, "other3", 1), 0);
    }
    // The capture starts after the setup, so the adds and deletes that prepare a case don't count
    // towards its log lines.
    LogCapture log;
    Answer answer{c.reply};
    EXPECT_EQ(VKT_URLHash_actByCallBack(&holder.index, "key", 3, answerWith, &answer), c.result);
    // One call is expected even where storing the reply then fails with COLLISION or FULL, so a
    // callback with side effects must reckon with its answer not being kept.
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.seen, c.seen);
    EXPECT_EQ(found(&holder.index, "key"), c.after);
    if (c.message == nullptr) {
      EXPECT_EQ(log.count(), 0u);
    } else {
      EXPECT_TRUE(log.contains(c.message));
    }
  }
}

TEST(URLHash, RoundTripOfAFilledIndex) {
  URLHashHolder holder;
  // With 2000 keys in 64 slots, at least 1936 of them need an extended entry, and the 3000 asked
  // for leave room to add more after loading.
  ASSERT_EQ(VKT_URLHash_init(&holder.index, 64, 3000), 0);  // chains over several extended pages
  std::vector<std::string> keys;
  for (uint32_t i = 0; i < 2000; ++i) {
    keys.push_back("host" + std::to_string(i) + ".example/path");
    ASSERT_EQ(add(&holder.index, keys.back(), i + 1), 0);
  }
  // This deletes 286 keys, 0 to 1995 in steps of 7. Their entries stay in the chains, so the dump
  // has to carry deleted entries as well.
  for (uint32_t i = 0; i < 2000; i += 7) {
    ASSERT_EQ(del(&holder.index, keys[i]), 0);
  }
  // Makes sure that the dump really spans several pages; with fewer, the order and bounds of the
  // pages would go untested.
  ASSERT_GE(holder.index.extIndex->curPage, 4);
  std::string dump = dumpBytes(VKT_URLHash_dump, &holder.index);
  URLHashHolder loaded;
  ASSERT_EQ(loadBytes(VKT_URLHash_load, &loaded.index, dump), 0);
  EXPECT_EQ(dumpBytes(VKT_URLHash_dump, &loaded.index), dump);
  for (uint32_t i = 0; i < 2000; ++i) {
    EXPECT_EQ(found(&loaded.index, keys[i]), i % 7 == 0 ? VKT_URLHASH_NOT_FOUND : int64_t(i + 1)) << keys[i];
  }
  EXPECT_EQ(lookup(&loaded.index, "absent.example/"), VKT_URLHASH_NOT_FOUND);
  // Adding works only if the load also restored how far the extended entries had been handed out.
  // A stale position would overwrite entries in use.
  EXPECT_EQ(add(&loaded.index, "new.example/", 4242), 0);  // the loaded index goes on growing
  EXPECT_EQ(found(&loaded.index, "new.example/"), 4242);
}

TEST(URLHash, LoadsThePythonWritersDump) {
  std::vector<std::string> lines = datastore_test::runWriter(
      "u = w.URLHash(50, *w.layout_for(1100))\n"
      "for i in range(400): u.add(b'site%d.example/' % i, 1000 + i)\n"
      "print(u.dump().hex())\n"
      "print(len(u.ext.pages))\n");
  ASSERT_EQ(lines.size(), 2u);
  // 400 keys in 50 slots put at least 350 into extended entries, so the loader has to join pages
  // that another writer laid out.
  EXPECT_GE(std::stoi(lines[1]), 3);  // extended entries over several pages
  std::string dump = datastore_test::fromHexLine(lines[0]);
  URLHashHolder loaded;
  ASSERT_EQ(loadBytes(VKT_URLHash_load, &loaded.index, dump), 0);
  for (int i = 0; i < 400; ++i) {
    EXPECT_EQ(found(&loaded.index, "site" + std::to_string(i) + ".example/"), 1000 + i);
    // A miss has to walk its chain to the end, so these lookups also check the links and the tail
    // of the loaded chains.
    EXPECT_EQ(lookup(&loaded.index, "miss" + std::to_string(i) + ".example/"), VKT_URLHASH_NOT_FOUND);
  }
  EXPECT_EQ(dumpBytes(VKT_URLHash_dump, &loaded.index), dump);
  // An index of the library fed the same keys writes the same bytes.
  URLHashHolder built;
  // Equal bytes need the same slot count, the same extended layout and the same order of adds,
  // because keys are chained and objects numbered in the order they come.
  ASSERT_EQ(VKT_URLHash_init(&built.index, 50, 1100), 0);
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(add(&built.index, "site" + std::to_string(i) + ".example/", 1000 + i), 0);
  }
  EXPECT_EQ(hexOf(dumpBytes(VKT_URLHash_dump, &built.index)), lines[0]);
}

// Slot links are taken modulo the index count, and a link back to the entry
// itself ends the chain.
TEST(URLHash, SlotLinksAndSelfLinks) {
  // Slots 0 and 9 are kept free as link targets, and the three keys get buckets of their own, so
  // no chain disturbs another. A link without bit 31 names a slot: 19 % 10 is 9, and slot 0 has to
  // be written as 10 because a link of 0 ends the chain.
  std::vector<std::string> lines = datastore_test::runWriter(
      "u = w.URLHash(10, 4, 1)\n"
      "keys = {}\n"
      "i = 0\n"
      "while len(keys) < 3:\n"
      "  k = b'key%d' % i; i += 1\n"
      "  b = w.url_key_hash(k, 10)[0]\n"
      "  if b not in (0, 9) and b not in keys.values(): keys[k] = b\n"
      "(a, ba), (s, bs), (m, bm) = keys.items()\n"
      "decoy = w.le32(0x12345678) + w.le32(1)\n"
      // a: a decoy in its slot links to slot 9 written as 19
      "u.table[ba*12:ba*12+8] = decoy; u.set_link(u.slot(ba), 19); u.put(u.slot(9), a, 501)\n"
      // s: a decoy in its slot links to itself, written as the slot + 10
      "u.table[bs*12:bs*12+8] = decoy; u.set_link(u.slot(bs), bs + 10)\n"
      // m: a decoy links to slot 0 through the link value 10
      "u.table[bm*12:bm*12+8] = decoy; u.set_link(u.slot(bm), 10); u.put(u.slot(0), m, 503)\n"
      "print(u.dump().hex())\n"
      "print(a.decode()); print(s.decode()); print(m.decode())\n");
  ASSERT_EQ(lines.size(), 4u);
  URLHashHolder loaded;
  ASSERT_EQ(loadBytes(VKT_URLHash_load, &loaded.index, datastore_test::fromHexLine(lines[0])), 0);
  EXPECT_EQ(found(&loaded.index, lines[1]), 501);
  // For a key in bucket 3, say, the link is 13 and leads back to slot 3. The lookup must take this
  // as the end of the chain; following it would loop forever.
  EXPECT_EQ(lookup(&loaded.index, lines[2]), VKT_URLHASH_NOT_FOUND);
  EXPECT_EQ(found(&loaded.index, lines[3]), 503);
  // Both ways of looking up must follow slot links and stop at a self-link alike.
  for (size_t i = 1; i <= 3; ++i) EXPECT_EQ(foundHashed(&loaded.index, lines[i]), found(&loaded.index, lines[i]));
  // Adding behind the self-linked decoy replaces the link with the new entry.
  EXPECT_EQ(add(&loaded.index, lines[2], 502), 0);
  EXPECT_EQ(found(&loaded.index, lines[2]), 502);
  // The chain of the first key runs through slot 9 and must not be touched by the add behind the
  // other decoy.
  EXPECT_EQ(found(&loaded.index, lines[1]), 501);
}

}  // namespace
