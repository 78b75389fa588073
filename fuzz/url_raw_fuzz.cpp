// Fuzz harness of the raw URL normalizer (scheme, host, port, path, query).
// Input: u32 options, then the URL. Every result must be a documented code;
// a success must be a consistent record whose text normalizes again to
// itself.
#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_options.h"
#include "support/fuzz_check.h"
#include "support/url_checks.h"

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint32_t options = in.u32();
  const std::string url = in.rest();
  NormalizedUrlParts parts;
  const int32_t result = qxuf_normalizeURL(QXUF_URL_REQUEST_RAW, url.data(), url.size(), options, &parts);
  qxuf_fuzz::checkUrlResult(result, url);
  if (result != 0) return;
  qxuf_fuzz::checkUrlParts(parts, url, qxuf_rawHostMask(options), (options & QXUF_URL_OPT_RAW_PATH) != 0);
  qxuf_fuzz::checkNormalizedAgain(parts, options, url, false);
}
