// Service API prefix normalisation.
#include "qxufutils/qxuf_api_prefix.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Returns the index of the first space or control byte, or `length` when none.
uint32_t firstUnsafeByte(const char* prefix, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(prefix[i]);
    if (qxuf_isClass(byte, QXUF_CC_CONTROL | QXUF_CC_BLANK)) return i;
  }
  return length;
}

}  // namespace

int32_t qx_uf_normalizeApiPrefix(char* out, const char* prefix, uint32_t length) {
  if (out == nullptr || prefix == nullptr || length >= QX_UF_API_PREFIX_SIZE) {
    QXUF_LOG(QXUF_LOG_FATAL, "unexpected situation for caller.");
    return QX_UF_ERR_PARAM;
  }
  // A line break or space would end or split the request line it is put into.
  uint32_t unsafe = firstUnsafeByte(prefix, length);
  if (unsafe < length) {
    QXUF_LOG(QXUF_LOG_ERROR, "The API prefix holds a space or control byte (0x%02X) at %u",
             static_cast<unsigned char>(prefix[unsafe]), unsafe);
    return QX_UF_ERR_PARAM;
  }
  bool hadTrailingSlash = length > 0 && prefix[length - 1] == '/';
  uint32_t kept = hadTrailingSlash ? length - 1 : length;
  bool needsSlash = kept > 0 && prefix[0] != '/';
  if (needsSlash && kept + 1 >= QX_UF_API_PREFIX_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "The API prefix (%u characters) has no room for a leading '/'",
             length);
    return QX_UF_ERR_OPTION_VALUE;
  }
  // Moved before the slash is written, so that `out` may be `prefix` itself.
  uint32_t at = needsSlash ? 1 : 0;
  std::memmove(out + at, prefix, kept);
  if (needsSlash) out[0] = '/';
  out[at + kept] = '\0';
  return 1;
}
