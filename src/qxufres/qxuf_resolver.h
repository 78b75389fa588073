// qxuf_resolver.h - the library's own DNS resolver as host name resolution
// sees it: the resolver handle, its two switches (use the own resolver,
// fail over between resolvers), address queries and the sessions that carry
// answers still under way.
//
// This build has no own resolver yet: no handle can be made, and every call
// reports the resolver as unavailable, so resolution falls back to the
// system resolver exactly as it does when the switches cannot be read.
//
// Thread safety: the calls keep no state.
#ifndef QXUF_QXUFRES_QXUF_RESOLVER_H
#define QXUF_QXUFRES_QXUF_RESOLVER_H

#include <cstdint>

#include "platform/plat_socket.h"

// An engine's resolver and one query's unfinished session (opaque).
struct QX_UF_RES_HANDLE;
struct QX_UF_RES_SESSION;

// Resolver option IDs read and written by host name resolution (1 byte each).
enum : uint32_t {
  QX_UF_RES_OPTION_USE_OWN_RESOLVER = 5,
  QX_UF_RES_OPTION_RESOLVER_FAILOVER = 6,
};

// Query types host name resolution asks for.
enum : uint32_t {
  QX_UF_RES_TYPE_A = 1,
  QX_UF_RES_TYPE_AAAA = 28,
  QX_UF_RES_TYPE_UNSPEC = 1000,  // A and AAAA together
};

// Reads option `id` of `hRes` into `buffer` of *size bytes. Returns 1, or a
// negative code (-1 here: no resolver).
int32_t qx_uf_getResOption(QX_UF_RES_HANDLE* hRes, uint32_t id, void* buffer, uint32_t* size);

// Stores option `id` of `hRes` from `value` of `size` bytes. Returns 1, or a
// negative code (-1 here: no resolver).
int32_t qx_uf_setResOption(QX_UF_RES_HANDLE* hRes, uint32_t id, const void* value, uint32_t size);

// Resolves `host` (query type chosen by the hints' family) with the own
// resolver into a list built entry by entry, `port` text in each address;
// *session receives an unfinished query when `session` is given. Returns 1,
// or the resolver's negative code (-1 here: no resolver).
int32_t _getaddrinfoImpl_multi(QX_UF_RES_HANDLE* hRes, const char* host, const char* port,
                               const PLAT_ADDRINFO* hints, PLAT_ADDRINFO** list,
                               QX_UF_RES_SESSION** session);

// Collects the late answers of `session` into the resolver's cache. Returns
// the collection's result (-1 here: no resolver).
int32_t qx_uf_updateResloverSession(QX_UF_RES_HANDLE* hRes, const char* name, uint32_t length,
                                    uint32_t type, uint32_t reserved, QX_UF_RES_SESSION* session);

// Closes and frees `session`. Returns 1, or -1 for null.
int32_t qx_uf_releaseResloverSession(QX_UF_RES_SESSION* session);

#endif
