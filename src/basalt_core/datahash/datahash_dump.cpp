// The data hash's dump and load, with the checks of a loaded data hash.
#include <cstdlib>

#include "basalt_core/datahash/datahash.h"
#include "basalt_core/mempage/byte_order.h"
#include "basalt_core/mempage/chain_loop.h"
#include "basalt_core/mempage/index_load.h"
#include "qxuflog/qxuf_log.h"

namespace {

uint64_t tableBytes(int32_t indexCount, int8_t itemSize) {
  const uint64_t entries = uint64_t(uint32_t(indexCount)) * uint8_t(itemSize);
  return itemSize == VKT_DATAHASH_ITEM_SIZE ? entries + 1 : entries;  // 3-byte tables end with a spare byte
}

// The entry chains of a loaded 6-byte table as a graph: table slots are nodes
// 0 to count - 1, extended entry e is node count + e.
struct ChainGraph {
  const VKT_DataHash* hash;
  uint64_t extCount;
};

const uint8_t* entryOf(const VKT_DataHash* hash, uint64_t node) {
  const uint64_t slots = uint32_t(hash->indexCount);
  if (node < slots) return hash->table + node * VKT_DATAHASH_ITEM_SIZE_EXT;
  void* address = nullptr;
  VKT_MemPage_getObjById(hash->extIndex, uint32_t(node - slots), &address);
  return static_cast<const uint8_t*>(address);
}

// Every link counts, also that of an empty entry: filling the entry later
// brings its link into use.
uint64_t nextNode(const void* context, uint64_t node) {
  const auto* graph = static_cast<const ChainGraph*>(context);
  const uint64_t slots = uint32_t(graph->hash->indexCount);
  uint32_t link = vkt_loadLe24(entryOf(graph->hash, node) + 3);
  if (link == 0 || link >= graph->extCount) return VKT_CHAIN_END;
  return slots + link == node ? VKT_CHAIN_END : slots + link;
}

// Returns true when no extended chain loops.
bool chainsEnd(const VKT_DataHash* hash) {
  if (hash->itemSize != VKT_DATAHASH_ITEM_SIZE_EXT) return true;
  ChainGraph graph = {hash, VKT_MemPage_objCount(hash->extIndex)};
  const uint64_t slots = uint32_t(hash->indexCount);
  uint64_t start = 0;
  int32_t found = vkt_chainFindLoop(slots + graph.extCount, slots, nextNode, &graph, &start);
  if (found == 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "extended index chain of slot(%llu) loops", static_cast<unsigned long long>(start));
  }
  return found == 0;
}

// Returns true when every data id of the table and of the extended entries
// names a record in the data pages.
bool recordsPresent(const VKT_DataHash* hash) {
  const uint64_t slots = uint32_t(hash->indexCount);
  const uint64_t nodes = slots + VKT_MemPage_objCount(hash->extIndex);
  for (uint64_t node = 0; node < nodes; ++node) {
    uint32_t dataId = vkt_loadLe24(node < slots ? hash->table + node * uint8_t(hash->itemSize) : entryOf(hash, node));
    const void* record = nullptr;
    uint32_t length = 0;
    if (dataId != 0 && VKT_DataHash_getById(hash, dataId, &record, &length) != 0) return false;
  }
  return true;
}

// Reads a u32 field; returns false on a failed or short step.
bool readWord(VKT_StreamFunc read, void* context, uint32_t* value) {
  uint8_t bytes[4];
  if (!vkt_streamRead(read, context, bytes, sizeof bytes)) return false;
  *value = vkt_loadLe32(bytes);
  return true;
}

// Reads count, record size, item size and table into `hash`.
int32_t loadTable(VKT_DataHash* hash, VKT_StreamFunc read, void* context) {
  uint32_t value = 0;
  if (!readWord(read, context, &value) || int32_t(value) < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load max index count");
    return -1;
  }
  hash->indexCount = int32_t(value);
  if (!readWord(read, context, &value) || int32_t(value) < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load data size");
    return -1;
  }
  hash->recordSize = int32_t(value);
  uint8_t itemSize = 0;
  if (!vkt_streamRead(read, context, &itemSize, 1)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load index item size");
    return -1;
  }
  hash->itemSize = int8_t(itemSize);
  if (hash->itemSize != VKT_DATAHASH_ITEM_SIZE && hash->itemSize != VKT_DATAHASH_ITEM_SIZE_EXT) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid index item size(%hhd) from cache file", hash->itemSize);
    return -1;
  }
  return vkt_loadIndexTable(read, context, tableBytes(hash->indexCount, hash->itemSize), hash->indexCount,
                            &hash->table);
}

// Loads the data pages, whose objects must be the records (fixed size) or the
// 4-byte units of variable-size records.
int32_t loadData(VKT_DataHash* hash, uint64_t* bytes, VKT_StreamFunc read, void* context) {
  uint64_t dataBytes = 0;
  const int32_t objSize = hash->recordSize != 0 ? hash->recordSize : VKT_DATAHASH_VAR_OBJ_SIZE;
  if (VKT_MemPage_load(&hash->data, &dataBytes, read, context) != 0 || hash->data.objSize != objSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load data buffer");
    return -1;
  }
  *bytes += dataBytes;
  return 0;
}

// Loads everything after the table and checks what was loaded.
int32_t loadStores(VKT_DataHash* hash, uint64_t* bytes, VKT_StreamFunc read, void* context) {
  if (hash->itemSize == VKT_DATAHASH_ITEM_SIZE_EXT &&
      vkt_loadExtIndex(read, context, VKT_DATAHASH_ITEM_SIZE_EXT, &hash->extIndex, bytes) != 0) {
    return -1;
  }
  if (loadData(hash, bytes, read, context) != 0) return -1;
  if (!chainsEnd(hash)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load Extended index table");
    return -1;
  }
  if (!recordsPresent(hash)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load data buffer");
    return -1;
  }
  return 0;
}

}  // namespace

int32_t VKT_DataHash_dump(const VKT_DataHash* hash, uint64_t* size, VKT_StreamFunc write, void* context) {
  if (hash == nullptr || write == nullptr || hash->table == nullptr ||
      (hash->itemSize != VKT_DATAHASH_ITEM_SIZE && hash->itemSize != VKT_DATAHASH_ITEM_SIZE_EXT)) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  uint8_t word[4];
  vkt_storeLe32(word, uint32_t(hash->indexCount));
  if (!vkt_streamWrite(write, context, word, sizeof word)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump max index count(%d)", hash->indexCount);
    return -1;
  }
  vkt_storeLe32(word, uint32_t(hash->recordSize));
  if (!vkt_streamWrite(write, context, word, sizeof word)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump data size(%d)", hash->recordSize);
    return -1;
  }
  const auto itemSize = uint8_t(hash->itemSize);
  if (!vkt_streamWrite(write, context, &itemSize, 1)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump index item size(%hhd)", hash->itemSize);
    return -1;
  }
  const uint64_t bytes = tableBytes(hash->indexCount, hash->itemSize);
  if (!vkt_streamWrite(write, context, hash->table, bytes)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump index table(%llu bytes)", static_cast<unsigned long long>(bytes));
    return -1;
  }
  uint64_t extBytes = 0;
  if (hash->extIndex != nullptr && VKT_MemPage_dump(hash->extIndex, &extBytes, write, context) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump Extended index table");
    return -1;
  }
  uint64_t dataBytes = 0;
  if (VKT_MemPage_dump(&hash->data, &dataBytes, write, context) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump data buffer");
    return -1;
  }
  if (size != nullptr) *size = 9 + bytes + extBytes + dataBytes;
  return 0;
}

int32_t VKT_DataHash_load(VKT_DataHash* hash, uint64_t* size, VKT_StreamFunc read, void* context) {
  if (hash == nullptr || read == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    if (hash != nullptr) *hash = VKT_DATAHASH_NONE;
    return -1;
  }
  VKT_DataHash loaded = VKT_DATAHASH_NONE;
  int32_t result = loadTable(&loaded, read, context);
  uint64_t bytes = 9 + tableBytes(loaded.indexCount, loaded.itemSize);
  if (result == 0) result = loadStores(&loaded, &bytes, read, context);
  if (result != 0) {
    VKT_DataHash_uninit(&loaded, nullptr);
    *hash = VKT_DATAHASH_NONE;
    return -1;
  }
  *hash = loaded;
  if (size != nullptr) *size = bytes;
  return 0;
}
