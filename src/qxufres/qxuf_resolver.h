// qxuf_resolver.h - the library's own DNS resolver: the resolver handle
// with its options, its answer cache of five slots with TTL expiry and the
// rotation through the system's DNS servers; lookups (address types 1 and
// 28, the pseudo-type 1000 for both, and any other type such as TXT and
// SOA) and the sessions that carry answers still under way.
//
// A lookup is answered from the cache while an entry lives (its records'
// TTLs raised by the entry's remaining lifetime); otherwise the name server
// is asked (qxuf_dns_query.h). A failed query moves the name server on to
// the next system server (cycling back to the first), flips the ANY mode of
// the pseudo-type 1000, and, with failover off, answers from an expired
// entry of the same key when there is one (TTLs lowered by the seconds
// since expiry).
//
// Thread safety: any thread may look up through the same handle. The cache
// slots are read under the handle's read lock and written under its write
// lock; the options, the next-server index and the ANY-mode flag are
// guarded by the options record's mutex, which option calls take too. A
// session belongs to the caller that got it.
#ifndef QXUF_QXUFRES_QXUF_RESOLVER_H
#define QXUF_QXUFRES_QXUF_RESOLVER_H

#include <cstdint>

#include "basalt_core/runtime/vkt_rwlock.h"
#include "qxufres/qxuf_dns_query.h"
#include "qxufres/qxuf_res_cache.h"
#include "qxufres/qxuf_res_options.h"
#include "qxufres/qxuf_res_types.h"

// The first next-server index: the first server is in use from the start.
constexpr uint32_t QX_UF_RES_FIRST_NEXT_INDEX = 2;

struct QX_UF_RES_HANDLE {
  QX_UF_RES_OPTIONS* options;  // owned
  VKT_RWLock* lock;            // guards the cache slots
  QX_UF_RES_CACHE_SLOT cache[QX_UF_RES_CACHE_SLOTS];
  uint32_t u32NextDnsIndex;    // position of the system server to switch to; under the options mutex
  uint8_t bAnyMode;            // ask ANY for type 1000; under the options mutex
};

// Makes a resolver handle: free slots, next index 2, its lock, the options
// with their defaults. Returns 1 with *hRes set; -1 for a null out pointer;
// -3 without memory; -15 when the lock cannot be made; the options' code.
int32_t qx_uf_initReslover(QX_UF_RES_HANDLE** hRes);

// Destroys the lock, frees the options and the handle, clears *hRes.
// Returns 1 (also for a null pointer or handle).
int32_t qx_uf_uninitReslover(QX_UF_RES_HANDLE** hRes);

// Stores option `id` of `hRes` from `value` of `size` bytes. Returns 1, -1
// for a null handle, -201 for an ID of 100 or more, else as
// qx_uf_setResOptionImpl.
int32_t qx_uf_setResOption(QX_UF_RES_HANDLE* hRes, uint32_t id, const void* value, uint32_t size);

// Reads option `id` of `hRes` into `buffer` of *size bytes. Returns 1, -1
// for a null handle, -201 for an ID of 100 or more, else as
// qx_uf_getResOptionImpl.
int32_t qx_uf_getResOption(QX_UF_RES_HANDLE* hRes, uint32_t id, void* buffer, uint32_t* size);

// Looks `name` (`length` bytes; a trailing dot and letter case do not
// matter) up for query type `type` into `answer`. The two reserved
// arguments are not used. With `session` given and *session null, an
// address lookup that returns while an answer is still pending hands its
// session back. Returns 1 with the answer; -1 bad arguments; -13 or -14
// lock failures; -727 when the time-out is spent (or disabled) before the
// query; else the query's code (qx_uf_queryResloverExImpl) unless a stale
// answer is returned.
int32_t qx_uf_queryResloverEx(QX_UF_RES_HANDLE* hRes, const char* name, uint32_t length, uint32_t type,
                              uint32_t reserved1, uint32_t reserved2, QX_UF_RES_QUERY_DATA* answer,
                              QX_UF_RES_SESSION** session);

// qx_uf_queryResloverEx without a session.
int32_t qx_uf_queryReslover(QX_UF_RES_HANDLE* hRes, const char* name, uint32_t length, uint32_t type,
                            uint32_t reserved1, uint32_t reserved2, QX_UF_RES_QUERY_DATA* answer);

// Collects the late answers of `session` (from a lookup of `name` and
// `type`) and merges them into the cache: into the live entry of the same
// key, else into the slot the late-answer walk picks. Returns the
// collection's result; -1 bad arguments; -13 or -14 lock failures.
int32_t qx_uf_updateResloverSession(QX_UF_RES_HANDLE* hRes, const char* name, uint32_t length,
                                    uint32_t type, uint32_t reserved, QX_UF_RES_SESSION* session);

// Closes and frees `session`. Returns 1, or -1 for null.
int32_t qx_uf_releaseResloverSession(QX_UF_RES_SESSION* session);

#endif
