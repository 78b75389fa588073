// Writing a click-time query URL: the service prefix, the escaped URL, the
// umid, rct and auth fields, and the MAC over the request.
#include <cstdarg>
#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_click_time.h"
#include "qxufutils/qxuf_hex.h"
#include "qxufutils/qxuf_string.h"

namespace {

// The request line that the service's MAC covers in front of the URL field.
constexpr char kMacRequestLine[] = "\nGET\n/kel/clicktime/v1/query\nurl=";
constexpr uint32_t kMacRequestLineLength = sizeof(kMacRequestLine) - 1;  // 33
static_assert(kMacRequestLineLength == 33, "request line of the MAC");

constexpr uint32_t kSha1Length = 20;

// Appends to a caller's buffer of fixed capacity: bytes that fit are written,
// every byte is counted, so the length needed is known even when it is cut.
struct Writer {
  char* out;
  uint64_t capacity;
  uint64_t length;
};

void put(Writer* writer, const char* bytes, uint64_t count) {
  // An empty piece may come with a null pointer (a request without UMID),
  // which memcpy must not be given even for no bytes.
  if (count == 0) return;
  if (writer->length < writer->capacity) {
    uint64_t room = writer->capacity - writer->length;
    std::memcpy(writer->out + writer->length, bytes, count < room ? count : room);
  }
  writer->length += count;
}

// Appends the text that `format` gives; the texts written here are short
// (a host of under 256 bytes and a few numbers), so a local buffer holds them.
__attribute__((format(printf, 2, 3))) bool putFormat(Writer* writer, const char* format, ...) {
  char text[320];
  va_list arguments;
  va_start(arguments, format);
  int32_t length = qxuf_vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  if (length < 0 || static_cast<uint32_t>(length) >= sizeof(text)) return false;
  put(writer, text, static_cast<uint32_t>(length));
  return true;
}

// Appends `url` escaped: ASCII letters, digits and '.' stay, every other byte
// becomes '%' and two lower-case hex digits.
void putEscaped(Writer* writer, const char* url, uint32_t length) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(url[i]);
    if (qxuf_isClass(byte, QXUF_CC_ALNUM) || byte == '.') {
      put(writer, &url[i], 1);
    } else {
      const char escape[3] = {'%', kDigits[byte >> 4], kDigits[byte & 0x0F]};
      put(writer, escape, sizeof(escape));
    }
  }
}

// Feeds the MAC input and writes the 40 hex digits of the MAC at `out`.
// `fields` are the written bytes between "url=" and "&auth=". Returns 0 or 7.
uint32_t writeMac(VKT_Digest* mac, const char* apiKey, const char* fields, uint64_t fieldsLength,
                  char* out) {
  int32_t result = VKT_Digest_update(mac, apiKey, QXUF_CLICK_KEY_LENGTH);
  if (result == 0) result = VKT_Digest_update(mac, kMacRequestLine, kMacRequestLineLength);
  if (result == 0) result = VKT_Digest_update(mac, fields, fieldsLength);
  const uint8_t* digest = nullptr;
  uint32_t digestLength = 0;
  if (result == 0) result = VKT_Digest_final(mac, &digest, &digestLength, nullptr);
  if (result != 0 || digestLength != kSha1Length) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to compute the MAC of the packed URL, err=%d, length=%u",
             result, digestLength);
    return QXUF_CLICK_MAC_FAILED;
  }
  char hex[2 * kSha1Length + 1];
  if (mac->upperHex != 0) {
    qx_uf_convertBinaryTo2HexStr(digest, kSha1Length, hex);
  } else {
    qx_uf_convertBinaryTo2HexStrLower(digest, kSha1Length, hex);
  }
  std::memcpy(out, hex, 2 * kSha1Length);
  return QXUF_CLICK_OK;
}

}  // namespace

uint32_t _writeClickTimeURL(const QX_UF_CLICK_URL_INFO* info, const char* url, uint32_t urlLength,
                            const ClickURLParamInternal* request, char* result,
                            uint32_t* resultSize, VKT_Digest* mac) {
  Writer writer = {result, result != nullptr ? *resultSize : 0, 0};
  if (!putFormat(&writer, "https://%s:%d/kel/clicktime/v1/query?url=", info->szHost,
                 info->u16Port)) {
    return QXUF_CLICK_INVALID_ARGUMENT;
  }
  const uint64_t fieldsStart = writer.length;
  putEscaped(&writer, url, urlLength);
  put(&writer, "&umid=", 6);
  put(&writer, request->pcUmid, request->u32UmidLen);
  if (request->pi64Rct != nullptr) {
    putFormat(&writer, "&rct=%lld", static_cast<long long>(*request->pi64Rct));
  }
  const uint64_t fieldsEnd = writer.length;
  putFormat(&writer, "&auth=%s-", info->szApiKey);

  const uint64_t total = writer.length + 2 * kSha1Length;
  if (total > UINT32_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "This URL is too long to be packed");
    return QXUF_CLICK_TOO_LONG;
  }
  *resultSize = static_cast<uint32_t>(total);
  if (total > writer.capacity) return QXUF_CLICK_BUFFER_TOO_SMALL;
  if (mac == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "The MAC context is NULL. The URL can't be packed.");
    return QXUF_CLICK_MAC_FAILED;
  }
  return writeMac(mac, info->szApiKey, result + fieldsStart, fieldsEnd - fieldsStart,
                  result + writer.length);
}
