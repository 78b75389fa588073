// urlcache_file.h - helpers of the cache file modules (save and load): field
// encoding, file names for log lines and the failure lines both write.
//
// Thread safety: pure functions of their arguments.
#ifndef QXUF_URLCACHE_URLCACHE_FILE_H
#define QXUF_URLCACHE_URLCACHE_FILE_H

#include <cstddef>
#include <cstdint>

#include "basalt_core/runtime/vkt_path.h"
#include "qxuf_types.h"
#include "urlcache/urlcache.h"

// Room for a file name in a log line.
constexpr size_t QX_URLCACHE_LOG_NAME_SIZE = 1024;

// Writes `value` little-endian at `out`.
inline void qx_urlcache_putU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Returns the little-endian u32 at `bytes`.
inline uint32_t qx_urlcache_getU32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Writes the UTF-8 form of `fileName` into `out` ("(null)" for none,
// "(unconvertible name)" for broken UTF-16, "(name too long)" when it does not
// fit `capacity`) and returns `out`.
const char* qx_urlcache_logName(const QX_WCHAR* fileName, char* out, size_t capacity);

// Checks what load and save need of their arguments before any file is
// touched: a header for a non-zero header size and an initialised engine.
// Returns 0, or -1 after logging why.
int32_t qx_urlcache_checkFileArguments(const QX_URLCACHE_ENGINE* engine, const void* header,
                                       uint32_t headerSize);

// Makes the runtime path of `fileName`. Returns 0, or -1 after logging
// "Fail to create path".
int32_t qx_urlcache_makePath(const QX_WCHAR* fileName, VKT_Path** out);

#endif
