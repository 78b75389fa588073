// The URL hash index's dump and load, with the chain check of a loaded index.
#include <cstdlib>

#include "basalt_core/mempage/byte_order.h"
#include "basalt_core/mempage/chain_loop.h"
#include "basalt_core/mempage/index_load.h"
#include "basalt_core/urlhash/urlhash.h"
#include "qxuflog/qxuf_log.h"

namespace {

// The chains of a loaded index as a graph: table slots are nodes 0 to count -
// 1, extended entry e is node count + e.
struct ChainGraph {
  const VKT_URLHash* index;
  // Number of extended entries, taken once per check; it is the bound for object ids in links and
  // sizes the graph at slots + extCount nodes.
  uint64_t extCount;
};

// Maps a node back to its 12-byte entry. The table is stepped by the 12-byte size, so this must
// not run on an index of 8-byte entries; chainsEnd returns before that. With 10 slots, node 3 is
// the table entry at byte 36 and node 12 is extended object 2.
const uint8_t* entryOf(const ChainGraph* graph, uint64_t node) {
  const uint64_t slots = uint32_t(graph->index->indexCount);
  if (node < slots) return graph->index->table + node * VKT_URLHASH_ITEM_SIZE_EXT;
  void* address = nullptr;
  VKT_MemPage_getObjById(graph->index->extIndex, uint32_t(node - slots), &address);
  return static_cast<const uint8_t*>(address);
}

// Every link counts, also that of an empty entry: filling the entry later
// brings its link into use.
uint64_t nextNode(const void* context, uint64_t node) {
  const auto* graph = static_cast<const ChainGraph*>(context);
  const uint64_t slots = uint32_t(graph->index->indexCount);
  // The link is word 2 of the entry, hence byte offset 8.
  uint32_t link = vkt_loadLe32(entryOf(graph, node) + 8);
  if (link == 0) return VKT_CHAIN_END;
  uint64_t next = 0;
  if ((link & VKT_URLHASH_EXT_LINK) != 0) {
    uint64_t object = link & ~VKT_URLHASH_EXT_LINK;
    // An object id past the loaded entries leads nowhere and so cannot close a loop; it ends the
    // chain here instead of reaching entryOf.
    if (object >= graph->extCount) return VKT_CHAIN_END;
    next = slots + object;
  } else {
    // With 10 slots, link 13 leads to slot 3. Since link 0 means the end, slot 0 is reached only
    // through a non-zero multiple of the slot count, such as 10.
    next = link % slots;
  }
  // An entry linked to itself is a valid chain end, so it must not be reported to the search as a
  // loop.
  return next == node ? VKT_CHAIN_END : next;
}

// Returns true when no chain of the loaded index loops.
bool chainsEnd(const VKT_URLHash* index) {
  // Entries of 8 bytes have no word 2 to follow, and their index has no extended entries to count,
  // so this test has to come first.
  if (index->itemSize != VKT_URLHASH_ITEM_SIZE_EXT) return true;
  ChainGraph graph = {index, VKT_MemPage_objCount(index->extIndex)};
  const uint64_t slots = uint32_t(index->indexCount);
  uint64_t start = 0;
  int32_t found = vkt_chainFindLoop(slots + graph.extCount, slots, nextNode, &graph, &start);
  if (found == 1) QXUF_LOG(QXUF_LOG_ERROR, "index chain of slot(%llu) loops", static_cast<unsigned long long>(start));
  // Only 0 passes: any other result refuses the index, though just 1 is logged here as a loop.
  return found == 0;
}

// Reads count, item size and table into `index`. Returns 0 or -1.
int32_t loadTable(VKT_URLHash* index, uint64_t* bytes, VKT_StreamFunc read, void* context) {
  uint8_t countBytes[4];
  // Read as signed, a count of 0 or of 0x80000000 and above is refused, so later code can rely on
  // at least one slot and take link % slots.
  if (!vkt_streamRead(read, context, countBytes, sizeof countBytes) || int32_t(vkt_loadLe32(countBytes)) < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load max index count");
    return -1;
  }
  index->indexCount = int32_t(vkt_loadLe32(countBytes));
  uint8_t itemSize = 0;
  if (!vkt_streamRead(read, context, &itemSize, 1)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load index item size");
    return -1;
  }
  // The item size decides the table's size: refused before anything is allocated.
  index->itemSize = int8_t(itemSize);
  // A size byte above 127 turns negative in the signed field and is refused too, so the unsigned
  // copy used below is exactly 8 or 12.
  if (index->itemSize != VKT_URLHASH_ITEM_SIZE && index->itemSize != VKT_URLHASH_ITEM_SIZE_EXT) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid item size: %hhd", index->itemSize);
    return -1;
  }
  // The product needs 64 bits: 0x7FFFFFFF slots of 12 bytes come to 25769803764.
  const uint64_t tableBytes = uint64_t(uint32_t(index->indexCount)) * itemSize;
  if (vkt_loadIndexTable(read, context, tableBytes, index->indexCount, &index->table) != 0) return -1;
  *bytes += sizeof countBytes + 1 + tableBytes;
  return 0;
}

}  // namespace

int32_t VKT_URLHash_dump(const VKT_URLHash* index, uint64_t* size, VKT_StreamFunc write, void* context) {
  if (index == nullptr || write == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  // A cleared index has item size 0 and is refused before a byte is written.
  if (index->itemSize <= 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid item size %hhd", index->itemSize);
    return -1;
  }
  if (index->indexCount <= 0 || index->table == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid item size %d", index->indexCount);
    return -1;
  }
  uint8_t countBytes[4];
  vkt_storeLe32(countBytes, uint32_t(index->indexCount));
  if (!vkt_streamWrite(write, context, countBytes, sizeof countBytes)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump max index count(%d)", index->indexCount);
    return -1;
  }
  const auto itemSize = uint8_t(index->itemSize);
  if (!vkt_streamWrite(write, context, &itemSize, 1)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump index item size(%hhd)", index->itemSize);
    return -1;
  }
  // The header and table of 10 slots with 12-byte entries take 4 + 1 + 120 = 125 bytes.
  const uint64_t tableBytes = uint64_t(uint32_t(index->indexCount)) * itemSize;
  if (!vkt_streamWrite(write, context, index->table, tableBytes)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump index table(%llu bytes)", static_cast<unsigned long long>(tableBytes));
    return -1;
  }
  // Stays 0 without an extended index, so the total below holds for both entry sizes.
  uint64_t extBytes = 0;
  if (index->extIndex != nullptr && VKT_MemPage_dump(index->extIndex, &extBytes, write, context) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump Extended index table");
    return -1;
  }
  // Set only on full success; a failed dump may already have written part of its bytes to the
  // stream.
  if (size != nullptr) *size = sizeof countBytes + 1 + tableBytes + extBytes;
  return 0;
}

int32_t VKT_URLHash_load(VKT_URLHash* index, uint64_t* size, VKT_StreamFunc read, void* context) {
  if (index == nullptr || read == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    if (index != nullptr) *index = {};
    return -1;
  }
  // Everything is built in a zeroed local, so a failure at any step can be undone by one uninit,
  // and the caller's index never holds a half-loaded state.
  VKT_URLHash loaded = {};
  uint64_t bytes = 0;
  int32_t result = loadTable(&loaded, &bytes, read, context);
  // For 8-byte entries nothing is read past the table, and the extended index stays null.
  if (result == 0 && loaded.itemSize == VKT_URLHASH_ITEM_SIZE_EXT) {
    result = vkt_loadExtIndex(read, context, VKT_URLHASH_ITEM_SIZE_EXT, &loaded.extIndex, &bytes);
  }
  // The check has to wait for both parts, as links lead from the table into the extended entries
  // and back.
  if (result == 0 && !chainsEnd(&loaded)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load index table(%llu bytes)",
             static_cast<unsigned long long>(uint64_t(uint32_t(loaded.indexCount)) * VKT_URLHASH_ITEM_SIZE_EXT));
    result = -1;
  }
  if (result != 0) {
    VKT_URLHash_uninit(&loaded);
    *index = {};
    return -1;
  }
  *index = loaded;
  if (size != nullptr) *size = bytes;
  return 0;
}
