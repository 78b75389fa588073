// qxuf_res_cache.h - the resolver's answer cache: five slots, each keyed by
// name (letter case ignored), query type and a flag that is always 0, and
// holding one answer with the second it was saved and the second it
// expires (saved time plus the smallest TTL of its first 16 records); the
// walks that choose the slot for a new answer and for the late answers of
// a session; and the copy of an answer with its TTLs moved by the slot's
// remaining (or past) lifetime.
//
// Slots are never freed: an expired slot stays until it is overwritten and
// still serves as a stale answer. Times are calendar seconds from the
// resolver clock, which tests replace (qx_uf_resSetClock) so that expiry
// never waits for wall time.
//
// Thread safety: none of its own; the resolver handle's read-write lock
// guards the slots (read lock for the finds and copies, write lock for the
// walks and fills). The clock pointer is atomic.
#ifndef QXUF_QXUFRES_QXUF_RES_CACHE_H
#define QXUF_QXUFRES_QXUF_RES_CACHE_H

#include <cstdint>

#include "qxufres/qxuf_res_types.h"

constexpr uint32_t QX_UF_RES_CACHE_SLOTS = 5;
// Longest name a slot keeps (characters, a trailing dot not counted).
constexpr uint32_t QX_UF_RES_CACHE_NAME_MAX = 256;

struct QX_UF_RES_CACHE_SLOT {
  uint8_t bInUse;
  int64_t i64SavedTime;   // calendar seconds
  int64_t i64ExpiryTime;  // saved time + the smallest record TTL
  char szName[QX_UF_RES_CACHE_NAME_MAX + 1];
  uint32_t u32NameLength;
  uint32_t u32QueryType;
  uint32_t u32Flag;  // always 0; part of the key
  QX_UF_RES_QUERY_DATA answer;
};

// A cache key: the name without its trailing dot, the query type, flag 0.
struct QX_UF_RES_CACHE_KEY {
  const char* name;
  uint32_t nameLength;
  uint32_t type;
};

// Source of calendar seconds for the cache and the lookups' time budget.
typedef int64_t (*QX_UF_RES_CLOCK_FUNC)();

// Replaces the resolver clock of every handle; null restores the system's
// calendar time. Meant for tests.
void qx_uf_resSetClock(QX_UF_RES_CLOCK_FUNC clock);

// Returns the current calendar second from the installed clock.
int64_t qx_uf_resNow();

// Returns true when `slot` is in use and holds `key`.
bool qx_uf_resCacheHolds(const QX_UF_RES_CACHE_SLOT& slot, const QX_UF_RES_CACHE_KEY& key);

// Returns the index of the first slot in use, not expired at `now` (expiry
// not before it), that holds `key`, or -1; logs each expired slot passed.
int32_t qx_uf_resCacheFindLive(const QX_UF_RES_CACHE_SLOT* slots, const QX_UF_RES_CACHE_KEY& key, int64_t now);

// Returns the index of the first slot in use that holds `key`, whatever its
// expiry, or -1.
int32_t qx_uf_resCacheFindAny(const QX_UF_RES_CACHE_SLOT* slots, const QX_UF_RES_CACHE_KEY& key);

// Copies the answer of `slot` into `answer`, each record's TTL moved by the
// seconds from `now` to the slot's expiry (raised while it lives, lowered
// once it expired); the result stays within 0 and 0xFFFFFFFF.
void qx_uf_resCacheCopyAnswer(const QX_UF_RES_CACHE_SLOT& slot, int64_t now, QX_UF_RES_QUERY_DATA* answer);

// The slot for a new answer of `key` saved at `start`, walking in index
// order: a free slot ends the walk; a slot expired before `start` with the
// same name becomes the choice (a later one replaces it), and ends the walk
// when it also has the key's type and flag 0; without a choice, the slot
// in use with the earliest expiry (the first on ties). Returns its index.
uint32_t qx_uf_resCacheSlotForAnswer(const QX_UF_RES_CACHE_SLOT* slots, const QX_UF_RES_CACHE_KEY& key,
                                     int64_t start);

// The slot for late answers of `key` at `now`, in one walk over all slots:
// a live slot (expiry after `now`) with the key, into which they are merged
// (*merge set); else the last slot expired before `now` with the key; else
// the last expired one with the same name; else the last free slot; else
// the slot with the earliest expiry (the first on ties; slot 0 when none).
// A slot whose expiry equals `now` is neither live nor expired.
uint32_t qx_uf_resCacheSlotForLateAnswer(const QX_UF_RES_CACHE_SLOT* slots, const QX_UF_RES_CACHE_KEY& key,
                                         int64_t now, bool* merge);

// Fills `slot` for `key` (name of at most QX_UF_RES_CACHE_NAME_MAX
// characters) saved at `now`: `answer` replaces the slot's records, or with
// `merge` is appended to them until the slot holds 16; then the expiry is
// saved time + the smallest TTL of the slot's records.
void qx_uf_resCacheFill(QX_UF_RES_CACHE_SLOT* slot, const QX_UF_RES_CACHE_KEY& key, int64_t now,
                        const QX_UF_RES_QUERY_DATA& answer, bool merge);

#endif
