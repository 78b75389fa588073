// qxuf_url_options.h - the shared vocabulary of URL normalization: the option
// bits QXUF_URL_OPT_* that callers compose, the URL character classes with
// which the normalizer finds where a part ends, and the delimiter masks of
// the entry points. The normalizer's result codes are the URL normalizer's
// group of qxufutils/qxuf_status.h (QXUF_URL_*).
//
// Thread safety: constants and a constant table only.
#ifndef QXUF_QXUFURL_QXUF_URL_OPTIONS_H
#define QXUF_QXUFURL_QXUF_URL_OPTIONS_H

#include <cstdint>

#include "qxufutils/qxuf_status.h"

// Option bits of every URL normalization call (u32 word).
enum : uint32_t {
  QXUF_URL_OPT_KEEP_WWW = 0x1,               // a leading "www." of the host stays
  QXUF_URL_OPT_KEEP_PATH_CASE = 0x2,         // the path keeps its case; written hex is upper-case
  QXUF_URL_OPT_USERINFO_TRIM = 0x4,          // with USERINFO: the host restarts behind the '@'
  QXUF_URL_OPT_USERINFO_ERROR = 0x8,         // with USERINFO: '@' or a sub-delimiter is an error
  QXUF_URL_OPT_USERINFO = 0x10,              // host punctuation undergoes the user-info rules
  QXUF_URL_OPT_ALLOW_PRIVATE_IP = 0x20,      // private and local addresses are accepted
  QXUF_URL_OPT_SHORT_HOST_TLD = 0x40,        // a host without '.' must be a known TLD
  QXUF_URL_OPT_DECODE_QMARK = 0x80,          // "%3f" in the path is decoded
  QXUF_URL_OPT_ALLOW_EDGE_DOTS = 0x100,      // a leading or trailing '.' of the host is accepted
  QXUF_URL_OPT_PUNYCODE = 0x200,             // non-ASCII host labels are punycode-encoded
  QXUF_URL_OPT_PERCENT_ENCODE = 0x400,       // path escapes kept, unsafe path bytes escaped
  QXUF_URL_OPT_RAW_PATH = 0x800,             // the rest after host and port is copied verbatim
  QXUF_URL_OPT_ALLOW_ZERO_PORT = 0x1000,     // port 0 is accepted
  QXUF_URL_OPT_HASH_IN_PATH = 0x2000,        // '#' is an ordinary path byte; '#' joins the path mask
  QXUF_URL_OPT_STRICT_PORT_END = 0x4000,     // '?' does not end the host; only '/' or '%' follow
  QXUF_URL_OPT_ESCAPED_HOST_DELIMS = 0x8000, // "%2f", "%5c", "%3a<port>" end the host, "%2e" is '.'
  QXUF_URL_OPT_KEEP_FRAGMENT = 0x10000,      // '#' ends the host; the fragment stays in the query
  QXUF_URL_OPT_KEEP_ENCODED_HASH = 0x20000,  // "%23" in the path stays escaped
};

// Class bits of qxuf_urlCharClass: one bit per byte that can delimit a URL part.
enum : uint32_t {
  QXUF_UCC_HASH = 0x1,           // '#'
  QXUF_UCC_DOLLAR = 0x2,         // '$'
  QXUF_UCC_PERCENT = 0x4,        // '%'
  QXUF_UCC_AMPERSAND = 0x8,      // '&'
  QXUF_UCC_PLUS = 0x10,          // '+'
  QXUF_UCC_COMMA = 0x20,         // ','
  QXUF_UCC_SLASH = 0x40,         // '/'
  QXUF_UCC_DASH = 0x80,          // '-'
  QXUF_UCC_DOT = 0x100,          // '.'
  QXUF_UCC_COLON = 0x200,        // ':'
  QXUF_UCC_SEMICOLON = 0x400,    // ';'
  QXUF_UCC_EQUALS = 0x800,       // '='
  QXUF_UCC_QUESTION = 0x1000,    // '?'
  QXUF_UCC_AT = 0x2000,          // '@'
  QXUF_UCC_UNDERSCORE = 0x4000,  // '_'
  QXUF_UCC_NUL = 0x8000,         // the byte 0
  QXUF_UCC_BACKSLASH = 0x10000,  // '\'
};

// Class bits of every byte; bytes not listed above have 0.
extern const uint32_t qxuf_urlCharClass[256];

// Returns true when byte `c` ends a part under delimiter mask `mask`.
inline bool qxuf_isUrlDelimiter(unsigned char c, uint32_t mask) {
  return (qxuf_urlCharClass[c] & mask) != 0;
}

// Returns the host mask of a raw URL under `options`: '/', ':', '\', NUL,
// plus '#' (keep fragment), '%' (escaped host delimiters), '?' (unless strict port end).
uint32_t qxuf_rawHostMask(uint32_t options);

// Returns the host mask of the KVELP form: '/', ':', '\', NUL, plus '%' under
// escaped host delimiters.
uint32_t qxuf_kvelpHostMask(uint32_t options);

// Returns the path mask of raw, KVELP and qxuf_normalizePath: '?' and NUL, plus
// '#' under QXUF_URL_OPT_HASH_IN_PATH.
uint32_t qxuf_pathMask(uint32_t options);

// The path mask of a relative reference: '?' and NUL.
constexpr uint32_t QXUF_RELATIVE_PATH_MASK = QXUF_UCC_QUESTION | QXUF_UCC_NUL;

#endif
