// qxuf_rs_connection.h - the engine's client of the remote rating service:
// the road a URL without a local answer takes (DNS, HTTP or HTTPS, or DNS
// first with HTTP behind it, from the context's rating-protocol bits), and
// the HTTP road itself: the service's own domains refused, a T or PQRS
// request composed, the X-QX-UF-INFO header built (qxuf_rs_info_header.h),
// one GET through the transport on the context's connection (or its spare
// one, set up for the request and closed after it), the answer decoded and
// read into the context's result.
//
// The HTTP road switches to the PQRS protocol for 2100 seconds when an old
// server answers a T request with 400 and its Server value, and asks again
// at once without using up the retry; the retry (option 24) asks once more,
// at the backup server when one is set, after a time-out (-727), a SOCKS
// failure (-747), a 408 or a 500 to 505 answer, and after a name not
// resolved (-723) when the resolver flag (option 20) is 1.
//
// Results: 1 success with the result filled (what the answer reader set
// stays in the context even when it stopped early); -1 a null context; -310
// a domain of the service itself (score 81); -205 no rating server set; -704
// the spare connection not set up; -12 the DNS rating road, not built yet;
// the request composers' and answer decoders' codes; the transport's codes
// (-2000 minus an HTTP status other than 200).
//
// Thread safety: runs on the caller's thread on a context that thread owns.
// The protocol flag and its time are fields of the options block that
// concurrent ratings on one container may switch at once: each is read and
// written whole without a lock, as both switches end in the same state.
#ifndef QXUF_QXUFENG_QXUF_RS_CONNECTION_H
#define QXUF_QXUFENG_QXUF_RS_CONNECTION_H

#include <cstdint>

#include "qxufeng/qxuf_ctx2.h"
#include "qxufurl/qxuf_url_record.h"

// Seconds the PQRS protocol is used after an old server refused a T request.
constexpr int64_t QX_UF_RS_OLD_PROTOCOL_SECONDS = 2100;
// The score a domain of the service itself is given.
constexpr uint8_t QX_UF_RS_EXCLUDED_SCORE = 81;

// Rates the URL at the remote service by the road the context's
// rating-protocol bits choose. Returns 1 (also when no road is chosen, and
// nothing is asked) or the road's result; -1 (logged) for a null context.
int32_t qx_uf_lookupRemote(QX_UF_CTX2* ctx2, uint32_t method, uint32_t scheme, const char* domain,
                           uint32_t domainLength, uint16_t port, const char* path, uint32_t pathLength,
                           const char* ipText, const NormalizedURLData* urlRecord, uint32_t queryKind);

// Asks the DNS rating service; *askServer gets 0 when the answer stands, 1
// when the rating server must still be asked, 2 when the DNS service wants
// to be asked again. Until the DNS rating road is built it asks nothing,
// returns -12 and sets *askServer to 1, as a DNS failure does.
int32_t _sendDNSRequest(QX_UF_CTX2* ctx2, const char* domain, uint32_t domainLength, uint16_t port,
                        const char* path, uint32_t pathLength, const NormalizedURLData* urlRecord,
                        int32_t* askServer);

// Rates the URL over HTTP or HTTPS (bit 2 of the context's protocol bits)
// with one request of `queryKind` (QX_UF_RS_QUERY_*), retried as the header
// says. Requires a context on a container. Returns 1 or a negative code.
int32_t _sendHttpRequest(QX_UF_CTX2* ctx2, uint32_t method, uint32_t scheme, const char* domain,
                         uint32_t domainLength, uint16_t port, const char* path, uint32_t pathLength,
                         const char* ipText, uint32_t queryKind);

// Returns true (logged) when the `length` bytes of `domain` are one of the
// service's own domains or end in '.' and one of them (ASCII case ignored).
bool _filterDomain(const char* domain, uint32_t length);

#endif
