// Hash cache engine: sizing, init, lookup and insert over the caller's block.
#include "mhash/mhash.h"

#include <atomic>
#include <climits>
#include <cstring>

#include "crypto/md5.h"
#include "mhash/mhash_record.h"
#include "platform/plat_time.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Caches fixed-size data under hashed keys, inside one memory block that the caller provides. The
// block holds the free-list head, then an index of slots, then the records; init computes this
// layout and reset fills it. A key's MD5 picks one slot, and a slot names at most one record, so
// there are no chains: lookup tells keys apart by signature, and insert reuses the slot's record
// or takes one from the free list. Init has to succeed before lookup or insert. All times are
// seconds from one replaceable clock.
std::atomic<QX_MHASH_CLOCK_FUNC> g_clock{nullptr};

// Returns the inverse load factor that sizing uses: 0 means 10; the byte is
// read as signed, and values outside 2..20 are clamped (with a warning when
// `warn` is set, as init does).
int32_t _adjustInvLoadFactor(uint8_t invLoadFactor, bool warn) {
  // Because of the sign, byte 200 is read as -56 and so ends up as 2, not 20.
  int32_t factor = static_cast<int8_t>(invLoadFactor);
  if (factor == 0) return 10;
  if (factor < 2) {
    if (warn) QXUF_LOG(QXUF_LOG_ERROR, "[mhash] WARN: inversed load factor is too small, set to %d", 2);
    return 2;
  }
  if (factor > 20) {
    if (warn) QXUF_LOG(QXUF_LOG_ERROR, "[mhash] WARN: inversed load factor is too large, set to %d", 20);
    return 20;
  }
  return factor;
}

// Bytes one record costs in the block: the record and its share of the index.
int64_t bytesPerRecord(uint32_t dataSize, int32_t factor) {
  // Each record pays for `factor` index slots of 4 bytes, so factor 10 adds 40 bytes. The sum is
  // 64-bit because `dataSize` can be near the 32-bit limit.
  return static_cast<int64_t>(dataSize) + QX_MHASH_RECORD_HEADER_SIZE + 4 * factor;
}

int32_t recordCount(int32_t memSize, uint32_t dataSize, int32_t factor) {
  // Gives 0 for a block with no room beyond the free head, and for empty data.
  if (memSize <= QX_MHASH_FREE_HEAD_SIZE || dataSize == 0) return 0;
  return static_cast<int32_t>((memSize - QX_MHASH_FREE_HEAD_SIZE) / bytesPerRecord(dataSize, factor));
}

// Validates the arguments of init. Returns 0 or -1 (logged).
int32_t checkInitArguments(const QX_MHASH_ENGINE* engine, const void* block, int32_t memSize,
                           uint32_t dataSize, int32_t factor) {
  if (engine == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "[mhash] ERROR: NULL mhash engine");
    return -1;
  }
  if (block == nullptr || memSize < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "[mhash] ERROR: NULL pointer or size <= 0");
    return -1;
  }
  if (dataSize < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "[mhash] ERROR: entry data size <= 0");
    return -1;
  }
  int64_t minimum = bytesPerRecord(dataSize, factor) + QX_MHASH_FREE_HEAD_SIZE;
  // Passing this test guarantees at least one record and, with a factor of 2 or more, at least two
  // index slots. Lookup and insert rely on that when they take the hash modulo the index size.
  if (memSize < minimum) {
    // The minimum may exceed 32 bits, so it is capped for the log line only; the comparison above
    // uses the full value.
    int32_t shown = minimum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(minimum);
    QXUF_LOG(QXUF_LOG_ERROR, "[mhash] ERROR: memory size is too small: %d (at least: %d)", memSize,
             shown);
    return -1;
  }
  return 0;
}

// Returns the engine's usability for lookup and insert: 0, or -1 (logged).
int32_t checkEngine(const QX_MHASH_ENGINE* engine) {
  if (engine == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "[mhash] ERROR: NULL mhash engine");
    return -1;
  }
  if (!qx_mhash_hasTable(engine)) {
    QXUF_LOG(QXUF_LOG_ERROR, "[mhash] ERROR: mhash engine is not initialized");
    return -1;
  }
  return 0;
}

void logInvalidIndex(const QX_MHASH_ENGINE* engine, uint32_t index, uint32_t slot) {
  QXUF_LOG(QXUF_LOG_WARN, "Data index %d of hash index list %d is invalid (0~%d)",
           static_cast<int32_t>(index), static_cast<int32_t>(slot), engine->i32nHashData - 1);
}

// Takes the head of the free list, purging a full table first. Returns the
// record index, or QX_MHASH_NONE when no record could be freed.
uint32_t takeFreeRecord(QX_MHASH_ENGINE* engine) {
  // The purge runs only when the free list is empty. It may clear index slots, and the rebuild
  // clears them all, but insert calls this only for an empty slot, so the slot it has chosen stays
  // right.
  if (*engine->pFreeHead == QX_MHASH_NONE &&
      _purgeByCount(engine, static_cast<uint32_t>(qx_mhash_purgeCountWhenFull(engine))) != 0) {
    // The purge freed fewer than it counted on: the table cannot be trusted,
    // so it is rebuilt empty rather than left inconsistent.
    QXUF_LOG(QXUF_LOG_INFO, "Cache table error detected: Try to fix the cache table back to correct state");
    QX_MHAH_reset(engine);
    QXUF_LOG(QXUF_LOG_INFO, "Cache table fixing completed");
  }
  uint32_t index = *engine->pFreeHead;
  // Still needed after a purge: the list is read again rather than assumed to be filled.
  if (index == QX_MHASH_NONE) return QX_MHASH_NONE;
  *engine->pFreeHead = qx_mhash_record(engine, index)->u32NextFree;
  return index;
}

// Expiry of a record stored now for `ttl` seconds; saturates at the u32 range
// instead of wrapping into the past.
uint32_t expiryAfter(uint32_t now, int32_t ttl) {
  // With a clock of 4294967000 and a ttl of 1000 the sum is 4294968000, which is stored as
  // 4294967295. Insert has refused a ttl of 0 or less, so the cast keeps its value.
  uint64_t expiry = static_cast<uint64_t>(now) + static_cast<uint64_t>(ttl);
  return expiry > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(expiry);
}

}  // namespace

// Null goes back to the platform's calendar time. Relaxed order covers only the pointer itself:
// data that the new clock reads must be made visible to other threads by other means.
void qx_mhash_setClock(QX_MHASH_CLOCK_FUNC clock) { g_clock.store(clock, std::memory_order_relaxed); }

int64_t qx_mhash_now() {
  // The pointer is loaded once, so a change by another thread can't slip in between the null test
  // and the call.
  QX_MHASH_CLOCK_FUNC clock = g_clock.load(std::memory_order_relaxed);
  return clock != nullptr ? clock() : plat_calendarSeconds();
}

// Fits the clock into the unsigned 32 bits that records store: -5 becomes 0, and a time past the
// range stays at its maximum instead of wrapping.
uint32_t qx_mhash_nowSeconds() {
  int64_t now = qx_mhash_now();
  if (now < 0) return 0;
  return now > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(now);
}

// The salt is hashed ahead of the key, so one key under two salts gives unrelated digests; a
// lookup must use the salt of the insert. Slot hash and signature come from separate digest bytes,
// so the signature can still differ when two keys share a slot. A null salt or a length of 0 or
// less means none.
QX_MHASH_KEY_DIGEST qx_mhash_digestKey(const void* key, uint32_t keyLength, const void* salt,
                                       int32_t saltLength) {
  md5_ctx context;
  md5_init(&context);
  if (salt != nullptr && saltLength > 0) md5_update(&context, salt, static_cast<size_t>(saltLength));
  md5_update(&context, key, keyLength);
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_final(&context, digest);
  QX_MHASH_KEY_DIGEST words;
  std::memcpy(&words.signature, digest, 4);  // little-endian host: bytes 0-3
  std::memcpy(&words.hash, digest + 12, 4);  // bytes 12-15
  return words;
}

// Uses the same formula as init's own check, so a block of this size is just enough for one
// record. The result is 64-bit and can exceed what init accepts as a size.
int64_t QX_MHAH_getMinMemSize(uint32_t dataSize, uint8_t invLoadFactor) {
  return bytesPerRecord(dataSize, _adjustInvLoadFactor(invLoadFactor, false)) + QX_MHASH_FREE_HEAD_SIZE;
}

// Applies init's clamping and division without logging, so it predicts the count that init will
// set.
int32_t QX_MHAH_getRecordCount(int32_t memSize, uint32_t dataSize, uint8_t invLoadFactor) {
  return recordCount(memSize, dataSize, _adjustInvLoadFactor(invLoadFactor, false));
}

int32_t QX_MHAH_init(QX_MHASH_ENGINE* engine, void* block, int32_t memSize, uint32_t dataSize,
                     uint8_t invLoadFactor) {
  // A null engine is refused right below, so no clamp warning is logged for it.
  int32_t factor = _adjustInvLoadFactor(invLoadFactor, engine != nullptr);
  int32_t result = checkInitArguments(engine, block, memSize, dataSize, factor);
  // Returns before any field is written, so a failed init leaves the engine as it was.
  if (result) return result;
  int32_t records = recordCount(memSize, dataSize, factor);
  int32_t recordSize = static_cast<int32_t>(dataSize) + QX_MHASH_RECORD_HEADER_SIZE;
  // The index takes every byte the records leave; records start behind it.
  int64_t indexBytes = memSize - QX_MHASH_FREE_HEAD_SIZE - static_cast<int64_t>(records) * recordSize;
  engine->pMemory = static_cast<uint8_t*>(block);
  engine->i32MemSize = memSize;
  engine->i32DataSize = static_cast<int32_t>(dataSize);
  // Rounds down to whole slots; up to 3 bytes are left over, and they lie behind the last record.
  engine->i32HashIndexSize = static_cast<int32_t>(indexBytes / 4);
  engine->pFreeHead = reinterpret_cast<uint32_t*>(engine->pMemory);
  engine->pIndex = reinterpret_cast<uint32_t*>(engine->pMemory + QX_MHASH_FREE_HEAD_SIZE);
  engine->pRecords = engine->pMemory + QX_MHASH_FREE_HEAD_SIZE +
                     static_cast<size_t>(engine->i32HashIndexSize) * 4;
  engine->i32HashDataSize = recordSize;
  engine->i32nHashData = records;
  // Needs the pointers and sizes set above, as it writes through them.
  QX_MHAH_reset(engine);
  QXUF_LOG(QXUF_LOG_INFO,
           "Initialize Hash Table Successfully, i32MemSize(%d) i32HashIndexSize(%d) "
           "i32HashDataSize(%d) i32nHashData(%d) PURGE_COUNT_WHEN_FULL(%d)",
           engine->i32MemSize, engine->i32HashIndexSize, engine->i32HashDataSize,
           engine->i32nHashData, qx_mhash_purgeCountWhenFull(engine));
  return 0;
}

// Clears only the engine's own fields. The block belongs to the caller and is neither freed nor
// wiped.
void QX_MHAH_uninit(QX_MHASH_ENGINE* engine) {
  if (engine != nullptr) std::memset(engine, 0, sizeof *engine);
}

// Empties the table and drops all records. The free list then runs through the records in order:
// with three of them the head is 0, 0 leads to 1, 1 to 2, and 2 ends the list. The engine must
// already have its layout; nothing is checked here.
void QX_MHAH_reset(QX_MHASH_ENGINE* engine) {
  *engine->pFreeHead = 0;
  for (int32_t slot = 0; slot < engine->i32HashIndexSize; ++slot) engine->pIndex[slot] = QX_MHASH_NONE;
  std::memset(engine->pRecords, 0,
              static_cast<size_t>(engine->i32nHashData) * static_cast<size_t>(engine->i32HashDataSize));
  for (int32_t index = 0; index < engine->i32nHashData; ++index) {
    bool last = index + 1 == engine->i32nHashData;
    qx_mhash_record(engine, static_cast<uint32_t>(index))->u32NextFree =
        last ? QX_MHASH_NONE : static_cast<uint32_t>(index + 1);
  }
}

int32_t QX_MHAH_lookup(const QX_MHASH_ENGINE* engine, const void* key, int32_t keyLength,
                       void* dataOut, uint32_t dataOutSize, uint32_t* recordIndexOut,
                       uint32_t* remainingTtlOut, const void* salt, int32_t saltLength) {
  // The null at the end means no shared clock reading: this call takes its own if it needs one.
  return QX_MHAH_lookupAt(engine, key, keyLength, dataOut, dataOutSize, recordIndexOut, remainingTtlOut,
                          salt, saltLength, nullptr);
}

// Returns 0 for a hit, -1 for an unusable engine or too small a buffer, -2 when nothing is found
// and -3 for an expired record. Outputs are written only on a hit, and each may be null. Although
// the engine is const, a hit changes the record's hit count in the block.
int32_t QX_MHAH_lookupAt(const QX_MHASH_ENGINE* engine, const void* key, int32_t keyLength,
                         void* dataOut, uint32_t dataOutSize, uint32_t* recordIndexOut,
                         uint32_t* remainingTtlOut, const void* salt, int32_t saltLength,
                         QX_MHASH_NOW* now) {
  QX_MHASH_NOW own{};
  // A local stand-by reading spares the code below a null test.
  if (now == nullptr) now = &own;
  int32_t result = checkEngine(engine);
  if (result) return result;
  if (key == nullptr || keyLength < 1) {
    // A null or empty key is answered as not found, unlike a bad buffer.
    QXUF_LOG(QXUF_LOG_ERROR, "[mhash] NULL key string or invalud key length, nothing to search");
    return -2;
  }
  if (dataOut != nullptr && dataOutSize < static_cast<uint32_t>(engine->i32DataSize)) {
    QXUF_LOG(QXUF_LOG_ERROR, "[mhash] ERROR: insufficient data buffer: %d bytes (at least: %d)",
             static_cast<int32_t>(dataOutSize), engine->i32DataSize);
    return -1;
  }
  QX_MHASH_KEY_DIGEST digest = qx_mhash_digestKey(key, static_cast<uint32_t>(keyLength), salt, saltLength);
  uint32_t slot = digest.hash % static_cast<uint32_t>(engine->i32HashIndexSize);
  uint32_t index = engine->pIndex[slot];
  if (index == QX_MHASH_NONE) return -2;
  // The index comes from the block, so it is checked before it is used to compute an address.
  if (!qx_mhash_isRecordIndex(engine, index)) {
    logInvalidIndex(engine, index, slot);
    return -2;
  }
  MHashRecord* record = qx_mhash_record(engine, index);
  // Another key may own this slot. Its data must not be returned, so the signatures have to match.
  if (record->u32Signature != digest.signature) {
    QXUF_LOG(QXUF_LOG_WARN, "Collision detected: full signature mismatch SigCache=%08X, SigLookup=%08X",
             record->u32Signature, digest.signature);
    return -2;
  }
  // The clock is read only for a record of this key, and only once for all
  // lookups that share `now`: a cascaded lookup makes several probes, and
  // those that meet an empty slot or another key's record (most of them) do
  // not pay for a clock reading.
  if (!now->taken) {
    now->seconds = qx_mhash_nowSeconds();
    now->taken = true;
  }
  const uint32_t seconds = now->seconds;
  if (!qx_mhash_isValid(record, seconds)) {
    QXUF_LOG(QXUF_LOG_DEBUG, "HashIndex(%08X) DataIndex(%d) is expired for %d seconds", slot,
             static_cast<int32_t>(index), static_cast<int32_t>(seconds - record->u32Expiry));
    // The expired record stays where it is; a later insert into this slot overwrites it.
    return -3;
  }
  qx_mhash_raiseHitCount(record);
  if (dataOut != nullptr) std::memcpy(dataOut, qx_mhash_recordData(record), static_cast<size_t>(engine->i32DataSize));
  if (recordIndexOut != nullptr) *recordIndexOut = index;
  // An expiry of 1000 at second 940 gives 60.
  if (remainingTtlOut != nullptr) *remainingTtlOut = record->u32Expiry - seconds;
  return 0;
}

// Stores a copy of the data for `ttl` seconds. Returns 0, -1 for bad arguments, -2 when no usable
// record is found, and -3 when a live record is kept because `force` is 0.
int32_t QX_MHAH_insert(QX_MHASH_ENGINE* engine, const void* key, uint32_t keyLength,
                       const void* data, int32_t ttl, uint8_t force, uint32_t* recordIndexOut,
                       const void* salt, int32_t saltLength) {
  int32_t result = checkEngine(engine);
  if (result) return result;
  if (key == nullptr || keyLength < 1 || data == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "[mhash] ERROR: NULL hash key, invalid key length or NULL data buffer");
    return -1;
  }
  if (ttl <= 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "[mhash] ERROR: invalid TTL seconds: %d", ttl);
    return -1;
  }
  QX_MHASH_KEY_DIGEST digest = qx_mhash_digestKey(key, keyLength, salt, saltLength);
  uint32_t now = qx_mhash_nowSeconds();
  uint32_t slot = digest.hash % static_cast<uint32_t>(engine->i32HashIndexSize);
  uint32_t index = engine->pIndex[slot];
  if (index != QX_MHASH_NONE) {
    if (!qx_mhash_isRecordIndex(engine, index)) {
      logInvalidIndex(engine, index, slot);
      return -2;
    }
    MHashRecord* held = qx_mhash_record(engine, index);
    // The signature is not compared, so a live record of another key in this slot also blocks an
    // unforced insert. An expired record, or any record under `force`, is overwritten in place and
    // needs no free one.
    if (force == 0 && qx_mhash_isValid(held, now)) {
      QXUF_LOG(QXUF_LOG_DEBUG, "Cached data still has TTL %d seconds and force update flag is false",
               static_cast<int32_t>(held->u32Expiry - now));
      return -3;
    }
  } else {
    index = takeFreeRecord(engine);
    if (index == QX_MHASH_NONE) return -2;
  }
  MHashRecord* record = qx_mhash_record(engine, index);
  // The record is in use from here on, so its link into the free list is cut.
  record->u32NextFree = QX_MHASH_NONE;
  qx_mhash_setHitCount(record, 0);
  record->u32Expiry = expiryAfter(now, ttl);
  record->u32Signature = digest.signature;
  record->u32Hash = digest.hash;
  std::memcpy(qx_mhash_recordData(record), data, static_cast<size_t>(engine->i32DataSize));
  // Set after the record is filled, so a new slot entry names a complete record. For a reused
  // record the value does not change.
  engine->pIndex[slot] = index;
  if (recordIndexOut != nullptr) *recordIndexOut = index;
  return 0;
}
