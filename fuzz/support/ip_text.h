// ip_text.h - address text as the harnesses' oracles read it, apart from
// the library: IPv4 by the classic parser's rules that qxufurl/qxuf_ip.h
// documents, and the texts that meet a found fault of its IPv6 reader.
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

// Whether `text` holds ':' and '.' and glibc's inet_pton refuses it as IPv6:
// an IPv4 tail other than four decimal parts, which the library's IPv6
// reader may take (the found fault kSkipIPv6ClassicTail, known_faults.h).
bool looseIPv6Tail(const std::string& text);

}  // namespace qxuf_fuzz

#endif
