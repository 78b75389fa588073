// One DNS query: requests, attempts, answer matching, CNAME chains, sessions.
#include "qxufres/qxuf_dns_query.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/plat_clock.h"
#include "qxuflog/qxuf_log.h"
#include "qxufres/qxuf_dns_message.h"

namespace {

// Address kinds a query expects and has found.
enum : uint32_t { kFoundA = 0x1, kFoundAAAA = 0x2, kFoundAny = 0x4 };

// A wait that ended without a response taken; not a result of its own.
constexpr int32_t kWaitEnded = 0;
// A response was taken and the query waits for more; not a result of its own.
constexpr int32_t kWaitOn = 2;
// A send was kept back because the time budget is spent; not a result of its own.
constexpr int32_t kTimeSpent = 3;

// What a query allocates: its pending requests and the CNAME chains of its
// request types (A and AAAA apart; any other type asks alone).
struct QueryState {
  QX_UF_DNS_REQUEST_LIST pending;
  QX_UF_DNS_CHAIN chains[2];
};

struct Query {
  const char* name;
  uint32_t length;
  uint32_t type;
  const char* server;
  QX_UF_DNS_QUERY_HANDLE channel;
  QX_UF_DNS_REQUEST_LIST* pending;
  QX_UF_DNS_CHAIN* chains;
  QX_UF_RES_QUERY_DATA* answer;
  uint32_t expected;
  uint32_t found;
  int64_t startMs;
  int64_t budgetMs;
};

std::atomic<QX_UF_DNS_WAIT_OBSERVER> g_waitObserver{nullptr};

bool isAddressType(uint32_t type) {
  return type == QX_UF_RES_TYPE_A || type == QX_UF_RES_TYPE_AAAA || type == QX_UF_RES_TYPE_UNSPEC;
}

bool expectedComplete(const Query& q) { return q.expected != 0 && (q.found & q.expected) == q.expected; }

bool budgetSpent(const Query& q) { return plat_monotonicMs() - q.startMs >= q.budgetMs; }

int32_t leftMs(int64_t deadline) {
  const int64_t left = deadline - plat_monotonicMs();
  return left < 0 ? 0 : static_cast<int32_t>(left);
}

// Hands the channel one send of `request` or, without one, one receive
// into `packet`, waiting until `deadline` at most and never past the end
// of the time budget, so that every attempt and follow-up request shares
// the one budget. No send is made once the budget is spent, and no receive
// once its wait is over: a receive loop comes back here after each ignored
// datagram, so a sender that keeps the socket's queue full cannot hold it.
// Returns the channel's result, kTimeSpent, or -727 for a wait that is over.
int32_t channelStep(Query& q, const QX_UF_DNS_REQUEST* request, QX_UF_DNS_PACKET* packet, int64_t deadline) {
  const int64_t now = plat_monotonicMs();
  const int64_t budgetEnd = q.startMs + q.budgetMs;
  if (request != nullptr && now >= budgetEnd) return kTimeSpent;
  const int64_t until = deadline < budgetEnd ? deadline : budgetEnd;
  if (until <= now) return QX_UF_NET_ERR_TIMEOUT;
  const int32_t waitMs = static_cast<int32_t>(until - now);
  QX_UF_DNS_WAIT_OBSERVER observer = g_waitObserver.load(std::memory_order_acquire);
  if (observer != nullptr) observer(request != nullptr ? 1 : 0, waitMs, budgetEnd - now);
  return _doDNSActionEx(&q.channel, request, packet, request != nullptr ? 1 : 0, waitMs);
}

// The end of a query whose time budget ran out: 1 when it found an
// address, else -727 logged with `text`.
int32_t outOfTime(const Query& q, const char* text) {
  if (q.found != 0) return 1;
  QXUF_LOG(QXUF_LOG_ERROR, "%s", text);
  return QX_UF_NET_ERR_TIMEOUT;
}

// The address kind record `type` counts as for a request of `requestType`, or 0.
uint32_t addressKind(uint32_t requestType, uint32_t type) {
  if (type == QX_UF_RES_TYPE_AAAA && requestType == QX_UF_RES_TYPE_AAAA) return kFoundAAAA;
  if (type == QX_UF_RES_TYPE_A && requestType == QX_UF_RES_TYPE_A) return kFoundA;
  if ((type == QX_UF_RES_TYPE_A || type == QX_UF_RES_TYPE_AAAA) && requestType == QX_UF_RES_TYPE_ANY) {
    return kFoundAny;
  }
  return 0;
}

// Adds a request for `name` and `type`. Returns 1, or the failure (logged).
int32_t addRequest(QX_UF_DNS_REQUEST_LIST* pending, const char* name, uint32_t length, uint32_t type) {
  const int32_t result = _createRequest(name, length, type, pending);
  if (result == 1) return 1;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to create DNS request, err=%d", result);
  return result == 0 ? QX_UF_RES_ERR_FAILED : result;
}

// Builds the requests of the query type and its expected set.
int32_t buildRequests(Query& q, uint8_t anyMode) {
  if (q.type == QX_UF_RES_TYPE_UNSPEC && anyMode) {
    q.expected = kFoundAny;
    return addRequest(q.pending, q.name, q.length, QX_UF_RES_TYPE_ANY);
  }
  if (q.type == QX_UF_RES_TYPE_UNSPEC) {
    q.expected = kFoundA | kFoundAAAA;
    const int32_t result = addRequest(q.pending, q.name, q.length, QX_UF_RES_TYPE_A);
    return result != 1 ? result : addRequest(q.pending, q.name, q.length, QX_UF_RES_TYPE_AAAA);
  }
  q.expected = q.type == QX_UF_RES_TYPE_ANY ? uint32_t(kFoundAny) : addressKind(q.type, q.type);
  return addRequest(q.pending, q.name, q.length, q.type);
}

int32_t sendRequest(Query& q, const QX_UF_DNS_REQUEST& request) {
  QXUF_LOG(QXUF_LOG_DEBUG,
           "Try to get data from remote DNS: '%s' (type %u, flag %u) via name server: '%s', packet ID = %d",
           request.szName, request.u32QueryType, 0u, q.server, request.u16PacketID);
  const int32_t result = channelStep(q, &request, nullptr, plat_monotonicMs() + QX_UF_DNS_LONG_WAIT_MS);
  if (result != 1 && result != kTimeSpent) QXUF_LOG(QXUF_LOG_ERROR, "Fail to send request to remote DNS! ErrorCode=%d", result);
  return result;
}

int32_t sendPending(Query& q) {
  for (uint32_t i = 0; i < q.pending->u32Count; ++i) {
    const int32_t result = sendRequest(q, q.pending->requests[i]);
    if (result != 1) return result;
  }
  return 1;
}

// The code of a non-zero RCODE (logged); `verb` is "get" for a query,
// "collect" for a session.
int32_t rcodeFailure(uint8_t rcode, const char* verb) {
  static const struct {
    uint8_t rcode;
    int32_t code;
    const char* text;
  } kKnown[] = {
      {1, QX_UF_RES_ERR_MALFORMED, "The format of DNS packet is misformat!"},
      {2, QX_UF_RES_ERR_SERVER_FAIL, "Server fail!"},
      {3, QX_UF_RES_ERR_NO_SUCH_NAME, "The domain name does not exist!"},
      {5, QX_UF_RES_ERR_REFUSED, "The domain refuses this query!"},
  };
  for (const auto& known : kKnown) {
    if (known.rcode != rcode) continue;
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to %s result from remote DNS! %s", verb, known.text);
    return known.code;
  }
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to %s result from remote DNS! Unexpect error!", verb);
  return QX_UF_RES_ERR_FAILED;
}

// Marks what the records from `first` on found for `request` in *found.
// With `drop`, the records after the last one that counted are removed
// again. Returns true when some record counted.
bool countAddresses(const QX_UF_DNS_REQUEST& request, QX_UF_RES_QUERY_DATA* answer, uint32_t first,
                    uint32_t* found, bool drop) {
  uint32_t kept = first;
  for (uint32_t i = first; i < answer->u16Count; ++i) {
    const uint32_t kind = addressKind(request.u32QueryType, answer->records[i].u32Type);
    if (kind == 0) continue;
    *found |= kind;
    kept = i + 1;
  }
  const bool counted = kept > first;
  if (drop) answer->u16Count = static_cast<uint16_t>(kept);
  return counted;
}

// Sets the answer's authoritative bit from the response taken.
void copyAuthority(QX_UF_RES_QUERY_DATA* answer, const QX_UF_DNS_HEADER& header) {
  answer->u32Flags = (answer->u32Flags & ~QX_UF_RES_FLAG_AUTHORITATIVE) |
                     (header.bAuthoritative ? QX_UF_RES_FLAG_AUTHORITATIVE : 0);
}

// Appends the records of a matched response, extending `chain` when given
// (a chain of its own from the request's name otherwise); the RCODE was
// checked. Returns 0, or -765 (logged) for a malformed message.
int32_t appendRecords(const QX_UF_DNS_PACKET& packet, const QX_UF_DNS_REQUEST& request, QX_UF_DNS_CHAIN* chain,
                      QX_UF_RES_QUERY_DATA* answer) {
  const QX_UF_DNS_QUESTION question = _requestQuestion(request);
  const int32_t parsed = chain != nullptr
                             ? qx_uf_dnsParseResponseOnChain(packet.data, packet.u32Length, question, chain, answer)
                             : _parseResponse(packet.data, packet.u32Length, question, answer);
  if (parsed == 0) return 0;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to parseResponse");
  return QX_UF_RES_ERR_MALFORMED;
}

// The CNAME chain of the requests of `type`.
QX_UF_DNS_CHAIN* chainOf(Query& q, uint32_t type) { return &q.chains[type == QX_UF_RES_TYPE_AAAA ? 1 : 0]; }

// Asks for the end of `chain` with `request`'s type when the response to
// `request` added links from `linked` names on. Returns 1 (asked, or
// nothing to ask); -761 (logged) when the chain led back to a name on it
// or past its last link, since following it would never end; kTimeSpent
// when the time budget kept the request back (it is not pending); or the
// request's failure.
int32_t followChain(Query& q, const QX_UF_DNS_REQUEST& request, const QX_UF_DNS_CHAIN& chain, uint32_t linked) {
  if (chain.u8End == QX_UF_DNS_CHAIN_LOOP) {
    QXUF_LOG(QXUF_LOG_ERROR, "CNAME chain of '%.*s' leads back to a name on it, stop following it",
             static_cast<int>(q.length), q.name);
    return QX_UF_RES_ERR_FAILED;
  }
  if (chain.u8End == QX_UF_DNS_CHAIN_TOO_LONG) {
    QXUF_LOG(QXUF_LOG_ERROR, "CNAME chain of '%.*s' is longer than %u links, stop following it",
             static_cast<int>(q.length), q.name, QX_UF_DNS_CHAIN_LINKS_MAX);
    return QX_UF_RES_ERR_FAILED;
  }
  if (chain.u32Count == linked) return 1;
  const char* end = qx_uf_dnsChainEnd(chain);
  const int32_t result = addRequest(q.pending, end, static_cast<uint32_t>(std::strlen(end)), request.u32QueryType);
  if (result != 1) return result;
  const QX_UF_DNS_REQUEST& added = q.pending->requests[q.pending->u32Count - 1];
  const int32_t sent = sendRequest(q, added);
  if (sent == kTimeSpent) _removeRequest(q.pending, added.u16PacketID);
  return sent;
}

// Takes the response in `packet` to pending request `index`. Returns 1 or a
// failure to end the query with, or kWaitOn.
int32_t takeResponse(Query& q, uint32_t index, const QX_UF_DNS_PACKET& packet) {
  const QX_UF_DNS_REQUEST request = q.pending->requests[index];
  QX_UF_DNS_HEADER header;
  qx_uf_dnsReadHeader(packet.data, packet.u32Length, &header);
  QXUF_LOG(QXUF_LOG_DEBUG, "Get DNS response packet, ID=%d", header.u16ID);
  copyAuthority(q.answer, header);
  if (header.u8RCode != 0) return expectedComplete(q) ? 1 : rcodeFailure(header.u8RCode, "get");
  const uint32_t first = q.answer->u16Count;
  QX_UF_DNS_CHAIN* chain = chainOf(q, request.u32QueryType);
  const uint32_t linked = chain->u32Count;
  int32_t result = appendRecords(packet, request, chain, q.answer);
  if (result != 0) return result;
  if (!isAddressType(q.type)) {
    // The first usable response ends it: nothing is left for a session.
    _removeRequest(q.pending, request.u16PacketID);
    return 1;
  }
  for (uint32_t i = linked; i < chain->u32Count; ++i) {
    QXUF_LOG(QXUF_LOG_DEBUG, "CNAME found '%s' -> '%s'", chain->names[i - 1], chain->names[i]);
  }
  const bool counted = countAddresses(request, q.answer, first, &q.found, true);
  // A chain is followed only for a response that gave its request no
  // address; otherwise the pair's other request is what is missing.
  bool keptBack = false;
  if (!counted && !expectedComplete(q)) {
    result = followChain(q, request, *chain, linked);
    keptBack = result == kTimeSpent;
    if (result != 1 && !keptBack) return result;
  }
  _removeRequest(q.pending, request.u16PacketID);
  if (q.pending->u32Count == 0 && !keptBack) {
    if (q.found != 0) return 1;
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to get result from remote DNS! No valid response for type %u", q.type);
    return QX_UF_RES_ERR_FAILED;
  }
  if (!keptBack && !budgetSpent(q)) return kWaitOn;
  return outOfTime(q, "Stop to recv response from remote DNS due to timeout!");
}

// Receives within one attempt's wait, cut to what is left of the time
// budget. A response taken starts the wait afresh; an ignored datagram
// does not, and once the wait is over none is read any more. Returns
// kWaitEnded, or the query's result.
int32_t receiveAttempt(Query& q, int32_t waitMs) {
  int64_t deadline = plat_monotonicMs() + waitMs;
  QX_UF_DNS_PACKET packet;
  for (;;) {
    const int32_t received = channelStep(q, nullptr, &packet, deadline);
    if (received == QX_UF_NET_ERR_TIMEOUT) return kWaitEnded;
    if (received != 1) {
      if (expectedComplete(q)) return 1;
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to recv response from remote DNS! ErrorCode=%d", received);
      return received;
    }
    const int32_t index = _matchRequest(*q.pending, packet.data, packet.u32Length);
    if (index < 0) {
      QX_UF_DNS_HEADER header{};
      qx_uf_dnsReadHeader(packet.data, packet.u32Length, &header);
      QXUF_LOG(QXUF_LOG_WARN, "Packet ID=%d is not what we need, try to receive another packet", header.u16ID);
      continue;
    }
    const int32_t result = takeResponse(q, static_cast<uint32_t>(index), packet);
    if (result != kWaitOn) return result;
    deadline = plat_monotonicMs() + waitMs;
  }
}

int32_t runAttempts(Query& q) {
  for (int32_t attempt = 0;; ++attempt) {
    int32_t result = sendPending(q);
    if (result == kTimeSpent) return outOfTime(q, "Fail to recv response from remote DNS due to timeout!");
    if (result != 1) return result;
    result = receiveAttempt(q, attempt < QX_UF_DNS_SHORT_ATTEMPTS ? QX_UF_DNS_SHORT_WAIT_MS : QX_UF_DNS_LONG_WAIT_MS);
    if (result != kWaitEnded) return result;
    if (expectedComplete(q)) return 1;
    const int64_t spent = plat_monotonicMs() - q.startMs;
    if (spent >= q.budgetMs) return outOfTime(q, "Fail to recv response from remote DNS due to timeout!");
    QXUF_LOG(QXUF_LOG_DEBUG, "DNS resolver spent %d sec, timeout %d sec, re-send DNS packet",
             static_cast<int>(spent / 1000), static_cast<int>(q.budgetMs / 1000));
  }
}

// Hands the open channel and the pending requests to a new session.
// Returns false (the caller closes the channel) without memory.
bool makeSession(Query& q, QX_UF_RES_SESSION** session) {
  auto* made = static_cast<QX_UF_RES_SESSION*>(std::calloc(1, sizeof(QX_UF_RES_SESSION)));
  if (made == nullptr) return false;
  made->u32QueryType = q.type;
  made->query = q.channel;
  made->pending = *q.pending;
  *session = made;
  QXUF_LOG(QXUF_LOG_DEBUG, "There are still pending DNS queries, return a DNS query session to caller");
  return true;
}

}  // namespace

void qx_uf_dnsSetWaitObserver(QX_UF_DNS_WAIT_OBSERVER observer) {
  g_waitObserver.store(observer, std::memory_order_release);
}

int32_t qx_uf_queryResloverExImpl(const QX_UF_RES_OPTION_VALUES* options, const char* name, uint32_t length,
                                  uint32_t type, uint32_t, uint32_t, QX_UF_RES_QUERY_DATA* answer,
                                  uint8_t anyMode, QX_UF_RES_SESSION** session) {
  if (options == nullptr || name == nullptr || answer == nullptr) return QX_UF_ERR_PARAM;
  std::memset(answer, 0, sizeof *answer);
  Query q{};
  q.name = name;
  q.length = length;
  q.type = type;
  q.server = options->szNameServer;
  q.answer = answer;
  q.startMs = plat_monotonicMs();
  q.budgetMs = int64_t(options->i32Timeout) * 1000;
  int32_t result = _initDNSQuery(&q.channel, options->i32Timeout, options->szNameServer);
  if (result != 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize DNS query handle, err=%d", result);
    return result;
  }
  auto* state = static_cast<QueryState*>(std::calloc(1, sizeof(QueryState)));
  if (state != nullptr) {
    q.pending = &state->pending;
    q.chains = state->chains;
    // A name the chain cannot hold cannot be sent either: the request refuses it.
    for (QX_UF_DNS_CHAIN& chain : state->chains) qx_uf_dnsChainStart(&chain, name, length);
  }
  result = state == nullptr ? QX_UF_ERR_NO_MEMORY : buildRequests(q, anyMode);
  if (result == 1) result = runAttempts(q);
  const bool handedOver = result == 1 && q.pending->u32Count > 0 && session != nullptr && *session == nullptr &&
                          makeSession(q, session);
  if (!handedOver) _uninitDNSQuery(&q.channel);
  std::free(state);
  return result;
}

int32_t qx_uf_updateResloverSessionImpl(QX_UF_RES_SESSION* session, QX_UF_RES_QUERY_DATA* answer) {
  if (session == nullptr || answer == nullptr) return QX_UF_ERR_PARAM;
  std::memset(answer, 0, sizeof *answer);
  bool collected = false;
  int64_t deadline = plat_monotonicMs() + QX_UF_DNS_COLLECT_WAIT_MS;
  QX_UF_DNS_PACKET packet;
  for (;;) {
    // No receive once the wait is over, however many ignored datagrams wait.
    const int32_t waitMs = leftMs(deadline);
    const int32_t received =
        waitMs > 0 ? _doDNSActionEx(&session->query, nullptr, &packet, 0, waitMs) : QX_UF_NET_ERR_TIMEOUT;
    if (received != 1) {
      if (collected) return 1;
      QXUF_LOG(QXUF_LOG_INFO, "Can't collect more DNS response, ErrorCode=%d", received);
      return received;
    }
    QX_UF_DNS_HEADER header{};
    qx_uf_dnsReadHeader(packet.data, packet.u32Length, &header);
    const int32_t index = _matchRequest(session->pending, packet.data, packet.u32Length);
    if (index < 0) {
      QXUF_LOG(QXUF_LOG_WARN, "Packet ID=%d is not what we need, try to collect another packet", header.u16ID);
      continue;
    }
    const QX_UF_DNS_REQUEST request = session->pending.requests[index];
    QXUF_LOG(QXUF_LOG_DEBUG, "DNS response packet collected, ID=%d", header.u16ID);
    copyAuthority(answer, header);
    if (header.u8RCode != 0) return collected ? 1 : rcodeFailure(header.u8RCode, "collect");
    const uint32_t first = answer->u16Count;
    const int32_t result = appendRecords(packet, request, nullptr, answer);
    if (result != 0) return result;
    if (!isAddressType(session->u32QueryType)) return 1;
    uint32_t found = 0;
    collected = countAddresses(request, answer, first, &found, false) || collected;
    _removeRequest(&session->pending, request.u16PacketID);
    if (session->pending.u32Count == 0) {
      if (collected) return 1;
      QXUF_LOG(QXUF_LOG_ERROR, "No result collected from remote DNS, No valid response for type %u",
               session->u32QueryType);
      return QX_UF_RES_ERR_FAILED;
    }
    deadline = plat_monotonicMs() + QX_UF_DNS_COLLECT_WAIT_MS;
  }
}

int32_t qx_uf_releaseResloverSessionImpl(QX_UF_RES_SESSION* session) {
  if (session == nullptr) return QX_UF_ERR_PARAM;
  QXUF_LOG(QXUF_LOG_DEBUG, "Release DNS query session");
  _uninitDNSQuery(&session->query);
  std::free(session);
  return 1;
}
