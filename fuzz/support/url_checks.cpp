// Invariants of normalized URLs for the URL harnesses.
#include "support/url_checks.h"

#include <cstring>

#include "qxufurl/qxuf_ip.h"
#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_options.h"
#include "support/fuzz_check.h"
#include "support/known_faults.h"

namespace qxuf_fuzz {
namespace {

std::string show(const char* text, uint64_t length) { return "'" + escaped(text, length) + "'"; }

// Checks that [part, part + length) lies in [text, end].
void checkInside(const char* part, uint64_t length, const char* text, const char* end,
                 const char* name) {
  FUZZ_CHECK(part != nullptr, std::string(name) + " pointer is null");
  FUZZ_CHECK(part >= text && part <= end, std::string(name) + " pointer outside the text");
  FUZZ_CHECK(length <= static_cast<uint64_t>(end - part), std::string(name) + " runs past the text");
}

void checkHost(const char* host, uint64_t length, uint32_t hostMask) {
  FUZZ_CHECK(length > 0, "empty host");
  // Only an IPv6 literal opens with '[' (see bracketedNonAddress).
  if (!kSkipBracketBehindWww)
    FUZZ_CHECK(!bracketedNonAddress(std::string(host, length)), "registered name opening with '[' " + show(host, length));
  // A registered name may hold '[' (the host mask does not end it); only a
  // bracketed literal may hold ':'.
  const bool bracket = host[0] == '[' && host[length - 1] == ']';
  // '%' opens the escaped delimiters, which the host reads; the other bytes of the mask end it.
  const uint32_t ends = hostMask & ~(static_cast<uint32_t>(QXUF_UCC_PERCENT) | (bracket ? static_cast<uint32_t>(QXUF_UCC_COLON) : 0u));
  for (uint64_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(host[i]);
    FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "upper-case host " + show(host, length));
    FUZZ_CHECK(!qxuf_isUrlDelimiter(c, ends), "delimiter in the host " + show(host, length));
  }
}

void checkPort(const char* port, uint64_t length) {
  FUZZ_CHECK(length >= 1 && length <= 5, "port length " + std::to_string(length));
  uint32_t value = 0;
  for (uint64_t i = 0; i < length; ++i) {
    FUZZ_CHECK(port[i] >= '0' && port[i] <= '9', "port is not decimal " + show(port, length));
    value = value * 10 + static_cast<uint32_t>(port[i] - '0');
  }
  FUZZ_CHECK(value <= 65535, "port over 65535 " + show(port, length));
  FUZZ_CHECK(length == 1 || port[0] != '0', "port with a leading zero " + show(port, length));
}

// The checks common to both records, on text, length and the four parts.
template <typename Record>
void checkCommon(const Record& r, uint64_t length, uint64_t hostLength, uint64_t portLength,
                 uint64_t pathLength, uint64_t queryLength, const std::string& input, uint32_t hostMask,
                 bool rawPath) {
  const char* text = r.szNormalizedURL;
  FUZZ_CHECK(length < sizeof r.szNormalizedURL, "text length " + std::to_string(length));
  FUZZ_CHECK(text[length] == '\0', "text not terminated at its length");
  if (!(kSkipDecodedNulInPath && hasEscapedNul(input)))
    FUZZ_CHECK(std::memchr(text, '\0', length) == nullptr, "NUL inside the text " + show(text, length));
  const char* end = text + length;
  FUZZ_CHECK(r.pszHost == text, "host does not open the text");
  checkInside(r.pszHost, hostLength, text, end, "host");
  checkHost(r.pszHost, hostLength, hostMask);
  FUZZ_CHECK(text[hostLength] == ':', "no ':' behind the host " + show(text, length));
  FUZZ_CHECK(r.pszPort == text + hostLength + 1, "port is not behind the ':'");
  checkInside(r.pszPort, portLength, text, end, "port");
  checkPort(r.pszPort, portLength);
  FUZZ_CHECK(r.pszPath == r.pszPort + portLength, "path is not behind the port");
  checkInside(r.pszPath, pathLength, text, end, "path");
  if (!rawPath) {
    FUZZ_CHECK(pathLength <= QXUF_URL_MAX_PATH, "path of " + std::to_string(pathLength) + " bytes");
    // An escape that opens the path is the known fault (see known_faults.h).
    if (!(kSkipEscapeOpeningPath && pathLength > 0 && r.pszPath[0] == '%') &&
        !(kSkipHashBangOpeningPath && pathLength > 0 && r.pszPath[0] == '#'))
      FUZZ_CHECK(pathLength >= 1 && r.pszPath[0] == '/', "path without '/' " + show(text, length));
  }
  const char* pathEnd = r.pszPath + pathLength;
  if (r.pszQuery == nullptr || queryLength == 0) {
    FUZZ_CHECK(queryLength == 0, "query length without a query");
    FUZZ_CHECK(pathEnd == end, "bytes between the path and the end " + show(text, length));
  } else {
    FUZZ_CHECK(r.pszQuery == pathEnd, "query is not behind the path");
    checkInside(r.pszQuery, queryLength, text, end, "query");
    FUZZ_CHECK(r.pszQuery + queryLength == end, "query does not end the text");
    FUZZ_CHECK(r.pszQuery[0] == '?' || r.pszQuery[0] == '#', "query opens with another byte");
  }
}

}  // namespace

bool hasEscapedNul(const std::string& input) { return input.find("%00") != std::string::npos; }

bool bracketedNonAddress(const std::string& host) {
  if (host.empty() || host[0] != '[') return false;
  if (host.size() < 2 || host.back() != ']') return true;
  return !qxuf_convertIPv6Addr(host.data() + 1, host.size() - 2, nullptr, 0);
}

bool punycodeAtSign(const std::string& host) {
  return host.find('@') != std::string::npos && host.find("xn--") != std::string::npos;
}

bool punycodeEscapedStop(const std::string& host) {
  if (host.find("xn--") == std::string::npos) return false;
  std::string lower = host;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower.find("%e3%80%82") != std::string::npos || lower.find("%ef%bd%a1") != std::string::npos ||
         lower.find("%ef%bc%8e") != std::string::npos;
}

bool hasDecodedDelimiter(const std::string& path, uint32_t options) {
  if (path.find('?') != std::string::npos) return true;
  // Under QXUF_URL_OPT_HASH_IN_PATH every '#' ends the path, "#!" too.
  if (options & QXUF_URL_OPT_HASH_IN_PATH) return path.find('#') != std::string::npos;
  for (size_t at = path.find('#'); at != std::string::npos; at = path.find('#', at + 1))
    if (at + 1 >= path.size() || path[at + 1] != '!') return true;
  return false;
}

void checkUrlResult(int32_t result, const std::string& input) {
  (void)input;
  switch (result) {
    case QXUF_URL_OK:
    case QXUF_URL_ERR_ARGUMENT:
    case QXUF_URL_ERR_INVALID:
    case QXUF_URL_ERR_TOO_LONG:
    case QXUF_URL_ERR_ZERO_PORT_PATH:
    case QXUF_URL_ERR_LABEL_LENGTH:
    case QXUF_URL_ERR_SHORT_HOST:
    case QXUF_URL_ERR_PRIVATE_HOST:
    case QXUF_URL_ERR_MALFORMED:
      return;
    default:
      FUZZ_CHECK(false, "undocumented result " + std::to_string(result));
  }
}

void checkUrlParts(const NormalizedUrlParts& r, const std::string& input, uint32_t hostMask,
                   bool rawPath) {
  checkCommon(r, r.ui64NormalizedURLLen, r.ui64HostLen, r.ui64PortLen, r.ui64PathLen, r.ui64QueryLen,
              input, hostMask, rawPath);
}

void checkUrlData(const NormalizedURLData& d, const std::string& input, uint32_t hostMask,
                  bool rawPath) {
  checkCommon(d, d.ui32NormalizedURLLen, d.ui32HostLen, d.ui32PortLen, d.ui32PathLen, d.ui32QueryLen,
              input, hostMask, rawPath);
  // The file name is what follows the path's last '/'.
  const void* last = memrchr(d.pszPath, '/', d.ui32PathLen);
  const char* nameAt = last ? static_cast<const char*>(last) + 1 : d.pszPath;
  const uint64_t nameLength = static_cast<uint64_t>(d.pszPath + d.ui32PathLen - nameAt);
  if (d.pszFileName == nullptr) {
    FUZZ_CHECK(nameLength == 0 && d.ui32FileNameLen == 0, "file name missing");
  } else {
    FUZZ_CHECK(d.pszFileName == nameAt && d.ui32FileNameLen == nameLength, "file name is not the last segment");
  }
  uint32_t slashes = 0;
  for (uint32_t i = 0; i < d.ui32PathLen; ++i) slashes += d.pszPath[i] == '/';
  const uint32_t level = slashes - (d.ui32PathLen > 0 && d.pszPath[0] == '/' ? 1 : 0);
  FUZZ_CHECK(d.ui8DirLevel == (level > 255 ? 255 : level),
             "directory level " + std::to_string(d.ui8DirLevel) + " for " + std::to_string(slashes) + " slashes");
  FUZZ_CHECK(d.bIPv4Format == 0 || d.bIPv4Format == 1, "IPv4 flag " + std::to_string(d.bIPv4Format));
  uint8_t address[4] = {};
  const bool ipv4 = _convertIPv4AddrImpl(d.pszHost, d.ui32HostLen, address, 4);
  FUZZ_CHECK(d.bIPv4Format == (ipv4 ? 1 : 0), "IPv4 flag does not match the host " + show(d.pszHost, d.ui32HostLen));
  if (ipv4) FUZZ_CHECK(std::memcmp(address, d.aui8IPv4Addr, 4) == 0, "IPv4 address does not match the host");
}

void checkNormalizedAgain(const NormalizedUrlParts& r, uint32_t options, const std::string& input, bool kvelp) {
  const std::string text(r.szNormalizedURL, r.ui64NormalizedURLLen);
  const std::string rest(r.pszPath, r.ui64PathLen + r.ui64QueryLen);
  // Escapes are decoded once: "%2541" is "%41" after one pass and "a" after two.
  if ((options & QXUF_URL_OPT_PERCENT_ENCODE) == 0 && rest.find('%') != std::string::npos) return;
  if ((options & QXUF_URL_OPT_KEEP_WWW) == 0 && text.compare(0, 4, "www.") == 0) return;
  // A single label passes the top-level-domain test while it has the
  // trailing '.' that normalizing drops.
  if ((options & QXUF_URL_OPT_SHORT_HOST_TLD) && std::memchr(r.pszHost, '.', r.ui64HostLen) == nullptr) return;
  // One trailing '.' is dropped per pass.
  if ((options & QXUF_URL_OPT_ALLOW_EDGE_DOTS) && r.pszHost[r.ui64HostLen - 1] == '.') return;
  // A host that a dropped "www." left opening with '[' reads as a broken
  // IPv6 literal in the next pass (found fault, see known_faults.h).
  const std::string host(r.pszHost, r.ui64HostLen);
  if (kSkipBracketBehindWww && bracketedNonAddress(host)) return;
  // Punycode parts of a label split at '@' exceed the label limit together
  // (found fault, see known_faults.h).
  if (kSkipPunycodeLabelAtSign && punycodeAtSign(host)) return;
  if (kSkipEscapedStopInPunycode && punycodeEscapedStop(host)) return;
  // A relative reference keeps a base's port 0 under a longer path, which
  // the raw form refuses (found fault, see known_faults.h).
  if (kSkipZeroPortRelativePath && r.ui64PortLen == 1 && r.pszPort[0] == '0' && r.ui64PathLen > 1) return;
  // A decoded "%3f" or "%23" in the path ends it in the next pass.
  if (hasDecodedDelimiter(std::string(r.pszPath, r.ui64PathLen), options)) return;
  if (kSkipEscapeOpeningPath && r.ui64PathLen > 0 && r.pszPath[0] == '%') return;
  if (kSkipDecodedNulInPath && hasEscapedNul(input)) return;
  NormalizedUrlParts again;
  int32_t result;
  if (kvelp) {
    // The KVELP form has a '/' between port and path.
    const std::string form = text.substr(0, r.pszPath - r.szNormalizedURL) + "/" + rest;
    result = qxuf_normalizeURL(QXUF_URL_REQUEST_KVELP, form.data(), form.size(), options, &again);
  } else {
    // A host named like a scheme ("http:80/") reads as one; the raw form
    // limits path and query together.
    uint64_t schemeBytes = 0;
    parseUrlScheme(text.data(), text.size(), 0, &schemeBytes);
    if (schemeBytes != 0 || rest.size() > QXUF_URL_MAX_PATH) return;
    result = qxuf_normalizeURL(QXUF_URL_REQUEST_RAW, text.data(), text.size(), options, &again);
  }
  FUZZ_CHECK(result == 0, "normalized text " + show(text.data(), text.size()) + " is refused: " +
                              std::to_string(result));
  const std::string second(again.szNormalizedURL, again.ui64NormalizedURLLen);
  FUZZ_CHECK(second == text, "normalized again " + show(text.data(), text.size()) + " gives " +
                                 show(second.data(), second.size()));
}

}  // namespace qxuf_fuzz
