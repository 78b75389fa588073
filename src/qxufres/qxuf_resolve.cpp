// Resolver choice: numeric hosts, the system resolver, the own resolver and
// the failover between the two.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufres/qxuf_addrinfo.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"

namespace {

// Turns a host and a port into a list of address entries. _getaddrinfo converts numeric hosts at
// once and otherwise lets the handle's two switches decide which resolver goes first and whether
// the other may follow. The own path runs through _getaddrinfo_internal, which maps engine codes
// (1 is success) to platform codes (0 is success), down to _getaddrinfoImpl_multi, which turns
// answer records into entries. A failover that succeeds is written back to the handle, so later
// calls start with the resolver that worked. The only state kept here is the hook pointer, atomic
// because it may be swapped while other threads resolve.
std::atomic<QX_UF_SYSTEM_RESOLVER_HOOK> g_systemResolverHook{nullptr};

// The own resolver's query type for the hint `family`. Returns true with
// *type set; false (logged) for a family the resolver does not ask for.
bool queryTypeOf(int32_t family, uint32_t* type) {
  if (family == PLAT_AF_INET) {
    *type = QX_UF_RES_TYPE_A;
  } else if (family == PLAT_AF_INET6) {
    *type = QX_UF_RES_TYPE_AAAA;
  } else if (family == PLAT_AF_UNSPEC) {
    *type = QX_UF_RES_TYPE_UNSPEC;
  } else {
    // Callers turn this into -1 before any query is made, so an odd family never reaches the cache
    // or the network.
    QXUF_LOG(QXUF_LOG_ERROR, "pAddrHint->ai_family = %d is unexpected, please check!", family);
    return false;
  }
  return true;
}

// Builds an entry for each address text of `answer` that is numeric and of
// the hints' family (any when unspecified), in order. Returns 0 with the
// list; PLAT_RESOLVE_HOST_NOT_FOUND when none is usable; PLAT_RESOLVE_NO_MEMORY.
int32_t listFromAnswer(const QX_UF_RESOLVER_HOOK_ANSWER& answer, const char* port,
                       const PLAT_ADDRINFO* hints, PLAT_ADDRINFO** list) {
  // Points at the link to fill next: first the caller's list, then the ai_next of the newest
  // entry, which keeps the hook's order. The last test reads *list, so it must come in as null;
  // _getaddrinfo sees to that.
  PLAT_ADDRINFO** tail = list;
  // A larger count from the hook is cut: 12 reads just the first 8 texts.
  const uint32_t count = answer.count < 8 ? answer.count : 8;
  for (uint32_t i = 0; i < count; ++i) {
    char text[QX_UF_ADDRESS_TEXT_SIZE];
    std::memcpy(text, answer.addresses[i], sizeof text);
    // Ends the copy by force, so a hook text that fills its whole field without a terminator
    // cannot make the parser run past the buffer.
    text[sizeof text - 1] = '\0';
    uint8_t bytes[16];
    uint32_t version = QX_UF_IP_VERSION_4;
    uint32_t size = 4;
    // IPv4 is tried first and IPv6 second. A text that is neither is skipped, so one bad address
    // does not spoil the others.
    if (_verifyIPAddr(text, bytes, size, version) != 1) {
      version = QX_UF_IP_VERSION_6;
      size = 16;
      if (_verifyIPAddr(text, bytes, size, version) != 1) continue;
    }
    int32_t family = version == QX_UF_IP_VERSION_4 ? PLAT_AF_INET : PLAT_AF_INET6;
    if (hints->ai_family != PLAT_AF_UNSPEC && hints->ai_family != family) continue;
    int32_t result = _convertAddinfo(bytes, size, port, version, hints, tail);
    if (result != 1) {
      // Gives up the entries built so far, so a failure hands back no partial list.
      _freeaddrinfo(1, *list);
      *list = nullptr;
      return PLAT_RESOLVE_NO_MEMORY;
    }
    tail = &(*tail)->ai_next;
  }
  return *list != nullptr ? PLAT_RESOLVE_OK : PLAT_RESOLVE_HOST_NOT_FOUND;
}

// The system resolver, or the hook standing in for it. Returns 0 with the
// list and *ownMethod saying how it was made, or the resolver's code.
int32_t systemResolve(const char* host, const char* port, const PLAT_ADDRINFO* hints,
                      PLAT_ADDRINFO** list, uint8_t* ownMethod) {
  // Loaded once, so the null test and the call see the same pointer. The acquire pairs with the
  // release in the setter: what was written before installing the hook is visible to it here.
  QX_UF_SYSTEM_RESOLVER_HOOK hook = g_systemResolverHook.load(std::memory_order_acquire);
  if (hook == nullptr) {
    *ownMethod = 0;
    return plat_getAddrInfo(host, port, hints, list);
  }
  *ownMethod = 1;
  // Starts out empty, so a hook that reports success without filling anything ends as
  // PLAT_RESOLVE_HOST_NOT_FOUND.
  QX_UF_RESOLVER_HOOK_ANSWER answer{};
  int32_t result = hook(host, hints->ai_family, &answer);
  if (result != PLAT_RESOLVE_OK) return result;
  return listFromAnswer(answer, port, hints, list);
}

// Reads the resolver handle's two switches. Unreadable switches are off.
void readResolverChoice(QX_UF_RES_HANDLE* hRes, bool* useOwn, bool* failover) {
  uint8_t value = 0;
  uint32_t size = 1;
  int32_t result = qx_uf_getResOption(hRes, QX_UF_RES_OPTION_USE_OWN_RESOLVER, &value, &size);
  // The caller starts with both switches false. Leaving here keeps both off, so without a readable
  // first switch there is no failover either.
  if (result < 1) {
    QXUF_LOG(QXUF_LOG_WARN,
             "Fail to retrieve the flag of QXUFE resolver, default resolver will be used, ErrorCode=%d",
             result);
    return;
  }
  *useOwn = value != 0;
  value = 0;
  // The size goes in and out by pointer, so it is set afresh for the second read.
  size = 1;
  result = qx_uf_getResOption(hRes, QX_UF_RES_OPTION_RESOLVER_FAILOVER, &value, &size);
  if (result < 1) {
    QXUF_LOG(QXUF_LOG_WARN,
             "Fail to retrieve the flag of resolver failover, failover will be disabled, ErrorCode=%d",
             result);
    return;
  }
  *failover = value != 0;
}

// Returns true when `host` is a single-label name that is no known top-level
// domain: such names are left to the system resolver.
bool isShortDomain(const char* host) {
  // The null buffer asks for the verdict alone. An IPv6 literal is an address, not a short name.
  if (_verifyIPAddr(host, nullptr, 0, QX_UF_IP_VERSION_6) == 1) return false;
  NormalizedURLData processed;
  int32_t result = qx_uf_processURLEx_Raw(QXUF_URL_OPT_ALLOW_PRIVATE_IP | QXUF_URL_OPT_SHORT_HOST_TLD,
                                          host, static_cast<uint32_t>(std::strlen(host)), &processed);
  // Just this one code counts. If processing fails for another reason the name is not held to be
  // short, and the own resolver keeps it.
  return result == QX_UF_ERR_URL_SHORT_HOST;
}

// Stores the resolver choice for later resolutions after a failover.
void storeResolverChoice(QX_UF_RES_HANDLE* hRes, uint8_t useOwn) {
  // A failure is logged and goes no further: the addresses are already found, and the next call
  // merely starts with the old choice.
  int32_t result = qx_uf_setResOption(hRes, QX_UF_RES_OPTION_USE_OWN_RESOLVER, &useOwn, 1);
  if (result >= 1) return;
  if (useOwn) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can not change resolver to QXUFE implemented resolver, ErrorCode=%d",
             result);
  } else {
    QXUF_LOG(QXUF_LOG_ERROR, "Can not change resolver to default resolver, ErrorCode=%d", result);
  }
}

// The arguments of one _getaddrinfo call, borrowed for its duration and checked before they are
// packed. hRes and session may be null; the other pointers are not.
struct Query {
  QX_UF_RES_HANDLE* hRes;
  const char* host;
  const char* port;
  const PLAT_ADDRINFO* hints;
  PLAT_ADDRINFO** list;
  uint8_t* ownMethod;
  QX_UF_RES_SESSION** session;
};

// useOwn can be true only after it was read from a handle, so q.hRes is not null here. When both
// resolvers fail, the caller gets the system resolver's code.
int32_t resolveOwnFirst(const Query& q, bool failover) {
  QXUF_LOG(QXUF_LOG_DEBUG, "Resolving host '%s' and service '%s' with QXUFE implemented resolver",
           q.host, q.port);
  // A port text that gives 0 ends the call even with failover on, because this test stands before
  // the failover decision.
  if (_portNumber(q.port) == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Non numeric service name or port number is not yet supported!");
    return PLAT_RESOLVE_BAD_SERVICE;
  }
  *q.ownMethod = 1;
  int32_t result = _getaddrinfo_internal(q.hRes, q.host, q.port, q.hints, q.list, q.session);
  if (result == PLAT_RESOLVE_OK || !failover) return result;
  QXUF_LOG(QXUF_LOG_INFO, "Failover to default resolver to resolve host '%s' and service '%s' again",
           q.host, q.port);
  // Overwrites the 1 set in *ownMethod above, so the flag describes the list that is really
  // returned.
  result = systemResolve(q.host, q.port, q.hints, q.list, q.ownMethod);
  if (result != PLAT_RESOLVE_OK) return result;
  // Stored after success only; when both resolvers fail the handle keeps its choice.
  storeResolverChoice(q.hRes, 0);
  return PLAT_RESOLVE_OK;
}

// The mirror of resolveOwnFirst. It also serves calls without a handle, but then failover is
// false, so the steps after the first return can rely on q.hRes. When both fail, the own
// resolver's code is returned.
int32_t resolveSystemFirst(const Query& q, bool failover) {
  QXUF_LOG(QXUF_LOG_DEBUG, "Resolving host '%s' and service '%s' with default resolver", q.host,
           q.port);
  int32_t result = systemResolve(q.host, q.port, q.hints, q.list, q.ownMethod);
  if (result == PLAT_RESOLVE_OK || !failover) return result;
  QXUF_LOG(QXUF_LOG_WARN,
           "Fail to resolve host '%s' and service '%s' with default resolver, System error=%d",
           q.host, q.port, result);
  QXUF_LOG(QXUF_LOG_INFO,
           "Failover to QXUFE implemented resolver to resolve host '%s' and service '%s' again",
           q.host, q.port);
  result = _getaddrinfo_internal(q.hRes, q.host, q.port, q.hints, q.list, q.session);
  // *ownMethod is raised only past this point; on failure it keeps what systemResolve left there.
  if (result != PLAT_RESOLVE_OK) return result;
  *q.ownMethod = 1;
  storeResolverChoice(q.hRes, 1);
  return PLAT_RESOLVE_OK;
}

// Appends an entry for the address `record` carries when it is of a family
// `family` admits. Returns the tail to append to next.
PLAT_ADDRINFO** appendAddress(const QX_UF_RES_RECORD& record, int32_t family, const char* port,
                              const PLAT_ADDRINFO* hints, const char* host, PLAT_ADDRINFO** tail) {
  uint32_t version = QX_UF_IP_VERSION_4;
  if (record.u32Type == QX_UF_RES_TYPE_AAAA) {
    version = QX_UF_IP_VERSION_6;
  } else if (record.u32Type != QX_UF_RES_TYPE_A) {
    // CNAME and other records that come along with the addresses leave the tail as it is.
    return tail;
  }
  const int32_t recordFamily = version == QX_UF_IP_VERSION_4 ? PLAT_AF_INET : PLAT_AF_INET6;
  // With an IPv6 hint, for example, an A record is passed over; an unspecified family takes both.
  if (family != PLAT_AF_UNSPEC && family != recordFamily) return tail;
  const int number = version == QX_UF_IP_VERSION_4 ? 4 : 6;
  char text[QX_UF_ADDRESS_TEXT_SIZE] = "";
  const int32_t result = _convertAddinfo(record.rdata, record.u16RDLength, port, version, hints, tail);
  // Writing the new entry back as text doubles as a check: an entry that yields no text is treated
  // like a failed conversion.
  if (result == 1) plat_socketAddressText((*tail)->ai_addr, (*tail)->ai_addrlen, text, sizeof text);
  if (result != 1 || text[0] == '\0') {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to convert '%.*s' into IPv%d address info structure, err=%d",
             static_cast<int>(record.u16RDLength), reinterpret_cast<const char*>(record.rdata), number, result);
    // Drops this entry alone and clears the link. Returning the same tail lets the next record
    // fill the place, so earlier entries stay joined to later ones.
    _freeaddrinfo(1, result == 1 ? *tail : nullptr);
    *tail = nullptr;
    return tail;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Resolve '%s' in IPv%d '%s' successfully", host, number, text);
  return &(*tail)->ai_next;
}

}  // namespace

int32_t _getaddrinfoImpl_multi(QX_UF_RES_HANDLE* hRes, const char* host, const char* port,
                               const PLAT_ADDRINFO* hints, PLAT_ADDRINFO** list,
                               QX_UF_RES_SESSION** session) {
  uint32_t type = 0;
  if (hints == nullptr || list == nullptr || host == nullptr || !queryTypeOf(hints->ai_family, &type)) return -1;
  *list = nullptr;
  // The answer takes about 33 KB (16 records of 2064 bytes each), so it lives on the heap, and
  // each path below has to free it.
  auto* answer = static_cast<QX_UF_RES_QUERY_DATA*>(std::calloc(1, sizeof(QX_UF_RES_QUERY_DATA)));
  if (answer == nullptr) return QX_UF_ERR_NO_MEMORY;
  const int32_t result =
      qx_uf_queryResloverEx(hRes, host, static_cast<uint32_t>(std::strlen(host)), type, 0, 0, answer, session);
  if (result != 1) {
    std::free(answer);
    return result;
  }
  PLAT_ADDRINFO** tail = list;
  for (uint32_t i = 0; i < answer->u16Count; ++i) {
    tail = appendAddress(answer->records[i], hints->ai_family, port, hints, host, tail);
  }
  uint32_t found = 0;
  // Counts what is in the list, not the records: an answer of one CNAME and two A records gives 2
  // when both convert.
  for (const PLAT_ADDRINFO* entry = *list; entry != nullptr; entry = entry->ai_next) ++found;
  const int records = answer->u16Count;
  std::free(answer);
  // Reached when no record gave a usable address of the wanted family. The list is then empty, so
  // there is nothing to free.
  if (found == 0) {
    QXUF_LOG(QXUF_LOG_WARN, "No result found in %d response, eIPVersion = %d", records, hints->ai_family);
    return QX_UF_RES_ERR_NO_ADDRESS;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Found %u results in %d response, eIPVersion = %d", found, records, hints->ai_family);
  return 1;
}

// Null brings the platform's resolver back. A lookup that has already loaded the old hook may
// still call it after this returns, so the old function must stay callable.
void qx_uf_setSystemResolverHook(QX_UF_SYSTEM_RESOLVER_HOOK hook) {
  g_systemResolverHook.store(hook, std::memory_order_release);
}

int32_t _getaddrinfo(QX_UF_RES_HANDLE* hRes, const char* host, const char* port,
                     const PLAT_ADDRINFO* hints, PLAT_ADDRINFO** list, uint8_t* ownMethod,
                     QX_UF_RES_SESSION** session) {
  // Cleared ahead of the checks, so the caller can test it after any return. The own lookup also
  // hands a session back only when it finds null here.
  if (session != nullptr) *session = nullptr;
  if (hints == nullptr || list == nullptr || ownMethod == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "The parameter 'pAddrHint', 'ppRemoteAddr' or 'pbOwnMethod' should not be NULL, please check");
    return -1;
  }
  *list = nullptr;
  *ownMethod = 0;
  if (host == nullptr || port == nullptr || host[0] == '\0') {
    QXUF_LOG(QXUF_LOG_ERROR, "Given host or service is empty");
    return PLAT_RESOLVE_HOST_NOT_FOUND;
  }
  // Comes before the switches because a numeric host needs neither handle nor query. 1 means the
  // list is built, a negative value ends the call, and 0 means the host is a name.
  int32_t numeric = _resolvNumAddr(host, port, hints, list);
  if (numeric == 1) {
    *ownMethod = 1;
    return PLAT_RESOLVE_OK;
  }
  if (numeric < 0) return PLAT_RESOLVE_NO_MEMORY;
  bool useOwn = false;
  bool failover = false;
  if (hRes != nullptr) readResolverChoice(hRes, &useOwn, &failover);
  // A name such as "printer", when it is no known top-level domain, goes to the system resolver.
  // Failover is switched off as well; otherwise a failure there would send the name to the own
  // resolver after all.
  if (useOwn && isShortDomain(host)) {
    QXUF_LOG(QXUF_LOG_INFO, "'%s' belongs to short domain, default resolver will be used", host);
    useOwn = false;
    failover = false;
  }
  const Query query{hRes, host, port, hints, list, ownMethod, session};
  return useOwn ? resolveOwnFirst(query, failover) : resolveSystemFirst(query, failover);
}

int32_t _getaddrinfo_internal(QX_UF_RES_HANDLE* hRes, const char* host, const char* port,
                              const PLAT_ADDRINFO* hints, PLAT_ADDRINFO** list,
                              QX_UF_RES_SESSION** session) {
  uint32_t type = 0;
  if (hints == nullptr || !queryTypeOf(hints->ai_family, &type)) return -1;
  if (list == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "ppRemoteAddr is NULL, please check!");
    return -1;
  }
  int32_t result = _getaddrinfoImpl_multi(hRes, host, port, hints, list, session);
  if (result == 1) return PLAT_RESOLVE_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to resolve host '%s' with QXUFE implemented resolver, ErrorCode=%d",
           host, result);
  // Folds the engine's codes into the few the callers know. A time-out gets its own log line but
  // the same -1 as any code not listed.
  switch (result) {
    case -764:
    case -762:
    case -761:
      return PLAT_RESOLVE_FAILED;
    case -763:
      return PLAT_RESOLVE_HOST_NOT_FOUND;
    case -3:
      return PLAT_RESOLVE_NO_MEMORY;
    case -727:
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to resolve host '%s' with QXUFE implemented resolver due to timeout",
               host);
      return -1;
    default:
      return -1;
  }
}

// Host and hints must be those of the lookup that gave the session: name and type form the cache
// key under which late answers are filed. The session stays open and still has to go through
// _closeResolverSession.
int32_t _updateResolverSession(QX_UF_RES_HANDLE* hRes, const char* host,
                               const PLAT_ADDRINFO* hints, QX_UF_RES_SESSION* session) {
  if (session == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "hResSess is NULL, please check!");
    return -1;
  }
  uint32_t type = 0;
  if (hints == nullptr || host == nullptr || !queryTypeOf(hints->ai_family, &type)) return -1;
  return qx_uf_updateResloverSession(hRes, host, static_cast<uint32_t>(std::strlen(host)), type, 0,
                                     session);
}

int32_t _closeResolverSession(QX_UF_RES_SESSION* session) {
  if (session == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "hResSess is NULL, please check!");
    return -1;
  }
  return qx_uf_releaseResloverSession(session);
}
