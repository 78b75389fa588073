// qxuf_click_time.h - the click-time URL packer: wraps a URL into a query URL
// of the click-time rating service, recognises such query URLs and recovers
// the URL wrapped in them.
//
// A packed URL is
//   https://<host>:<port>/kel/clicktime/v1/query?url=<escaped URL>
//       &umid=<36-byte message id>[&rct=<decimal i64>]&auth=<API key>-<MAC>
// where <MAC> is 40 hex digits of an HMAC-SHA1 (keyed by the caller with the
// service's secret key) over the API key, "\nGET\n/kel/clicktime/v1/query\nurl="
// and everything between "url=" and "&auth=". URLs that cannot be packed (too
// long, a single-label host, a private address) are refused, and a query URL
// of the service whose fields are wrong is reported as malformed rather than
// as an ordinary URL, so that a tampered click-time URL is never rated as the
// service's own.
//
// The service host, port and API key come from the engine's click-time
// settings, QX_UF_CLICK_URL_INFO; its secret key only keys the caller's MAC
// context and is not read here. The two service domain suffixes are format
// settings (CLICK_TIME_SERVICE_DOMAIN_1 and _2).
//
// All functions return the small codes QXUF_CLICK_* below. Result buffers are
// written only within their stated capacity; a packed result is not
// NUL-terminated, its length is the returned size.
//
// Thread safety: pure functions of their arguments, the caller's buffers and
// the caller's MAC context.
#ifndef QXUF_QXUFURL_QXUF_CLICK_TIME_H
#define QXUF_QXUFURL_QXUF_CLICK_TIME_H

#include <cstdint>

#include "basalt_core/runtime/vkt_digest.h"
#include "qxuf.h"

// Result codes of the packer functions.
enum : uint32_t {
  QXUF_CLICK_OK = 0,                // packed, or unpacked into the result
  QXUF_CLICK_NOT_PACKED = 1,        // not a packed URL (nothing unpacked)
  QXUF_CLICK_INVALID_ARGUMENT = 3,
  QXUF_CLICK_PRIVATE_HOST = 4,      // the URL's host is a private or local address
  QXUF_CLICK_SHORT_HOST = 5,        // a single label that is not a known top-level domain
  QXUF_CLICK_TOO_LONG = 6,
  QXUF_CLICK_MAC_FAILED = 7,        // the MAC could not be computed
  QXUF_CLICK_BUFFER_TOO_SMALL = 8,  // the size needed is returned
  QXUF_CLICK_MALFORMED = 9,         // a NUL in the UMID, or a packed URL with wrong fields
};

// Size limits of click-time URLs.
constexpr uint32_t QXUF_CLICK_MAX_RAW_URL = 2318;      // a URL to pack is shorter than 2319
constexpr uint32_t QXUF_CLICK_MAX_PATH = 2048;         // its path with query
constexpr uint32_t QXUF_CLICK_MAX_PACKED_URL = 8192;   // a packed URL to unpack
constexpr uint32_t QXUF_CLICK_QMARK_WINDOW = 295;      // the '?' of a packed URL lies in it
constexpr uint32_t QXUF_CLICK_UMID_LENGTH = 36;
constexpr uint32_t QXUF_CLICK_KEY_LENGTH = 40;         // API key; also the MAC's hex digits
constexpr uint32_t QXUF_CLICK_AUTH_LENGTH = 81;        // key, '-', MAC
constexpr uint32_t QXUF_CLICK_SCRATCH_SIZE = 2319;     // an unpacked URL while re-packing

// The service path with the '?' that opens the query.
constexpr char QXUF_CLICK_SERVICE_PATH[] = "/kel/clicktime/v1/query?";

// The request to pack. The UMID is 36 bytes when given; rct is null when the
// request carries no click time.
struct ClickURLParamInternal {
  const char* pcUrl;
  uint32_t u32UrlLen;
  const char* pcUmid;
  uint32_t u32UmidLen;
  const int64_t* pi64Rct;
};

// Packs `request` into `result` (capacity *resultSize; may be null with
// capacity 0) as a query URL of the service named by `info`, with the MAC of
// `mac` (a freshly keyed HMAC-SHA1 object). An URL that is already packed is
// unpacked and its wrapped URL packed again. Returns 0 with *resultSize set to
// the length written; 8 with *resultSize set to the length needed; 3 for
// invalid arguments (an empty URL among them); 4, 5, 6, 7 or 9 otherwise.
uint32_t qxuf_packClickTimeURL(const QX_UF_CLICK_URL_INFO* info,
                               const ClickURLParamInternal* request, char* result,
                               uint32_t* resultSize, VKT_Digest* mac);

// Unpacks the packed URL `url` of `length` bytes into `result` (capacity
// *resultSize; may be null with capacity 0). Returns 0 with the wrapped URL and
// its length; 1 when `url` is not packed (with `copyWhenNotPacked` it is copied
// into the result and its length set, else the size becomes 0); 8 with the
// size needed; 3, 4, 5, 6 or 9 otherwise.
uint32_t qxuf_unpackClickTimeURL(const char* url, uint32_t length, char* result,
                                 uint32_t* resultSize, uint8_t copyWhenNotPacked);

// The unpack for a URL given as parts: `kind` must be 1 (HTTPS), then host,
// port, and path with query. Returns the codes of qxuf_unpackClickTimeURL; 1
// also for parts that do not name the service's query path.
uint32_t qxuf_unpackClickTimeURLEx(uint32_t kind, const char* host, uint32_t hostLength,
                                   uint16_t port, const char* pathAndQuery,
                                   uint32_t pathLength, char* result, uint32_t* resultSize);

// qxuf_unpackClickTimeURLEx behind a version word: version 0 is accepted,
// any other gives 3.
uint32_t qxuf_unpackClickTimeURLExVer(uint32_t version, uint32_t kind, const char* host,
                                      uint32_t hostLength, uint16_t port,
                                      const char* pathAndQuery, uint32_t pathLength,
                                      char* result, uint32_t* resultSize);

// Writes the query URL for `url` (already checked) with the fields of
// `request` and the MAC of `mac` into `result` (capacity *resultSize), as
// qxuf_packClickTimeURL does once its checks passed. Requires a host
// terminated within its field and an API key of exactly 40 characters in
// `info`. Returns 0 or 8 with *resultSize set to the length written or
// needed, 6 for a result over 4 GB, 7 for a null or failing MAC context.
uint32_t _writeClickTimeURL(const QX_UF_CLICK_URL_INFO* info, const char* url, uint32_t urlLength,
                            const ClickURLParamInternal* request, char* result,
                            uint32_t* resultSize, VKT_Digest* mac);

// Checks that the URL `url` of `length` bytes may be packed. Returns 0, 4
// (private host), 5 (single-label host) or 6 (too long); a URL that does not
// normalize for another reason is not refused here (0).
uint32_t _checkRawURL(const char* url, uint32_t length);

// Returns true when `host` is a plain host name (ASCII letters, digits, '-'
// and '.' only) longer than one of the service domain suffixes and ends with
// it, compared without regard to case.
bool _isServiceDomain(const char* host, uint32_t length);

// Returns true when the umid, rct (optional) and auth fields of the query of a
// packed URL (the text behind its '?') are each present once and well formed.
bool _packedUrlPathCheck(const char* query, uint32_t length);

// Percent-decodes the single "url=" field of `query` into `result` (capacity
// *resultSize; may be null with capacity 0). Returns 0 with the length
// written, 8 with the length needed, 9 for a missing, empty or repeated field.
uint32_t _findPackedUrlDoDecode(const char* query, uint32_t length, char* result,
                                uint32_t* resultSize);

#endif
