// qxuf_api_text.h - the host's texts in the system's code page (UTF-8) as the
// wide text the engine's stores take, with the exports' log lines.
//
// Thread safety: no state.
#ifndef QXUF_QXUFENG_QXUF_API_TEXT_H
#define QXUF_QXUFENG_QXUF_API_TEXT_H

#include <cstdint>

// Converts the host's `text` (not null) into a new wide text in `*out`, to be
// freed with std::free. Returns 1; -3 no memory; -11 a text that does not
// convert (both logged); `*out` is null on failure.
int32_t qx_uf_apiWideText(const char* text, char16_t** out);

#endif
