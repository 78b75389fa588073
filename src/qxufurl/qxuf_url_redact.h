// qxuf_url_redact.h - log-safe views of URLs: log lines never show the user
// information (user name and password before the '@' of the authority).
//
// Thread safety: pure function of its arguments.
#ifndef QXUF_QXUFURL_QXUF_URL_REDACT_H
#define QXUF_QXUFURL_QXUF_URL_REDACT_H

#include <cstddef>
#include <cstdint>

// Size of a buffer that holds any log-safe copy (longer texts are cut).
constexpr size_t QXUF_LOG_URL_SIZE = 2400;

// A text to print with "%.*s".
struct QXUF_LOG_URL {
  int length;
  const char* text;
};

// Returns `url` (`length` bytes) as it may be logged: the URL itself when its
// authority (behind an optional scheme and slashes, up to '/', '\', '?' or
// '#') has no '@'; otherwise a copy in `buffer` in which the authority's
// bytes before its last '@' read "***". Never fails; a null URL is empty.
QXUF_LOG_URL qxuf_logSafeUrl(const char* url, uint64_t length, char* buffer, size_t bufferSize);

#endif
