// Packing and unpacking click-time URLs: the argument checks, the test
// whether a URL may be packed, the recognition of the service's query URLs
// (as one text or as parts) and the recovery of the wrapped URL.
#include "qxufurl/qxuf_click_time.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "qxufurl/qxuf_url_record.h"
#include "qxufutils/qxuf_hex.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Options of the test whether a URL may be packed (0x1943): the URL keeps
// "www." and its path case, a single-label host must be a known top-level
// domain, edge dots and port 0 are accepted, the path is taken as it stands.
constexpr uint32_t kRawCheckOptions = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE |
                                      QXUF_URL_OPT_SHORT_HOST_TLD | QXUF_URL_OPT_ALLOW_EDGE_DOTS |
                                      QXUF_URL_OPT_RAW_PATH | QXUF_URL_OPT_ALLOW_ZERO_PORT;
static_assert(kRawCheckOptions == 0x1943, "options of the raw URL check");

// Options of the recognition of a service query URL (0x1903): as above, but a
// single-label host needs no top-level domain.
constexpr uint32_t kServiceUrlOptions = kRawCheckOptions & ~uint32_t(QXUF_URL_OPT_SHORT_HOST_TLD);
static_assert(kServiceUrlOptions == 0x1903, "options of the service URL test");

constexpr char kHttpsScheme[] = "https://";
constexpr uint32_t kHttpsSchemeLength = sizeof(kHttpsScheme) - 1;
constexpr uint32_t kServicePathLength = sizeof(QXUF_CLICK_SERVICE_PATH) - 1;  // 24
static_assert(kServicePathLength == 24, "service path with its '?'");

// Returns the bytes of the path and query of a normalized text: from the
// first of the two parts to the end of the text (under the raw-path option
// the rest of the URL behind host and port).
uint64_t pathAndQuery(const char* text, uint64_t textLength, const char* path,
                      const char* query, const char** start) {
  *start = path != nullptr ? path : query;
  if (*start == nullptr) return 0;
  return textLength - static_cast<uint64_t>(*start - text);
}

// Returns true when host and path-and-query name the service's query path.
bool isServiceQueryPath(const char* host, uint64_t hostLength, const char* path,
                        uint64_t pathLength) {
  return hostLength <= UINT32_MAX && _isServiceDomain(host, static_cast<uint32_t>(hostLength)) &&
         pathLength == kServicePathLength &&
         std::memcmp(path, QXUF_CLICK_SERVICE_PATH, kServicePathLength) == 0;
}

// Returns true when the text `url` is a query URL of the service; sets
// *queryStart to the byte behind its first '?'.
bool isServiceQueryURL(const char* url, uint32_t length, uint32_t* queryStart) {
  if (length < kHttpsSchemeLength) return false;
  for (uint32_t i = 0; i < kHttpsSchemeLength; ++i) {
    if (qxuf_toLowerAscii(static_cast<unsigned char>(url[i])) != kHttpsScheme[i]) return false;
  }
  const uint32_t window = length < QXUF_CLICK_QMARK_WINDOW ? length : QXUF_CLICK_QMARK_WINDOW;
  const char* qmark = static_cast<const char*>(std::memchr(url, '?', window));
  if (qmark == nullptr) return false;
  const uint32_t head = static_cast<uint32_t>(qmark - url) + 1;

  NormalizedUrlParts parts;
  qxuf_clearUrlRecord(&parts);
  if (processRawUrl(url, head, kServiceUrlOptions, &parts) != 0) return false;
  const char* path = nullptr;
  uint64_t pathLength = pathAndQuery(parts.szNormalizedURL, parts.ui64NormalizedURLLen,
                                     parts.pszPath, parts.pszQuery, &path);
  if (!isServiceQueryPath(parts.pszHost, parts.ui64HostLen, path, pathLength)) return false;
  *queryStart = head;
  return true;
}

// The parts form of isServiceQueryURL: `pathAndQuery` holds a '?' within its
// first 24 bytes. Sets *queryStart to the byte behind it.
bool isServiceQueryParts(const char* host, uint32_t hostLength, uint16_t port,
                         const char* path, uint32_t pathLength, uint32_t* queryStart) {
  const uint32_t window = pathLength < kServicePathLength ? pathLength : kServicePathLength;
  const char* qmark = static_cast<const char*>(std::memchr(path, '?', window));
  if (qmark == nullptr) return false;
  const uint32_t head = static_cast<uint32_t>(qmark - path) + 1;

  NormalizedURLData data;
  char compose[QX_UF_COMPOSED_URL_SIZE];
  if (qx_uf_processURLEx2(kServiceUrlOptions, host, hostLength, port, path, head, &data,
                          compose) <= 0) {
    return false;
  }
  const char* normalizedPath = nullptr;
  uint64_t normalizedLength = pathAndQuery(data.szNormalizedURL, data.ui32NormalizedURLLen,
                                           data.pszPath, data.pszQuery, &normalizedPath);
  if (!isServiceQueryPath(data.pszHost, data.ui32HostLen, normalizedPath, normalizedLength)) {
    return false;
  }
  *queryStart = head;
  return true;
}

// The unpack of a recognised query URL: its fields must be well formed, the
// wrapped URL is decoded into the result and must itself be packable.
uint32_t unpackQuery(const char* query, uint32_t length, char* result, uint32_t* resultSize) {
  if (!_packedUrlPathCheck(query, length)) return QXUF_CLICK_MALFORMED;
  uint32_t code = _findPackedUrlDoDecode(query, length, result, resultSize);
  if (code != QXUF_CLICK_OK) return code;
  return _checkRawURL(result, *resultSize);
}

// The result checks of the unpack: a size is given, a null result has
// capacity 0, a result has capacity. Returns true when they hold.
bool resultArgumentsValid(const char* result, const uint32_t* resultSize, bool logged) {
  if (resultSize == nullptr) {
    if (logged) QXUF_LOG(QXUF_LOG_ERROR, "The pui32ResultSize is NULL.It is invalid.");
    return false;
  }
  if (result == nullptr && *resultSize != 0) {
    if (logged) {
      QXUF_LOG(QXUF_LOG_ERROR, "The pvResult is NULL but ResultSize is not zero. It is invalid.");
    }
    return false;
  }
  if (result != nullptr && *resultSize == 0) {
    if (logged) {
      QXUF_LOG(QXUF_LOG_ERROR, "The pvResult is not NULL but ResultSize is zero. It is invalid.");
    }
    return false;
  }
  return true;
}

// Returns true when `length` exceeds the longest packed URL (logged).
bool packedTooLong(uint64_t length) {
  if (length <= QXUF_CLICK_MAX_PACKED_URL) return false;
  QXUF_LOG(QXUF_LOG_ERROR, "Packed URL(%d) can't be longer than %d.",
           length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length),
           static_cast<int32_t>(QXUF_CLICK_MAX_PACKED_URL));
  return true;
}

// Argument checks of the pack. Returns 0 or the code that ends the pack.
uint32_t checkPackArguments(const QX_UF_CLICK_URL_INFO* info,
                            const ClickURLParamInternal* request, const char* result,
                            const uint32_t* resultSize) {
  if (info == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "The pcClickURLInfo is NULL.It is invalid.");
    return QXUF_CLICK_INVALID_ARGUMENT;
  }
  if (request == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "The pcClickURLParamInternal is NULL.It is invalid.");
    return QXUF_CLICK_INVALID_ARGUMENT;
  }
  if (resultSize == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "The pui32ResultSize is NULL.It is invalid.");
    return QXUF_CLICK_INVALID_ARGUMENT;
  }
  if (result == nullptr && *resultSize != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The pvResult is NULL but ResultSize is not zero.It is invalid.");
    return QXUF_CLICK_INVALID_ARGUMENT;
  }
  // The texts are read as they are formatted into the URL: each must end
  // inside its field, and the API key is one half of the 81-byte auth field.
  if (std::memchr(info->szHost, '\0', sizeof(info->szHost)) == nullptr ||
      strnlen(info->szApiKey, sizeof(info->szApiKey)) != QXUF_CLICK_KEY_LENGTH) {
    QXUF_LOG(QXUF_LOG_ERROR, "The host or API key of pcClickURLInfo is invalid.");
    return QXUF_CLICK_INVALID_ARGUMENT;
  }
  if ((request->pcUrl == nullptr && request->u32UrlLen != 0) ||
      (request->pcUmid == nullptr && request->u32UmidLen != 0)) {
    QXUF_LOG(QXUF_LOG_ERROR, "The URL or UMID of pcClickURLParamInternal is NULL.It is invalid.");
    return QXUF_CLICK_INVALID_ARGUMENT;
  }
  // An empty URL would give an empty url field, which no unpack accepts.
  if (request->u32UrlLen == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The URL of pcClickURLParamInternal is empty.It is invalid.");
    return QXUF_CLICK_INVALID_ARGUMENT;
  }
  if (request->u32UmidLen != 0 && std::memchr(request->pcUmid, '\0', request->u32UmidLen) != nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "There is a invalid character null terminator in UMID.");
    return QXUF_CLICK_MALFORMED;
  }
  return QXUF_CLICK_OK;
}

}  // namespace

uint32_t _checkRawURL(const char* url, uint32_t length) {
  if (length > QXUF_CLICK_MAX_RAW_URL) {
    QXUF_LOG(QXUF_LOG_ERROR, "This URL is too long to be packed");
    return QXUF_CLICK_TOO_LONG;
  }
  if (url == nullptr) return QXUF_CLICK_OK;  // nothing the normalizer could refuse
  NormalizedUrlParts parts;
  qxuf_clearUrlRecord(&parts);
  int32_t code = processRawUrl(url, length, kRawCheckOptions, &parts);
  switch (code) {
    case QXUF_URL_OK: {
      const char* path = nullptr;
      uint64_t pathLength = pathAndQuery(parts.szNormalizedURL, parts.ui64NormalizedURLLen,
                                         parts.pszPath, parts.pszQuery, &path);
      if (pathLength > QXUF_CLICK_MAX_PATH) {
        QXUF_LOG(QXUF_LOG_ERROR, "This path(%d) is too long to be packed",
                 static_cast<int32_t>(pathLength));
        return QXUF_CLICK_TOO_LONG;
      }
      return QXUF_CLICK_OK;
    }
    case QXUF_URL_ERR_TOO_LONG:
      QXUF_LOG(QXUF_LOG_ERROR, "This URL is too long to be packed");
      return QXUF_CLICK_TOO_LONG;
    case QXUF_URL_ERR_SHORT_HOST:
      QXUF_LOG(QXUF_LOG_ERROR, "Short domain can't be packed");
      return QXUF_CLICK_SHORT_HOST;
    case QXUF_URL_ERR_PRIVATE_HOST:
      QXUF_LOG(QXUF_LOG_ERROR, "Private IP URL can't be packed");
      return QXUF_CLICK_PRIVATE_HOST;
    default:
      // Other failures are left to the service that rates the URL.
      return QXUF_CLICK_OK;
  }
}

uint32_t qxuf_packClickTimeURL(const QX_UF_CLICK_URL_INFO* info,
                               const ClickURLParamInternal* request, char* result,
                               uint32_t* resultSize, VKT_Digest* mac) {
  uint32_t code = checkPackArguments(info, request, result, resultSize);
  if (code != QXUF_CLICK_OK) return code;

  // A URL that is itself packed is packed again by its wrapped URL, so that
  // packing never nests.
  const char* url = request->pcUrl;
  uint32_t urlLength = request->u32UrlLen;
  char unpacked[QXUF_CLICK_SCRATCH_SIZE];
  uint32_t unpackedLength = sizeof(unpacked);
  code = qxuf_unpackClickTimeURL(url, urlLength, unpacked, &unpackedLength, 0);
  if (code == QXUF_CLICK_MALFORMED) return code;
  if (code == QXUF_CLICK_OK) {
    url = unpacked;
    urlLength = unpackedLength;
  }

  code = _checkRawURL(url, urlLength);
  if (code != QXUF_CLICK_OK) return code;
  return _writeClickTimeURL(info, url, urlLength, request, result, resultSize, mac);
}

uint32_t qxuf_unpackClickTimeURL(const char* url, uint32_t length, char* result,
                                 uint32_t* resultSize, uint8_t copyWhenNotPacked) {
  if (url == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "The pcvUrl is NULL.It is invalid.");
    return QXUF_CLICK_INVALID_ARGUMENT;
  }
  if (length == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The ui32UrlSize is zero.It is invalid.");
    return QXUF_CLICK_INVALID_ARGUMENT;
  }
  if (!resultArgumentsValid(result, resultSize, true)) return QXUF_CLICK_INVALID_ARGUMENT;
  if (packedTooLong(length)) return QXUF_CLICK_TOO_LONG;

  uint32_t queryStart = 0;
  if (isServiceQueryURL(url, length, &queryStart)) {
    return unpackQuery(url + queryStart, length - queryStart, result, resultSize);
  }
  if (!copyWhenNotPacked) {
    *resultSize = 0;
    return QXUF_CLICK_NOT_PACKED;
  }
  const uint32_t capacity = *resultSize;
  *resultSize = length;
  if (length > capacity) return QXUF_CLICK_BUFFER_TOO_SMALL;
  std::memcpy(result, url, length);
  return QXUF_CLICK_NOT_PACKED;
}

uint32_t qxuf_unpackClickTimeURLEx(uint32_t kind, const char* host, uint32_t hostLength,
                                   uint16_t port, const char* pathAndQuery,
                                   uint32_t pathLength, char* result, uint32_t* resultSize) {
  if (kind != 1 || host == nullptr || hostLength == 0) return QXUF_CLICK_INVALID_ARGUMENT;
  if (pathAndQuery == nullptr || pathLength == 0) return QXUF_CLICK_NOT_PACKED;
  if (!resultArgumentsValid(result, resultSize, false)) return QXUF_CLICK_INVALID_ARGUMENT;
  const uint64_t length = uint64_t(kHttpsSchemeLength) + hostLength + 1 + _countDigitsU16(port) +
                          pathLength;
  if (packedTooLong(length)) return QXUF_CLICK_TOO_LONG;

  uint32_t queryStart = 0;
  if (!isServiceQueryParts(host, hostLength, port, pathAndQuery, pathLength, &queryStart)) {
    return QXUF_CLICK_NOT_PACKED;
  }
  return unpackQuery(pathAndQuery + queryStart, pathLength - queryStart, result, resultSize);
}

uint32_t qxuf_unpackClickTimeURLExVer(uint32_t version, uint32_t kind, const char* host,
                                      uint32_t hostLength, uint16_t port,
                                      const char* pathAndQuery, uint32_t pathLength,
                                      char* result, uint32_t* resultSize) {
  if (version != 0) return QXUF_CLICK_INVALID_ARGUMENT;
  return qxuf_unpackClickTimeURLEx(kind, host, hostLength, port, pathAndQuery, pathLength,
                                   result, resultSize);
}
