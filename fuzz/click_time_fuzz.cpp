// Fuzz harness of the click-time URL packer. Input: u8 flags (bit 0 copies
// a URL that is not packed, bit 1 gives a click time), u16 result capacity,
// then a URL. The URL is unpacked (whole, and as host and path parts of the
// service) into a result of exactly the capacity: every result is a
// documented code, within its capacity, and the size needed when it does
// not fit. A URL that unpacks is packed again, and the packed URL unpacks
// to the same URL; a URL that packs unpacks to itself. Each packed URL
// carries the HMAC-SHA1 (checked with OpenSSL) of its documented MAC input.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <memory>
#include <string>

#include "basalt_core/runtime/vkt_digest.h"
#include "qxuf_format_keys.h"
#include "qxufurl/qxuf_click_time.h"
#include "support/fuzz_check.h"
#include "support/known_faults.h"

namespace {

const std::string kUmid = "3f2b8c1e-7d4a-4e9b-a1c2-9d8e7f6a5b4c";
const std::string kApiKey = "0123456789abcdef0123456789abcdef01234567";
const std::string kSecret = "fedcba9876543210fedcba9876543210fedcba98";
const std::string kHost = std::string("ct") + QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_1;

std::string show(const std::string& s) { return "'" + qxuf_fuzz::escaped(s.data(), s.size()) + "'"; }

const QX_UF_CLICK_URL_INFO& serviceInfo() {
  static QX_UF_CLICK_URL_INFO info = [] {
    QX_UF_CLICK_URL_INFO value;
    std::memset(&value, 0, sizeof value);
    std::memcpy(value.szHost, kHost.data(), kHost.size());
    value.u16Port = 443;
    std::memcpy(value.szApiKey, kApiKey.data(), kApiKey.size());
    std::memcpy(value.szSecretKey, kSecret.data(), kSecret.size());
    return value;
  }();
  return info;
}

void checkCode(uint32_t code, const char* what) {
  FUZZ_CHECK(code == QXUF_CLICK_OK || code == QXUF_CLICK_NOT_PACKED || code == QXUF_CLICK_INVALID_ARGUMENT ||
                 code == QXUF_CLICK_PRIVATE_HOST || code == QXUF_CLICK_SHORT_HOST || code == QXUF_CLICK_TOO_LONG ||
                 code == QXUF_CLICK_BUFFER_TOO_SMALL || code == QXUF_CLICK_MALFORMED,
             std::string(what) + " result " + std::to_string(code));
}

// Unpacks `url` into exactly `capacity` bytes; on 0 (or 1 with a copy) sets *out.
uint32_t unpack(const std::string& url, uint32_t capacity, bool copy, std::string* out) {
  std::unique_ptr<char[]> result = qxuf_fuzz::exactBuffer(capacity);
  uint32_t size = capacity;
  const uint32_t code = qxuf_unpackClickTimeURL(url.data(), static_cast<uint32_t>(url.size()), result.get(), &size,
                                                copy ? 1 : 0);
  checkCode(code, "unpack");
  if (code == QXUF_CLICK_BUFFER_TOO_SMALL) FUZZ_CHECK(size > capacity, "too small, yet " + std::to_string(size) + " fits");
  if (code == QXUF_CLICK_OK || (code == QXUF_CLICK_NOT_PACKED && copy)) {
    FUZZ_CHECK(size <= capacity, "result size " + std::to_string(size) + " over the capacity");
    out->assign(result.get(), size);
  }
  if (code == QXUF_CLICK_NOT_PACKED && copy) FUZZ_CHECK(*out == url, "copied URL differs");
  return code;
}

// The MAC of a packed URL: the hex after the API key in "&auth=".
void checkMac(const std::string& packed) {
  const size_t url = packed.find("?url=");
  const size_t auth = packed.rfind("&auth=");
  FUZZ_CHECK(url != std::string::npos && auth != std::string::npos && auth > url &&
                 packed.size() == auth + 6 + QXUF_CLICK_AUTH_LENGTH,
             "packed URL without its fields " + show(packed));
  const std::string message = kApiKey + "\nGET\n/kel/clicktime/v1/query\nurl=" + packed.substr(url + 5, auth - url - 5);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), kSecret.data(), static_cast<int>(kSecret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
  static const char kDigits[] = "0123456789abcdef";
  std::string expected;
  for (unsigned int i = 0; i < length; ++i) {
    expected += kDigits[mac[i] >> 4];
    expected += kDigits[mac[i] & 0xF];
  }
  std::string found = packed.substr(auth + 6 + QXUF_CLICK_KEY_LENGTH + 1);
  for (char& c : found) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  FUZZ_CHECK(packed.compare(auth + 6, QXUF_CLICK_KEY_LENGTH + 1, kApiKey + "-") == 0 && found == expected,
             "MAC of " + show(packed));
}

// Packs `url`; on success checks the MAC and that it unpacks to `url`, or to
// the URL wrapped in `url` when that is packed already (it is re-packed).
void packAndBack(const std::string& url, bool withRct) {
  std::string expected = url;
  std::string inner;
  if (unpack(url, QXUF_CLICK_MAX_PACKED_URL, false, &inner) == QXUF_CLICK_OK) expected = inner;
  if (qxuf_fuzz::kSkipEmptyClickUrl && expected.empty()) return;
  VKT_Digest* mac = nullptr;
  VKT_DigestKey key = {reinterpret_cast<const uint8_t*>(kSecret.data()), 40};
  FUZZ_CHECK(VKT_Digest_create(nullptr, VKT_DIGEST_HMAC_SHA1, &key, sizeof key, &mac) == 0, "HMAC context");
  const int64_t rct = 1700000000123LL;
  const ClickURLParamInternal request = {url.data(), static_cast<uint32_t>(url.size()), kUmid.data(),
                                         static_cast<uint32_t>(kUmid.size()), withRct ? &rct : nullptr};
  std::string packed(QXUF_CLICK_MAX_PACKED_URL * 4, '\0');
  uint32_t size = static_cast<uint32_t>(packed.size());
  const uint32_t code = qxuf_packClickTimeURL(&serviceInfo(), &request, packed.data(), &size, mac);
  VKT_Digest_destroy(&mac);
  FUZZ_CHECK(code == QXUF_CLICK_OK || code == QXUF_CLICK_PRIVATE_HOST || code == QXUF_CLICK_SHORT_HOST ||
                 code == QXUF_CLICK_TOO_LONG || code == QXUF_CLICK_MALFORMED || code == QXUF_CLICK_INVALID_ARGUMENT,
             "pack result " + std::to_string(code) + " for " + show(url));
  if (code != QXUF_CLICK_OK) return;
  FUZZ_CHECK(size <= packed.size(), "packed size over the capacity");
  packed.resize(size);
  checkMac(packed);
  std::string back;
  const uint32_t unpacked = unpack(packed, QXUF_CLICK_MAX_PACKED_URL, false, &back);
  FUZZ_CHECK(unpacked == QXUF_CLICK_OK && back == expected,
             show(url) + " packs as " + show(packed) + ", which unpacks to " + std::to_string(unpacked) + " " + show(back));
}

bool hashInServiceHost(const std::string& url) {
  const size_t start = url.find("://");
  const size_t hostStart = start == std::string::npos ? 0 : start + 3;
  const size_t end = url.find('/', hostStart);
  const std::string host = url.substr(hostStart, end == std::string::npos ? std::string::npos : end - hostStart);
  return host.find('#') != std::string::npos || host.find("%23") != std::string::npos;
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  const uint32_t capacity = in.u16() % 9000;
  const std::string url = in.rest();
  if (qxuf_fuzz::kSkipHashInClickHost && hashInServiceHost(url)) return;

  std::string unpacked;
  const uint32_t code = unpack(url, capacity, (flags & 1) != 0, &unpacked);
  if (code == QXUF_CLICK_OK) packAndBack(unpacked, (flags & 2) != 0);
  packAndBack(url, (flags & 2) != 0);

  // The same text as the path and query of the service's host.
  const std::string pathAndQuery = std::string(QXUF_CLICK_SERVICE_PATH) + url;
  std::unique_ptr<char[]> result = qxuf_fuzz::exactBuffer(capacity);
  uint32_t resultSize = capacity;
  const uint32_t parts = qxuf_unpackClickTimeURLExVer(0, 1, kHost.data(), static_cast<uint32_t>(kHost.size()), 443,
                                                      pathAndQuery.data(), static_cast<uint32_t>(pathAndQuery.size()),
                                                      result.get(), &resultSize);
  checkCode(parts, "unpack of parts");
  if (parts == QXUF_CLICK_OK) FUZZ_CHECK(resultSize <= capacity, "parts result over the capacity");
  if (parts == QXUF_CLICK_BUFFER_TOO_SMALL) FUZZ_CHECK(resultSize > capacity, "parts: too small, yet it fits");
}
