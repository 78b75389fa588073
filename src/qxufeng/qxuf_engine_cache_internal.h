// qxuf_engine_cache_internal.h - what the engine cache's files share: its
// lock steps, the making of a table and the mapping of the URL cache's codes.
//
// Thread safety: as qxuf_engine_cache.h; the *Locked functions require the
// handle's write lock.
#ifndef QXUF_QXUFENG_QXUF_ENGINE_CACHE_INTERNAL_H
#define QXUF_QXUFENG_QXUF_ENGINE_CACHE_INTERNAL_H

#include <cstdint>

#include "qxufeng/qxuf_engine_cache.h"
#include "qxufutils/qxuf_status.h"

inline constexpr QX_UF_LOCK_STEP QX_UF_CACHE_READ_LOCK =
    qx_uf_lockStep(QX_UF_LOCK_READ, QX_UF_ERR_LOCK, QX_UF_ERR_UNLOCK);
inline constexpr QX_UF_LOCK_STEP QX_UF_CACHE_WRITE_LOCK =
    qx_uf_lockStep(QX_UF_LOCK_WRITE, QX_UF_ERR_LOCK, QX_UF_ERR_UNLOCK);

// "Enable" or "Disable" for the handle's shared flag in log lines.
const char* qx_uf_cacheSharedText(const QX_UF_CACHE_HANDLE* handle);

// Makes `table` of `size` bytes for records of `dataSize` bytes with the
// engine's load factor and cascade limit. Returns true when made.
bool qx_uf_makeCacheTable(QX_UF_CACHE_HANDLE* handle, QX_URLCACHE_ENGINE* table, uint32_t size, uint32_t dataSize);

// The engine's code of a URL cache failure: its code minus 605.
int32_t qx_uf_cacheCode(int32_t urlCacheCode);

// Replaces the main table by one of `size` bytes. Returns 1 or -607.
int32_t qx_uf_resizeCacheLocked(QX_UF_CACHE_HANDLE* handle, uint32_t size);

// The TTL to store: `ttl`, or the default for one below 1 (logged).
uint32_t qx_uf_cacheTtl(int64_t ttl);

#endif
