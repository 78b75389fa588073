// Fuzz harness of the host normalizer. Input: u32 options (bit 31 chooses
// the KVELP delimiter mask over the raw one), u16 output size, then the
// host text. The output buffer is exactly that size, so a write past it is
// caught. A success must fit the output, consume no more than the input,
// and give a host without upper-case letters or the mask's delimiters, labels of
// at most 63 bytes and at most 255 bytes in all; normalizing it again gives
// the same bytes.
#include <cstring>
#include <memory>

#include "qxufurl/qxuf_host.h"
#include "qxufurl/qxuf_url_options.h"
#include "support/fuzz_check.h"
#include "support/known_faults.h"
#include "support/url_checks.h"

namespace {

struct HostResult {
  int32_t code;
  std::string host;
  uint64_t consumed;
};

HostResult normalize(const std::string& input, uint64_t outputSize, uint32_t options, uint32_t mask) {
  std::unique_ptr<char[]> output = qxuf_fuzz::exactBuffer(outputSize);
  uint64_t consumed = ~0ull, length = ~0ull;
  const int32_t code = normalizeHost(input.data(), input.size(), output.get(), outputSize, options, mask,
                                     &consumed, &length);
  HostResult result{code, "", consumed};
  if (code == 0) {
    FUZZ_CHECK(length <= outputSize, "host length " + std::to_string(length) + " over the output size");
    result.host.assign(output.get(), length);
  }
  return result;
}

void checkHostText(const std::string& host, uint32_t mask) {
  const std::string shown = "'" + qxuf_fuzz::escaped(host.data(), host.size()) + "'";
  FUZZ_CHECK(!host.empty(), "empty host");
  // Only an IPv6 literal opens with '[': a registered name that did would
  // read as a broken literal in the next pass (see bracketedNonAddress).
  if (!qxuf_fuzz::kSkipBracketBehindWww)
    FUZZ_CHECK(!qxuf_fuzz::bracketedNonAddress(host), "registered name opening with '[' " + shown);
  if (host[0] == '[' && !qxuf_fuzz::bracketedNonAddress(host)) {
    FUZZ_CHECK(host.size() <= 48, "IPv6 literal " + shown);
    return;
  }
  FUZZ_CHECK(host.size() <= QXUF_HOST_MAX_LENGTH, "host over 255 bytes " + shown);
  // '%' opens the escaped delimiters, which the host reads; the other bytes of the mask end it.
  const uint32_t ends = mask & ~static_cast<uint32_t>(QXUF_UCC_PERCENT);
  size_t label = 0;
  for (char c : host) {
    FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "upper-case host " + shown);
    FUZZ_CHECK(!qxuf_isUrlDelimiter(static_cast<unsigned char>(c), ends), "delimiter in " + shown);
    label = c == '.' ? 0 : label + 1;
    // Punycode parts of a label split at '@' are not counted together (found
    // fault, see known_faults.h).
    if (!(qxuf_fuzz::kSkipPunycodeLabelAtSign && qxuf_fuzz::punycodeAtSign(host)))
      FUZZ_CHECK(label <= QXUF_HOST_MAX_LABEL, "label over 63 bytes in " + shown);
  }
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint32_t word = in.u32();
  const uint32_t options = word & 0x7FFFFFFFu;
  const uint32_t mask = (word & 0x80000000u) ? qxuf_kvelpHostMask(options) : qxuf_rawHostMask(options);
  const uint64_t outputSize = in.u16() % 600;
  const std::string input = in.rest();
  const HostResult first = normalize(input, outputSize, options, mask);
  switch (first.code) {
    case QXUF_URL_OK:
    case QXUF_URL_ERR_ARGUMENT:
    case QXUF_URL_ERR_INVALID:
    case QXUF_URL_ERR_TOO_LONG:
    case QXUF_URL_ERR_LABEL_LENGTH:
    case QXUF_URL_ERR_SHORT_HOST:
    case QXUF_URL_ERR_PRIVATE_HOST:
    case QXUF_URL_ERR_MALFORMED:
      break;
    default:
      FUZZ_CHECK(false, "undocumented result " + std::to_string(first.code));
  }
  if (first.code != 0) return;
  FUZZ_CHECK(first.consumed <= input.size(), "consumed " + std::to_string(first.consumed) + " of " +
                                                 std::to_string(input.size()) + " bytes");
  checkHostText(first.host, mask);
  // A leading "www." is trimmed once per pass.
  if ((options & QXUF_URL_OPT_KEEP_WWW) == 0 && first.host.compare(0, 4, "www.") == 0) return;
  // A single label passes the top-level-domain test while it has the
  // trailing '.' that normalizing drops.
  if ((options & QXUF_URL_OPT_SHORT_HOST_TLD) && first.host.find('.') == std::string::npos) return;
  // Under escaped delimiters a '%' with fewer than two bytes behind it ends
  // the host, so a kept '%' near the end is read otherwise in the next pass.
  if ((options & QXUF_URL_OPT_ESCAPED_HOST_DELIMS) && first.host.find('%') != std::string::npos) return;
  // One trailing '.' is dropped per pass.
  if ((options & QXUF_URL_OPT_ALLOW_EDGE_DOTS) && first.host.back() == '.') return;
  if (qxuf_fuzz::kSkipPunycodeLabelAtSign && qxuf_fuzz::punycodeAtSign(first.host)) return;
  if (qxuf_fuzz::kSkipBracketBehindWww && qxuf_fuzz::bracketedNonAddress(first.host)) return;
  if (qxuf_fuzz::kSkipEscapedStopInPunycode && qxuf_fuzz::punycodeEscapedStop(first.host)) return;
  const HostResult second = normalize(first.host, 600, options, mask);
  FUZZ_CHECK(second.code == 0 && second.host == first.host,
             "normalized host '" + qxuf_fuzz::escaped(first.host.data(), first.host.size()) + "' gives " +
                 std::to_string(second.code) + " '" +
                 qxuf_fuzz::escaped(second.host.data(), second.host.size()) + "'");
}
