// URL cache: levels of a key and the cascade bytes of records.
#include "urlcache/urlcache_levels.h"

uint32_t qx_urlcache_levelEnds(const char* text, uint32_t length, uint32_t* ends) {
  uint32_t count = 0;
  // The count limit keeps writes inside the caller's `ends` array; any later '/' is ignored.
  for (uint32_t at = 0; at < length && count < QX_URLCACHE_MAX_LEVELS; ++at)
    if (text[at] == '/') ends[count++] = at + 1;
  return count;
}

uint32_t qx_urlcache_levelLength(const char* text, uint32_t length, uint32_t level) {
  uint32_t seen = 0;
  for (uint32_t at = 0; at < length && seen < QX_URLCACHE_MAX_LEVELS; ++at) {
    if (text[at] != '/') continue;
    // For "a.com/b/", level 0 returns 6 and level 1 returns 8. A found level is at least 1 byte
    // long, so 0 can mean none.
    if (seen == level) return at + 1;
    ++seen;
  }
  return 0;
}

bool qx_urlcache_cascades(const QX_URLCACHE_ENGINE* engine, uint32_t index) {
  return index < engine->u32CascadeSize && engine->pCascade[index] != 0;
}
