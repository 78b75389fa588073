// qxuf_url.h - the URL normalizer: a raw URL (with or without scheme), the
// KVELP form (host ':' port '/' path) or a reference relative to a normalized
// base becomes one canonical text "host:port/path?query" in a
// NormalizedUrlParts record, with the position and length of each part. Every
// lookup key of the library is made from this text. Host and path are
// normalized by normalizeHost and normalizePath; options are QXUF_URL_OPT_*.
//
// Thread safety: pure functions of their arguments; nothing is allocated.
#ifndef QXUF_QXUFURL_QXUF_URL_H
#define QXUF_QXUFURL_QXUF_URL_H

#include <cstdint>

#include "qxuf.h"
#include "qxufurl/qxuf_host.h"

// Request types of qxuf_normalizeURL.
enum : uint32_t {
  QXUF_URL_REQUEST_RAW = 0,
  QXUF_URL_REQUEST_KVELP = 1,
  QXUF_URL_REQUEST_URLINFO = 2,  // accepted as a type, not supported
};

// Where the normalizer reports the parts of the text it writes: pointers into
// that text (null with length 0 for a part not produced), the text's length,
// and the host's IPv4 form, so that a caller can lay the result into a record
// of its own without copying the text or parsing the host again.
struct QXUF_URL_PARTS {
  uint64_t length;  // text bytes before the NUL; set only on success
  char* host;
  uint64_t hostLength;
  char* port;
  uint64_t portLength;
  char* path;
  uint64_t pathLength;
  char* query;
  uint64_t queryLength;
  QXUF_HOST_FACTS hostFacts;
};

// Normalizes the raw URL `url` (`length` bytes) into `text`, which must hold
// QXUF_URL_TEXT_ROOM bytes, reporting the parts in `parts` (which must start
// zeroed). Returns 0 or a negative code; after a failure `text` holds
// whatever was written before it. Bytes of `text` behind its NUL are scratch.
int32_t qxuf_normalizeRawUrlInto(const char* url, uint64_t length, uint32_t options, char* text,
                                 QXUF_URL_PARTS* parts);

// Clears `result` and normalizes `url` (`length` bytes) of request type
// `type` into it. Returns 0 or a negative QXUF_URL_ERR_* code; -1 for null
// arguments, type 2 (without a log line) and unknown types.
int32_t qxuf_normalizeURL(uint32_t type, const char* url, uint64_t length, uint32_t options,
                          NormalizedUrlParts* result);

// Normalizes the raw URL `url` (`length` bytes). Requires a cleared `result`.
// Returns 0 or a negative code.
int32_t processRawUrl(const char* url, uint64_t length, uint32_t options, NormalizedUrlParts* result);

// Normalizes the KVELP form `url` (`length` bytes, 0 meaning NUL-terminated).
// Requires a cleared `result`. Returns 0 or a negative code.
int32_t processKVELPUrl(const char* url, uint64_t length, uint32_t options,
                        NormalizedUrlParts* result);

// Resolves `reference` (`length` bytes) against the normalized `base`: an
// absolute http, https, ftp or ftps URL is normalized on its own, an absolute
// path replaces the base's path, any other path is joined to the base's
// directory; the fragment is cut. Returns 0 or a negative code (-13 when the
// base's port is 0 and the resolved path is other than "/", as for raw URLs).
int32_t qxuf_normalizeRelativePathURL(const NormalizedUrlParts* base, const char* reference,
                                      uint64_t length, NormalizedUrlParts* result);

// Returns the default port of the scheme that opens `url` (http 80, https
// 443, ftp 21, ftps 990; 80 without a recognised scheme) and sets *consumed
// (may be null) to the bytes of scheme and separators. `length` 0 means up to
// 255 bytes and the NUL; `options` is not read.
uint32_t parseUrlScheme(const char* url, uint64_t length, uint32_t options, uint64_t* consumed);

#endif
