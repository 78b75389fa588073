// http_wire.h - an independent reading of HTTP/1.x answers as they stand
// on the wire, used as the oracle of the HTTP client's tests and fuzz
// harness: where an answer's header ends and what a chunked body decodes to.
// Written from the wire format alone, sharing no code with the library.
//
// Thread safety: pure functions.
#ifndef QXUF_TESTS_SUPPORT_HTTP_WIRE_H
#define QXUF_TESTS_SUPPORT_HTTP_WIRE_H

#include <cctype>
#include <cstdint>
#include <string>

namespace qxuf_test {

// Returns the offset behind the header of `answer`: behind the first line
// after the status line with fewer than two bytes before its LF (an empty
// line, with or without CR); npos when no line ends the header.
inline size_t httpHeaderEnd(const std::string& answer) {
  size_t at = answer.find('\n');
  while (at != std::string::npos) {
    const size_t next = answer.find('\n', at + 1);
    if (next == std::string::npos) return std::string::npos;
    if (next - (at + 1) < 2) return next + 1;
    at = next;
  }
  return std::string::npos;
}

// Decodes the chunked body at the start of `text`: a size line of
// hexadecimal digits (read up to the first other byte, so extensions are
// ignored; at most 0x7fffffff; a zero value must be written with '0'),
// CR LF, the data, CR LF; size 0 is the last chunk. Returns the data of the
// well-formed chunks; *complete tells whether the last chunk was reached.
inline std::string httpDecodeChunks(const std::string& text, bool* complete) {
  static const std::string kHex = "0123456789abcdef";
  std::string body;
  *complete = false;
  for (size_t at = 0;;) {
    const size_t lineEnd = text.find("\r\n", at);
    if (lineEnd == std::string::npos) return body;
    uint64_t size = 0;
    for (size_t digit = at; digit < lineEnd; ++digit) {
      const size_t value = kHex.find(static_cast<char>(std::tolower(static_cast<unsigned char>(text[digit]))));
      if (value == std::string::npos) break;
      size = size * 16 + value;
      if (size > 0x7fffffff) return body;
    }
    if (size == 0 && (lineEnd == at || text[at] != '0')) return body;
    at = lineEnd + 2;
    if (size == 0) {
      *complete = true;
      return body;
    }
    if (text.size() < at + size + 2 || text.compare(at + size, 2, "\r\n") != 0) return body;
    body.append(text, at, size);
    at += size + 2;
  }
}

}  // namespace qxuf_test

#endif
