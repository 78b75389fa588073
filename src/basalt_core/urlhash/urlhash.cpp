// The URL hash index: key hash, chain walk, add, act by callback, delete and
// lookup.
#include "basalt_core/urlhash/urlhash.h"

#include <cstdlib>
#include <cstring>

#include "basalt_core/mempage/byte_order.h"
#include "crypto/md5.h"
#include "qxuflog/qxuf_log.h"

namespace {

constexpr uint32_t kExtObjectMask = 0x7FFFFFFFu;
constexpr uint32_t kDataIdMask = 0x00FFFFFFu;

using Key = VKT_URLHashKey;

// Keys of up to this many bytes are hashed from one padded buffer of at most
// two blocks on the stack; longer ones through the streaming interface.
constexpr int32_t kShortKey = 2 * 64 - 6 - 9;
constexpr size_t kBlock = 64;

// The hashed message of a short key (first byte, middle byte, u32 length,
// key) with MD5's padding, laid out in `blocks` as md5_final would run it.
// Returns the number of blocks to run: 1 or 2.
size_t padShortKey(const uint8_t* key, int32_t length, uint8_t blocks[2 * kBlock]) {
  const size_t message = 6 + size_t(length);
  const size_t total = message + 9 <= kBlock ? kBlock : 2 * kBlock;
  blocks[0] = key[0];
  blocks[1] = key[length / 2];
  vkt_storeLe32(blocks + 2, uint32_t(length));
  std::memcpy(blocks + 6, key, size_t(length));
  blocks[message] = 0x80;
  std::memset(blocks + message + 1, 0, total - 8 - (message + 1));
  const uint64_t bits = uint64_t(message) * 8;
  vkt_storeLe32(blocks + total - 8, uint32_t(bits));
  vkt_storeLe32(blocks + total - 4, uint32_t(bits >> 32));
  return total / kBlock;
}

// The MD5 chaining values of a long key's message, through the streaming
// interface.
void digestLongKey(const uint8_t* key, int32_t length, uint32_t state[4]) {
  uint8_t head[6] = {key[0], key[length / 2]};
  vkt_storeLe32(head + 2, uint32_t(length));
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, head, sizeof head);
  md5_update(&ctx, key, size_t(length));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_final(&ctx, digest);
  for (size_t i = 0; i < 4; ++i) state[i] = vkt_loadLe32(digest + 4 * i);
}

// Sets the key's bucket and signatures from the digest words of its message:
// word 0 modulo the index count is the bucket, word 1 the signature.
void setHash(Key* key, const uint32_t digest[4], int32_t indexCount) {
  key->bucket = digest[0] % uint32_t(indexCount);
  key->signature = digest[1] == 0 ? 1u : digest[1];
  key->signature2 = uint8_t(key->bytes[key->length / 2] * 16 + (uint32_t(key->length) & 15));
}

// Hashes keys[0..count) (count 1 to MD5_LANES; keys of 1 byte or more) for
// an index of `indexCount` slots. The blocks of short keys run side by side,
// a block that only one key has through the one-block function.
void hashLanes(Key* keys, size_t count, int32_t indexCount) {
  uint8_t blocks[MD5_LANES][2 * kBlock];
  uint32_t states[MD5_LANES][4];
  size_t blockCount[MD5_LANES] = {};  // 0: a long key, hashed already
  md5_ctx start;
  md5_init(&start);
  for (size_t lane = 0; lane < MD5_LANES; ++lane) std::memcpy(states[lane], start.state, sizeof states[lane]);
  for (size_t lane = 0; lane < count; ++lane) {
    Key* key = &keys[lane];
    if (key->length <= kShortKey) {
      blockCount[lane] = padShortKey(key->bytes, key->length, blocks[lane]);
    } else {
      digestLongKey(key->bytes, key->length, states[lane]);
      setHash(key, states[lane], indexCount);
    }
  }
  for (size_t round = 0; round < 2; ++round) {
    const uint8_t* inputs[MD5_LANES] = {};
    size_t wanted = 0;
    size_t some = 0;
    for (size_t lane = 0; lane < count; ++lane) {
      if (blockCount[lane] <= round) continue;
      inputs[lane] = blocks[lane] + round * kBlock;
      ++wanted;
      some = lane;
    }
    if (wanted == 0) return;
    if (wanted == 1) {
      md5_transform(states[some], inputs[some]);
    } else {
      // Lanes without a block of this round run a copy whose result is
      // dropped: their hash is set already.
      for (const uint8_t*& input : inputs) {
        if (input == nullptr) input = inputs[some];
      }
      md5_transformLanes(states, inputs);
    }
    for (size_t lane = 0; lane < count; ++lane) {
      if (blockCount[lane] == round + 1) setHash(&keys[lane], states[lane], indexCount);
    }
  }
}

// The messages of the chain operations, with the key that caused them.
void _printTError(const char* text, const Key& key) {
  QXUF_LOG(QXUF_LOG_ERROR, "%s, sig(0x%08x), sig2(0x%02hhx), url: '%.*s'", text, key.signature,
           key.signature2, key.length, reinterpret_cast<const char*>(key.bytes));
}

void _printTDebug(const char* text, const Key& key) {
  QXUF_LOG(QXUF_LOG_DEBUG, "%s, sig(0x%08x), sig2(0x%02hhx), url: '%.*s'", text, key.signature,
           key.signature2, key.length, reinterpret_cast<const char*>(key.bytes));
}

uint32_t dataIdOf(const uint8_t* entry) { return vkt_loadLe32(entry + 4) & kDataIdMask; }

// Fills an empty entry; its link, if any, stays as it was.
void writeEntry(uint8_t* entry, const Key& key, uint32_t dataId) {
  vkt_storeLe32(entry, key.signature);
  vkt_storeLe32(entry + 4, (uint32_t(key.signature2) << 24) | (dataId & kDataIdMask));
}

void setDataId(uint8_t* entry, uint32_t dataId) {
  uint32_t word1 = vkt_loadLe32(entry + 4);
  vkt_storeLe32(entry + 4, (word1 & ~kDataIdMask) | (dataId & kDataIdMask));
}

// The entry after `entry` in its chain, or null at the end of the chain (no
// link, a link to the entry itself, or a link that leads nowhere).
uint8_t* nextEntry(const VKT_URLHash* index, const uint8_t* entry) {
  if (index->itemSize != VKT_URLHASH_ITEM_SIZE_EXT) return nullptr;
  uint32_t link = vkt_loadLe32(entry + 8);
  if (link == 0) return nullptr;
  uint8_t* next = nullptr;
  if ((link & VKT_URLHASH_EXT_LINK) != 0) {
    uint32_t object = link & kExtObjectMask;
    if (index->extIndex == nullptr) {
      QXUF_LOG(QXUF_LOG_WARN, "get next Index(%u) from extended index, without initial extended index first",
               object);
      return nullptr;
    }
    void* address = nullptr;
    if (VKT_MemPage_getObjById(index->extIndex, object, &address) != 0) {
      QXUF_LOG(QXUF_LOG_ERROR, "fail to get next Index(%u) form extended index", object);
      return nullptr;
    }
    next = static_cast<uint8_t*>(address);
  } else {
    next = index->table + uint64_t(link % uint32_t(index->indexCount)) * VKT_URLHASH_ITEM_SIZE_EXT;
  }
  return next == entry ? nullptr : next;
}

enum class Stop { kEmpty, kMatch, kEnd, kLoop };

// Where a walk of a key's chain stopped: at an empty slot, at the first entry
// matching the key, or at the last entry of the chain.
struct Walk {
  Stop stop;
  uint8_t* entry;
};

// Walks the key's chain from its bucket. A chain cannot hold more entries
// than the index has, so a longer walk has met a loop; loads refuse indexes
// with loops, so this only guards against a damaged index.
Walk walkChain(const VKT_URLHash* index, const Key& key) {
  const uint64_t entries = uint64_t(uint32_t(index->indexCount)) + VKT_MemPage_objCount(index->extIndex);
  uint8_t* entry = index->table + uint64_t(key.bucket) * uint32_t(index->itemSize);
  for (uint64_t visited = 1; visited <= entries; ++visited) {
    uint32_t signature = vkt_loadLe32(entry);
    if (signature == 0) return {Stop::kEmpty, entry};
    if (signature == key.signature && (vkt_loadLe32(entry + 4) >> 24) == key.signature2) {
      return {Stop::kMatch, entry};
    }
    uint8_t* next = nextEntry(index, entry);
    if (next == nullptr) return {Stop::kEnd, entry};
    entry = next;
  }
  _printTError("index chain loops", key);
  return {Stop::kLoop, entry};
}

// Appends a new extended entry for the key behind `last`, the last entry of
// its chain. Returns 0, -2 without extended index, -3 when it is full, -1.
int32_t appendEntry(VKT_URLHash* index, uint8_t* last, const Key& key, uint32_t dataId) {
  if (index->extIndex == nullptr) {
    _printTError("index collision when add", key);
    return VKT_URLHASH_COLLISION;
  }
  void* address = nullptr;
  uint32_t object = 0;
  int32_t result = VKT_MemPage_allocObj(index->extIndex, 1, &address, &object);
  // A link holds 31 bits of object id: ids above them count as a full index.
  if (result == VKT_MEMPAGE_FULL || (result == 0 && object > kExtObjectMask)) {
    _printTError("index full when add", key);
    return VKT_URLHASH_FULL;
  }
  if (result != 0) {
    _printTError("fail to allocate new index item", key);
    return -1;
  }
  auto* entry = static_cast<uint8_t*>(address);
  std::memset(entry, 0, VKT_URLHASH_ITEM_SIZE_EXT);
  writeEntry(entry, key, dataId);
  // Bit 31 keeps object 0 apart from the end marker 0.
  vkt_storeLe32(last + 8, object | VKT_URLHASH_EXT_LINK);
  return 0;
}

bool indexReady(const VKT_URLHash* index) {
  return index != nullptr && index->table != nullptr && index->indexCount >= 1;
}

// Checks the arguments every key operation shares and hashes the key.
bool prepareKey(const VKT_URLHash* index, const void* key, int32_t length, Key* out) {
  if (!indexReady(index) || key == nullptr || length < 1) return false;
  out->bytes = static_cast<const uint8_t*>(key);
  out->length = length;
  hashLanes(out, 1, index->indexCount);
  return true;
}

// Checks the arguments, hashes the key and walks its chain. Returns 0, or -1
// for bad arguments (logged) or a chain that loops.
int32_t findKey(const VKT_URLHash* index, const void* key, int32_t length, Key* k, Walk* walk) {
  if (!prepareKey(index, key, length, k)) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  *walk = walkChain(index, *k);
  return walk->stop == Stop::kLoop ? -1 : 0;
}

// The answer of a lookup whose walk ended in `walk`: 0 with the data id, -4
// for an absent or deleted key, -1 for a chain that loops.
int32_t lookupAnswer(const Walk& walk, uint32_t* dataId) {
  if (walk.stop == Stop::kLoop) return -1;
  if (walk.stop != Stop::kMatch || dataIdOf(walk.entry) == 0) return VKT_URLHASH_NOT_FOUND;
  if (dataId != nullptr) *dataId = dataIdOf(walk.entry);
  return 0;
}

// Asks the processor to fetch an entry, which may straddle two cache lines,
// so that a later walk finds it in the cache.
void prefetchEntry(const uint8_t* entry, int8_t itemSize) {
  __builtin_prefetch(entry);
  __builtin_prefetch(entry + itemSize - 1);
}

// The entry the link of `entry` names, or null; logs nothing, unlike
// nextEntry, since the walk that follows reports a broken link.
const uint8_t* peekNextEntry(const VKT_URLHash* index, const uint8_t* entry) {
  const uint32_t link = vkt_loadLe32(entry + 8);
  if (link == 0) return nullptr;
  if ((link & VKT_URLHASH_EXT_LINK) != 0) {
    return static_cast<const uint8_t*>(VKT_MemPage_peekObj(index->extIndex, link & kExtObjectMask));
  }
  return index->table + uint64_t(link % uint32_t(index->indexCount)) * VKT_URLHASH_ITEM_SIZE_EXT;
}

// Once the slots of `keys` arrive, fetches the second entry of each chain
// whose head is another key: a miss walks on to it. Deeper entries are
// rare and left to the walk.
void prefetchChains(const VKT_URLHash* index, const Key* keys, size_t count) {
  if (index->itemSize != VKT_URLHASH_ITEM_SIZE_EXT) return;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = index->table + uint64_t(keys[i].bucket) * VKT_URLHASH_ITEM_SIZE_EXT;
    const uint32_t signature = vkt_loadLe32(entry);
    if (signature == 0 || signature == keys[i].signature) continue;
    const uint8_t* next = peekNextEntry(index, entry);
    if (next != nullptr) prefetchEntry(next, VKT_URLHASH_ITEM_SIZE_EXT);
  }
}

void clearIndex(VKT_URLHash* index) {
  index->table = nullptr;
  index->indexCount = 0;
  index->itemSize = 0;
  index->extIndex = nullptr;
}

}  // namespace

int32_t VKT_URLHash_init(VKT_URLHash* index, int32_t indexCount, uint32_t extCount) {
  const auto nExt = int32_t(extCount);
  if (index == nullptr || indexCount < 1 || nExt < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    if (index != nullptr) clearIndex(index);
    return -1;
  }
  clearIndex(index);
  VKT_MemPage* extIndex = nullptr;
  int8_t itemSize = VKT_URLHASH_ITEM_SIZE;
  if (nExt > 0) {
    itemSize = VKT_URLHASH_ITEM_SIZE_EXT;
    extIndex = static_cast<VKT_MemPage*>(std::calloc(1, sizeof(VKT_MemPage)));
    if (extIndex == nullptr) {
      QXUF_LOG(QXUF_LOG_ERROR, "allocate extended index table failed");
      return -1;
    }
    int32_t perPage = 0;
    int32_t pages = 0;
    VKT_MemPage_layoutFor(nExt, &perPage, &pages);
    if (VKT_MemPage_init(extIndex, VKT_URLHASH_ITEM_SIZE_EXT, perPage, pages) != 0) {
      std::free(extIndex);
      QXUF_LOG(QXUF_LOG_ERROR, "init extend index failed, i32nExt(%d)", nExt);
      return -1;
    }
  }
  const uint64_t bytes = uint64_t(uint32_t(indexCount)) * uint32_t(itemSize);
  auto* table = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
  if (table == nullptr) {
    if (extIndex != nullptr) {
      VKT_MemPage_uninit(extIndex);
      std::free(extIndex);
    }
    QXUF_LOG(QXUF_LOG_ERROR, "alloc index table failed: (%llu)bytes for (%d)indices",
             static_cast<unsigned long long>(bytes), indexCount);
    return -1;
  }
  *index = {table, indexCount, itemSize, extIndex};
  return 0;
}

int32_t VKT_URLHash_uninit(VKT_URLHash* index) {
  if (index == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  std::free(index->table);
  if (index->extIndex != nullptr) {
    VKT_MemPage_uninit(index->extIndex);
    std::free(index->extIndex);
  }
  clearIndex(index);
  return 0;
}

int32_t VKT_URLHash_add(VKT_URLHash* index, const void* key, int32_t length, uint32_t dataId, uint32_t replace) {
  Key k;
  if (!prepareKey(index, key, length, &k) || dataId < 1 || dataId > VKT_URLHASH_MAX_DATA_ID || replace > 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  Walk walk = walkChain(index, k);
  switch (walk.stop) {
    case Stop::kEmpty:
      writeEntry(walk.entry, k, dataId);
      return 0;
    case Stop::kMatch:
      if (dataIdOf(walk.entry) == 0) {
        setDataId(walk.entry, dataId);
        return 0;
      }
      if (replace == 0) return VKT_URLHASH_COLLISION;
      setDataId(walk.entry, dataId);
      return VKT_URLHASH_EXISTS;
    case Stop::kEnd:
      return appendEntry(index, walk.entry, k, dataId);
    case Stop::kLoop:
      break;
  }
  return -1;
}

int32_t VKT_URLHash_actByCallBack(VKT_URLHash* index, const void* key, int32_t length, VKT_URLHashActFunc callback,
                                  void* param) {
  if (callback == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  Key k;
  Walk walk;
  if (findKey(index, key, length, &k, &walk) != 0) return -1;
  const uint32_t current = walk.stop == Stop::kMatch ? dataIdOf(walk.entry) : 0;
  int32_t answer = callback(current, param);
  if (answer < 0) {
    if (current != 0) _printTError("update index failed", k);
    return -1;
  }
  const auto dataId = uint32_t(answer);
  if (current != 0) {
    // A live entry: the callback's answer replaces, keeps or deletes its id.
    if (dataId != current) setDataId(walk.entry, dataId);
    return VKT_URLHASH_EXISTS;
  }
  if (dataId == 0) return 0;
  switch (walk.stop) {
    case Stop::kEmpty:
      writeEntry(walk.entry, k, dataId);
      return 0;
    case Stop::kMatch:  // a deleted entry of the key is revived
      setDataId(walk.entry, dataId);
      return 0;
    default:
      return appendEntry(index, walk.entry, k, dataId);
  }
}

int32_t VKT_URLHash_del(VKT_URLHash* index, const void* key, int32_t length) {
  Key k;
  Walk walk;
  if (findKey(index, key, length, &k, &walk) != 0) return -1;
  if (walk.stop != Stop::kMatch) {
    _printTDebug("delete a non-exist index", k);
    return VKT_URLHASH_NOTHING_DELETED;
  }
  if (dataIdOf(walk.entry) == 0) {
    _printTDebug("delete a deleted index", k);
    return VKT_URLHASH_NOTHING_DELETED;
  }
  setDataId(walk.entry, 0);
  return 0;
}

int32_t VKT_URLHash_lookup(const VKT_URLHash* index, const void* key, int32_t length, uint32_t* dataId) {
  Key k;
  Walk walk;
  if (findKey(index, key, length, &k, &walk) != 0) return -1;
  return lookupAnswer(walk, dataId);
}

int32_t VKT_URLHash_hashKeys(const VKT_URLHash* index, VKT_URLHashKey* keys, int32_t count) {
  bool valid = indexReady(index) && keys != nullptr && count >= 1;
  for (int32_t i = 0; valid && i < count; ++i) valid = keys[i].bytes != nullptr && keys[i].length >= 1;
  if (!valid) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  for (int32_t at = 0; at < count; at += int32_t(MD5_LANES)) {
    const size_t lanes = size_t(count - at) < MD5_LANES ? size_t(count - at) : MD5_LANES;
    hashLanes(keys + at, lanes, index->indexCount);
    for (size_t lane = 0; lane < lanes; ++lane) {
      prefetchEntry(index->table + uint64_t(keys[size_t(at) + lane].bucket) * uint32_t(index->itemSize),
                    index->itemSize);
    }
  }
  prefetchChains(index, keys, size_t(count));
  return 0;
}

int32_t VKT_URLHash_lookupKey(const VKT_URLHash* index, const VKT_URLHashKey* key, uint32_t* dataId) {
  if (!indexReady(index) || key == nullptr || key->bytes == nullptr || key->length < 1 ||
      key->bucket >= uint32_t(index->indexCount)) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  return lookupAnswer(walkChain(index, *key), dataId);
}
