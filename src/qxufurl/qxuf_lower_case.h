// qxuf_lower_case.h - the lower case of one Unicode code point, which host
// labels take before they are punycode-encoded, so that one host gives one
// key whatever the case of its letters. The mapping is Unicode's lower case
// of the code point alone: the simple mapping of UnicodeData.txt, or the
// unconditional mapping of SpecialCasing.txt where that file gives one (the
// capital I with dot above, U+0130, becomes "i" and U+0307, as str.lower()
// and IDNA have it, not ASCII "i", which would name another host). No
// context or language rule applies (a capital sigma always becomes the
// medial sigma) and nothing but case is folded (no compatibility forms, the
// sharp s stays). The table is generated at build time from Debian's Unicode
// Character Database (scripts/gen-lower-case-table), so the mapping depends
// neither on a locale nor on the machine the library runs on.
//
// Thread safety: a pure function over a constant table; any thread may call it.
#ifndef QXUF_QXUFURL_QXUF_LOWER_CASE_H
#define QXUF_QXUFURL_QXUF_LOWER_CASE_H

#include <cstdint>

// Most code points that the lower case of one code point takes.
constexpr uint32_t QXUF_LOWER_CASE_MAX = 2;

// Writes the lower case of `point` into `out` (room for QXUF_LOWER_CASE_MAX
// code points) and returns the number written, 1 or 2. A value without a
// lower case of its own, any value past U+10FFFF included, is written as it is.
uint32_t qxuf_lowerCaseCodePoint(uint32_t point, uint32_t* out);

#endif
