// URL cache: storing a datum under a key or one of its levels.
#include <climits>
#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "urlcache/urlcache.h"
#include "urlcache/urlcache_levels.h"

namespace {

// The order matters: the engine must be known to be non-null before its data size is compared.
// Nothing behind `key` or `data` is read here.
int32_t checkInsertArguments(const QX_URLCACHE_ENGINE* engine, const void* key, const void* data,
                             uint32_t dataSize, int32_t ttl, uint32_t saltLength) {
  if (engine == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: NULL urlcache engine");
    return -1;
  }
  if (key == nullptr || data == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: NULL url or url data");
    return -1;
  }
  if (dataSize != engine->u32DataSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: data size does not match (%d/%d)",
             static_cast<int32_t>(dataSize), static_cast<int32_t>(engine->u32DataSize));
    return -1;
  }
  if (ttl <= 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: invalid TTL seconds: %d", ttl);
    return -1;
  }
  // The salt length is later cast to int32_t for mhash, where a larger value would turn negative.
  if (saltLength > INT32_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: invalid salt length: %u", saltLength);
    return -1;
  }
  return 0;
}

// Maps an mhash insert failure onto the cache's codes.
int32_t insertFailure(int32_t mhashResult) {
  if (mhashResult == -2) return QX_URLCACHE_FULL;
  if (mhashResult == -3) return QX_URLCACHE_EXISTS;
  return -1;
}

}  // namespace

int32_t QX_URLCACHE_insert(QX_URLCACHE_ENGINE* engine, const void* key, const void* data,
                           uint32_t dataSize, int8_t level, uint8_t cascade, uint8_t force,
                           int32_t ttl, const void* salt, uint32_t saltLength) {
  int32_t result = checkInsertArguments(engine, key, data, dataSize, ttl, saltLength);
  if (result) return result;
  // Lookup probes levels deeper than the cascade number only as a key's deepest level, where any
  // hit counts, so their cascade byte is stored as 0. With cascade number 2, a level 3 record gets
  // 0 whatever `cascade` says.
  uint8_t cascadeByte = level > engine->i8CascadeNumber ? 0 : cascade;
  const char* text = static_cast<const char*>(key);
  // The scan stops at the limit, so an unterminated key is refused rather than read on; the
  // longest accepted key has QX_URLCACHE_MAX_KEY_SIZE - 1 bytes.
  size_t length = strnlen(text, QX_URLCACHE_MAX_KEY_SIZE);
  if (length >= QX_URLCACHE_MAX_KEY_SIZE) return QX_URLCACHE_BAD_KEY;
  uint32_t keyLength = static_cast<uint32_t>(length);
  if (level < 0) {
    cascadeByte = 0;
  } else {
    // Only the prefix is stored: "a.com/b/c" at level 1 gives length 8, the text "a.com/b/".
    keyLength = qx_urlcache_levelLength(text, keyLength, static_cast<uint32_t>(level));
    if (keyLength == 0) return QX_URLCACHE_NO_LEVEL;
  }
  uint32_t index = 0;
  result = QX_MHAH_insert(&engine->mhash, text, keyLength, data, ttl, force, &index, salt,
                          static_cast<int32_t>(saltLength));
  if (result) return insertFailure(result);
  // Set only after a successful insert, and written even when 0, so a byte left by an earlier
  // record at this index cannot make the new one cascade.
  if (index < engine->u32CascadeSize) engine->pCascade[index] = cascadeByte;
  return 0;
}
