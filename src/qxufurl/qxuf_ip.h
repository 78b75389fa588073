// qxuf_ip.h - IPv4 and IPv6 address helpers: parsing text (dotted IPv4 with the
// liberal rules of the classic address parser, IPv6 in the forms of RFC 4291
// section 2.2), writing canonical text, and testing for private and local
// ranges. Binary addresses are in network byte order (4 or 16 bytes).
//
// Thread safety: pure functions of their arguments; any thread may call them.
#ifndef QXUF_QXUFURL_QXUF_IP_H
#define QXUF_QXUFURL_QXUF_IP_H

#include <cstddef>
#include <cstdint>

// Size of a text buffer that holds any canonical IPv6 text with its NUL.
constexpr size_t QXUF_IPV6_TEXT_SIZE = 46;

// Returns whether `text` (`length` bytes) is a dotted IPv4 address: one to
// four parts, each decimal, 0x-hexadecimal or 0-octal, the last filling the
// remaining bytes; one trailing '.' is allowed. Each part is judged by its
// value, so leading zeros (any number of them) never decide, and a value
// above 0xFFFFFFFE is refused (so "4294967295" is none); a NUL or any
// other byte is no part of an address. Writes the address into `output` when
// it is given; an `outputSize` below 4 is logged and refused. A null `output`
// makes the call a test only.
bool _convertIPv4AddrImpl(const char* text, uint64_t length, uint8_t* output, uint64_t outputSize);

// Writes `address` as "%u.%u.%u.%u" into `output` of `outputSize` bytes.
// Returns the text's length, or 0 (output emptied when it has room) when it does not fit.
uint64_t qxuf_IPv4ToString(const uint8_t address[4], uint64_t reserved, char* output,
                           uint64_t outputSize);

// Returns whether `text` (`length` bytes, no brackets) is an IPv6 address.
// Writes the 16 bytes into `output` when given; an `outputSize` below 16 is logged and refused.
bool qxuf_convertIPv6Addr(const char* text, uint64_t length, uint8_t* output, uint64_t outputSize);

// Writes the canonical text of `address` (longest zero run, also a single
// group, as "::"; IPv4-compatible and -mapped tails dotted) into `output`.
// Returns the text's length, or 0 (output emptied when it has room) when it does not fit.
uint64_t qxuf_IPv6ToString(const uint8_t address[16], uint64_t reserved, char* output,
                           uint64_t outputSize);

// Returns whether (address AND mask) == value over `size` bytes, word by word.
// A size that is not a multiple of 4 is logged and gives false; size 0 is true.
bool _matchInMask32(const void* address, uint32_t size, const void* value, const void* mask);

// Returns whether the IPv4 address lies in 10/8, 127/8, 172.16/12, 192.168/16 or 169.254/16.
bool _isPrivateIPv4(const uint8_t address[4]);

// Returns whether the IPv6 address is private or local: an IPv4-mapped address
// by its last 4 bytes, any other by fe80::/10, fc00::/7, ::/127, ff00::/8, fec0::/10.
bool qxuf_isPrivateIPv6(const uint8_t address[16]);

// Returns whether `text` is an IPv4 or IPv6 address (plain or in brackets) in a
// private or local range; false for null, empty or non-address text.
bool qxuf_isPrivateIPHost(const char* text, uint64_t length);

// Writes the canonical text of the IPv4 or IPv6 address `text` into `output`
// (emptied first). Returns its length; 0 for null or zero arguments, text that
// is no address, or a text that does not fit.
uint64_t qxuf_canonicalizeIPAddr(const char* text, uint64_t length, char* output,
                                 uint64_t outputSize);

// Size of the output of qxuf_IPtoIPHost.
constexpr size_t QXUF_IP_HOST_SIZE = 256;

// Writes `text` as the normalized URL text of its host with port 80 ("%.*s:80/"
// for IPv4 text, "[%.*s]:80/" for any other) into `output` of
// QXUF_IP_HOST_SIZE bytes. Returns its length (1 to 255), or 0 with an empty
// output when arguments are null or empty or it does not fit.
uint64_t qxuf_IPtoIPHost(const char* text, uint64_t length, char* output);

#endif
