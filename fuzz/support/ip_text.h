// ip_text.h - address text as the harnesses' oracles read it, apart from
// the library: IPv4 by the classic parser's rules that qxufurl/qxuf_ip.h
// documents, and IPv6 by RFC 4291 section 2.2 with a dotted tail read by
// those same classic rules, as the library's IPv6 reader takes it.
//
// Thread safety: pure functions of their arguments.
#ifndef QXUF_FUZZ_SUPPORT_IP_TEXT_H
#define QXUF_FUZZ_SUPPORT_IP_TEXT_H

#include <string>

namespace qxuf_fuzz {

// Whether `text` is dotted IPv4 text by the classic rules: one to four
// parts, each decimal, 0x-hexadecimal (a hex digit after the x) or 0-octal,
// each at most 0xFFFFFFFE, the parts before the last at most 255 and the
// last filling the remaining bytes; one trailing '.' allowed. Writes the
// address.
bool classicIPv4(std::string text, unsigned char address[4]);

// Whether `text` is IPv6 text: the groups as glibc's inet_pton reads them,
// where the group holding the first '.' (hex digits, at most four, up to the
// '.') starts a dotted IPv4 address that runs to the end of the text and is
// read by the classic rules (so "::1.2" is ::1.0.0.2, "::0x1.2" is no
// address). Writes the address.
bool ipv6Text(const std::string& text, unsigned char address[16]);

}  // namespace qxuf_fuzz

#endif
