// qxuf_url_redact.h - log-safe views of URLs: log lines never show the user
// information (user name and password before the '@' of the authority).
//
// Thread safety: pure functions of their arguments; a QxufShownUrl belongs
// to the thread that made it.
#ifndef QXUF_QXUFURL_QXUF_URL_REDACT_H
#define QXUF_QXUFURL_QXUF_URL_REDACT_H

#include <cstddef>
#include <cstdint>

#include "qxuflog/qxuf_log.h"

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

// A text as log lines may show it (user information replaced), made only
// while a log sink is on; empty otherwise.
class QxufShownUrl {
 public:
  QxufShownUrl(const char* url, uint64_t length) {
    if (qx_uf_logMayWantUrlLine()) shown_ = qxuf_logSafeUrl(url, length, buffer_, sizeof buffer_);
  }
  QxufShownUrl(const QxufShownUrl&) = delete;
  QxufShownUrl& operator=(const QxufShownUrl&) = delete;
  int length() const { return shown_.length; }
  const char* text() const { return shown_.text; }

 private:
  char buffer_[QXUF_LOG_URL_SIZE];
  QXUF_LOG_URL shown_{0, ""};
};

#endif
