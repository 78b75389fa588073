// Fuzz harness of the KVELP URL form (host ':' port '/' path). Input: u32
// options, then the text; the last bit of the options' top byte passes the
// text NUL-terminated without a length instead. Checks as for the raw form.
#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_options.h"
#include "support/fuzz_check.h"
#include "support/url_checks.h"

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint32_t word = in.u32();
  const bool terminated = (word & 0x80000000u) != 0;
  const uint32_t options = word & 0x7FFFFFFFu;
  std::string url = in.rest();
  if (terminated) url = url.substr(0, url.find('\0'));
  NormalizedUrlParts parts;
  // std::string keeps a NUL behind its bytes, so the terminated form reads none beyond them.
  const int32_t result = qxuf_normalizeURL(QXUF_URL_REQUEST_KVELP, url.c_str(),
                                           terminated ? 0 : url.size(), options, &parts);
  qxuf_fuzz::checkUrlResult(result, url);
  if (result != 0) return;
  qxuf_fuzz::checkUrlParts(parts, url, qxuf_kvelpHostMask(options), false);
  qxuf_fuzz::checkNormalizedAgain(parts, options, url, true);
}
