// http_wire.h - an independent reading of HTTP/1.x answers as they stand
// on the wire, used as the oracle of the HTTP client's tests and fuzz
// harness: where an answer's header ends (behind interim answers) and what
// a chunked body decodes to.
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

// Returns the status code of the status line that starts `answer`: its
// first line (without a CR before the LF), the digits behind the version
// word and the white space (space, tab, VT, FF, CR) behind it; -1 when none.
inline int httpStatusCode(const std::string& answer) {
  std::string line = answer.substr(0, answer.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  static const char kWhite[] = " \t\v\f\r";
  size_t at = line.find_first_of(kWhite);
  if (at == std::string::npos) return -1;
  at = line.find_first_not_of(kWhite, at);
  int code = -1;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && code < 1000; ++at) {
    code = (code < 0 ? 0 : code * 10) + (line[at] - '0');
  }
  return code;
}

// Returns the offset behind the header of the final answer at the start of
// `answer`: interim answers (status 100 to 199 but 101) before it are
// skipped; npos when no final header ends.
inline size_t httpFinalHeaderEnd(const std::string& answer) {
  for (size_t at = 0;;) {
    const size_t end = httpHeaderEnd(answer.substr(at));
    if (end == std::string::npos) return end;
    const int code = httpStatusCode(answer.substr(at));
    if (code < 100 || code > 199 || code == 101) return at + end;
    at += end;
  }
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
