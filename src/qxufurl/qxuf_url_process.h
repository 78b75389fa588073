// qxuf_url_process.h - the wrappers that build the processed-URL record
// (NormalizedURLData) that keys the URL cache, the engine cache and the local
// pattern lookups: from a raw URL, or from a domain, a port and a path.
// Normalizer failures reach the callers only as engine codes (the engine
// family of qxufutils/qxuf_status.h): -308 private host, -311 single-label
// host, -300 any other.
//
// Thread safety: pure functions of their arguments and the caller's buffers;
// nothing is allocated.
#ifndef QXUF_QXUFURL_QXUF_URL_PROCESS_H
#define QXUF_QXUFURL_QXUF_URL_PROCESS_H

#include <cstdint>

#include "qxufurl/qxuf_url_record.h"
#include "qxufutils/qxuf_status.h"

// Size of the compose buffer of qx_uf_processURLEx2 and the limit of the URL it composes.
constexpr uint32_t QX_UF_COMPOSED_URL_SIZE = 2318;

// Normalizes the raw URL `rawUrl` (`length` bytes; it may lie in `result`
// itself) under `options` (QXUF_URL_OPT_*) into `result`. Returns 1 with the
// text and every field written (the text's bytes behind its NUL are left
// unspecified); -1 for a null result or URL, length 0 or an empty text, with
// `result` untouched; -308, -311 or -300 when normalization fails, with every
// byte of `result` cleared.
int32_t qx_uf_processURLEx_Raw(uint32_t options, const char* rawUrl, uint32_t length,
                               NormalizedURLData* result);

// Composes "domain:port/path" into `composed` (QX_UF_COMPOSED_URL_SIZE bytes;
// emptied first; port 0 means 80; a leading '/' or "%2f" of the path and a
// ":digits" port of a plain domain are dropped) and processes it with
// qx_uf_processURLEx_Raw. Returns its result, or -11 for a null compose
// buffer or a composed URL that is too long, -1 for bad arguments.
int32_t qx_uf_processURLEx2(uint32_t options, const char* domain, uint32_t domainLength, uint16_t port,
                            const char* path, uint32_t pathLength, NormalizedURLData* result,
                            char* composed);

// qx_uf_processURLEx2 with a compose buffer of its own.
int32_t qx_uf_processURLEx(uint32_t options, const char* domain, uint32_t domainLength, uint16_t port,
                           const char* path, uint32_t pathLength, NormalizedURLData* result);

#endif
