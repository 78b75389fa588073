// The processed-URL record built from a raw URL or from domain, port and path.
#include "qxufurl/qxuf_url_process.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_ip.h"
#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_redact.h"
#include "qxufutils/qxuf_string.h"

namespace {

constexpr uint32_t kMaxDomainLength = 255;

// Maps a normalizer code to the engine code the callers compare with.
int32_t engineCode(int32_t normalizerCode) {
  if (normalizerCode == QXUF_URL_ERR_PRIVATE_HOST) return QX_UF_ERR_URL_PRIVATE_HOST;
  if (normalizerCode == QXUF_URL_ERR_SHORT_HOST) return QX_UF_ERR_URL_SHORT_HOST;
  return QX_UF_ERR_URL_INVALID;
}

// The '/' of a path: how many, and where the last one stands (-1: none).
struct Slashes {
  uint32_t count;
  int64_t last;
};

// Scans the `length` bytes of `path` for '/' in one pass, 16 bytes per step
// with SSE2 (which every x86-64 processor has): each byte lane counts its
// matches and a mask keeps only the path's bytes of the last step. Bytes up
// to `end` may be loaded (the record's text holds the path); the last bytes
// before `end` are read one by one.
Slashes scanSlashes(const char* path, uint32_t length, const char* end) {
  static_assert(QXUF_URL_DATA_TEXT_SIZE / 16 < 256, "a lane counts up to 255");
  static const uint8_t kKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const __m128i slash = _mm_set1_epi8('/');
  __m128i lanes = _mm_setzero_si128();
  Slashes found{0, -1};
  uint32_t i = 0;
  for (; i < length && end - (path + i) >= 16; i += 16) {
    __m128i matches = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(path + i)), slash);
    if (length - i < 16)
      matches = _mm_and_si128(matches, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 16 - (length - i))));
    const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(matches));
    if (bits != 0) found.last = i + 31 - __builtin_clz(bits);
    lanes = _mm_sub_epi8(lanes, matches);
  }
  const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
  found.count = static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  for (; i < length; ++i) {
    if (path[i] != '/') continue;
    ++found.count;
    found.last = i;
  }
  return found;
}

// Fills the file name (the path's bytes behind its last '/') and the
// directory level ('/' of the path, less a leading one, at most 255: a deeper
// URL must not wrap around to a level that covers its whole host).
void setPathFacts(NormalizedURLData* data) {
  const char* path = data->pszPath;
  const uint32_t length = data->ui32PathLen;
  if (path == nullptr || length == 0) return;
  const Slashes slashes = scanSlashes(path, length, data->szNormalizedURL + sizeof data->szNormalizedURL);
  if (path[length - 1] != '/') {
    const char* name = path + slashes.last + 1;
    data->pszFileName = const_cast<char*>(name);
    data->ui32FileNameLen = static_cast<uint32_t>(path + length - name);
  }
  const uint32_t level = slashes.count - (path[0] == '/' ? 1 : 0);
  data->ui8DirLevel = static_cast<uint8_t>(level < 255 ? level : 255);
}

// Bytes of the record that no field covers: the padding behind the text and
// behind the IPv4 address.
constexpr size_t kTextPadAt = QXUF_URL_DATA_TEXT_SIZE;
constexpr size_t kTextPadSize = offsetof(NormalizedURLData, ui32NormalizedURLLen) - kTextPadAt;
constexpr size_t kTailPadAt = offsetof(NormalizedURLData, aui8IPv4Addr) + 4;
constexpr size_t kTailPadSize = sizeof(NormalizedURLData) - kTailPadAt;

// Fills every field of the record around the text that the normalizer wrote
// into it. The text's bytes behind its NUL keep what the normalizer (or an
// earlier use of the record) left there; nothing reads them. The text's last
// byte, which the normalizer never writes, and the padding are cleared, so
// every other byte reads as a cleared record filled field by field would.
void fillRecord(const QXUF_URL_PARTS& parts, NormalizedURLData* data) {
  char* bytes = reinterpret_cast<char*>(data);
  data->szNormalizedURL[QXUF_URL_DATA_TEXT_SIZE - 1] = '\0';
  std::memset(bytes + kTextPadAt, 0, kTextPadSize);
  std::memset(bytes + kTailPadAt, 0, kTailPadSize);
  data->ui32NormalizedURLLen = static_cast<uint32_t>(parts.length);
  data->pszHost = parts.host;
  data->ui32HostLen = static_cast<uint32_t>(parts.hostLength);
  data->pszPort = parts.port;
  data->ui32PortLen = static_cast<uint32_t>(parts.portLength);
  data->pszPath = parts.path;
  data->ui32PathLen = static_cast<uint32_t>(parts.pathLength);
  data->pszFileName = nullptr;
  data->ui32FileNameLen = 0;
  data->pszQuery = parts.query;
  data->ui32QueryLen = static_cast<uint32_t>(parts.queryLength);
  data->ui8DirLevel = 0;
  data->bIPv4Format = parts.hostFacts.isIPv4 ? 1 : 0;
  std::memcpy(data->aui8IPv4Addr, parts.hostFacts.ipv4, sizeof data->aui8IPv4Addr);
  setPathFacts(data);
}

// Returns `part` moved from `from` to the same offset in `to` (null stays null).
char* rebased(char* part, const char* from, char* to) {
  return part == nullptr ? nullptr : to + (part - from);
}

// Normalizes `rawUrl` straight into the record's text. A URL that lies inside
// the record (its own text, normalized again) would be overwritten while it
// is read: it is normalized into a scratch text first and then copied.
int32_t normalizeIntoRecord(const char* rawUrl, uint32_t length, uint32_t options,
                            NormalizedURLData* result, QXUF_URL_PARTS* parts) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(result);
  const uintptr_t at = reinterpret_cast<uintptr_t>(rawUrl);
  const bool inside = at < begin + sizeof *result && begin < at + length;
  if (!inside) return qxuf_normalizeRawUrlInto(rawUrl, length, options, result->szNormalizedURL, parts);
  char scratch[QXUF_URL_TEXT_ROOM];
  const int32_t code = qxuf_normalizeRawUrlInto(rawUrl, length, options, scratch, parts);
  if (code < 0) return code;
  char* text = result->szNormalizedURL;
  std::memcpy(text, scratch, parts->length + 1);
  parts->host = rebased(parts->host, scratch, text);
  parts->port = rebased(parts->port, scratch, text);
  parts->path = rebased(parts->path, scratch, text);
  parts->query = rebased(parts->query, scratch, text);
  return code;
}

// Returns the length of `domain` without a ":digits" port. Only a plain name
// with exactly one ':' loses it; a bracketed or bare IPv6 literal is kept.
uint32_t domainWithoutPort(const char* domain, uint32_t length) {
  if (length == 0 || domain[0] == '[') return length;
  uint32_t colons = 0;
  for (uint32_t i = 0; i < length; ++i) colons += domain[i] == ':';
  if (colons != 1) return length;
  uint32_t end = length;
  while (end > 0 && domain[end - 1] >= '0' && domain[end - 1] <= '9') --end;
  if (end == length || end == 0 || domain[end - 1] != ':') return length;
  return end - 1;
}

}  // namespace

int32_t qx_uf_processURLEx_Raw(uint32_t options, const char* rawUrl, uint32_t length,
                               NormalizedURLData* result) {
  if (result == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pNormalizedURLData can't be NULL!");
    return -1;
  }
  if (rawUrl == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "cszRawUrl is NULL! Please check.");
    return -1;
  }
  if (length == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "ui32UrlLen is invalid: length is 0");
    return -1;
  }
  if (rawUrl[0] == '\0') {
    QXUF_LOG(QXUF_LOG_ERROR, "cszRawUrl is invalid: Empty string!");
    return -1;
  }
  // The URLs are redacted for the log only while a log sink is on.
  char logBuffer[QXUF_LOG_URL_SIZE];
  if (qx_uf_logMayWantUrlLine()) {
    const QXUF_LOG_URL shown = qxuf_logSafeUrl(rawUrl, length, logBuffer, sizeof logBuffer);
    QXUF_LOG(QXUF_LOG_DEBUG, "Try to normalize URL: (%u) '%.*s'", length, shown.length, shown.text);
  }
  // The text is normalized in place: a success writes the text and the
  // fields, never the whole record.
  QXUF_URL_PARTS parts{};
  const int32_t code = normalizeIntoRecord(rawUrl, length, options, result, &parts);
  if (code < 0) {
    if (qx_uf_logMayWantUrlLine()) {
      const QXUF_LOG_URL shown = qxuf_logSafeUrl(rawUrl, length, logBuffer, sizeof logBuffer);
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to normalize URL: (%u) '%.*s', err=%d", length, shown.length,
               shown.text, code);
    }
    // A failed record reads as empty, every byte of it.
    qxuf_clearUrlRecord(result);
    return engineCode(code);
  }
  fillRecord(parts, result);
  if (qx_uf_logMayWantUrlLine()) {
    const QXUF_LOG_URL normalized = qxuf_logSafeUrl(result->szNormalizedURL, result->ui32NormalizedURLLen,
                                                    logBuffer, sizeof logBuffer);
    QXUF_LOG(QXUF_LOG_DEBUG, "Normalized URL(%u): '%.*s'", result->ui32NormalizedURLLen,
             normalized.length, normalized.text);
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "     bIPv4Format: %hhu, ui8DirLevel: %hhu", result->bIPv4Format,
           result->ui8DirLevel);
  return QX_UF_OK;
}

int32_t qx_uf_processURLEx2(uint32_t options, const char* domain, uint32_t domainLength, uint16_t port,
                            const char* path, uint32_t pathLength, NormalizedURLData* result,
                            char* composed) {
  if (composed == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "szComposedUrlBuf is NULL or ui32ComposedUrlBufSize is 0");
    return QXUF_URL_ERR_INVALID;
  }
  // Emptied before any other check: after a refusal it holds no earlier URL.
  composed[0] = '\0';
  if (result == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pNormalizedURLData can't be NULL!");
    return -1;
  }
  if (domain == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "cszDomain is NULL! Please check.");
    return -1;
  }
  if (domainLength == 0 || domainLength > kMaxDomainLength) {
    QXUF_LOG(QXUF_LOG_ERROR, "ui32DomainLen is invalid: length %d is not in the valid range (%d, %d)",
             static_cast<int>(domainLength), 1, static_cast<int>(kMaxDomainLength));
    return -1;
  }
  if (domain[0] == '\0') {
    QXUF_LOG(QXUF_LOG_ERROR, "cszDomain is invalid: Empty string!");
    return -1;
  }
  if (path == nullptr) {
    QXUF_LOG(QXUF_LOG_WARN, "cszPath is NULL! Please check.");
    return -1;
  }
  if (pathLength > QXUF_URL_MAX_PATH) {
    QXUF_LOG(QXUF_LOG_ERROR, "ui32PathLen is invalid: length %d is not in the valid range (%d, %d)",
             static_cast<int>(pathLength), 0, static_cast<int>(QXUF_URL_MAX_PATH));
    return -1;
  }
  if (pathLength >= 1 && path[0] == '/') {
    ++path;
    --pathLength;
  } else if (pathLength >= 3 && path[0] == '%' && path[1] == '2' && (path[2] == 'f' || path[2] == 'F')) {
    path += 3;
    pathLength -= 3;
  }
  domainLength = domainWithoutPort(domain, domainLength);
  const int32_t length = qxuf_snprintf(composed, QX_UF_COMPOSED_URL_SIZE, "%.*s:%u/%.*s",
                                       static_cast<int>(domainLength), domain,
                                       static_cast<unsigned>(port != 0 ? port : 80),
                                       static_cast<int>(pathLength), path);
  if (length < 0 || static_cast<uint32_t>(length) >= QX_UF_COMPOSED_URL_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "Buffer too small %u < %d", QX_UF_COMPOSED_URL_SIZE, length + 1);
    composed[0] = '\0';
    return QXUF_URL_ERR_INVALID;
  }
  return qx_uf_processURLEx_Raw(options, composed, static_cast<uint32_t>(length), result);
}

int32_t qx_uf_processURLEx(uint32_t options, const char* domain, uint32_t domainLength, uint16_t port,
                           const char* path, uint32_t pathLength, NormalizedURLData* result) {
  char composed[QX_UF_COMPOSED_URL_SIZE];
  return qx_uf_processURLEx2(options, domain, domainLength, port, path, pathLength, result, composed);
}
