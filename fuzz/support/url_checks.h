// url_checks.h - the invariants of a normalized URL, shared by the URL
// harnesses: the record's text, its parts and their order, and the rule
// that normalizing a normalized URL again gives the same bytes.
//
// Thread safety: pure functions of their arguments.
#ifndef QXUF_FUZZ_SUPPORT_URL_CHECKS_H
#define QXUF_FUZZ_SUPPORT_URL_CHECKS_H

#include <cstdint>
#include <string>

#include "qxufurl/qxuf_url_record.h"

namespace qxuf_fuzz {

// Checks a record that a normalizer filled with success from `input`:
// terminated text within its room, no NUL inside it, host at the start and
// without upper-case letters or the delimiters of `hostMask` (the form's
// host mask), ':' and a decimal port, a path that begins with '/' (and is at
// most 2048 bytes unless `rawPath`), a query that begins with '?' or '#' and
// ends the text.
void checkUrlParts(const NormalizedUrlParts& parts, const std::string& input, uint32_t hostMask,
                   bool rawPath);

// Checks the processed-URL record the same way, and its file name,
// directory level and IPv4 fields.
void checkUrlData(const NormalizedURLData& data, const std::string& input, uint32_t hostMask,
                  bool rawPath);

// Checks that the text of `parts` (normalized under `options`) normalizes as
// a raw URL (or as a KVELP text, with `kvelp`) to the same bytes, where the
// forms allow it: a path without
// escapes (or with escapes kept), a host that does not open with a "www."
// that one more pass would drop or read as a scheme, path and query within
// the raw form's 2048 bytes.
void checkNormalizedAgain(const NormalizedUrlParts& parts, uint32_t options, const std::string& input,
                          bool kvelp);

// Checks that a normalizer's result is one of its documented codes.
void checkUrlResult(int32_t result, const std::string& input);

// Whether `input` holds the escape "%00", which a known fault decodes into
// the path (see known_faults.h).
bool hasEscapedNul(const std::string& input);

// Whether a normalized `host` opens with '[' without being a bracketed IPv6
// literal (the found fault kSkipBracketBehindWww of known_faults.h).
bool bracketedNonAddress(const std::string& host);

// Whether a normalized `host` holds punycode and '@' (the found fault
// kSkipPunycodeLabelAtSign of known_faults.h).
bool punycodeAtSign(const std::string& host);

// Whether a normalized `host` holds punycode and an escaped full stop (the
// found fault kSkipEscapedStopInPunycode of known_faults.h).
bool punycodeEscapedStop(const std::string& host);

// Whether a normalized `path` holds a byte that ends a path when it is read
// again under `options` ('?', '#' other than "#!", any '#' under
// QXUF_URL_OPT_HASH_IN_PATH): decoded escapes.
bool hasDecodedDelimiter(const std::string& path, uint32_t options);

}  // namespace qxuf_fuzz

#endif
