// qxuf_marzel_url.h - the steps that the Marzel and new-domain lookups of the
// URL engine share: normalizing the caller's URL, screening its host, the
// engine codes of the store's failures, and the host-text helpers behind the
// screening. (The lookups run under the handle's read lock through
// QX_UF_MARZEL_READ_LOCK of marzeldb/qxuf_marzel_handle.h.)
//
// Log lines never show a URL's user information: they print it through
// QxufShownUrl (qxufurl/qxuf_url_redact.h).
//
// Results: the engine family of qxufutils/qxuf_status.h.
//
// Thread safety: pure functions of their arguments.
#ifndef QXUF_MARZELUTILS_QXUF_MARZEL_URL_H
#define QXUF_MARZELUTILS_QXUF_MARZEL_URL_H

#include <cstdint>

#include "marzeldb/qxuf_marzel_handle.h"
#include "qxuf.h"
#include "qxufurl/qxuf_url_process.h"  // the normalization codes -300, -308, -311
#include "qxufurl/qxuf_url_redact.h"  // QxufShownUrl
#include "qxufutils/qxuf_status.h"

// Longest URL the lookups take, in bytes.
constexpr int32_t QX_UF_MARZEL_URL_MAX = 2317;

// Logs that the handle argument hPtn is null. Returns -1.
int32_t qx_uf_marzelNullHandle();

// Normalizes the raw URL `url` (`length` bytes) under `options`
// (QXUF_URL_OPT_*) into `parts` (cleared first). Returns 1; -308 private
// host, -311 single-label host, -300 any other failure (logged).
int32_t qx_uf_marzelNormalize(const char* url, uint64_t length, uint32_t options, NormalizedUrlParts* parts);

// Refuses a normalized host that is no valid domain name or is an IP address
// (logged with the caller's `url`). Returns 1 or -303.
int32_t qx_uf_marzelScreenHost(const NormalizedUrlParts* parts, const char* url, uint64_t urlLength);

// Maps a store failure of a lookup (not -2): -5 gives -6, -4 gives
// `checksumCode`, any other 0. Logged.
int32_t qx_uf_marzelStoreFailure(int32_t storeResult, int32_t checksumCode);

// True for a text of at most 255 bytes whose labels (between '.') are 1 to 63
// bytes of ASCII letters, digits and '-', each beginning with a letter or
// digit and ending with one, except that the text's very last byte may be
// '-'. The empty text is valid; a '.' at the start or after another '.' is not.
bool _isValidDomainName(const char* host, uint32_t length);

// True when `host` is an IPv6 address in brackets (at least 4 bytes) or an
// IPv4 address in any form of the classic parser; false for null or empty.
bool _isIPAddressText(const char* host, uint64_t length);

// Index of the first ':' among the `length` bytes of `text`; 0 when none.
uint32_t _findPortColon(const char* text, uint32_t length);

#endif
