// qxuf_addrinfo.h - host name resolution: a host text and a port text become
// the list of socket addresses that connection establishment tries.
//
// Numeric IPv4 hosts (the inet_aton forms: one to four parts, each decimal,
// 0-octal or 0x-hexadecimal) and IPv6 hosts (also in brackets) are converted
// without any DNS traffic. Names go to the system resolver, or to the
// engine's own resolver when its resolver handle says so, with a failover
// between the two that also switches the choice for later resolutions.
// Lists built here (numeric hosts, the own resolver, the test hook) are made
// entry by entry and carry the own-method flag; _freeaddrinfo frees each
// list the way it was made.
//
// The system resolver can be replaced by a hook that answers a name with
// numeric address texts, so that tests never send a name to the machine's
// name servers.
//
// Thread safety: resolution runs on the caller's thread and keeps no state of
// its own; the resolver handle guards itself. The hook is an atomic pointer;
// install it before the threads that resolve start.
#ifndef QXUF_QXUFRES_QXUF_ADDRINFO_H
#define QXUF_QXUFRES_QXUF_ADDRINFO_H

#include <cstddef>
#include <cstdint>

#include "platform/plat_socket.h"
#include "qxufres/qxuf_resolver.h"
#include "qxufutils/qxuf_status.h"

// IP versions of _verifyIPAddr and _convertAddinfo.
enum : uint32_t {
  QX_UF_IP_VERSION_4 = 0,
  QX_UF_IP_VERSION_6 = 1,
};

// Capacity of a numeric address text with its terminator (IPv4 or IPv6).
constexpr size_t QX_UF_ADDRESS_TEXT_SIZE = 46;

// Resolves `host` and `port` (texts) under `hints` (family, socket type,
// protocol) into *list. *ownMethod tells how the list was made (pass it to
// _freeaddrinfo); with `session` given, an own-resolver query that is still
// collecting answers comes back in *session. Returns 0 with the list, or a
// resolver code (EAI_* of the system resolver; PLAT_RESOLVE_* for the own
// resolver's failures; -1 bad arguments); no list is left on failure.
int32_t _getaddrinfo(QX_UF_RES_HANDLE* hRes, const char* host, const char* port,
                     const PLAT_ADDRINFO* hints, PLAT_ADDRINFO** list, uint8_t* ownMethod,
                     QX_UF_RES_SESSION** session);

// Resolves `host` with the own resolver only. Returns 0 with a list made
// entry by entry; -1 for a hint family other than IPv4, IPv6 or unspecified,
// a null list or a failure without a code of its own; PLAT_RESOLVE_FAILED,
// PLAT_RESOLVE_HOST_NOT_FOUND or PLAT_RESOLVE_NO_MEMORY for the resolver's
// failures.
int32_t _getaddrinfo_internal(QX_UF_RES_HANDLE* hRes, const char* host, const char* port,
                              const PLAT_ADDRINFO* hints, PLAT_ADDRINFO** list,
                              QX_UF_RES_SESSION** session);

// Resolves `host` with the own resolver: asks type 1, 28 or 1000 for the
// hints' IPv4, IPv6 or unspecified family and builds one entry (port of
// `port`, the hints' socket type and protocol) per A or AAAA record of the
// family asked, in answer order. With `session` given, an unfinished query
// comes back in *session. Returns 1 with the list; -901 when the answer has
// no usable address; -1 for another family; else the resolver's code.
int32_t _getaddrinfoImpl_multi(QX_UF_RES_HANDLE* hRes, const char* host, const char* port,
                               const PLAT_ADDRINFO* hints, PLAT_ADDRINFO** list,
                               QX_UF_RES_SESSION** session);

// Converts a numeric `host` into a one-entry list with the hints' family,
// socket type and protocol and the port of `port`. With an unspecified
// family IPv4 is tried, then IPv6; IPv4 and IPv6 hints try only their own.
// Returns 1 with *list set, 0 when the host is not numeric for the hints, -3
// without memory.
int32_t _resolvNumAddr(const char* host, const char* port, const PLAT_ADDRINFO* hints,
                       PLAT_ADDRINFO** list);

// Makes one list entry for `size` address bytes (4 for version 0 IPv4, 16
// for version 1 IPv6) with the port of `port` and the hints' socket type and
// protocol. Returns 1 with *entry set; 0 when the size does not match the
// version; -1 for another version or null arguments; -3 without memory.
int32_t _convertAddinfo(const uint8_t* address, uint32_t size, const char* port, uint32_t version,
                        const PLAT_ADDRINFO* hints, PLAT_ADDRINFO** entry);

// Checks whether the terminated `text` is an IPv4 (version 0) or IPv6
// (version 1; brackets allowed) address, and writes its bytes into `output`
// (4 or 16 bytes, `size` must match) when given. Returns 1 when it is one,
// QX_UF_RES_ERR_NO_SUCH_NAME otherwise (also for a wrong size or version).
int32_t _verifyIPAddr(const char* text, uint8_t* output, uint32_t size, uint32_t version);

// _verifyIPAddr on `length` bytes of `text`, which need not be terminated
// (a NUL byte inside makes it no address).
int32_t _verifyIPAddrText(const char* text, size_t length, uint8_t* output, uint32_t size,
                          uint32_t version);

// Frees `list` entry by entry when `ownMethod` is set, else by the system
// resolver's release call. A null list does nothing.
void _freeaddrinfo(uint8_t ownMethod, PLAT_ADDRINFO* list);

// Collects the late answers of `session` for `host` into the resolver's
// cache, asking for the query type of the hints' family. Returns the
// collection's result; -1 for a null session or an unexpected family.
int32_t _updateResolverSession(QX_UF_RES_HANDLE* hRes, const char* host,
                               const PLAT_ADDRINFO* hints, QX_UF_RES_SESSION* session);

// Releases `session`. Returns 1; -1 for null.
int32_t _closeResolverSession(QX_UF_RES_SESSION* session);

// Returns the port number of the decimal `text` (digits up to the first other
// byte); 0 for null, no digits or a value above 65535.
uint16_t _portNumber(const char* text);

// The answer of a system-resolver hook: up to 8 numeric address texts.
struct QX_UF_RESOLVER_HOOK_ANSWER {
  uint32_t count;
  char addresses[8][QX_UF_ADDRESS_TEXT_SIZE];
};

// Stands in for the system resolver: answers `host` for `family` (the hints'
// family) into *answer (zeroed). Returns 0, or a resolver code (EAI_*) that
// the resolution then returns. Addresses of another family than asked, and
// texts that are no numeric address, are left out of the list.
using QX_UF_SYSTEM_RESOLVER_HOOK = int32_t (*)(const char* host, int32_t family,
                                               QX_UF_RESOLVER_HOOK_ANSWER* answer);

// Installs (or with null removes) the hook that the system-resolver path
// calls instead of the system resolver.
void qx_uf_setSystemResolverHook(QX_UF_SYSTEM_RESOLVER_HOOK hook);

#endif
