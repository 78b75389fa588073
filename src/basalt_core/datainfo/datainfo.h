// datainfo.h - the core library's rating records and VKT_DataInfo, the data
// hash of 24-byte VKT_RateInfo records.
//
// A rating is a packed 20-byte record (little-endian): four category bytes
// (slots 1 to 4; the low 7 bits hold the code, 0 to 99 when set, 100 or more,
// 127 in practice, when the slot is empty; bit 31 of the word set means the
// rating does not apply to the URLs below its key), the flags doPhish (bit
// 0), doPharm (bit 1) and vs (bit 2), three reserved bytes, the time to live
// in seconds, the score (0 to 100, 255 = none), the credibility level (0 to
// 3), the factor count (0 to 8), a reserved byte and eight 4-bit factors
// (factor i in bits 4i to 4i+3, stored as value + 5 for values -5 to 10).
//
// A data hash stores equal records once and compares them whole, so every
// reserved byte of a stored record is 0: VKT_DataInfo_add stores a cleaned
// copy of the caller's record.
//
// Results: 0 a new record, 2 an equal record existed, -3 the data hash is
// full, -1 failure; argument faults log "invalid parameters".
//
// Thread safety: none inside; the rating database's owners serialise access.
#ifndef QXUF_BASALT_CORE_DATAINFO_DATAINFO_H
#define QXUF_BASALT_CORE_DATAINFO_DATAINFO_H

#include <cstddef>
#include <cstdint>

#include "basalt_core/datahash/datahash.h"

constexpr uint32_t VKT_RATING_NO_CASCADE = 0x80000000u;  // categories bit 31
constexpr uint8_t VKT_RATING_FLAG_PHISH = 0x01;
constexpr uint8_t VKT_RATING_FLAG_PHARM = 0x02;
constexpr uint8_t VKT_RATING_FLAG_VS = 0x04;
constexpr uint8_t VKT_RATING_NO_SCORE = 255;
constexpr uint32_t VKT_RATING_MAX_FACTORS = 8;
constexpr int32_t VKT_RATING_FACTOR_MIN = -5;
constexpr int32_t VKT_RATING_FACTOR_MAX = 10;

struct VKT_Rating {
  uint32_t categories;   // byte i: category slot i + 1; bit 31: no cascade
  uint8_t flags;         // VKT_RATING_FLAG_*
  uint8_t reserved1[3];  // 0
  uint32_t ttl;          // seconds, at most 604800
  uint8_t score;         // 0 to 100, VKT_RATING_NO_SCORE
  uint8_t credLevel;     // 0 to 3
  uint8_t factorCount;   // 0 to 8
  uint8_t reserved2;     // 0
  uint32_t factors;      // factor i + 5 in bits 4i to 4i+3
};
static_assert(sizeof(VKT_Rating) == 20, "a rating is 20 bytes");
static_assert(offsetof(VKT_Rating, ttl) == 8 && offsetof(VKT_Rating, score) == 12);
static_assert(offsetof(VKT_Rating, factorCount) == 14 && offsetof(VKT_Rating, factors) == 16);

// The record of the info kinds of the rating database.
struct VKT_RateInfo {
  VKT_Rating rating;
  uint8_t entryFlags;   // set and read by the rating database; 0 from a rating
  uint8_t reserved[3];  // 0
};
static_assert(sizeof(VKT_RateInfo) == 24, "VKT_RateInfo is 24 bytes");
static_assert(offsetof(VKT_RateInfo, entryFlags) == 20);

// Stores factor `index` (0 to 7) of `value` (-5 to 10) in the factors word.
// Returns false, changing nothing, for an index or value out of range.
bool VKT_Rating_setFactor(VKT_Rating* rating, uint32_t index, int32_t value);

// Creates the data hash of `recordCount` 24-byte records. Returns 0 or -1.
int32_t VKT_DataInfo_init(VKT_DataHash* hash, uint32_t recordCount);

// Copies the rating into `info` with bytes 20 to 23 set to 0. Returns 0, -1
// for a null argument.
int32_t VKT_DataInfo_rate2Info(const VKT_Rating* rating, VKT_RateInfo* info);

// Adds a copy of `info` whose reserved bytes are 0. Returns 0 and the new
// data id, 2 and the id of the equal stored record, -3 when full, -1 for a
// null argument, a data hash of other records ("Mismatch data size %d != %d")
// or a failure of the data hash.
int32_t VKT_DataInfo_add(VKT_DataHash* hash, const VKT_RateInfo* info, uint32_t* dataId);

// Adds a record of `size` bytes to a data hash that must hold records of that
// size; the add of both rating-record kinds. Results as VKT_DataInfo_add.
int32_t VKT_DataInfo_addSized(VKT_DataHash* hash, const void* record, int32_t size, uint32_t* dataId);

#endif
