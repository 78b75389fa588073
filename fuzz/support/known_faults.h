// known_faults.h - checks held back while a known fault of the library is
// being mended. Each flag names one fault; while it is true the harnesses
// skip only the inputs that reach that fault, so that every other check
// keeps running. Set a flag to false (one line) once its fix has landed.
// The first group are faults being mended now; the second group are faults
// these harnesses found, reported for mending.
#ifndef QXUF_FUZZ_SUPPORT_KNOWN_FAULTS_H
#define QXUF_FUZZ_SUPPORT_KNOWN_FAULTS_H

namespace qxuf_fuzz {

// TODO(known fault): a decoded "%00" leaves a NUL inside the normalized path.
inline constexpr bool kSkipDecodedNulInPath = false;

// TODO(known fault): '#' or "%23" in the host of a click-time service URL.
inline constexpr bool kSkipHashInClickHost = false;

// TODO(known fault): packing an empty click-time URL.
inline constexpr bool kSkipEmptyClickUrl = false;


// TODO(known fault): escapes right behind the port give a path without '/'
// (seen too behind a host that an escaped delimiter ends, and in
// normalizePath itself under QXUF_URL_OPT_PERCENT_ENCODE: a path whose first
// byte is a kept escape).
inline constexpr bool kSkipEscapeOpeningPath = false;

// TODO(known fault): a re-kind dump whose compiled code was altered loads,
// and matching over it reads outside the code inside pcre_exec. While set,
// the harnesses run expressions only of databases whose every expression is
// PCRE's own code of a seed expression (support/seed_expressions.h).
inline constexpr bool kSkipCraftedCompiledCode = false;

// TODO(known fault): a DNS answer's records of any owner are kept, not only
// those of the name asked and of its CNAME chain. While set, dns_response
// compares the records only of answers that hold no other owner.
inline constexpr bool kSkipForeignOwners = false;

// TODO(known fault): a DNS record's TTL with its top bit set is kept as it
// came, where RFC 2181 section 8 reads it as 0. While set, dns_response does
// not compare the TTL of such a record.
inline constexpr bool kSkipTtlTopBit = false;

// ---- found by the harnesses ----

// TODO(found fault): qxuf_IPtoIPHost returns 0 for an empty text (or one
// opening with NUL) without emptying its output, as its contract says.
inline constexpr bool kSkipIPHostEmptyText = false;

// TODO(found fault): normalizePath writes a path that opens with "#!" (no
// leading '/') for an input that opens with "#!", where its contract gives
// -1014 for a path that does not begin with '/'.
inline constexpr bool kSkipHashBangOpeningPath = false;

// TODO(found fault): a registered name may hold '[', so "www.[x.example" or
// "www.[fe80fe]" normalizes to a host opening with '[', which the normalizer
// refuses as a broken IPv6 literal when it reads that text again.
inline constexpr bool kSkipBracketBehindWww = false;

// TODO(found fault): read without checksums, a sectioned bin file cut inside
// a section header's MD5 gives that section as complete and empty (the seek
// skips the missing MD5 past the end of the file) instead of failing.
inline constexpr bool kSkipCutSectionMeta = false;

// TODO(found fault): under QXUF_URL_OPT_PUNYCODE without the user-information
// options, a label that '@' splits into punycode parts can exceed 63 bytes:
// the parts are encoded one by one and their lengths are not held to the
// label limit together.
inline constexpr bool kSkipPunycodeLabelAtSign = false;

// TODO(found fault): the basic code points of a punycode label can join into
// an escaped full stop ("%ef%b" U+0435 "d%a1" gives "xn--...%ef%bd%a1..."),
// which the next normalization reads as the end of a label.
inline constexpr bool kSkipEscapedStopInPunycode = false;

// TODO(found fault): a reference resolved against a base with port 0 (under
// QXUF_URL_OPT_ALLOW_ZERO_PORT) keeps port 0 with a path other than "/",
// which the raw form refuses with -13.
inline constexpr bool kSkipZeroPortRelativePath = false;

}  // namespace qxuf_fuzz

#endif
