// URL cache: life cycle (one block: cascade section, then the hash memory)
// and the operation table.
#include "urlcache/urlcache.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/plat_file.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Validates the arguments of init. Returns 0 or -1 (logged).
int32_t checkInitArguments(const QX_URLCACHE_ENGINE* engine, int32_t memSize, int8_t cascadeNumber) {
  if (engine == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: NULL engine pointer");
    return -1;
  }
  if (memSize < QX_URLCACHE_MIN_MEM_SIZE || memSize > QX_URLCACHE_MAX_MEM_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: invalid memory size: %d bytes", memSize);
    return -1;
  }
  if (cascadeNumber < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: invalid cascading number: %d", cascadeNumber);
    return -1;
  }
  return 0;
}

// Returns how many records of `dataSize` bytes fit `memSize` bytes of block:
// (memSize - 4) / (dataSize + 17 + 4 * factor), factor as mhash adjusts it.
// Unlike the mhash query it does not refuse a data size of 0, which is left
// for mhash to refuse with its own message.
int64_t recordsFitting(int32_t memSize, uint32_t dataSize, uint8_t invLoadFactor) {
  int64_t perRecord = QX_MHAH_getMinMemSize(dataSize, invLoadFactor) - QX_MHASH_FREE_HEAD_SIZE;
  return memSize <= QX_MHASH_FREE_HEAD_SIZE ? 0 : (memSize - QX_MHASH_FREE_HEAD_SIZE) / perRecord;
}

// Frees the block and forgets every part of it.
void releaseBlock(QX_URLCACHE_ENGINE* engine) {
  std::free(engine->pBlock);
  std::memset(engine, 0, sizeof *engine);
}

}  // namespace

int32_t QX_URLCACHE_init(QX_URLCACHE_ENGINE* engine, int32_t memSize, uint32_t dataSize,
                         uint8_t invLoadFactor, int8_t cascadeNumber) {
  int32_t result = checkInitArguments(engine, memSize, cascadeNumber);
  if (result) return result;
  std::memset(engine, 0, sizeof *engine);
  // Zeroed, so that the unused bytes at the block's end never carry old heap
  // contents into a saved cache file.
  engine->pBlock = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(memSize)));
  if (engine->pBlock == nullptr) {
    char reason[128];
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: malloc failed: %s (%d bytes)\n",
             plat_errorText(errno, reason, sizeof reason), memSize);
    return -1;
  }
  engine->i32BlockSize = memSize;
  engine->u32DataSize = dataSize;
  engine->u8InvLoadFactor = invLoadFactor;
  engine->i8CascadeNumber = cascadeNumber;
  // One cascade byte per record the whole block could hold, rounded up to a
  // multiple of 4 so that the hash memory behind it stays 4-byte aligned.
  int64_t records = recordsFitting(memSize, dataSize, invLoadFactor);
  engine->u32CascadeSize = static_cast<uint32_t>(records / 4) * 4 + 4;
  engine->pCascade = engine->pBlock;
  engine->pHashMemory = engine->pBlock + engine->u32CascadeSize;
  engine->i32HashMemSize = memSize - static_cast<int32_t>(engine->u32CascadeSize);
  if (recordsFitting(engine->i32HashMemSize, dataSize, invLoadFactor) <= 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] working memory too small: %d bytes\n", engine->i32HashMemSize);
    releaseBlock(engine);
    return -1;
  }
  if (QX_MHAH_init(&engine->mhash, engine->pHashMemory, engine->i32HashMemSize, dataSize, invLoadFactor) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: init mhash failed");
    releaseBlock(engine);
    return -1;
  }
  return 0;
}

int32_t QX_URLCACHE_uninit(QX_URLCACHE_ENGINE* engine) {
  if (engine == nullptr) return 0;
  QX_MHAH_uninit(&engine->mhash);
  releaseBlock(engine);
  return 0;
}

const QX_URLCACHE_OPS g_qxUrlCacheOps = {
    QX_URLCACHE_init, QX_URLCACHE_uninit, QX_URLCACHE_lookup,
    QX_URLCACHE_insert, QX_URLCACHE_load, QX_URLCACHE_save,
};
