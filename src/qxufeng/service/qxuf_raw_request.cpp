// Reading a raw HTTP request's request line and Host header into URL parts.
#include "qxufeng/service/qxuf_raw_request.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qxufutils/qxuf_string.h"

namespace {

// A run of the request text, [begin, end).
struct Span {
  const char* begin;
  const char* end;
};

// A word the request line may begin a part with (lower case) and its value.
struct Word {
  const char* text;
  uint32_t value;
};
constexpr Word kMethods[] = {{"get", 0}, {"post", 1}};
constexpr Word kSchemes[] = {{"http://", 0}, {"https://", 1}};
constexpr char kRootPath[] = "/";

bool isSpace(char c) { return c == '\b' || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

Span trimmed(Span s) {
  while (s.begin < s.end && isSpace(*s.begin)) ++s.begin;
  while (s.end > s.begin && isSpace(s.end[-1])) --s.end;
  return s;
}

// Returns true when `s` begins with `word` (lower case), compared without case.
bool beginsWith(Span s, const char* word) {
  const size_t n = std::strlen(word);
  if (static_cast<size_t>(s.end - s.begin) < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (qxuf_lowerAsciiByte(static_cast<unsigned char>(s.begin[i])) != static_cast<unsigned char>(word[i])) {
      return false;
    }
  }
  return true;
}

// Takes the first of `words` that `s` begins with (without case) off its
// front into `value`. Returns false when it begins with none.
template <size_t N>
bool takeWord(Span* s, const Word (&words)[N], uint32_t* value) {
  for (const Word& w : words) {
    if (!beginsWith(*s, w.text)) continue;
    s->begin += std::strlen(w.text);
    *value = w.value;
    return true;
  }
  return false;
}

// Returns where `c` first occurs in `s`, or s.end.
const char* find(Span s, char c) {
  const void* at = std::memchr(s.begin, c, static_cast<size_t>(s.end - s.begin));
  return at ? static_cast<const char*>(at) : s.end;
}

// Cuts a port off host text and sets `domain` to what is left. Returns false
// for a host that is empty, holds an '@' anywhere (before the cut, so that
// "a:x@b" cannot leave "a") or opens a '[' it does not close.
bool takeHost(Span host, Span* domain) {
  host = trimmed(host);
  if (find(host, '@') != host.end) return false;
  if (host.begin < host.end && *host.begin == '[') {
    const char* close = find(host, ']');
    if (close == host.end) return false;
    host.end = close + 1;
  } else {
    host.end = find(host, ':');
  }
  host = trimmed(host);
  if (host.begin == host.end) return false;
  *domain = host;
  return true;
}

// Reads the request line (without its line feed) into `url` and `domain`.
// `absolute` tells whether the target named its host.
bool readRequestLine(Span line, QX_UF_URL_INFO* url, Span* domain, bool* absolute) {
  line.end = trimmed(line).end;
  if (!takeWord(&line, kMethods, &url->u32Method)) return false;
  Span target = trimmed(line);
  target.end = find(target, ' ');
  if (target.begin < target.end && *target.begin == '/') {
    url->pszPath = target.begin;
    url->u32PathLen = static_cast<uint32_t>(target.end - target.begin);
    *absolute = false;
    return true;
  }
  if (!takeWord(&target, kSchemes, &url->u32Scheme)) return false;
  const char* slash = find(target, '/');
  url->pszPath = slash < target.end ? slash : kRootPath;
  url->u32PathLen = slash < target.end ? static_cast<uint32_t>(target.end - slash) : 1;
  *absolute = true;
  return takeHost({target.begin, slash}, domain);
}

// Reads the header lines that follow the request line (`rest`) for the
// Host line. With an absolute target the Host value is not used.
bool readHeaders(Span rest, bool absolute, Span* domain) {
  bool sawHost = false;
  while (rest.begin < rest.end) {
    const char* lf = find(rest, '\n');
    if (lf >= rest.end - 1) break;  // no line feed, or the text's last byte
    const Span line = {rest.begin, lf};
    rest.begin = lf + 1;
    // The empty line ends the header block; what follows is the body.
    if (line.begin == line.end || (line.end - line.begin == 1 && *line.begin == '\r')) break;
    if (!beginsWith(line, "host:")) continue;
    if (sawHost) return false;
    sawHost = true;
    if (!absolute && !takeHost({line.begin + 5, line.end}, domain)) return false;
  }
  return absolute || sawHost;
}

}  // namespace

bool _parseHttpReqInfo(const QX_UF_HTTPREQ_INFO* request, QX_UF_URL_INFO* url) {
  if (!request || !url || !request->pszRequest) return false;
  if (request->u32RequestLen > INT32_MAX || request->u32RequestLen <= 1) return false;
  const Span text = {request->pszRequest, request->pszRequest + request->u32RequestLen};
  const char* lf = find(text, '\n');
  if (lf >= text.end - 1) return false;

  QX_UF_URL_INFO found = {};
  found.u32Scheme = request->u32Scheme;
  Span domain = {nullptr, nullptr};
  bool absolute = false;
  if (!readRequestLine({text.begin, lf}, &found, &domain, &absolute)) return false;
  if (!readHeaders({lf + 1, text.end}, absolute, &domain)) return false;
  found.pszDomain = domain.begin;
  found.u32DomainLen = static_cast<uint32_t>(domain.end - domain.begin);
  *url = found;
  return true;
}
