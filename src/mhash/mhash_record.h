// mhash_record.h - helpers that the mhash modules share: record addressing,
// key digests, the clock reading and the hit-count byte.
//
// Thread safety: pure helpers over the caller's block; the hit-count access is
// a relaxed atomic byte operation so that concurrent lookups never race on it.
#ifndef QXUF_MHASH_MHASH_RECORD_H
#define QXUF_MHASH_MHASH_RECORD_H

#include <atomic>
#include <cstdint>

#include "mhash/mhash.h"

// The two digest words that identify a key.
struct QX_MHASH_KEY_DIGEST {
  uint32_t signature;  // word 0
  uint32_t hash;       // word 3
};

// Returns the digest words of MD5(salt, key); the salt is hashed only when
// given and non-empty.
QX_MHASH_KEY_DIGEST qx_mhash_digestKey(const void* key, uint32_t keyLength, const void* salt,
                                       int32_t saltLength);

// Returns the installed clock's time as the u32 second count that records keep.
uint32_t qx_mhash_nowSeconds();

// Returns record `index` of the table. Requires 0 <= index < i32nHashData.
inline MHashRecord* qx_mhash_record(const QX_MHASH_ENGINE* engine, uint32_t index) {
  return reinterpret_cast<MHashRecord*>(engine->pRecords +
                                        static_cast<size_t>(index) * engine->i32HashDataSize);
}

// Returns the caller's data of `record`.
inline uint8_t* qx_mhash_recordData(MHashRecord* record) {
  return reinterpret_cast<uint8_t*>(record) + QX_MHASH_RECORD_HEADER_SIZE;
}

// Returns true when `index` names a record of the table.
inline bool qx_mhash_isRecordIndex(const QX_MHASH_ENGINE* engine, uint32_t index) {
  return index < static_cast<uint32_t>(engine->i32nHashData);
}

// Returns true while the record has not expired at `now`.
inline bool qx_mhash_isValid(const MHashRecord* record, uint32_t now) {
  return record->u32Expiry >= now;
}

// Reads the hit count; safe beside concurrent lookups.
inline uint8_t qx_mhash_hitCount(MHashRecord* record) {
  return std::atomic_ref<uint8_t>(record->u8HitCount).load(std::memory_order_relaxed);
}

// Sets the hit count; callers hold the table exclusively.
inline void qx_mhash_setHitCount(MHashRecord* record, uint8_t count) {
  std::atomic_ref<uint8_t>(record->u8HitCount).store(count, std::memory_order_relaxed);
}

// Raises the hit count by one unless it is 255. Concurrent lookups never tear
// the byte nor wrap it past 255.
inline void qx_mhash_raiseHitCount(MHashRecord* record) {
  std::atomic_ref<uint8_t> hits(record->u8HitCount);
  uint8_t seen = hits.load(std::memory_order_relaxed);
  while (seen != 255 &&
         !hits.compare_exchange_weak(seen, static_cast<uint8_t>(seen + 1),
                                     std::memory_order_relaxed)) {
  }
}

// Returns true when the engine has a table to work on (init succeeded).
inline bool qx_mhash_hasTable(const QX_MHASH_ENGINE* engine) {
  return engine->pMemory != nullptr && engine->i32HashIndexSize > 0 && engine->i32nHashData > 0;
}

#endif
