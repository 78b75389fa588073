// QX_UF_rateURLCtx: the checks of each request record, the processing of a
// raw URL or a DNS answer's host and address, the unpacking of click-time
// query URLs, and the scheme detection, ending in the rating road.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qxuf.h"
#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_options.h"
#include "qxufeng/qxuf_pipeline.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_click_time.h"
#include "qxufurl/qxuf_ip.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "qxufurl/qxuf_url_redact.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Methods and schemes of the request records.
constexpr uint32_t kMethodCount = 2;  // 0 GET, 1 POST
constexpr uint32_t kSchemeCount = 4;  // 0 HTTP, 1 HTTPS, 2 FTP, 3 FTPS
constexpr uint32_t kDnsMethodFirst = 8;
constexpr uint32_t kDnsMethodLast = 10;
constexpr uint32_t kDnsMethodNoAddress = 8;  // the only DNS method without an address
constexpr uint32_t kDnsSchemeFirst = 4;
constexpr uint32_t kDnsSchemeLast = 5;

enum : uint32_t {
  kSchemeHttp = 0,
  kSchemeHttps = 1,
  kSchemeFtp = 2,
  kSchemeFtps = 3,
};

// Normalizer options of a raw URL: keep "www.", keep the path's case, allow
// private addresses, a single-label host must be a top-level domain, allow
// edge dots, escaped host delimiters.
constexpr uint32_t kRawUrlOptions = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE |
                                    QXUF_URL_OPT_ALLOW_PRIVATE_IP | QXUF_URL_OPT_SHORT_HOST_TLD |
                                    QXUF_URL_OPT_ALLOW_EDGE_DOTS | QXUF_URL_OPT_ESCAPED_HOST_DELIMS;
// Normalizer options of a DNS answer's host: keep "www.", keep the path's
// case, a single-label host must be a top-level domain, the rest verbatim.
constexpr uint32_t kDnsHostOptions = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE |
                                     QXUF_URL_OPT_SHORT_HOST_TLD | QXUF_URL_OPT_RAW_PATH;
static_assert(kRawUrlOptions == 0x8163 && kDnsHostOptions == 0x843, "request normalizer options");

// The bits of the URL-normalization option (26) and the normalizer options
// they add to a raw URL's.
constexpr uint32_t kNormalizationPunycode = 0x1;
constexpr uint32_t kNormalizationPercentEncode = 0x2;
constexpr uint32_t kNormalizationFragment = 0x4;

// Room of the canonical address text of a DNS answer.
constexpr size_t kCanonicalIpSize = 1023;
// The port and path a DNS answer's host is rated with.
constexpr uint16_t kDnsPort = 80;
constexpr char kRootPath[] = "/";

QX_UF_CONTEXT_OPTIONS* optionsOf(const QX_UF_CTX2* context) {
  const QX_UF_CONTAINER* container = context->pContainer;
  return container->pOptions;
}

bool unpackQueryUrls(const QX_UF_CTX2* context, uint32_t method) {
  return optionsOf(context)->bUnpackQueryUrl == 1 && method == 0;
}

uint32_t rawUrlOptions(const QX_UF_CONTEXT_OPTIONS* options) {
  uint32_t flags = kRawUrlOptions;
  const uint32_t normalization = options->u32UrlNormalization;
  if (normalization & kNormalizationPunycode) flags |= QXUF_URL_OPT_PUNYCODE;
  if (normalization & kNormalizationPercentEncode) flags |= QXUF_URL_OPT_PERCENT_ENCODE;
  if (normalization & kNormalizationFragment) flags |= QXUF_URL_OPT_KEEP_FRAGMENT;
  return flags;
}

// Reads the decimal port text of a normalized URL.
uint16_t portNumber(const char* text, uint32_t length) {
  uint32_t port = 0;
  for (uint32_t i = 0; i < length && port <= 0xFFFF; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!qxuf_isClass(c, QXUF_CC_DIGIT)) break;
    port = port * 10 + (c - '0');
  }
  return port > 0xFFFF ? 0 : static_cast<uint16_t>(port);
}

const char* schemeName(uint32_t scheme) {
  switch (scheme) {
    case kSchemeHttps: return "HTTPS";
    case kSchemeFtp: return "FTP";
    case kSchemeFtps: return "FTPS";
    default: return "HTTP";
  }
}

// Rates the raw URL `url` (types 1 and 2, and a click-time URL unpacked from
// any request): normalized, its scheme read from its text, then the road
// with the host, the port and the path with everything behind it.
int32_t rateRawUrl(QX_UF_CTX2* context, uint32_t method, const char* url, uint32_t length, const char* ip) {
  NormalizedURLData data;
  const int32_t result = qx_uf_processURLEx_Raw(rawUrlOptions(optionsOf(context)), url, length, &data);
  if (result != QX_UF_OK) {
    const QxufShownUrl shown(url, url == nullptr ? 0 : length);
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to normalize url (%u) '%.*s', err=%d", length, shown.length(), shown.text(),
             result);
    return result;
  }
  const uint32_t scheme = _detectScheme(url, length);
  QXUF_LOG(QXUF_LOG_DEBUG, "Protocol Scheme %s found", schemeName(scheme));
  const uint16_t port = portNumber(data.pszPort, data.ui32PortLen);
  // The path runs to the end of the text, query included.
  const uint32_t pathLength =
      data.pszPath == nullptr ? 0 : data.ui32NormalizedURLLen - static_cast<uint32_t>(data.pszPath - data.szNormalizedURL);
  return QX_UF_rateURLImpl(context, method, scheme, data.pszHost, data.ui32HostLen, port, data.pszPath, pathLength,
                           ip, 0, nullptr, nullptr, 0);
}

int32_t rateUrlInfo(QX_UF_CTX2* context, const void* param, uint32_t size) {
  if (size != sizeof(QX_UF_CTX2_URLREQ_INFO)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Size mismatch ui32ParamSize is %d but QX_UF_CTX2_URLREQ_INFO should be %d",
             static_cast<int>(size), static_cast<int>(sizeof(QX_UF_CTX2_URLREQ_INFO)));
    return QX_UF_ERR_PARAM;
  }
  QX_UF_CTX2_URLREQ_INFO request;
  std::memcpy(&request, param, sizeof request);
  if (request.u32Method >= kMethodCount) {
    QXUF_LOG(QXUF_LOG_ERROR, "Method Type (%d) is not support!", static_cast<int>(request.u32Method));
    return QX_UF_ERR_PARAM;
  }
  if (request.u32Scheme >= kSchemeCount) {
    QXUF_LOG(QXUF_LOG_ERROR, "Protocol Scheme (%d) is not support!", static_cast<int>(request.u32Scheme));
    return QX_UF_ERR_PARAM;
  }
  if (unpackQueryUrls(context, request.u32Method)) {
    char unpacked[QXUF_CLICK_SCRATCH_SIZE];
    uint32_t unpackedLength = sizeof unpacked;
    const uint32_t code = qxuf_unpackClickTimeURLEx(request.u32Scheme, request.pszDomain, request.u32DomainLen,
                                                     request.u16Port, request.pszPath, request.u32PathLen, unpacked,
                                                     &unpackedLength);
    if (code == QXUF_CLICK_OK) {
      QXUF_LOG(QXUF_LOG_INFO, "It's a packed URL.");
      return rateRawUrl(context, 0, unpacked, unpackedLength, nullptr);
    }
  }
  return QX_UF_rateURLImpl(context, request.u32Method, request.u32Scheme, request.pszDomain, request.u32DomainLen,
                           request.u16Port, request.pszPath, request.u32PathLen, request.pszIP, 0, nullptr, nullptr,
                           0);
}

int32_t rateRawUrlInfo(QX_UF_CTX2* context, const void* param, uint32_t size) {
  if (size != sizeof(QX_UF_CTX2_RAWURL_INFO)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Size mismatch ui32ParamSize is %d but it should be %d", static_cast<int>(size),
             static_cast<int>(sizeof(QX_UF_CTX2_RAWURL_INFO)));
    return QX_UF_ERR_PARAM;
  }
  QX_UF_CTX2_RAWURL_INFO request;
  std::memcpy(&request, param, sizeof request);
  if (request.u32Method >= kMethodCount) {
    QXUF_LOG(QXUF_LOG_ERROR, "Method Type (%d) is not support!", static_cast<int>(request.u32Method));
    return QX_UF_ERR_PARAM;
  }
  if (unpackQueryUrls(context, request.u32Method) && request.pszURL != nullptr && request.u32URLLen != 0) {
    char unpacked[QXUF_CLICK_SCRATCH_SIZE];
    uint32_t unpackedLength = sizeof unpacked;
    const uint32_t code = qxuf_unpackClickTimeURL(request.pszURL, request.u32URLLen, unpacked, &unpackedLength, 0);
    if (code == QXUF_CLICK_OK) {
      QXUF_LOG(QXUF_LOG_INFO, "It's a packed URL.");
      return rateRawUrl(context, 0, unpacked, unpackedLength, nullptr);
    }
  }
  return rateRawUrl(context, request.u32Method, request.pszURL, request.u32URLLen, request.pszIP);
}

int32_t rateDnsAnswer(QX_UF_CTX2* context, const void* param, uint32_t size) {
  QXUF_LOG(QXUF_LOG_INFO, "DNS response query");
  if (size != sizeof(QX_UF_CTX2_DNSREQ_INFO)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Size mismatch! ui32ParamSize is %d but it should be %d", static_cast<int>(size),
             static_cast<int>(sizeof(QX_UF_CTX2_DNSREQ_INFO)));
    return QX_UF_ERR_PARAM;
  }
  QX_UF_CTX2_DNSREQ_INFO request;
  std::memcpy(&request, param, sizeof request);
  const uint32_t method = request.u32Method;
  if (method < kDnsMethodFirst || method > kDnsMethodLast) {
    QXUF_LOG(QXUF_LOG_ERROR, "Method Type (%d) is not supported in DNS Request Info!", static_cast<int>(method));
    return QX_UF_ERR_PARAM;
  }
  if (request.u32Scheme < kDnsSchemeFirst || request.u32Scheme > kDnsSchemeLast) {
    QXUF_LOG(QXUF_LOG_ERROR, "Protocol Scheme (%d) is not supported in DNS Request Info!",
             static_cast<int>(request.u32Scheme));
    return QX_UF_ERR_PARAM;
  }
  const bool hasAddress = request.pszIP != nullptr && request.u32IPLen != 0;
  if (!hasAddress && method != kDnsMethodNoAddress) {
    QXUF_LOG(QXUF_LOG_ERROR, "IP cannot be NULL or empty for method Type (%d)", static_cast<int>(method));
    return QX_UF_ERR_PARAM;
  }
  NormalizedURLData host;
  int32_t result = qx_uf_processURLEx_Raw(kDnsHostOptions, request.pszHost, request.u32HostLen, &host);
  if (result != QX_UF_OK) {
    const QxufShownUrl shown(request.pszHost, request.pszHost == nullptr ? 0 : request.u32HostLen);
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to normalize host (%u) '%.*s', err=%d", request.u32HostLen, shown.length(),
             shown.text(), result);
    return result;
  }
  char canonical[kCanonicalIpSize] = "";
  if (hasAddress && qxuf_canonicalizeIPAddr(request.pszIP, request.u32IPLen, canonical, sizeof canonical) == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid IP format: %.*s", static_cast<int>(request.u32IPLen), request.pszIP);
    return QX_UF_ERR_TOO_SMALL;
  }
  result = QX_UF_rateURLImpl(context, method, request.u32Scheme, host.pszHost, host.ui32HostLen, kDnsPort, kRootPath,
                             1, hasAddress ? canonical : nullptr, 0, nullptr, nullptr, 0);
  if (result < QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Failed to get the rating, err=%d", result);
  return result;
}

// Runs the request of type `type`.
int32_t rateRequest(QX_UF_CTX2* context, uint32_t type, const void* param, uint32_t size) {
  int32_t result = QX_UF_ERR_PARAM;
  switch (type) {
    case QX_UF_CTX2_REQ_URL_INFO: result = rateUrlInfo(context, param, size); break;
    case QX_UF_CTX2_REQ_RAW_URL:
    case QX_UF_CTX2_REQ_RAW_URL_LOCAL: result = rateRawUrlInfo(context, param, size); break;
    case QX_UF_CTX2_REQ_DNS_RESPONSE: return rateDnsAnswer(context, param, size);
    default:
      QXUF_LOG(QXUF_LOG_ERROR, "Invalid eReqType %d", static_cast<int>(type));
      return QX_UF_ERR_PARAM;
  }
  if (result < QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to get the rating, err = %d", result);
  return result;
}

// The eight separators that may follow a scheme name, compared without case.
constexpr const char* kSchemeSeparators[] = {"://",   "%3a%2f%2f", "%3a//",   ":%2f/",
                                             ":/%2f", "%3a%2f/",   "%3a/%2f", ":%2f%2f"};

// Returns true when the first `length` bytes of `text` equal the lower-case
// ASCII `word` without regard to case.
bool startsWithNoCase(const char* text, uint32_t length, const char* word) {
  const size_t wordLength = std::strlen(word);
  if (length < wordLength) return false;
  for (size_t i = 0; i < wordLength; ++i) {
    if (qxuf_lowerAsciiByte(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

}  // namespace

uint32_t _detectScheme(const char* url, uint32_t length) {
  if (url == nullptr || length < 4) return kSchemeHttp;
  uint32_t scheme = kSchemeHttp;
  uint32_t nameLength = 0;
  if (length >= 6 && startsWithNoCase(url, length, "https")) {
    scheme = kSchemeHttps;
    nameLength = 5;
  } else if (length >= 5 && startsWithNoCase(url, length, "ftps")) {
    scheme = kSchemeFtps;
    nameLength = 4;
  } else if (startsWithNoCase(url, length, "ftp")) {
    scheme = kSchemeFtp;
    nameLength = 3;
  } else {
    return kSchemeHttp;
  }
  for (const char* separator : kSchemeSeparators) {
    if (startsWithNoCase(url + nameLength, length - nameLength, separator)) return scheme;
  }
  return kSchemeHttp;
}

QXUF_API int32_t QX_UF_rateURLCtx(QX_UF_CTX2* hCtx, uint32_t eReqType, const void* pvParam, uint32_t ui32ParamSize) {
  int32_t result = qx_uf_checkCtx2("QX_UF_rateURLCtx", hCtx);
  if (result != QX_UF_OK) return result;
  if (pvParam == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pvParam is NULL, please check");
    hCtx->i32LastStatus = QX_UF_ERR_PARAM;
    return QX_UF_ERR_PARAM;
  }
  qx_uf_resetCtx2Result(hCtx);
  hCtx->u32RequestType = eReqType;
  result = rateRequest(hCtx, eReqType, pvParam, ui32ParamSize);
  hCtx->i32LastStatus = result;
  return result;
}
