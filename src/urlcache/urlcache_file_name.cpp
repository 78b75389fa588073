// URL cache: file names and argument checks shared by load and save.
#include "urlcache/urlcache_file.h"

#include "basalt_core/runtime/vkt_text.h"
#include "mhash/mhash_record.h"
#include "qxufutils/qxuf_string.h"
#include "qxuflog/qxuf_log.h"

const char* qx_urlcache_logName(const QX_WCHAR* fileName, char* out, size_t capacity) {
  // With zero capacity not even a terminator fits, so `out` comes back untouched and need not hold
  // a string.
  if (capacity == 0) return out;
  if (fileName == nullptr) {
    qxuf_strlcpy(out, "(null)", capacity);
    return out;
  }
  uint64_t units = VKT_wideLength(fileName);
  uint64_t needed = 0;
  // This first call has no output buffer: it only measures the name and catches broken UTF-16, so
  // the two failures get different texts.
  if (!VKT_UTF16ToUTF8(fileName, units, nullptr, 0, &needed)) {
    qxuf_strlcpy(out, "(unconvertible name)", capacity);
  } else if (needed >= capacity || !VKT_UTF16ToUTF8(fileName, units, out, capacity, nullptr)) {
    qxuf_strlcpy(out, "(name too long)", capacity);
  }
  return out;
}

int32_t qx_urlcache_makePath(const QX_WCHAR* fileName, VKT_Path** out) {
  int32_t status = VKT_Path_create(nullptr, fileName, VKT_PATH_UTF16, out);
  if (status == 0) return 0;
  char name[QX_URLCACHE_LOG_NAME_SIZE];
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to create path: '%s', err=%d",
           qx_urlcache_logName(fileName, name, sizeof name), status);
  return -1;
}

int32_t qx_urlcache_checkFileArguments(const QX_URLCACHE_ENGINE* engine, const void* header,
                                       uint32_t headerSize) {
  if (header == nullptr && headerSize > 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: NULL cache file header");
    return -1;
  }
  // `engine` is dereferenced unchecked here; load and save both return -1 for a null engine before
  // calling.
  if (engine->pBlock == nullptr || !qx_mhash_hasTable(&engine->mhash)) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: urlcache engine is not initialized");
    return -1;
  }
  return 0;
}
