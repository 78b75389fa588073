// Fuzz harness of relative references resolved against a normalized base.
// Input: u32 options of the base (only those of host and port are used, since
// a reference's path is normalized without options), u8 length of the base
// URL, the base URL, then the reference. A base that does not normalize is
// replaced by a fixed one. A success must be a consistent record that
// normalizes again to itself; a relative reference keeps the base's host and
// port.
#include <strings.h>

#include <cstring>

#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_options.h"
#include "support/fuzz_check.h"
#include "support/url_checks.h"

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  constexpr uint32_t kHostAndPortOptions = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_ALLOW_PRIVATE_IP |
                                           QXUF_URL_OPT_ALLOW_EDGE_DOTS | QXUF_URL_OPT_PUNYCODE |
                                           QXUF_URL_OPT_ALLOW_ZERO_PORT;
  const uint32_t options = in.u32() & kHostAndPortOptions;
  std::string baseUrl = in.bytes(in.u8());
  const std::string reference = in.rest();
  NormalizedUrlParts base;
  if (qxuf_normalizeURL(QXUF_URL_REQUEST_RAW, baseUrl.data(), baseUrl.size(), options, &base) != 0) {
    baseUrl = "http://base.example/dir/page.html?q";
    FUZZ_CHECK(qxuf_normalizeURL(QXUF_URL_REQUEST_RAW, baseUrl.data(), baseUrl.size(), 0, &base) == 0,
               "fixed base refused");
  }
  NormalizedUrlParts parts;
  const int32_t result = qxuf_normalizeRelativePathURL(&base, reference.data(), reference.size(), &parts);
  qxuf_fuzz::checkUrlResult(result, reference);
  if (result != 0) return;
  
  const bool absolute = strncasecmp(reference.c_str(), "http://", 7) == 0 ||
                        strncasecmp(reference.c_str(), "https://", 8) == 0 ||
                        strncasecmp(reference.c_str(), "ftp://", 6) == 0 ||
                        strncasecmp(reference.c_str(), "ftps://", 7) == 0;
  qxuf_fuzz::checkUrlParts(parts, reference, qxuf_rawHostMask(absolute ? 0 : options), false);
  if (!absolute) {
    const uint64_t prefix = base.ui64HostLen + 1 + base.ui64PortLen;
    FUZZ_CHECK(std::memcmp(parts.szNormalizedURL, base.szNormalizedURL, prefix) == 0,
               "host and port of the base were not kept");
  }
  // An absolute reference is normalized without options.
  qxuf_fuzz::checkNormalizedAgain(parts, absolute ? 0 : options, reference, false);
}
