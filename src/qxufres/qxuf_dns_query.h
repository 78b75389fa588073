// qxuf_dns_query.h - one DNS query over UDP to one name server: the
// requests for the query type (A, AAAA, both, ANY or any other type), the
// attempts of sending and receiving within the time-out, the matching of
// answers, CNAME chains followed for address queries, and the session that
// keeps an unfinished query's socket and pending requests for its late
// answers.
//
// A CNAME chain is followed by a request for its end while the answers
// carry no address, for at most QX_UF_DNS_CHAIN_LINKS_MAX links from the
// name asked and never back to a name already on it: a loop or an
// ever-new chain fails the query instead of making endless requests.
//
// A query has one time budget, its time-out: every wait it hands the
// channel, of an attempt or of a follow-up request, is cut to what is left
// of it, and no request goes out once it is spent.
//
// A datagram is taken only when it comes from the name server's address
// and port 53 and is the reply to a pending request (QR, random ID and
// question, see qxuf_dns_message.h); only then is its RCODE acted on.
// Anything else is ignored and the wait goes on with the time it had left;
// once that is over no further datagram is read, so a stream of them that
// keeps the socket's queue full cannot hold a query, nor a session's
// collection, past its wait.
//
// Thread safety: a query runs on the caller's thread with its own socket
// and requests; a session belongs to one caller at a time. The wait
// observer is one atomic pointer; it is called on the query's thread.
#ifndef QXUF_QXUFRES_QXUF_DNS_QUERY_H
#define QXUF_QXUFRES_QXUF_DNS_QUERY_H

#include <cstdint>

#include "qxufres/qxuf_dns_channel.h"
#include "qxufres/qxuf_res_options.h"
#include "qxufres/qxuf_res_types.h"

// An unfinished query handed to its caller.
struct QX_UF_RES_SESSION {
  uint32_t u32QueryType;
  QX_UF_DNS_QUERY_HANDLE query;    // its socket still open
  QX_UF_DNS_REQUEST_LIST pending;  // requests still unanswered
};

// Waits of the attempts: the first four short, later ones long, each cut
// to what is left of the time budget; the late answers of a session are
// collected with the shortest wait.
constexpr int32_t QX_UF_DNS_SHORT_WAIT_MS = 100;
constexpr int32_t QX_UF_DNS_LONG_WAIT_MS = 1024;
constexpr int32_t QX_UF_DNS_SHORT_ATTEMPTS = 4;
constexpr int32_t QX_UF_DNS_COLLECT_WAIT_MS = 10;

// Observer of every wait a query hands its channel: `send` 1 for a send,
// 0 for a receive; the wait in milliseconds (at least 1: a wait that is
// over is not handed over); and what the query's time budget still held
// at that moment.
typedef void (*QX_UF_DNS_WAIT_OBSERVER)(uint8_t send, int32_t waitMs, int64_t budgetLeftMs);

// Installs `observer` for the queries of every thread; null removes it.
// Meant for tests, which check that no wait passes the time budget.
void qx_uf_dnsSetWaitObserver(QX_UF_DNS_WAIT_OBSERVER observer);

// Asks the name server of `options` (the time-out already cut to what is
// left) for `name` (`length` bytes, no trailing dot) and `type`; the
// pseudo-type 1000 asks A and AAAA, or ANY when `anyMode` is set. Fills
// `answer` (cleared first). With `session` given and still null, a query
// that succeeds with requests still pending hands them back in *session.
// Returns 1; -1 bad arguments; -3 no memory; -727 no answer in time; -761
// no usable answer, an RCODE other than 1, 2, 3 and 5, a CNAME chain that
// loops or runs past its last link, or a request that cannot be made (e.g.
// a name that cannot be encoded: nothing is sent);
// -762, -763, -764, -765 for RCODE 2, 3, 5 and 1; -765 for a malformed
// answer; -725 or -726 for socket failures.
int32_t qx_uf_queryResloverExImpl(const QX_UF_RES_OPTION_VALUES* options, const char* name, uint32_t length,
                                  uint32_t type, uint32_t reserved1, uint32_t reserved2,
                                  QX_UF_RES_QUERY_DATA* answer, uint8_t anyMode, QX_UF_RES_SESSION** session);

// Collects the late answers of `session` into `answer` (cleared first),
// each receive waiting QX_UF_DNS_COLLECT_WAIT_MS. Returns 1 when an address
// was collected (or, for other types, an answer taken); -1 bad arguments;
// the RCODE codes as above; -765 malformed; -761 when every request was
// answered without an address; else the receive's code.
int32_t qx_uf_updateResloverSessionImpl(QX_UF_RES_SESSION* session, QX_UF_RES_QUERY_DATA* answer);

// Closes the session's socket and frees it. Returns 1, or -1 for null.
int32_t qx_uf_releaseResloverSessionImpl(QX_UF_RES_SESSION* session);

#endif
