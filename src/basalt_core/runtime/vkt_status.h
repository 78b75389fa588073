// vkt_status.h - the status codes of the core runtime.
//
// Every runtime call returns a signed 32-bit status: 0 for success, a negative
// code otherwise.
//
// Thread safety: constants only.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_STATUS_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_STATUS_H

#include <cstdint>

constexpr int32_t VKT_STATUS_OK = 0;
constexpr int32_t VKT_STATUS_FAILED = -1;           // bad argument or system failure
constexpr int32_t VKT_STATUS_NO_MEMORY = -2;        // no memory or output too small
constexpr int32_t VKT_STATUS_UNSUPPORTED = -3;      // unsupported type or flag combination
constexpr int32_t VKT_STATUS_BASE64_LENGTH = -4;    // Base64 input length not a multiple of 4
constexpr int32_t VKT_STATUS_EOF = -102;            // end of file, or text that cannot be converted
constexpr int32_t VKT_STATUS_NO_READER = -104;      // read unlock without a reader
constexpr int32_t VKT_STATUS_READER_OVERFLOW = -105;  // reader count would overflow

#endif
