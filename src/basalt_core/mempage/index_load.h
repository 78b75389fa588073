// index_load.h - load steps that the indexes built on the memory pages (URL
// hash index, data hash) share: the index table, read as its bytes arrive,
// and the extended index of entries that follows it.
//
// Thread safety: no state of their own.
#ifndef QXUF_BASALT_CORE_MEMPAGE_INDEX_LOAD_H
#define QXUF_BASALT_CORE_MEMPAGE_INDEX_LOAD_H

#include <cstdint>

#include "basalt_core/mempage/mempage.h"
#include "basalt_core/mempage/stream.h"

// Reads an index table of `bytes` bytes (for `indexCount` slots) into a new
// heap block set in `*table`. Returns 0, or -1 with `*table` null after
// logging "alloc index table failed: ..." or "failed to load index table(...)".
int32_t vkt_loadIndexTable(VKT_StreamFunc read, void* context, uint64_t bytes, int32_t indexCount, uint8_t** table);

// Loads an extended index of `objSize`-byte entries into a new descriptor set
// in `*extIndex` (the caller frees it, also after a failure) and adds its dump
// size to `*bytes`. Returns 0, or -1 after logging "allocate extended index
// table failed" or "failed to load Extended index table".
int32_t vkt_loadExtIndex(VKT_StreamFunc read, void* context, int32_t objSize, VKT_MemPage** extIndex,
                         uint64_t* bytes);

#endif
