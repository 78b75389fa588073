// qxuf_ctx2.h - QX_UF_CTX2, the URL engine's per-request rating context: the
// container it rates on, the result of its last rating with the cascade
// level, TTL and protocol word beside it, its own connection to the rating
// service (none in a temporary context), the header data it adds to its
// requests, the processed URL and cache key of the request being rated, and
// the spare connection the rating service uses when the context has none of
// its own.
//
// The host holds only the context's address (the record is opaque to it);
// the engine allocates the record whole and keeps every buffer of a request
// inside it, so a rating allocates nothing but the match-detail buffer on the
// first rating that keeps match details, and zlib's work memory when a long
// referer is compressed for the rating service.
//
// Thread safety: a context is used by one thread at a time and takes no lock;
// several contexts on one container may rate at once, and what they share
// (the container's options, stores and caches) is locked by its owner.
#ifndef QXUF_QXUFENG_QXUF_CTX2_H
#define QXUF_QXUFENG_QXUF_CTX2_H

#include <cstddef>
#include <cstdint>

#include "qxuf.h"
#include "qxufeng/qxuf_container.h"
#include "qxufeng/qxuf_context_api.h"
#include "qxufeng/qxuf_ctx2_header.h"
#include "qxufeng/qxuf_rating_result.h"
#include "qxufhttp/qxuf_http.h"
#include "qxufhttp/qxuf_socket.h"
#include "qxufurl/qxuf_url_record.h"
#include "qxufutils/qxuf_status.h"

// Bytes of the cache key text made beside the processed URL.
constexpr uint32_t QX_UF_CTX2_CACHE_KEY_SIZE = 2320;
// Bytes of the match-detail buffer, allocated on the first rating that keeps
// match details.
constexpr uint32_t QX_UF_CTX2_MATCH_DETAIL_SIZE = 2319;
// Bytes of the spare connection's request-path buffer.
constexpr uint32_t QX_UF_CTX2_SPARE_REQUEST_SIZE = 5156;
// Bytes of the spare connection's answer buffer, and the most the rating
// service connection reads into it (room is left for its terminator).
constexpr uint32_t QX_UF_CTX2_SPARE_ANSWER_SIZE = 2576;
constexpr uint32_t QX_UF_CTX2_SPARE_ANSWER_READ = 2573;

// The connection a context without one of its own rates through: a handle
// and its socket handle made in place (qx_uf_initHTTPHandleEx) when needed,
// with the buffers of one request.
struct QX_UF_CTX2_SPARE_CONNECTION {
  QX_UF_HTTP_HANDLE httpHandle;
  QX_UF_SOCKET_HANDLE socketHandle;
  char szRequestPath[QX_UF_CTX2_SPARE_REQUEST_SIZE];
  char szAnswer[QX_UF_CTX2_SPARE_ANSWER_SIZE];
};

// One rating context. Not packed: the host never sees its layout, and the
// embedded handles keep their natural alignment.
struct QX_UF_CTX2 {
  uint32_t u32Signature;        // QX_UF_CTX2_SIGNATURE
  QX_UF_CONTAINER* pContainer;  // the container whose options every request reads
  // The last rating's result; its real-IP pointer points at its own text.
  QX_UF_RATING_DATA_EX result;
  // The cascade level (-1: none) and TTL that the lookups fill in place,
  // followed by the rating-protocol word (container options 23 and 9 on reset).
  QX_UF_RESULT_WORDS words;
  int32_t i32LastStatus;             // of the last rating; QX_UF_ERR_NO_RATING before one
  QX_UF_HTTP_HANDLE* pHttpHandle;    // own connection; null in a temporary context
  uint64_t u64ElapsedMicroseconds;   // of the last rating
  uint32_t u32RequestType;           // QX_UF_CTX2_REQ_* of the last rating
  const char* pszContainerExtraHeader;   // the container's enciphered extra-header text
  const QX_UF_EXTRA_HEADER* pExtraHeader;  // the host's context extra header; null = none
  QX_UF_CTX2_XHEADER aXHeaders[QX_UF_CTX2_XHEADER_COUNT];
  QX_UF_CTX2_ENC_HEADER* pEncHeaders;  // encrypted extra headers, in the order added
  int32_t i32EncHeaderCount;
  NormalizedURLData urlData;                     // processed URL of the request being rated
  char szCacheKey[QX_UF_CTX2_CACHE_KEY_SIZE];    // made beside it
  char* pMatchDetail;                            // null until a rating keeps match details
  uint32_t u32MatchDetailSize;
  QX_UF_CTX2_SPARE_CONNECTION spare;
  uint32_t u32RatingTypeOverride;                // QX_UF_RATING_TYPE_*; 0 = container option 3
  char szJvqGuid[QX_UF_GUID_TEXT_SIZE];          // empty = the container's option 25
  char szJvqPGuid[QX_UF_GUID_TEXT_SIZE];         // empty = the container's option 35
  const char* pszForwardedExtraHeader;           // for a forwarded request; null = none
};

static_assert(offsetof(QX_UF_CTX2, u32Signature) == 0, "the signature opens the context");

// Makes a context on `container` (its signature checked by the caller) into
// *context, which is cleared first; a temporary context has no connection of
// its own. Records context -> container in the dependency registry. Returns
// 1; -3 no memory; else the code of the connection that could not be made
// (nothing stays allocated then).
int32_t qx_uf_initCtx2(QX_UF_CONTAINER* container, uint8_t temporary, QX_UF_CTX2** context);

// Destroys *context (checked by the caller): its registry record, its own
// connection, its buffers and header data, then the record; clears the
// pointer. Returns 1.
int32_t qx_uf_uninitCtx2(QX_UF_CTX2** context);

// Resets the result and its words (container options 23 and 9), the last
// status (-3602), the elapsed time and the request type, as a new context has
// them. The container's options block must be alive.
void qx_uf_resetCtx2Result(QX_UF_CTX2* context);

// Puts `context` back into the state after making it, keeping its container,
// own connection (whose peer address text is emptied), context extra header
// and match-detail buffer.
void qx_uf_cleanCtx2(QX_UF_CTX2* context);

// The checks that the context exports begin with: the context-API guard, a
// null context ("hCtx is NULL, please check") and its signature. Returns 1,
// or the guard's code or -1 (logged).
int32_t qx_uf_checkCtx2(const char* call, const QX_UF_CTX2* context);

// The connection the context rates through: its own one, else the spare one
// once it has been set up in place; null for none.
QX_UF_HTTP_HANDLE* qx_uf_ctx2Connection(QX_UF_CTX2* context);

// Returns the scheme that opens the URL text `url` of `length` bytes: 1
// HTTPS, 2 FTP, 3 FTPS, or 0 for HTTP, none, or a scheme name without one
// of the separators "://", "%3a%2f%2f", "%3a//", ":%2f/", ":/%2f",
// "%3a%2f/", "%3a/%2f", ":%2f%2f" (compared without case) behind it.
uint32_t _detectScheme(const char* url, uint32_t length);

// Packs (types 1 and 3) or unpacks (type 2) a click-time URL for
// QX_UF_packURLCtx2, whose checks of the handle, the data pointer and the
// type have passed. Returns 1 or the export's negative code.
int32_t qx_uf_packURLCtx2(QX_UF_CTX2* context, uint32_t packType, const void* data, uint32_t dataSize, char* output,
                          uint32_t* outputSize);

#endif
