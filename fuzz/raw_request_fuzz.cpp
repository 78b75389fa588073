// Fuzz harness of the raw HTTP request parser (_parseHttpReqInfo).
//
// Input: u8 the record's scheme, then the request text, parsed from a block of exactly its size without a
// terminator, so that a read past the length is caught.
//
// Checks: a refusal leaves the output as it was. A success has method 0 or
// 1, the record's scheme or, with a "://" in the request line, 0 or 1, a path that begins
// with '/' and a domain that both lie inside the text and its length (the
// path may be the constant "/" of a target without one), and a domain that
// is not empty, has no white space at either end, holds no '@', and carries
// no port: a bracketed literal ends at its only ']', any other holds no ':'.
// Bytes after the last line feed are not read: when the text does not end
// with a line feed, one more byte changes nothing.
#include <cstring>
#include <memory>
#include <string>

#include "qxufeng/service/qxuf_raw_request.h"
#include "support/fuzz_check.h"

namespace {

struct Outcome {
  bool ok;
  QX_UF_URL_INFO url;
};

QX_UF_URL_INFO filled() {
  QX_UF_URL_INFO url;
  std::memset(&url, 0x5A, sizeof url);
  return url;
}

bool inside(const char* at, uint32_t length, const char* begin, size_t size) {
  return at >= begin && at <= begin + size && length <= size_t(begin + size - at);
}

bool isSpace(char c) { return c == '\b' || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

void checkDomain(const std::string& d) {
  const std::string shown = "'" + qxuf_fuzz::escaped(d.data(), d.size()) + "'";
  FUZZ_CHECK(!d.empty() && !isSpace(d.front()) && !isSpace(d.back()), "domain's ends " + shown);
  FUZZ_CHECK(d.find('@') == std::string::npos, "domain with user information " + shown);
  if (d[0] == '[') {
    FUZZ_CHECK(d.back() == ']' && d.find(']') == d.size() - 1, "bracketed domain " + shown);
  } else {
    FUZZ_CHECK(d.find(':') == std::string::npos, "domain with a port " + shown);
  }
}

// Parses `text` from an exact block and checks the outcome; offsets of the
// texts replace their pointers in the result.
Outcome parse(const std::string& text, uint32_t scheme) {
  const size_t size = text.size();
  std::unique_ptr<char[]> block = qxuf_fuzz::exactBuffer(size);
  std::memcpy(block.get(), text.data(), size);
  const char* begin = block.get();
  const QX_UF_HTTPREQ_INFO request = {scheme, uint32_t(size), begin};
  Outcome out = {false, filled()};
  out.ok = _parseHttpReqInfo(&request, &out.url);
  if (!out.ok) {
    const QX_UF_URL_INFO untouched = filled();
    FUZZ_CHECK(std::memcmp(&untouched, &out.url, sizeof untouched) == 0, "a refusal wrote the output");
    return out;
  }
  QX_UF_URL_INFO& u = out.url;
  FUZZ_CHECK(u.u32Method <= 1, "method " + std::to_string(u.u32Method));
  const std::string line = text.substr(0, text.find('\n'));
  FUZZ_CHECK(u.u32Scheme == scheme || (u.u32Scheme <= 1 && line.find("://") != std::string::npos),
             "scheme " + std::to_string(u.u32Scheme));
  FUZZ_CHECK(inside(u.pszDomain, u.u32DomainLen, begin, size), "domain outside the text");
  const bool pathInside = inside(u.pszPath, u.u32PathLen, begin, size);
  FUZZ_CHECK(pathInside || (u.u32PathLen == 1 && u.pszPath[0] == '/'), "path outside the text");
  FUZZ_CHECK(u.u32PathLen >= 1 && u.pszPath[0] == '/', "path without '/'");
  checkDomain(std::string(u.pszDomain, u.u32DomainLen));
  // Offsets, so that two parses of copies compare; ~0 for the constant path.
  u.pszDomain = reinterpret_cast<const char*>(u.pszDomain - begin);
  u.pszPath = pathInside ? reinterpret_cast<const char*>(u.pszPath - begin) : reinterpret_cast<const char*>(~0ull);
  return out;
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input input(data, size);
  const uint32_t scheme = input.u8();
  std::string text = input.rest();
  const Outcome first = parse(text, scheme);
  if (text.empty() || text.back() == '\n') return;
  text += 'x';
  const Outcome second = parse(text, scheme);
  FUZZ_CHECK(first.ok == second.ok && std::memcmp(&first.url, &second.url, sizeof first.url) == 0,
             "a byte after the last line feed changed the result");
}
