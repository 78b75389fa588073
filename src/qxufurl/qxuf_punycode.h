// qxuf_punycode.h - one host label from UTF-8 to code points and from code
// points to its punycode form (RFC 3492 with the "xn--" prefix).
//
// Results: the punycode group of qxufutils/qxuf_status.h (QXUF_PUNY_*).
//
// Thread safety: pure functions of their arguments; any thread may call them.
#ifndef QXUF_QXUFURL_QXUF_PUNYCODE_H
#define QXUF_QXUFURL_QXUF_PUNYCODE_H

#include <cstdint>

#include "qxufutils/qxuf_status.h"

// Longest encoded label, prefix included, plus one: results must be shorter.
constexpr uint32_t QXUF_PUNY_LABEL_LIMIT = 64;

// Decodes `length` bytes of UTF-8 (sequences of 1 to 4 bytes; overlong forms
// and surrogates are not checked) into `codePoints`. `*count` is the capacity
// on entry and the number decoded on return. Returns 1, -1 (null argument or
// malformed input) or -11 (capacity exceeded).
int32_t UTF8toUnicodePoint(const char* input, uint32_t length, uint32_t* codePoints,
                           uint32_t* count);

// Encodes `count` code points into `output` (not terminated). `*length` is the
// capacity on entry and the bytes written on return. All-ASCII input is copied
// as it stands without prefix; otherwise "xn--", the basic code points, '-'
// when there were any, and the RFC 3492 deltas in lower case. Returns 1, -1
// (null argument), -11 (no room) or -19 (encoding failure or result >= 64 bytes).
int32_t qx_uf_encodePunyCode(const uint32_t* codePoints, int32_t count, char* output,
                             uint32_t* length);

#endif
