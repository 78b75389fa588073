// qxuf_api_prefix.h - normalises the service API path prefix that the engines'
// options accept, so that a non-empty prefix always begins with "/" and does
// not end with one, and can be put in front of a request path as it is.
//
// The prefix goes into request lines, so it must not hold line breaks, spaces
// or other control bytes.
//
// Results: the engine family of qxufutils/qxuf_status.h.
//
// Thread safety: reentrant.
#ifndef QXUF_QXUFUTILS_QXUF_API_PREFIX_H
#define QXUF_QXUFUTILS_QXUF_API_PREFIX_H

#include <cstdint>

#include "qxufutils/qxuf_status.h"

// Size of a normalised prefix buffer: 64 characters and the terminator.
constexpr uint32_t QX_UF_API_PREFIX_SIZE = 65;

// Writes the first `length` bytes of `prefix` into `out` (QX_UF_API_PREFIX_SIZE
// bytes) with one trailing "/" dropped and a "/" put in front when missing (an
// empty result stays empty). Returns 1; -1 (null pointer, `length` of 65 or
// more, a space or control byte in the prefix), -205; `out` is written only on
// success.
int32_t qx_uf_normalizeApiPrefix(char* out, const char* prefix, uint32_t length);

#endif
