// urlcache_levels.h - the levels of a URL cache key, shared by lookup and
// insert: level k of a key is its text up to and including its (k+1)-th '/'.
// Also the cascade byte of a record.
//
// Thread safety: pure functions of their arguments; cascade bytes are written
// only under the caller's write lock.
#ifndef QXUF_URLCACHE_URLCACHE_LEVELS_H
#define QXUF_URLCACHE_URLCACHE_LEVELS_H

#include <cstdint>

#include "urlcache/urlcache.h"

// Stores the length of each level of `text` (the offset of each '/' plus one)
// in `ends`, at most QX_URLCACHE_MAX_LEVELS of them, searching the whole text
// (query included). Returns the number stored.
uint32_t qx_urlcache_levelEnds(const char* text, uint32_t length, uint32_t* ends);

// Returns the length of level `level` of `text`, or 0 when the text has fewer
// than `level` + 1 '/' among its first QX_URLCACHE_MAX_LEVELS.
uint32_t qx_urlcache_levelLength(const char* text, uint32_t length, uint32_t level);

// Returns true when record `index` has its cascade byte set.
bool qx_urlcache_cascades(const QX_URLCACHE_ENGINE* engine, uint32_t index);

#endif
