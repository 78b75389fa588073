// vkt_text.h - the core runtime's text conversion between UTF-8 and UTF-16.
//
// Wide text is UTF-16 in char16_t units; narrow text is UTF-8; the system's
// "ANSI" code page is UTF-8. The converters are strict (RFC 3629): overlong
// forms, encoded surrogates, values above U+10FFFF, stray or missing
// continuation bytes and unpaired surrogates are refused, so a text converts
// only to the one text it stands for, and converts back to the same bytes.
//
// Thread safety: no state; every function may be called from any thread.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_TEXT_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_TEXT_H

#include <cstdint>

#include "basalt_core/runtime/vkt_pool.h"

// Converts `inBytes` bytes of UTF-8 at `in` to UTF-16. With `out` NULL only
// counts; else writes units while they fit in `outBytes` bytes (a pair only as
// a whole) and then a 0 unit. Returns true when the input is valid and, with
// `out`, the units and the terminator fit. `*unitsOut` (optional) receives the
// units counted without the terminator, up to a refused character.
bool VKT_UTF8ToUTF16(const char* in, uint64_t inBytes, char16_t* out, uint64_t outBytes,
                     uint64_t* unitsOut);

// Converts `inUnits` units of UTF-16 at `in` to UTF-8, with the same rules for
// counting, capacity (`outBytes`), the terminating 0 byte and the result.
bool VKT_UTF16ToUTF8(const char16_t* in, uint64_t inUnits, char* out, uint64_t outBytes,
                     uint64_t* bytesOut);

// Converts the 0-terminated `text` in the system's code page (UTF-8) into a new
// 0-terminated wide text from `pool` in `*out`. Returns 0, -1 for NULL
// arguments, -2 without memory, -102 when the text cannot be converted;
// `*out` is NULL on failure.
int32_t VKT_ansiToWide(VKT_Pool* pool, const char* text, char16_t** out);

// Converts the 0-terminated UTF-8 `text` into a new 0-terminated wide text
// from `pool`. Returns as VKT_ansiToWide.
int32_t VKT_utf8ToWide(VKT_Pool* pool, const char* text, char16_t** out);

// Converts the 0-terminated wide `text` into a new 0-terminated UTF-8 text from
// `pool`. Returns as VKT_ansiToWide.
int32_t VKT_wideToUtf8(VKT_Pool* pool, const char16_t* text, char** out);

// Returns the number of units before the first 0 unit of `text`.
uint64_t VKT_wideLength(const char16_t* text);

#endif
