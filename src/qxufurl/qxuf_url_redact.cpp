// Log-safe views of URLs without their user information.
#include "qxufurl/qxuf_url_redact.h"

#include <cstring>

#include "qxufutils/qxuf_string.h"

namespace {

bool isSchemeByte(unsigned char c) {
  return qxuf_isClass(c, QXUF_CC_ALNUM) || c == '+' || c == '-' || c == '.' || c == '%';
}

bool isSlash(char c) { return c == '/' || c == '\\'; }

// Returns where the authority of `url` begins: behind "scheme:" (escaped
// letters and ':' included) and any slashes, when a slash follows the ':'.
size_t authorityStart(const char* url, size_t length) {
  size_t k = 0;
  while (k < length && isSchemeByte(static_cast<unsigned char>(url[k]))) {
    // '%' counts as a scheme byte, so an escaped colon must stop the scan here: "https%3A//" ends
    // with k at 5.
    if (url[k] == '%' && k + 2 < length && url[k + 1] == '3' && (url[k + 2] == 'a' || url[k + 2] == 'A'))
      break;
    ++k;
  }
  size_t colon = 0;
  if (k < length && url[k] == ':') colon = 1;
  else if (k + 2 < length && url[k] == '%') colon = 3;
  // Without a slash or '%' behind the colon, "user:pw@host" starts at 0, so "user" is masked too.
  if (k == 0 || colon == 0 || k + colon >= length || !(isSlash(url[k + colon]) || url[k + colon] == '%'))
    return 0;
  size_t start = k + colon;
  // Escapes count as three bytes: "https:%2F%2Fu:p@h" gives start 12.
  while (start < length && (isSlash(url[start]) || (url[start] == '%' && start + 2 < length &&
                                                    (url[start + 1] == '2' || url[start + 1] == '5'))))
    start += url[start] == '%' ? 3 : 1;
  return start;
}

}  // namespace

QXUF_LOG_URL qxuf_logSafeUrl(const char* url, uint64_t length, char* buffer, size_t bufferSize) {
  if (url == nullptr) return {0, ""};
  // The cap bounds the scans and keeps the casts to int in range.
  const size_t n = length < 8192 ? static_cast<size_t>(length) : 8192;
  // Most URLs have no '@' at all: they are logged as they are.
  if (std::memchr(url, '@', n) == nullptr) return {static_cast<int>(n), url};
  const size_t start = authorityStart(url, n);
  // An '@' in the path or query lies behind `end` and masks nothing.
  size_t end = start;
  while (end < n && !isSlash(url[end]) && url[end] != '?' && url[end] != '#') ++end;
  const void* found = nullptr;
  // Searching backwards finds the last '@', so a password holding a raw '@' is masked whole.
  for (size_t k = end; k > start; --k)
    if (url[k - 1] == '@') {
      found = url + k - 1;
      break;
    }
  if (found == nullptr) return {static_cast<int>(n), url};
  // With no room for a copy, fixed text replaces the URL.
  if (buffer == nullptr || bufferSize < 8) return {3, "***"};
  const size_t at = static_cast<size_t>(static_cast<const char*>(found) - url);
  size_t used = 0;
  auto append = [&](const char* text, size_t count) {
    // One byte stays reserved for the terminator; once full, later appends copy nothing.
    size_t room = bufferSize - 1 - used;
    size_t take = count < room ? count : room;
    std::memcpy(buffer + used, text, take);
    used += take;
  };
  append(url, start);
  append("***", 3);
  append(url + at, n - at);
  buffer[used] = '\0';
  return {static_cast<int>(used), buffer};
}
