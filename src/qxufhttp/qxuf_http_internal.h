// qxuf_http_internal.h - the pieces of the HTTP client that work on bytes
// alone: the request header writer, the response header reader, the chunk
// size reader, the check of request-line texts and the redaction of the
// request header for the debug log. They touch no socket, so tests and the
// fuzz harness call them on buffers directly.
//
// Thread safety: all functions are reentrant; they use only their arguments.
#ifndef QXUF_QXUFHTTP_QXUF_HTTP_INTERNAL_H
#define QXUF_QXUFHTTP_QXUF_HTTP_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "qxufhttp/qxuf_http.h"

// Writes the request header for `status` (tunnel stage, keep-alive, proxy
// connection, challenge) into `output` of `capacity` bytes: request line,
// "User-Agent:", "Accept:" (not for CONNECT), "Host:", the connection line,
// "Cache-Control:" for QX_UF_HTTP_FLAG_NO_CACHE, the "Proxy-Authorization:"
// line with the credentials of `proxyInfo` (may be null) when a proxy's 407
// challenge is answered and the request goes to that proxy itself,
// `extraHeader` (may be null; whole header lines, see
// qx_uf_checkExtraHeader) ending in CR LF, and the empty line; *length
// receives its size (at most capacity - 1; the output is NUL-terminated).
// An NTLM challenge switches the request to keep-alive. Returns 1; -1 null
// arguments, a refused extra header or a formatting error; -11 when the
// header does not fit; -21 when the authorization line cannot be written
// (logged).
int32_t _prepareHttpHeader(QX_UF_HTTP_STATUS* status, const char* url, uint32_t flags,
                           const QX_UF_HOST_INFO* hostInfo, const QX_UF_PROXY_INFO* proxyInfo,
                           const char* extraHeader, char* output, uint32_t capacity, uint32_t* length);

// Returns true when the request of `status` goes to the HTTP proxy of
// `proxyInfo` itself: the connection leads to it and no tunnel through it
// is up (a plain request through the proxy, or the CONNECT). Only such a
// request answers a 407 challenge.
bool qx_uf_requestGoesToProxy(const QX_UF_HTTP_STATUS* status, const QX_UF_PROXY_INFO* proxyInfo);

// Returns true when the request of `status` carries a "Proxy-Authorization:"
// line: a proxy's 407 challenge of a known scheme is answered and the
// request goes to that proxy itself (qx_uf_requestGoesToProxy).
bool qx_uf_requestCarriesAuthorization(const QX_UF_HTTP_STATUS* status, const QX_UF_PROXY_INFO* proxyInfo);

// Reads the response header at the start of `text` (`length` bytes, with a
// NUL at text[length]) into `status`: status code, framing, the keep-alive
// verdict, the old-protocol flag and a proxy or server challenge. The
// header ends at the first line after the status line with fewer than two
// bytes before its LF; the bytes behind it are moved to the start of `text`
// and NUL-terminated. The framing follows RFC 9112 section 6.3: a
// Transfer-Encoding line decides whenever one is present (chunked when
// chunked is the last coding, else the body runs until the peer closes and
// keep-alive is off), and a Content-Length beside it is ignored but turns
// keep-alive off; otherwise Content-Length must be decimal digits, and every
// value of its lines and lists the same. 1xx, 204 and 304 answers carry no
// body. Returns the count of bytes behind the header (0 also when the text
// holds no end of header); -808 for a status line without a status from 1
// to 999; -706 for a NUL in a line of the header, or, without
// Transfer-Encoding, a Content-Length that is not decimal, does not fit 31
// bits or disagrees with another (logged).
int32_t _processRespHeader(char* text, uint32_t length, QX_UF_HTTP_STATUS* status);

// Returns the chunk size that the hexadecimal digits at the start of the
// `length` bytes of `text` give; behind them only spaces and tabs, and then
// an extension beginning with ';' (ignored), may stand. Returns -1 for no
// digit, another byte behind them, or a value that does not fit 31 bits.
int32_t _checkChunkSize(const char* text, uint32_t length);

// Returns true when the `size`-byte field `text` is a NUL-terminated text
// without control bytes (0-31, 127); logs "Refuse the %s of the request"
// (with `what`) and returns false otherwise.
bool qx_uf_checkRequestText(const char* text, size_t size, const char* what);

// Returns true when the terminated `text` (null: none) is whole header
// lines: each a token name (RFC 9110), ':' and a value of visible bytes,
// spaces and tabs, the lines parted by CR LF, the last one with or without
// its CR LF, and no empty line. Logs "Refuse the extra header of the
// request: ..." and returns false otherwise: such text could end the header
// and put a request of its own on the connection.
bool qx_uf_checkExtraHeader(const char* text);

// Copies the `length` bytes of request header `header` into `output` of
// `capacity` bytes for the debug log, leaving out the values of the
// "Proxy-Authorization:", "Authorization:" and "X-Auth..." lines. Returns
// the copy's length (the output is NUL-terminated; 0 when capacity is 0).
uint32_t qx_uf_redactRequestHeader(const char* header, uint32_t length, char* output,
                                   uint32_t capacity);

// Returns true when the `length` bytes of `text` begin with `prefix`, ASCII
// letters compared without case.
bool qx_uf_httpHasPrefix(const char* text, size_t length, const char* prefix);

// Returns true when connection kind `kind` asks for HTTPS.
inline bool qx_uf_isHttpsKind(uint32_t kind) { return (kind & QX_UF_HTTP_KIND_HTTPS) != 0; }

#endif
