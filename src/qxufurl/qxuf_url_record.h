// qxuf_url_record.h - the two records that hold a normalized URL:
// NormalizedUrlParts, the normalizer's own result (declared in qxuf.h, as the
// host receives it from QX_UF_normalizeURL), and NormalizedURLData, the
// processed-URL record that keys the URL cache, the engine cache and the
// pattern lookups. Both hold absolute pointers into their own text, so a copy
// by value points into the original: copy them only with qxuf_copyUrlRecord,
// which rebases every pointer onto the copy's text.
//
// What a record holds is its text up to and including the NUL and its
// fields. The bytes of the text behind the NUL are unspecified (the
// normalizer writes in place and uses them as scratch), so records are keyed,
// compared, copied and saved only by their text and fields, never byte for
// byte over the whole record.
//
// Thread safety: plain values; the helpers are pure functions of their arguments.
#ifndef QXUF_QXUFURL_QXUF_URL_RECORD_H
#define QXUF_QXUFURL_QXUF_URL_RECORD_H

#include <cstddef>
#include <cstdint>

#include "qxuf.h"

// Bytes of the text of a NormalizedURLData record (at most 2318 and a NUL).
constexpr size_t QXUF_URL_DATA_TEXT_SIZE = 2319;
// Room of the normalized text that the normalizer writes (2317 bytes and a NUL).
constexpr size_t QXUF_URL_TEXT_ROOM = QX_UF_NORMALIZED_URL_PARTS_TEXT_SIZE;
// Longest normalized path, and longest path plus query of a raw URL.
constexpr uint64_t QXUF_URL_MAX_PATH = 2048;

QXUF_PACK_BEGIN
// The processed-URL record: the normalized text "host:port/path?query" with
// its parts, the directory level of the path and the IPv4 form of the host.
struct NormalizedURLData {
  char szNormalizedURL[QXUF_URL_DATA_TEXT_SIZE];
  uint32_t ui32NormalizedURLLen;
  char* pszHost;
  uint32_t ui32HostLen;
  char* pszPort;
  uint32_t ui32PortLen;
  char* pszPath;
  uint32_t ui32PathLen;
  char* pszFileName;       // bytes of the path behind its last '/'; null when none
  uint32_t ui32FileNameLen;
  char* pszQuery;          // with its leading '?' (or '#' when fragments are kept)
  uint32_t ui32QueryLen;
  uint8_t ui8DirLevel;     // '/' in the path minus the leading one, at most 255
  uint8_t bIPv4Format;     // 1 when the host is an IPv4 address
  uint8_t aui8IPv4Addr[4]; // network order, when bIPv4Format is 1
};
QXUF_PACK_END

static_assert(sizeof(NormalizedURLData) == 2392, "NormalizedURLData is 2392 bytes");
static_assert(offsetof(NormalizedURLData, ui32NormalizedURLLen) == 2320, "text length");
static_assert(offsetof(NormalizedURLData, pszHost) == 2324, "host pointer");
static_assert(offsetof(NormalizedURLData, ui32HostLen) == 2332, "host length");
static_assert(offsetof(NormalizedURLData, pszPort) == 2336, "port pointer");
static_assert(offsetof(NormalizedURLData, ui32PortLen) == 2344, "port length");
static_assert(offsetof(NormalizedURLData, pszPath) == 2348, "path pointer");
static_assert(offsetof(NormalizedURLData, ui32PathLen) == 2356, "path length");
static_assert(offsetof(NormalizedURLData, pszFileName) == 2360, "file-name pointer");
static_assert(offsetof(NormalizedURLData, ui32FileNameLen) == 2368, "file-name length");
static_assert(offsetof(NormalizedURLData, pszQuery) == 2372, "query pointer");
static_assert(offsetof(NormalizedURLData, ui32QueryLen) == 2380, "query length");
static_assert(offsetof(NormalizedURLData, ui8DirLevel) == 2384, "directory level");
static_assert(offsetof(NormalizedURLData, bIPv4Format) == 2385, "IPv4 flag");
static_assert(offsetof(NormalizedURLData, aui8IPv4Addr) == 2386, "IPv4 address");

static_assert(sizeof(NormalizedUrlParts) == 2392, "NormalizedUrlParts is 2392 bytes");
static_assert(offsetof(NormalizedUrlParts, ui64NormalizedURLLen) == 2320, "text length");
static_assert(offsetof(NormalizedUrlParts, pszHost) == 2328, "host pointer");
static_assert(offsetof(NormalizedUrlParts, pszQuery) == 2376, "query pointer");
static_assert(offsetof(NormalizedUrlParts, ui64QueryLen) == 2384, "query length");

// Empties `parts`: text, total length and every pointer and length.
void qxuf_clearUrlRecord(NormalizedUrlParts* parts);

// Empties `data` entirely.
void qxuf_clearUrlRecord(NormalizedURLData* data);

// Copies `source` into `destination` (which may be `source`): the text up to
// its NUL, the lengths and fields, and each part pointer rebased onto the
// copy's own text. A pointer that does not point into the source's text, or
// a part that would reach beyond it, becomes null with length 0.
void qxuf_copyUrlRecord(NormalizedUrlParts* destination, const NormalizedUrlParts* source);

// The same for the processed-URL record.
void qxuf_copyUrlRecord(NormalizedURLData* destination, const NormalizedURLData* source);

#endif
