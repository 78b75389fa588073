// qxuf_host.h - host normalization: the host part of a URL into the canonical
// host that opens the normalized URL text. A bracketed IPv6 literal is parsed
// and rewritten canonically; a registered name is read byte by byte (escaped
// full stops, escaped delimiters, user information, a leading "www." (kept
// when a '[' follows it, which would open an IPv6 literal), label and host
// limits, lower-casing of ASCII letters, punycode of non-ASCII labels), then
// a dotted IPv4 host is rewritten canonically, private and local addresses
// are refused and, on request, a single-label host must be a known top-level
// domain. A label that is punycode-encoded (QXUF_URL_OPT_PUNYCODE) has all
// its letters lower-cased first (qxufurl/qxuf_lower_case.h); without that
// option bytes outside ASCII are written as they came.
//
// Thread safety: pure functions of their arguments; any thread may call them.
// Nothing is allocated: scratch buffers live on the stack.
#ifndef QXUF_QXUFURL_QXUF_HOST_H
#define QXUF_QXUFURL_QXUF_HOST_H

#include <cstdint>

// Longest registered-name host and longest label, in output bytes.
constexpr uint32_t QXUF_HOST_MAX_LENGTH = 255;
constexpr uint32_t QXUF_HOST_MAX_LABEL = 63;

// What the host normalizer learns about a host beside its text.
struct QXUF_HOST_FACTS {
  bool isIPv4;      // the host is an IPv4 address (by _convertIPv4AddrImpl)
  uint8_t ipv4[4];  // that address in network order; zero otherwise
};

// Normalizes the host at `input` (`inputLength` bytes; 0 means NUL-terminated,
// at most 255 bytes) into `output` of `outputSize` bytes under `options`
// (QXUF_URL_OPT_*); a byte whose URL class is in `delimiterMask` ends the host.
// Returns 0 with *consumed = input bytes of the host (an IPv6 literal up to and
// including ']') and *hostLength = bytes written, or a negative QXUF_URL_ERR_*
// code (on -1011, -1012, -1014 and -12 of the byte loop *consumed tells where).
// A registered name is written without NUL; the IPv4 and IPv6 forms are
// terminated. On success `facts` (optional) tells whether the host is an IPv4
// address and which, so that callers need not parse the host again.
int32_t normalizeHost(const char* input, uint64_t inputLength, char* output, uint64_t outputSize,
                      uint32_t options, uint32_t delimiterMask, uint64_t* consumed,
                      uint64_t* hostLength, QXUF_HOST_FACTS* facts = nullptr);

// Encodes the one label at `labelInput` (up to the next delimiter of
// `delimiterMask`, '.', '@' or escaped full stop; `inputLength` 0 means 255)
// as punycode into `output` with `room` bytes (at most 63 are used), its
// letters lower-cased (qxufurl/qxuf_lower_case.h). Returns 0 with *consumed =
// the label's input length and *written = the encoded length; -12 when room
// <= 4, -11 for null out pointers, -1014 when the label cannot be decoded or
// encoded.
int32_t encodePunyCode(const char* labelInput, uint64_t inputLength, char* output, uint64_t room,
                       uint32_t delimiterMask, uint64_t* consumed, uint64_t* written);

#endif
