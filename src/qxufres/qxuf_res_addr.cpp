// Address conversions of the resolver over the URL code's parsers and printers.
#include "qxufres/qxuf_res_addr.h"

#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_ip.h"

// Wraps the URL code's address parsers and printers with argument checks, in two text-to-bytes and
// two bytes-to-text functions that keep no state. Bad arguments are logged and give -1 before a
// parser or printer runs, so 0 is left to mean that the conversion itself failed. A failed parse
// is not logged here, while a failed print is.
int32_t qx_uf_convertIPv4Addr(const char* text, uint32_t length, uint8_t* output, uint32_t outputSize) {
  if (text == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "cszIPv4String is NULL! Please check.");
    return -1;
  }
  // The size counts only when there is an output: a null output with any size just tests the text.
  if (output != nullptr && outputSize != 4) {
    QXUF_LOG(QXUF_LOG_ERROR, "Input size of ipv4 address is too small(%d)! Please check.", (int)outputSize);
    return -1;
  }
  return _convertIPv4AddrImpl(text, length, output, outputSize) ? 1 : 0;
}

int32_t qx_uf_convertIPv4String(const uint8_t* address, uint32_t size, char* output, uint32_t outputSize) {
  if (address == nullptr || output == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pui8IPv4Addr or szIPv4String is NULL! Please check.");
    return -1;
  }
  if (size != 4) {
    QXUF_LOG(QXUF_LOG_ERROR, "Input size of ipv4 address is invalid (%d)! Please check.", (int)size);
    return -1;
  }
  if (outputSize < QX_UF_IPV4_STRING_MIN) {
    QXUF_LOG(QXUF_LOG_ERROR, "Output size of ipv4 string is too small(%d)! Please check.", (int)outputSize);
    return -1;
  }
  if (qxuf_IPv4ToString(address, 0, output, outputSize) != 0) return 1;
  const uint32_t value = (uint32_t)address[0] << 24 | (uint32_t)address[1] << 16 |
                         (uint32_t)address[2] << 8 | address[3];
  QXUF_LOG(QXUF_LOG_ERROR, "Cannot convert ipv4 network address '0x%08x' buffer size=.", value);
  return 0;
}

int32_t qx_uf_convertIPv6Addr(const char* text, uint32_t length, uint8_t* output, uint32_t outputSize) {
  if (text == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "cszIPv6Addr is NULL! Please check.");
    return -1;
  }
  if (output != nullptr && outputSize != 16) {
    QXUF_LOG(QXUF_LOG_ERROR, "Input size of ipv6 address is too small(%d)! Please check.", (int)outputSize);
    return -1;
  }
  return qxuf_convertIPv6Addr(text, length, output, outputSize) ? 1 : 0;
}

int32_t qx_uf_convertIPv6String(const uint8_t* address, uint32_t size, char* output) {
  if (address == nullptr || output == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pucIPv6Addr or szIPv6Str is NULL! Please check.");
    return -1;
  }
  if (size != 16) {
    QXUF_LOG(QXUF_LOG_ERROR, "Input size of ipv6 address is invalid(%d)! Please check.", (int)size);
    return -1;
  }
  // No output size is passed in, so a buffer shorter than QXUF_IPV6_TEXT_SIZE cannot be detected
  // here.
  if (qxuf_IPv6ToString(address, 0, output, QXUF_IPV6_TEXT_SIZE) != 0) return 1;
  QXUF_LOG(QXUF_LOG_ERROR, "Cannot convert ipv6 network address, buffer size=%d.", (int)QXUF_IPV6_TEXT_SIZE);
  return 0;
}
