// Hash cache engine: deleting records and purging a full table.
#include <cstring>

#include "mhash/mhash.h"
#include "mhash/mhash_record.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Number of hit-count values, 0 to 255.
constexpr int32_t HIT_COUNT_VALUES = 256;

// Returns the record in `slot`, or null for an empty slot or an invalid index
// (the latter logged when `logInvalid` is set).
MHashRecord* recordInSlot(const QX_MHASH_ENGINE* engine, uint32_t slot, bool logInvalid) {
  uint32_t index = engine->pIndex[slot];
  if (index == QX_MHASH_NONE) return nullptr;
  if (!qx_mhash_isRecordIndex(engine, index)) {
    if (logInvalid)
      QXUF_LOG(QXUF_LOG_WARN, "Data index %d of hash index list %d is invalid (0~%d)",
               static_cast<int32_t>(index), static_cast<int32_t>(slot), engine->i32nHashData - 1);
    return nullptr;
  }
  return qx_mhash_record(engine, index);
}

// Returns the smallest hit count h for which more than `count` records in use
// have h hits or fewer; 255 when none does.
uint8_t lowHitThreshold(const QX_MHASH_ENGINE* engine, int32_t count) {
  int32_t histogram[HIT_COUNT_VALUES];
  std::memset(histogram, 0, sizeof histogram);
  // Walks the index rather than the record array, so free records, which no slot points to, are
  // not counted.
  for (uint32_t slot = 0; slot < static_cast<uint32_t>(engine->i32HashIndexSize); ++slot) {
    MHashRecord* record = recordInSlot(engine, slot, false);
    if (record != nullptr) ++histogram[qx_mhash_hitCount(record)];
  }
  int32_t atOrBelow = 0;
  for (int32_t hits = 0; hits < HIT_COUNT_VALUES; ++hits) {
    atOrBelow += histogram[hits];
    // With `count` 5, three records at 0 hits and four at 1, the total runs 3, then 7, so the
    // threshold is 1.
    if (atOrBelow > count) return static_cast<uint8_t>(hits);
  }
  // At most `count` records are in use, so the threshold lets all of them go.
  return 255;
}

}  // namespace

int32_t qx_mhash_purgeCountWhenFull(const QX_MHASH_ENGINE* engine) {
  // Dividing first drops the partial hundred: 250 records give 18, fewer than 100 give 0.
  return (engine->i32nHashData / 100) * 9;
}

void _deleteByIndex(QX_MHASH_ENGINE* engine, uint32_t slot) {
  uint32_t index = engine->pIndex[slot];
  MHashRecord* record = recordInSlot(engine, slot, true);
  if (record == nullptr) return;
  // Pushes the record on the front of the free list; the old head must be linked here before it is
  // overwritten. Expiry and data stay in the record.
  record->u32NextFree = *engine->pFreeHead;
  *engine->pFreeHead = index;
  engine->pIndex[slot] = QX_MHASH_NONE;
}

int32_t _deleteExp(QX_MHASH_ENGINE* engine) {
  // One reading serves the whole scan; a record whose expiry equals it is kept.
  uint32_t now = qx_mhash_nowSeconds();
  int32_t deleted = 0;
  for (uint32_t slot = 0; slot < static_cast<uint32_t>(engine->i32HashIndexSize); ++slot) {
    MHashRecord* record = recordInSlot(engine, slot, false);
    if (record == nullptr || qx_mhash_isValid(record, now)) continue;
    _deleteByIndex(engine, slot);
    ++deleted;
  }
  return deleted;
}

int32_t _deleteLowHit(QX_MHASH_ENGINE* engine, int32_t count) {
  if (count <= 0) return 0;
  uint8_t threshold = lowHitThreshold(engine, count);
  int32_t deleted = 0;
  // The limit is needed because more than `count` records can be at or below the threshold. Among
  // those, slot order decides, so one at the threshold may go while a less used one in a later
  // slot stays.
  for (uint32_t slot = 0; slot < static_cast<uint32_t>(engine->i32HashIndexSize) && deleted < count;
       ++slot) {
    MHashRecord* record = recordInSlot(engine, slot, false);
    if (record == nullptr || qx_mhash_hitCount(record) > threshold) continue;
    _deleteByIndex(engine, slot);
    ++deleted;
  }
  return deleted;
}

int32_t _purgeByCount(QX_MHASH_ENGINE* engine, uint32_t count) {
  int32_t wanted = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
  QXUF_LOG(QXUF_LOG_INFO, "Try to purge(%d) record from cache data table", wanted);
  // Runs first so that expired records are out of the histogram; it has no limit and may delete
  // more than `wanted`.
  int32_t expired = _deleteExp(engine);
  int32_t lowHit = expired < wanted ? _deleteLowHit(engine, wanted - expired) : 0;
  QXUF_LOG(QXUF_LOG_INFO, "Purge (%d) expired record and (%d) low hit count record", expired, lowHit);
  if (expired + lowHit < wanted) {
    QXUF_LOG(QXUF_LOG_WARN, "Fail to purge given count %d", wanted);
    // The deletions already made stand.
    return -1;
  }
  return 0;
}
