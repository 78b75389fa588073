// Hash cache engine: merging a saved block into the current table.
#include <algorithm>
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

// Reads the saved index table and marks each record a slot points to: those
// are the records in use. (A record's next-free field cannot tell: the last
// record on the free list has QX_MHASH_NONE there too, and a deleted record
// keeps its expiry and data.) Returns 0, or -1 (logged) on a short read.
int32_t readInUseMap(const QX_MHASH_READER* file, const QX_MHASH_ENGINE* saved, uint8_t* inUse) {
  uint32_t entries[1024];
  const uint32_t slots = static_cast<uint32_t>(saved->i32HashIndexSize);
  const uint32_t records = static_cast<uint32_t>(saved->i32nHashData);
  for (uint32_t done = 0; done < slots;) {
    uint32_t count = std::min<uint32_t>(slots - done, sizeof entries / sizeof entries[0]);
    int32_t error = 0;
    int64_t got = readFully(file, entries, count * 4, &error);
    if (got != static_cast<int64_t>(count) * 4) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to skip index section, err=%d, seek(%d)", error,
               static_cast<int32_t>(static_cast<int64_t>(slots) * 4));
      return -1;
    }
    for (uint32_t n = 0; n < count; ++n)
      if (entries[n] < records) inUse[entries[n] / 8] |= static_cast<uint8_t>(1u << (entries[n] % 8));
    done += count;
  }
  return 0;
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

// Reads the saved records one by one and places those in use (see
// placeSavedRecord). Returns 0, or -1 (logged); records placed stay.
int32_t placeSavedRecords(QX_MHASH_ENGINE* engine, const QX_MHASH_ENGINE* saved, const QX_MHASH_READER* file,
                          const uint8_t* inUse, const uint8_t* savedCascade, uint32_t savedCascadeSize,
                          uint8_t* cascade, uint32_t cascadeSize) {
  uint32_t recordSize = static_cast<uint32_t>(engine->i32HashDataSize);
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(recordSize));
  if (buffer == nullptr) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Fail to allocate %d bytes for hash data", engine->i32HashDataSize);
    return -1;
  }
  uint32_t now = qx_mhash_nowSeconds();
  int32_t result = 0;
  for (uint32_t savedIndex = 0; savedIndex < static_cast<uint32_t>(saved->i32nHashData); ++savedIndex) {
    int32_t error = 0;
    int64_t got = readFully(file, buffer, recordSize, &error);
    if (got != static_cast<int64_t>(recordSize)) {
      QXUF_LOG(QXUF_LOG_ERROR,
               "Fail to read hash data[%d] from cache file, err=%d, read(%d), success-read(%d)",
               static_cast<int32_t>(savedIndex), error, engine->i32HashDataSize, static_cast<int32_t>(got));
      result = -1;
      break;
    }
    if (inUse[savedIndex / 8] & (1u << (savedIndex % 8)))
      placeSavedRecord(engine, buffer, savedIndex, savedCascade, savedCascadeSize, cascade, cascadeSize, now);
  }
  std::free(buffer);
  return result;
}

}  // namespace

int32_t QX_MHASH_rehashFromFile(QX_MHASH_ENGINE* engine, const QX_MHASH_ENGINE* saved,
                                const QX_MHASH_READER* file, const uint8_t* savedCascade,
                                uint32_t savedCascadeSize, uint8_t* cascade, uint32_t cascadeSize) {
  if (engine == nullptr || saved == nullptr || file == nullptr || file->read == nullptr ||
      !qx_mhash_hasTable(engine)) {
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
  // One bit per saved record; the only allocation besides the record buffer.
  size_t mapBytes = static_cast<size_t>(saved->i32nHashData) / 8 + 1;
  uint8_t* inUse = static_cast<uint8_t*>(std::calloc(mapBytes, 1));
  if (inUse == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate %d bytes for the in-use map", static_cast<int32_t>(mapBytes));
    return -1;
  }
  result = readInUseMap(file, saved, inUse);
  if (result) {
    std::free(inUse);
    return result;
  }
  result = placeSavedRecords(engine, saved, file, inUse, savedCascade, savedCascadeSize, cascade, cascadeSize);
  std::free(inUse);
  return result;
}
