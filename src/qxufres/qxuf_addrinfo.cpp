// Address lists built entry by entry: numeric hosts, entries, release.
#include "qxufres/qxuf_addrinfo.h"

#include <cstdlib>
#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_ip.h"

namespace {

struct IpVersion {
  int32_t family;
  uint32_t size;     // address bytes
  int32_t number;    // 4 or 6, as the messages say
};

// Returns the facts of `version`, or null for an unknown one.
const IpVersion* ipVersion(uint32_t version) {
  // Indexed by the version constants, so the IPv4 row must stay at 0 and the IPv6 row at 1.
  static const IpVersion kVersions[] = {{PLAT_AF_INET, 4, 4}, {PLAT_AF_INET6, 16, 6}};
  return version <= QX_UF_IP_VERSION_6 ? &kVersions[version] : nullptr;
}

// Returns the IP versions a numeric host is tried as under `family`, in
// order, and their count (0: the family admits no numeric host).
uint32_t versionsFor(int32_t family, uint32_t versions[2]) {
  if (family == PLAT_AF_UNSPEC) {
    // The order decides which reading wins, since _resolvNumAddr stops at the first version that
    // accepts the host.
    versions[0] = QX_UF_IP_VERSION_4;
    versions[1] = QX_UF_IP_VERSION_6;
    return 2;
  }
  if (family == PLAT_AF_INET) {
    versions[0] = QX_UF_IP_VERSION_4;
    return 1;
  }
  if (family == PLAT_AF_INET6) {
    versions[0] = QX_UF_IP_VERSION_6;
    return 1;
  }
  return 0;
}

}  // namespace

uint16_t _portNumber(const char* text) {
  if (text == nullptr) return 0;
  uint32_t value = 0;
  for (const char* digit = text; *digit >= '0' && *digit <= '9'; ++digit) {
    value = value * 10 + uint32_t(*digit - '0');
    // Checking after every digit keeps value at 65535 or less before the next multiplication, so a
    // long run of digits cannot overflow. "80abc" gives 80, "65535" gives 65535 and "65536" gives
    // 0.
    if (value > 65535) return 0;
  }
  return static_cast<uint16_t>(value);
}

int32_t _verifyIPAddrText(const char* text, size_t length, uint8_t* output, uint32_t size,
                          uint32_t version) {
  const IpVersion* facts = ipVersion(version);
  if (text == nullptr || facts == nullptr) return QX_UF_RES_ERR_NO_SUCH_NAME;
  // The size matters only when bytes are to be written; with a null output the call just tests the
  // text.
  if (output != nullptr && size != facts->size) {
    QXUF_LOG(QXUF_LOG_ERROR, "Input size of ipv%d address is too small(%d)! Please check.",
             facts->number, static_cast<int32_t>(size));
    return QX_UF_RES_ERR_NO_SUCH_NAME;
  }
  bool ok = false;
  if (version == QX_UF_IP_VERSION_4) {
    ok = _convertIPv4AddrImpl(text, length, output, size);
  } else {
    // Brackets are removed only as a pair around at least one byte: "[::1]" of length 5 becomes
    // "::1" of length 3, while "[]" goes to the converter unchanged. The IPv4 branch does not
    // strip them.
    if (length >= 3 && text[0] == '[' && text[length - 1] == ']') {
      ++text;
      length -= 2;
    }
    ok = qxuf_convertIPv6Addr(text, length, output, size);
  }
  return ok ? 1 : QX_UF_RES_ERR_NO_SUCH_NAME;
}

int32_t _verifyIPAddr(const char* text, uint8_t* output, uint32_t size, uint32_t version) {
  if (text == nullptr) return QX_UF_RES_ERR_NO_SUCH_NAME;
  return _verifyIPAddrText(text, std::strlen(text), output, size, version);
}

int32_t _convertAddinfo(const uint8_t* address, uint32_t size, const char* port, uint32_t version,
                        const PLAT_ADDRINFO* hints, PLAT_ADDRINFO** entry) {
  const IpVersion* facts = ipVersion(version);
  if (facts == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid IP version %d, please check", static_cast<int32_t>(version));
    return -1;
  }
  if (address == nullptr || hints == nullptr || entry == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "The parameter 'pAddress', 'pAddrHint' or 'ppAddrInfo' should not be NULL, please check");
    return -1;
  }
  *entry = nullptr;
  // A wrong size returns 0 rather than a negative code, and *entry is already null by then.
  if (size != facts->size) {
    QXUF_LOG(QXUF_LOG_ERROR, "Mismatch size for IPv%d resolved info %d != %d", facts->number,
             static_cast<int32_t>(size), static_cast<int32_t>(facts->size));
    return 0;
  }
  struct sockaddr_storage socketAddress;
  uint32_t length =
      plat_socketAddressMake(facts->family, address, size, _portNumber(port), &socketAddress);
  // calloc leaves ai_next and ai_canonname null, which the own-method loop of _freeaddrinfo relies
  // on to end the list and to free no name.
  auto* made = static_cast<PLAT_ADDRINFO*>(std::calloc(1, sizeof(PLAT_ADDRINFO)));
  void* addressCopy = made != nullptr ? std::malloc(length) : nullptr;
  // The address is allocated only if the entry was, so this one test covers both failures; free
  // accepts the null entry of the first case.
  if (addressCopy == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Out of memory error!");
    std::free(made);
    return QX_UF_ERR_NO_MEMORY;
  }
  std::memcpy(addressCopy, &socketAddress, length);
  made->ai_family = facts->family;
  made->ai_socktype = hints->ai_socktype;
  made->ai_protocol = hints->ai_protocol;
  made->ai_addrlen = length;
  // The entry owns this separate block, and _freeaddrinfo releases it before the entry itself.
  made->ai_addr = static_cast<struct sockaddr*>(addressCopy);
  *entry = made;
  return 1;
}

int32_t _resolvNumAddr(const char* host, const char* port, const PLAT_ADDRINFO* hints,
                       PLAT_ADDRINFO** list) {
  if (host == nullptr || hints == nullptr || list == nullptr) return 0;
  *list = nullptr;
  uint32_t versions[2];
  uint32_t count = versionsFor(hints->ai_family, versions);
  for (uint32_t i = 0; i < count; ++i) {
    const IpVersion* facts = ipVersion(versions[i]);
    // Sixteen bytes hold either version; passing facts->size rather than the buffer's size
    // satisfies the exact size check in _verifyIPAddrText.
    uint8_t bytes[16];
    int32_t result = _verifyIPAddr(host, bytes, facts->size, versions[i]);
    if (result != 1) {
      QXUF_LOG(QXUF_LOG_DEBUG, "(%d) '%s' is not an IPv%d address", result, host, facts->number);
      continue;
    }
    QXUF_LOG(QXUF_LOG_DEBUG, "'%s' is an IPv%d address", host, facts->number);
    char text[QX_UF_ADDRESS_TEXT_SIZE];
    result = _convertAddinfo(bytes, facts->size, port, versions[i], hints, list);
    if (result != 1) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to convert '%s' into IPv%d address info structure, err=%d",
               host, facts->number, result);
      // The version, bytes, hints and list are all valid here, so a negative result can only come
      // from a failed allocation.
      return result < 0 ? QX_UF_ERR_NO_MEMORY : 0;
    }
    size_t length = plat_socketAddressText((*list)->ai_addr, (*list)->ai_addrlen, text, sizeof text);
    QXUF_LOG(QXUF_LOG_DEBUG, "Resolve '%s' in IPv%d '%.*s' successfully", host, facts->number,
             static_cast<int>(length), text);
    return 1;
  }
  return 0;
}

void _freeaddrinfo(uint8_t ownMethod, PLAT_ADDRINFO* list) {
  if (list == nullptr) return;
  // The flag must match how the list was made: a system list goes back to the platform in one
  // call, while lists from _convertAddinfo consist of separate malloc and calloc blocks.
  if (!ownMethod) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Free addrinfo with native method");
    plat_freeAddrInfo(list);
    return;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Free addrinfo with customized method");
  while (list != nullptr) {
    // The link is read first because the entry holding it is freed below.
    PLAT_ADDRINFO* next = list->ai_next;
    std::free(list->ai_addr);
    std::free(list->ai_canonname);
    std::free(list);
    list = next;
  }
}
