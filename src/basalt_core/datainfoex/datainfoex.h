// datainfoex.h - VKT_DataInfoEx, the data hash of 28-byte VKT_RateInfoEx
// records: ratings that carry a regular expression or an ASN list.
//
// The record's extras are set by the rating database after the rating is
// copied in: the entry flags, the index + 1 of its regular expression in the
// database's expression list, and the data id of its ASN list in the
// database's ASN data hash (0 = none for both). The record keeps the capture
// group digit of its expression's match. Records are added unchanged, so
// callers build them from a cleared record (VKT_DataInfoEx_rate2InfoEx).
//
// Results: 0 a new record, 2 an equal record existed, -3 the data hash is
// full, -1 failure; argument faults log "invalid parameters".
//
// Thread safety: none inside; the rating database's owners serialise access.
#ifndef QXUF_BASALT_CORE_DATAINFOEX_DATAINFOEX_H
#define QXUF_BASALT_CORE_DATAINFOEX_DATAINFOEX_H

#include <cstddef>
#include <cstdint>

#include "basalt_core/datahash/datahash.h"
#include "basalt_core/datainfo/datainfo.h"

struct VKT_RateInfoEx {
  VKT_Rating rating;
  uint8_t entryFlags;    // as in VKT_RateInfo
  uint8_t regExpDigit;   // capture group of the expression's match (0 to 9)
  uint16_t regExpId;     // expression list index + 1; 0 = none
  uint16_t asnListId;    // data id of the ASN list; 0 = none
  uint16_t reserved;     // 0
};
static_assert(sizeof(VKT_RateInfoEx) == 28, "VKT_RateInfoEx is 28 bytes");
static_assert(offsetof(VKT_RateInfoEx, regExpDigit) == 21 && offsetof(VKT_RateInfoEx, regExpId) == 22);
static_assert(offsetof(VKT_RateInfoEx, asnListId) == 24);

// A rating with the extras of a parsed pattern record: its ASN list and its
// regular expression, both pointing into the caller's buffer.
struct VKT_RateData {
  VKT_Rating rating;
  uint16_t asnCount;
  const uint8_t* asnList;  // asnCount little-endian u16 values, not necessarily aligned
  const char* regExp;      // null when there is none
  uint16_t regExpLength;
  uint8_t regExpDigit;     // capture group of the expression's match (0 to 9)
};

// Creates the data hash of `recordCount` 28-byte records. Returns 0 or -1.
int32_t VKT_DataInfoEx_init(VKT_DataHash* hash, uint32_t recordCount);

// Clears `info`, copies the rating and the regular-expression digit into it.
// Returns 0, -1 for a null argument.
int32_t VKT_DataInfoEx_rate2InfoEx(const VKT_RateData* data, VKT_RateInfoEx* info);

// Adds `info` as it stands. Returns 0 and the new data id, 2 and the id of the
// equal stored record, -3 when full, -1 for a null argument, a data hash of
// other records ("Mismatch data size %d != %d") or a failure of the data hash.
int32_t VKT_DataInfoEx_add(VKT_DataHash* hash, const VKT_RateInfoEx* info, uint32_t* dataId);

#endif
