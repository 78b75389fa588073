// qxuf_res_options.h - the own resolver's options record: the name server,
// the NS transmission time-out, the two resolver switches and two values
// kept only for the callers, set and read by option ID.
//
// Thread safety: the record carries its own mutex, which every option call
// and every lookup's copy of the record takes, so lookups and option calls
// may run on any threads at once. The resolver handle's next-server index
// and ANY-mode flag are guarded by the same mutex (qx_uf_resOptionsLock).
#ifndef QXUF_QXUFRES_QXUF_RES_OPTIONS_H
#define QXUF_QXUFRES_QXUF_RES_OPTIONS_H

#include <cstdint>

#include "platform/plat_sync.h"

// Option IDs (QX_UF_RES_OPTION_ID).
enum QX_UF_RES_OPTION_ID : uint32_t {
  QX_UF_RES_OPTION_NAME_SERVER = 1,        // text, 46 bytes
  QX_UF_RES_OPTION_RESERVED = 2,           // i32, stored and returned only
  QX_UF_RES_OPTION_NS_TIMEOUT = 3,         // i32 seconds
  QX_UF_RES_OPTION_CACHE_SIZE = 4,         // i32 bytes, stored and returned only
  QX_UF_RES_OPTION_USE_OWN_RESOLVER = 5,   // u8
  QX_UF_RES_OPTION_RESOLVER_FAILOVER = 6,  // u8
};

// Size of the name server text with its terminator.
constexpr uint32_t QX_UF_RES_NAME_SERVER_SIZE = 46;
// Option IDs from this value on are refused before the options are reached.
constexpr uint32_t QX_UF_RES_OPTION_ID_LIMIT = 100;

// The option values, as a lookup copies them.
struct QX_UF_RES_OPTION_VALUES {
  char szNameServer[QX_UF_RES_NAME_SERVER_SIZE];  // empty: no server known yet
  int32_t i32Reserved;                            // option 2, default 1
  int32_t i32Timeout;                             // seconds, default 10; -1 once disabled
  int32_t i32CacheSize;                           // default 0x100000
  uint8_t bUseOwnResolver;                        // default 0
  uint8_t bFailover;                              // default 0
};

// QX_UF_RES_OPTIONS: the values and the mutex that guards them.
struct QX_UF_RES_OPTIONS {
  QX_UF_RES_OPTION_VALUES values;
  PLAT_MUTEX guard;
};

// Allocates an options record with the defaults; the name server is the
// first system DNS server (empty when none is found). Returns 1 with
// *options set; -1 for a null out pointer; -3 without memory; -15 when the
// mutex cannot be made.
int32_t qx_uf_initResOptions(QX_UF_RES_OPTIONS** options);

// Frees the record (null does nothing).
void qx_uf_uninitResOptions(QX_UF_RES_OPTIONS* options);

// Sets option `id` from `value` of `size` bytes. Returns 1; -1 for null
// arguments; -201 unknown ID; -202 wrong size; -205 empty name server;
// -206 cache size not above 0. A refused value changes nothing.
int32_t qx_uf_setResOptionImpl(QX_UF_RES_OPTIONS* options, uint32_t id, const void* value, uint32_t size);

// Copies option `id` into `buffer` when *size is the option's size. Returns
// 1; -1 for null arguments; -201 unknown ID; -202 (with the needed size in
// *size) for another size.
int32_t qx_uf_getResOptionImpl(QX_UF_RES_OPTIONS* options, uint32_t id, void* buffer, uint32_t* size);

// Copies all values under the mutex.
QX_UF_RES_OPTION_VALUES qx_uf_resOptionsCopy(QX_UF_RES_OPTIONS* options);

// Takes and releases the record's mutex (re-entrant), for callers that
// change the values together with state the mutex also guards.
void qx_uf_resOptionsLock(QX_UF_RES_OPTIONS* options);
void qx_uf_resOptionsUnlock(QX_UF_RES_OPTIONS* options);

#endif
