// The resolver's answer cache: keys, slot walks, TTL-adjusted copies, the clock.
#include "qxufres/qxuf_res_cache.h"

#include <atomic>
#include <cstring>

#include "platform/plat_time.h"
#include "qxuflog/qxuf_log.h"
#include "qxufres/qxuf_dns_message.h"

namespace {

// Works on a slot array that the caller owns and locks; the clock pointer is the only state kept
// here. A read takes an index from one of the two finds and hands that slot to the copy. A write
// takes an index from one of the two slot choosers and hands that slot to the fill, under one
// unbroken write lock, or the choice may be outdated when it is filled. Times are passed in as
// arguments, so one operation can use a single second throughout.
std::atomic<QX_UF_RES_CLOCK_FUNC> g_clock{nullptr};

// Weaker than qx_uf_resCacheHolds: type and flag are ignored, so an expired answer of another type
// for the same name can be picked for overwriting.
bool sameName(const QX_UF_RES_CACHE_SLOT& slot, const QX_UF_RES_CACHE_KEY& key) {
  return slot.bInUse && qx_uf_dnsSameName(slot.szName, slot.u32NameLength, key.name, key.nameLength);
}

// The slot in use with the earliest expiry (the first on ties), or `fallback`.
uint32_t earliestExpiry(const QX_UF_RES_CACHE_SLOT* slots, uint32_t fallback) {
  // -1 marks that no slot was seen yet. The strict comparison keeps the first of equals: expiries
  // 50, 20, 20 give index 1.
  int32_t earliest = -1;
  for (uint32_t i = 0; i < QX_UF_RES_CACHE_SLOTS; ++i) {
    if (!slots[i].bInUse) continue;
    if (earliest < 0 || slots[i].i64ExpiryTime < slots[earliest].i64ExpiryTime) earliest = static_cast<int32_t>(i);
  }
  return earliest < 0 ? fallback : static_cast<uint32_t>(earliest);
}

// The sum is made in 64 bits so that it can be clamped instead of wrapping: 30 moved by -50 gives
// 0.
uint32_t movedTtl(uint32_t ttl, int64_t delta) {
  const int64_t moved = int64_t(ttl) + delta;
  if (moved < 0) return 0;
  return moved > int64_t(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(moved);
}

}  // namespace

void qx_uf_resSetClock(QX_UF_RES_CLOCK_FUNC clock) { g_clock.store(clock, std::memory_order_relaxed); }

int64_t qx_uf_resNow() {
  // Loaded once into a local, so a clock reset to null by another thread cannot slip in between
  // the test and the call.
  QX_UF_RES_CLOCK_FUNC clock = g_clock.load(std::memory_order_relaxed);
  return clock != nullptr ? clock() : plat_calendarSeconds();
}

bool qx_uf_resCacheHolds(const QX_UF_RES_CACHE_SLOT& slot, const QX_UF_RES_CACHE_KEY& key) {
  return sameName(slot, key) && slot.u32QueryType == key.type && slot.u32Flag == 0;
}

int32_t qx_uf_resCacheFindLive(const QX_UF_RES_CACHE_SLOT* slots, const QX_UF_RES_CACHE_KEY& key, int64_t now) {
  for (uint32_t i = 0; i < QX_UF_RES_CACHE_SLOTS; ++i) {
    const QX_UF_RES_CACHE_SLOT& slot = slots[i];
    if (!slot.bInUse) continue;
    // Tested before the key, so expired slots of other names are logged too. With expiry 100 a
    // slot is still live at 100 and expired at 101.
    if (slot.i64ExpiryTime < now) {
      QXUF_LOG(QXUF_LOG_DEBUG, "DNS cahce '%.*s' index(%d) has been expired for %d sec",
               static_cast<int>(slot.u32NameLength), slot.szName, static_cast<int>(i),
               static_cast<int>(now - slot.i64ExpiryTime));
      continue;
    }
    if (qx_uf_resCacheHolds(slot, key)) return static_cast<int32_t>(i);
  }
  return -1;
}

// Index order decides, not freshness: an expired match in slot 0 hides a live one in slot 3, so
// look for a live slot first when one is wanted.
int32_t qx_uf_resCacheFindAny(const QX_UF_RES_CACHE_SLOT* slots, const QX_UF_RES_CACHE_KEY& key) {
  for (uint32_t i = 0; i < QX_UF_RES_CACHE_SLOTS; ++i) {
    if (qx_uf_resCacheHolds(slots[i], key)) return static_cast<int32_t>(i);
  }
  return -1;
}

void qx_uf_resCacheCopyAnswer(const QX_UF_RES_CACHE_SLOT& slot, int64_t now, QX_UF_RES_QUERY_DATA* answer) {
  *answer = slot.answer;
  const int64_t delta = slot.i64ExpiryTime - now;
  for (uint32_t i = 0; i < answer->u16Count && i < QX_UF_RES_MAX_RECORDS; ++i) {
    answer->records[i].u32TTL = movedTtl(answer->records[i].u32TTL, delta);
  }
}

uint32_t qx_uf_resCacheSlotForAnswer(const QX_UF_RES_CACHE_SLOT* slots, const QX_UF_RES_CACHE_KEY& key,
                                     int64_t start) {
  int32_t choice = -1;
  for (uint32_t i = 0; i < QX_UF_RES_CACHE_SLOTS; ++i) {
    const QX_UF_RES_CACHE_SLOT& slot = slots[i];
    // A free slot wins even over a choice already made: with slot 0 expired for this name and slot
    // 1 free, the result is 1.
    if (!slot.bInUse) return i;
    if (slot.i64ExpiryTime < start && sameName(slot, key)) {
      choice = static_cast<int32_t>(i);
      if (slot.u32QueryType == key.type && slot.u32Flag == 0) break;
    }
  }
  // Getting here without a choice means all slots are in use, so the slot given up may still be
  // live.
  return choice >= 0 ? static_cast<uint32_t>(choice) : earliestExpiry(slots, 0);
}

uint32_t qx_uf_resCacheSlotForLateAnswer(const QX_UF_RES_CACHE_SLOT* slots, const QX_UF_RES_CACHE_KEY& key,
                                         int64_t now, bool* merge) {
  // Candidates are only remembered during the walk, because a live slot with the key may still
  // follow and must win over them.
  int32_t expiredKey = -1;
  int32_t expiredName = -1;
  int32_t freeSlot = -1;
  *merge = false;
  for (uint32_t i = 0; i < QX_UF_RES_CACHE_SLOTS; ++i) {
    const QX_UF_RES_CACHE_SLOT& slot = slots[i];
    if (!slot.bInUse) {
      freeSlot = static_cast<int32_t>(i);
      continue;
    }
    if (slot.i64ExpiryTime > now && qx_uf_resCacheHolds(slot, key)) {
      *merge = true;
      return i;
    }
    if (slot.i64ExpiryTime < now && qx_uf_resCacheHolds(slot, key)) expiredKey = static_cast<int32_t>(i);
    if (slot.i64ExpiryTime < now && sameName(slot, key) && !qx_uf_resCacheHolds(slot, key)) {
      expiredName = static_cast<int32_t>(i);
    }
  }
  // The order of this list is the order of preference; the first index that was set is taken.
  for (int32_t choice : {expiredKey, expiredName, freeSlot}) {
    if (choice >= 0) return static_cast<uint32_t>(choice);
  }
  return earliestExpiry(slots, 0);
}

void qx_uf_resCacheFill(QX_UF_RES_CACHE_SLOT* slot, const QX_UF_RES_CACHE_KEY& key, int64_t now,
                        const QX_UF_RES_QUERY_DATA& answer, bool merge) {
  const uint32_t nameLength = key.nameLength <= QX_UF_RES_CACHE_NAME_MAX ? key.nameLength : QX_UF_RES_CACHE_NAME_MAX;
  slot->bInUse = 1;
  slot->i64SavedTime = now;
  slot->i64ExpiryTime = 0;
  std::memcpy(slot->szName, key.name, nameLength);
  slot->szName[nameLength] = '\0';
  slot->u32NameLength = nameLength;
  slot->u32QueryType = key.type;
  slot->u32Flag = 0;
  // Bounds the count by the records array, since the loops below index by it.
  const uint32_t incoming = answer.u16Count <= QX_UF_RES_MAX_RECORDS ? answer.u16Count : QX_UF_RES_MAX_RECORDS;
  if (merge) {
    uint32_t count = slot->answer.u16Count;
    // Appends without looking for duplicates and drops what does not fit: a slot holding 14
    // records takes 2 of 5 incoming ones.
    for (uint32_t i = 0; i < incoming && count < QX_UF_RES_MAX_RECORDS; ++i) {
      slot->answer.records[count++] = answer.records[i];
    }
    slot->answer.u16Count = static_cast<uint16_t>(count);
    slot->answer.u32Flags = answer.u32Flags;
  } else {
    slot->answer = answer;
    slot->answer.u16Count = static_cast<uint16_t>(incoming);
  }
  // Starts at -1 rather than 0 because 0 is a valid TTL. TTLs 300, 60 and 120 saved at 1000 expire
  // at 1060; an answer without records expires at the second it was saved.
  int64_t smallest = -1;
  for (uint32_t i = 0; i < slot->answer.u16Count; ++i) {
    const int64_t ttl = slot->answer.records[i].u32TTL;
    if (smallest < 0 || ttl < smallest) smallest = ttl;
  }
  slot->i64ExpiryTime = now + (smallest < 0 ? 0 : smallest);
}
