// qxuf_raw_request.h - the URL parts of a raw HTTP request: the method, the
// scheme, the domain and the path that a rating needs, read from the text of
// a request as a proxy or filter saw it.
//
// Only the request line and the Host header are read. The request line is
// "GET" or "POST" (either case) and its target: an origin-form target ("/a")
// takes its domain from the Host header, an absolute-form target
// ("http://host/a", "https://host/a") names its own, and then Host lines are
// ignored, since that is the host the request goes to. Header lines run up to
// the empty line that ends them; a line whose line feed is the text's last
// byte is not read, so a complete request ends with its empty line. White
// space is backspace, tab, line feed, carriage return and space.
//
// A port is cut off the domain: after the ']' of a bracketed IPv6 literal,
// else before the first ':'. The request is refused when its domain would be
// empty, holds an '@' (user information, which would make the cut rate the
// user name as the host), or is a '[' without its ']'; and when it has more
// than one Host line, which peers read differently.
//
// Thread safety: no state; reads only the caller's text.
#ifndef QXUF_QXUFENG_SERVICE_QXUF_RAW_REQUEST_H
#define QXUF_QXUFENG_SERVICE_QXUF_RAW_REQUEST_H

#include "qxuf.h"

// Reads `request` into `url`. Returns true when a domain was found; `url`'s
// domain and path then point into the request's text (an absolute target
// without a path gets a constant "/"), its scheme is the target's or else
// the record's. Returns false, leaving `url` as it was, for a null argument,
// a length above INT32_MAX or of 1 byte or less, a text without a line feed
// before its last byte, a method other than GET or POST, a target that is
// neither "/..." nor "http://" or "https://", and the refusals above. Never
// reads past the request's length.
bool _parseHttpReqInfo(const QX_UF_HTTPREQ_INFO* request, QX_UF_URL_INFO* url);

#endif
