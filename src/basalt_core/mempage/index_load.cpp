// Index table and extended index loads shared by the indexes.
#include "basalt_core/mempage/index_load.h"

#include <cstdlib>

#include "qxuflog/qxuf_log.h"

int32_t vkt_loadIndexTable(VKT_StreamFunc read, void* context, uint64_t bytes, int32_t indexCount, uint8_t** table) {
  // The block read tells a failed allocation from a failed read, and each gets its own log message
  // below.
  int32_t result = vkt_streamReadBlock(read, context, bytes, table);
  if (result == VKT_STREAM_BLOCK_NO_MEMORY) {
    QXUF_LOG(QXUF_LOG_ERROR, "alloc index table failed: (%llu)bytes for (%d)indices",
             static_cast<unsigned long long>(bytes), indexCount);
    return -1;
  }
  if (result != VKT_STREAM_BLOCK_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load index table(%llu bytes)", static_cast<unsigned long long>(bytes));
    return -1;
  }
  return 0;
}

int32_t vkt_loadExtIndex(VKT_StreamFunc read, void* context, int32_t objSize, VKT_MemPage** extIndex,
                         uint64_t* bytes) {
  *extIndex = static_cast<VKT_MemPage*>(std::calloc(1, sizeof(VKT_MemPage)));
  if (*extIndex == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "allocate extended index table failed");
    return -1;
  }
  uint64_t extBytes = 0;
  // The object size comes from the dump, so it can be compared only after the load. Entries of
  // another size would break the fixed byte positions at which callers read the data id and link.
  if (VKT_MemPage_load(*extIndex, &extBytes, read, context) != 0 || (*extIndex)->objSize != objSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load Extended index table");
    // The descriptor stays in `*extIndex`, and after a size mismatch it also owns loaded pages, so
    // the caller must uninit and free it.
    return -1;
  }
  *bytes += extBytes;
  return 0;
}
