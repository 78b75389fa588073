// The data hash: init, release, add with its probe walk, and records by id.
#include "basalt_core/datahash/datahash.h"

#include <cstdlib>
#include <cstring>

#include "basalt_core/mempage/byte_order.h"
#include "crypto/md5.h"
#include "qxuflog/qxuf_log.h"

namespace {

// A record as add compares and stores it.
struct Record {
  const uint8_t* bytes;
  uint32_t length;
};

enum class Stop { kEmpty, kEqual, kEnd, kFull };

// Where a walk stopped: at an empty entry, at the entry of an equal record,
// at the last entry of an extended chain, or back at the home slot.
struct Walk {
  Stop stop;
  uint8_t* entry;
};

uint32_t homeSlot(const VKT_DataHash* hash, const Record& record) {
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(record.bytes, record.length, digest);
  return vkt_loadLe32(digest) % uint32_t(hash->indexCount);
}

bool sameRecord(const VKT_DataHash* hash, uint32_t dataId, const Record& record) {
  const void* stored = nullptr;
  uint32_t length = record.length;
  bool variable = hash->recordSize == 0;
  if (VKT_DataHash_getById(hash, dataId, &stored, variable ? &length : nullptr) != 0) return false;
  return length == record.length && std::memcmp(stored, record.bytes, record.length) == 0;
}

// The extended entry an entry's link names, or null at the end of the chain.
uint8_t* _getNextExtIdx(const VKT_DataHash* hash, const uint8_t* entry) {
  uint32_t link = vkt_loadLe24(entry + 3);
  if (link == 0) return nullptr;
  void* address = nullptr;
  if (VKT_MemPage_getObjById(hash->extIndex, link, &address) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "fail to get next Index(%u) form extended index", link);
    return nullptr;
  }
  return address == entry ? nullptr : static_cast<uint8_t*>(address);
}

// Linear probe over a table of 3-byte entries.
Walk probeTable(const VKT_DataHash* hash, const Record& record, uint32_t home) {
  const auto count = uint32_t(hash->indexCount);
  uint32_t slot = home;
  do {
    uint8_t* entry = hash->table + uint64_t(slot) * VKT_DATAHASH_ITEM_SIZE;
    uint32_t dataId = vkt_loadLe24(entry);
    if (dataId == 0) return {Stop::kEmpty, entry};
    if (sameRecord(hash, dataId, record)) return {Stop::kEqual, entry};
    slot = slot + 1 == count ? 0 : slot + 1;
  } while (slot != home);
  return {Stop::kFull, nullptr};
}

// Walk along the extended chain of the home slot of a 6-byte table. Loads
// refuse chains that loop; the bound only guards against a damaged index.
Walk walkChain(const VKT_DataHash* hash, const Record& record, uint32_t home) {
  uint8_t* entry = hash->table + uint64_t(home) * VKT_DATAHASH_ITEM_SIZE_EXT;
  const uint64_t entries = 1 + VKT_MemPage_objCount(hash->extIndex);
  for (uint64_t visited = 1; visited <= entries; ++visited) {
    uint32_t dataId = vkt_loadLe24(entry);
    if (dataId == 0) return {Stop::kEmpty, entry};
    if (sameRecord(hash, dataId, record)) return {Stop::kEqual, entry};
    uint8_t* next = _getNextExtIdx(hash, entry);
    if (next == nullptr) return {Stop::kEnd, entry};
    entry = next;
  }
  QXUF_LOG(QXUF_LOG_ERROR, "extended index chain of slot(%u) loops", home);
  return {Stop::kFull, nullptr};
}

// Copies the record into the data pages and writes its data id into the
// entry's three id bytes and `*dataId`. Returns 0, -3 when the pages or the
// ids are used up, -1 on another failure.
int32_t storeRecord(VKT_DataHash* hash, const Record& record, uint8_t* entry, uint32_t* dataId) {
  void* address = nullptr;
  uint32_t object = 0;
  int32_t result = 0;
  if (hash->recordSize != 0) {
    result = VKT_MemPage_push(&hash->data, record.bytes, &object);
  } else {
    auto objects = int32_t(1 + (uint64_t(record.length) + 3) / 4);
    result = VKT_MemPage_allocObj(&hash->data, objects, &address, &object);
    if (result == 0) {
      vkt_storeLe32(static_cast<uint8_t*>(address), record.length);
      std::memcpy(static_cast<uint8_t*>(address) + 4, record.bytes, record.length);
    }
  }
  if (result == VKT_MEMPAGE_FULL) {
    QXUF_LOG(QXUF_LOG_ERROR, "memory page for data full");
    return VKT_DATAHASH_FULL;
  }
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "alloc memory for new data failed");
    return -1;
  }
  if (object >= VKT_DATAHASH_MAX_DATA_ID) {
    QXUF_LOG(QXUF_LOG_ERROR, "memory page for data full, no enough data id to use");
    return VKT_DATAHASH_FULL;
  }
  *dataId = object + 1;
  vkt_storeLe24(entry, *dataId);
  return 0;
}

// Hands out a cleared extended entry. Object 0 cannot be linked (a link of 0
// ends a chain), so when it comes out it stays empty and the next one is used.
int32_t allocExtEntry(VKT_DataHash* hash, uint8_t** entry, uint32_t* object) {
  void* address = nullptr;
  int32_t result = VKT_MemPage_allocObj(hash->extIndex, 1, &address, object);
  if (result == 0 && *object == 0) result = VKT_MemPage_allocObj(hash->extIndex, 1, &address, object);
  // A link holds 24 bits of object id: ids above them count as a full index.
  if (result == VKT_MEMPAGE_FULL || (result == 0 && *object > VKT_DATAHASH_MAX_DATA_ID)) {
    QXUF_LOG(QXUF_LOG_ERROR, "index full when add");
    return VKT_DATAHASH_FULL;
  }
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "fail to allocate new index item");
    return -1;
  }
  *entry = static_cast<uint8_t*>(address);
  std::memset(*entry, 0, VKT_DATAHASH_ITEM_SIZE_EXT);
  return 0;
}

// Stores the record in a new extended entry linked behind `last`.
int32_t appendRecord(VKT_DataHash* hash, const Record& record, uint8_t* last, uint32_t* dataId) {
  uint8_t* entry = nullptr;
  uint32_t object = 0;
  int32_t result = allocExtEntry(hash, &entry, &object);
  if (result == 0) result = storeRecord(hash, record, entry, dataId);
  if (result == 0) vkt_storeLe24(last + 3, object);
  return result;
}

void clearIndex(VKT_DataHash* hash) {
  hash->table = nullptr;
  hash->indexCount = 0;
  hash->itemSize = 0;
  hash->extIndex = nullptr;
}

}  // namespace

int32_t VKT_DataHash_init(VKT_DataHash* hash, int32_t recordCount, int32_t /*reserved1*/, int32_t /*reserved2*/,
                          uint32_t recordSize) {
  if (hash == nullptr || recordCount < 1 || recordSize > VKT_DATAHASH_MAX_RECORD_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    if (hash != nullptr) *hash = VKT_DATAHASH_NONE;
    return -1;
  }
  *hash = {nullptr, 0, int32_t(recordSize), 0, nullptr, VKT_MEMPAGE_NONE};
  int32_t perPage = VKT_DATAHASH_VAR_OBJ_IN_PAGE;
  int32_t pages = VKT_DATAHASH_VAR_PAGES;
  if (recordSize != 0) VKT_MemPage_layoutFor(recordCount, &perPage, &pages);
  int32_t objSize = recordSize != 0 ? int32_t(recordSize) : VKT_DATAHASH_VAR_OBJ_SIZE;
  if (VKT_MemPage_init(&hash->data, objSize, perPage, pages) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "init memory for data failed, i32nData(%d), i32DataSize(%d)", recordCount,
             int32_t(recordSize));
    return -1;
  }
  const uint64_t bytes = uint64_t(uint32_t(recordCount)) * VKT_DATAHASH_ITEM_SIZE + 1;
  hash->table = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
  if (hash->table == nullptr) {
    VKT_MemPage_uninit(&hash->data);
    QXUF_LOG(QXUF_LOG_ERROR, "alloc index table failed: (%llu)bytes for (%d)indices",
             static_cast<unsigned long long>(bytes), recordCount);
    return -1;
  }
  hash->indexCount = recordCount;
  hash->itemSize = VKT_DATAHASH_ITEM_SIZE;
  return 0;
}

int32_t VKT_DataHash_uninit(VKT_DataHash* hash, VKT_MemPage* dataOut) {
  if (hash == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  std::free(hash->table);
  if (hash->extIndex != nullptr) {
    VKT_MemPage_uninit(hash->extIndex);
    std::free(hash->extIndex);
  }
  clearIndex(hash);
  if (dataOut != nullptr) {
    *dataOut = hash->data;
    hash->data = VKT_MEMPAGE_NONE;
  } else {
    VKT_MemPage_uninit(&hash->data);
  }
  return 0;
}

int32_t VKT_DataHash_add(VKT_DataHash* hash, const void* record, int32_t length, uint32_t* dataId) {
  if (hash == nullptr || hash->table == nullptr || hash->indexCount < 1 || record == nullptr || dataId == nullptr ||
      (hash->itemSize != VKT_DATAHASH_ITEM_SIZE && hash->itemSize != VKT_DATAHASH_ITEM_SIZE_EXT)) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  if (hash->recordSize == 0 && length < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "calculate idx and data size failed");
    return -1;
  }
  const Record rec = {static_cast<const uint8_t*>(record),
                      hash->recordSize != 0 ? uint32_t(hash->recordSize) : uint32_t(length)};
  const uint32_t home = homeSlot(hash, rec);
  const bool chained = hash->itemSize == VKT_DATAHASH_ITEM_SIZE_EXT;
  Walk walk = chained ? walkChain(hash, rec, home) : probeTable(hash, rec, home);
  switch (walk.stop) {
    case Stop::kEqual:
      *dataId = vkt_loadLe24(walk.entry);
      return VKT_DATAHASH_EXISTS;
    case Stop::kEmpty:
      return storeRecord(hash, rec, walk.entry, dataId);
    case Stop::kEnd:
      return appendRecord(hash, rec, walk.entry, dataId);
    case Stop::kFull:
      break;
  }
  if (!chained) QXUF_LOG(QXUF_LOG_ERROR, "main index full when add and no extend index to allocate");
  return chained ? -1 : VKT_DATAHASH_FULL;
}

int32_t VKT_DataHash_getById(const VKT_DataHash* hash, uint32_t dataId, const void** record, uint32_t* length) {
  if (hash == nullptr || record == nullptr || dataId < 1 || hash->data.pages == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  void* address = nullptr;
  int32_t result = VKT_MemPage_getObjById(&hash->data, dataId - 1, &address);
  if (result == 0 && hash->recordSize == 0) {
    // The stored length must keep the record's run inside its page; counted
    // in 64 bits so that no length can wrap the object count.
    uint64_t objects = 1 + (uint64_t(vkt_loadLe32(static_cast<uint8_t*>(address))) + 3) / 4;
    result = VKT_MemPage_getRunById(&hash->data, dataId - 1, objects, &address);
  }
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "fail to get data from data memory page by id(%d)", int32_t(dataId));
    return -1;
  }
  const auto* bytes = static_cast<const uint8_t*>(address);
  if (hash->recordSize == 0 && length != nullptr) {
    *length = vkt_loadLe32(bytes);
    bytes += 4;
  }
  *record = bytes;
  return 0;
}
