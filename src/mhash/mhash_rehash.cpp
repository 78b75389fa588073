// Hash cache engine: merging a saved block into the current table.
#include <cstdlib>
#include <cstring>

#include "mhash/mhash.h"
#include "mhash/mhash_record.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Refuses saved sizes that could not describe a block: negative counts, or an
// index and records that do not fit the saved block size. Returns 0 or -1 (logged).
int32_t checkSavedSizes(const QX_MHASH_ENGINE* saved) {
  int64_t needed = QX_MHASH_FREE_HEAD_SIZE + static_cast<int64_t>(saved->i32HashIndexSize) * 4 +
                   static_cast<int64_t>(saved->i32nHashData) * saved->i32HashDataSize;
  if (saved->i32MemSize < 0 || saved->i32HashIndexSize < 0 || saved->i32nHashData < 0 ||
      needed > saved->i32MemSize) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "[mhash] ERROR: saved hash table sizes are inconsistent: i32MemSize(%d) "
             "i32HashIndexSize(%d) i32HashDataSize(%d) i32nHashData(%d)",
             saved->i32MemSize, saved->i32HashIndexSize, saved->i32HashDataSize,
             saved->i32nHashData);
    return -1;
  }
  return 0;
}

// Reads exactly `length` bytes. Returns the count read; `*error` holds the
// reader's error number (0 at the end of the stream).
int64_t readFully(const QX_MHASH_READER* file, void* buffer, uint32_t length, int32_t* error) {
  *error = 0;
  int64_t total = 0;
  while (total < length) {
    int64_t got = file->read(file->context, static_cast<uint8_t*>(buffer) + total,
                             length - static_cast<uint32_t>(total), error);
    if (got <= 0) break;
    total += got;
  }
  return total;
}

// Places one saved record when it is in use and valid, its slot is empty and
// a free record is left; copies its cascade byte along.
void placeSavedRecord(QX_MHASH_ENGINE* engine, const uint8_t* bytes, uint32_t savedIndex,
                      const uint8_t* savedCascade, uint32_t savedCascadeSize, uint8_t* cascade,
                      uint32_t cascadeSize, uint32_t now) {
  const MHashRecord* saved = reinterpret_cast<const MHashRecord*>(bytes);
  if (saved->u32NextFree != QX_MHASH_NONE || saved->u32Expiry == 0 || !qx_mhash_isValid(saved, now))
    return;
  uint32_t slot = saved->u32Hash % static_cast<uint32_t>(engine->i32HashIndexSize);
  uint32_t index = *engine->pFreeHead;
  if (engine->pIndex[slot] != QX_MHASH_NONE || index == QX_MHASH_NONE) return;
  MHashRecord* record = qx_mhash_record(engine, index);
  *engine->pFreeHead = record->u32NextFree;
  std::memcpy(record, bytes, static_cast<size_t>(engine->i32HashDataSize));
  engine->pIndex[slot] = index;
  if (cascade != nullptr && index < cascadeSize) {
    bool known = savedCascade != nullptr && savedIndex < savedCascadeSize;
    cascade[index] = known ? savedCascade[savedIndex] : 0;
  }
}

}  // namespace

int32_t QX_MHASH_rehashFromFile(QX_MHASH_ENGINE* engine, const QX_MHASH_ENGINE* saved,
                                const QX_MHASH_READER* file, const uint8_t* savedCascade,
                                uint32_t savedCascadeSize, uint8_t* cascade, uint32_t cascadeSize) {
  if (engine == nullptr || saved == nullptr || file == nullptr || file->read == nullptr ||
      file->skip == nullptr || !qx_mhash_hasTable(engine)) {
    QXUF_LOG(QXUF_LOG_ERROR, "[mhash] ERROR: NULL mhash engine");
    return -1;
  }
  if (saved->i32HashDataSize != engine->i32HashDataSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "[mhahs] ERROR: hash data size does not match (%d/%d)",
             saved->i32HashDataSize, engine->i32HashDataSize);
    return -1;
  }
  int32_t result = checkSavedSizes(saved);
  if (result) return result;
  uint32_t freeHead = 0;
  int32_t error = 0;
  int64_t got = readFully(file, &freeHead, sizeof freeHead, &error);
  if (got != static_cast<int64_t>(sizeof freeHead)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to read dummy section from cache file, err=%d, read(%d), success-read(%d)",
             error, static_cast<int32_t>(sizeof freeHead), static_cast<int32_t>(got));
    return -1;
  }
  int64_t indexBytes = static_cast<int64_t>(saved->i32HashIndexSize) * 4;
  error = file->skip(file->context, indexBytes);
  if (error != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to skip index section, err=%d, seek(%d)", error,
             static_cast<int32_t>(indexBytes));
    return -1;
  }
  uint32_t recordSize = static_cast<uint32_t>(engine->i32HashDataSize);
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(recordSize));
  if (buffer == nullptr) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Fail to allocate %d bytes for hash data", engine->i32HashDataSize);
    return -1;
  }
  uint32_t now = qx_mhash_nowSeconds();
  for (uint32_t savedIndex = 0; savedIndex < static_cast<uint32_t>(saved->i32nHashData); ++savedIndex) {
    got = readFully(file, buffer, recordSize, &error);
    if (got != static_cast<int64_t>(recordSize)) {
      QXUF_LOG(QXUF_LOG_ERROR,
               "Fail to read hash data[%d] from cache file, err=%d, read(%d), success-read(%d)",
               static_cast<int32_t>(savedIndex), error, engine->i32HashDataSize, static_cast<int32_t>(got));
      std::free(buffer);
      return -1;
    }
    placeSavedRecord(engine, buffer, savedIndex, savedCascade, savedCascadeSize, cascade, cascadeSize, now);
  }
  std::free(buffer);
  return 0;
}
