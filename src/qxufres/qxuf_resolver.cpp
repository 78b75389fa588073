// The resolver handle: options, cache lookups and stores, server rotation,
// stale answers and the merging of late answers.
#include "qxufres/qxuf_resolver.h"

#include <cstdlib>
#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufres/qxuf_dns_message.h"
#include "qxufres/qxuf_native_dns.h"

namespace {

// Answers DNS lookups through a handle: from the cache while an entry lives, else from the name
// server, and after a failure possibly from an expired entry. qx_uf_queryResloverEx drives this,
// and askNameServer does the part after a cache miss. The read-write lock covers the cache slots,
// while the options mutex covers the server name, the next-server index and the ANY mode. The two
// are taken one after the other, never nested, and neither is held while a query is under way.
// Answers that arrive after a lookup returned come in through its session and are merged into the
// cache.
int32_t lockCache(QX_UF_RES_HANDLE* hRes, bool write) {
  if ((write ? VKT_RWLock_lockWrite(hRes->lock) : VKT_RWLock_lockRead(hRes->lock)) == 0) return 1;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to lock resolver cache in %s mode", write ? "write" : "read");
  return QX_UF_ERR_LOCK;
}

// `write` must match the lockCache call. Callers return a failure here in place of their own
// result, even when the answer has already been copied or stored.
int32_t unlockCache(QX_UF_RES_HANDLE* hRes, bool write) {
  if ((write ? VKT_RWLock_unlockWrite(hRes->lock) : VKT_RWLock_unlockRead(hRes->lock)) == 0) return 1;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to unlock resolver cache from %s mode", write ? "write" : "read");
  return QX_UF_ERR_UNLOCK;
}

bool checkLookupArguments(QX_UF_RES_HANDLE* hRes, const char* name, uint32_t length) {
  if (hRes == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hRes is NULL! Please check.");
    return false;
  }
  if (name == nullptr || length == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "cszDomain is NULL or ui32DomainLen is ZERO! Please check.");
    return false;
  }
  return true;
}

// Detects the system server at `position` into the name server (empty when
// none); runs under the options mutex. Returns the detection's result.
int32_t detectServer(QX_UF_RES_HANDLE* hRes, uint32_t position) {
  char text[QX_UF_RES_NAME_SERVER_SIZE];
  const int32_t found = qx_uf_detectNativeDNS(text, position);
  // The empty text is copied too, so a failed detection clears the name server and the next lookup
  // starts detecting at position 1 again.
  if (found < 1) text[0] = '\0';
  std::memcpy(hRes->options->values.szNameServer, text, sizeof text);
  // Counts on from the position found, not the one asked for: if asking for 4 wraps round to
  // server 1, the next index is 2. A failure leaves the index alone.
  if (found >= 1) hRes->u32NextDnsIndex = static_cast<uint32_t>(found) + 1;
  return found;
}

// Makes sure a name server is known, detecting the first system server when
// none is. Returns 1, or the detection's failure (-761 when it found none).
int32_t ensureNameServer(QX_UF_RES_HANDLE* hRes) {
  int32_t result = 1;
  // Test and detection share one hold of the mutex, so of two threads that find no server, the
  // second sees what the first detected.
  qx_uf_resOptionsLock(hRes->options);
  if (hRes->options->values.szNameServer[0] == '\0') {
    QXUF_LOG(QXUF_LOG_INFO, "No valid DNS host, try to detect native DNS");
    const int32_t found = detectServer(hRes, 1);
    if (found >= 1) {
      QXUF_LOG(QXUF_LOG_INFO, "DNS host detected: '%s'", hRes->options->values.szNameServer);
    } else {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to detect DNS host, err=%d", found);
      // A 0 means no server was found and is no error code, so it is replaced; negative codes pass
      // through.
      result = found < 0 ? found : QX_UF_RES_ERR_FAILED;
    }
  }
  qx_uf_resOptionsUnlock(hRes->options);
  return result;
}

// After a failed query: flips the ANY mode of the pseudo-type 1000 and
// moves the name server on to the next system server. Returns false when
// no system server was found (the name server is then empty).
bool afterFailedQuery(QX_UF_RES_HANDLE* hRes, uint32_t type) {
  qx_uf_resOptionsLock(hRes->options);
  if (type == QX_UF_RES_TYPE_UNSPEC) {
    // Nothing is asked again here. The flip takes effect with the next lookup of type 1000 on this
    // handle.
    hRes->bAnyMode = !hRes->bAnyMode;
    QXUF_LOG(QXUF_LOG_INFO, "Turn %s DNS ANY mode query for UNSPEC detection", hRes->bAnyMode ? "On" : "Off");
  }
  const uint32_t position = hRes->u32NextDnsIndex;
  // With a fresh handle the first failure asks for server 2; when that is found, the next failure
  // asks for server 3.
  const int32_t found = detectServer(hRes, position);
  if (found >= 1) {
    QXUF_LOG(QXUF_LOG_INFO, "%d-th DNS host detected: '%s'", found, hRes->options->values.szNameServer);
  } else {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to detect %d-th DNS host, err=%d", static_cast<int>(position), found);
  }
  qx_uf_resOptionsUnlock(hRes->options);
  return found >= 1;
}

// Copies the cached answer of `key` into `answer`: a live entry at `now`,
// or with `stale` any entry of the key. Returns 1 with *hit, or a lock code.
int32_t answerFromCache(QX_UF_RES_HANDLE* hRes, const QX_UF_RES_CACHE_KEY& key, int64_t now, bool stale,
                        QX_UF_RES_QUERY_DATA* answer, bool* hit) {
  // The lock is held until the answer is copied out, because a writer may refill the slot as soon
  // as it is free.
  int32_t result = lockCache(hRes, false);
  if (result != 1) return result;
  const int32_t index = stale ? qx_uf_resCacheFindAny(hRes->cache, key) : qx_uf_resCacheFindLive(hRes->cache, key, now);
  *hit = index >= 0;
  if (*hit) {
    const QX_UF_RES_CACHE_SLOT& slot = hRes->cache[index];
    qx_uf_resCacheCopyAnswer(slot, now, answer);
    if (stale) {
      // Expire counts seconds past the end: an entry that ended at 100 and is read at 130 logs 30.
      // The live branch logs the seconds still left.
      QXUF_LOG(QXUF_LOG_INFO, "Find '%.*s' in DNS cache Index(%d) Expire(%d)", static_cast<int>(key.nameLength),
               key.name, index, static_cast<int>(now - slot.i64ExpiryTime));
    } else {
      QXUF_LOG(QXUF_LOG_DEBUG, "Find '%.*s' in DNS cache Index(%d) TTL(%d)", static_cast<int>(key.nameLength),
               key.name, index, static_cast<int>(slot.i64ExpiryTime - now));
    }
  }
  return unlockCache(hRes, false);
}

// Returns true when the answer of `key` may be cached (logging a name that is too long).
bool cacheable(const QX_UF_RES_CACHE_KEY& key, const QX_UF_RES_QUERY_DATA& answer) {
  if (key.nameLength > QX_UF_RES_CACHE_NAME_MAX) {
    QXUF_LOG(QXUF_LOG_WARN, "Domain '%.*s' (length = %d) is too long for DNS cache (size = %d), shouldn't happen",
             static_cast<int>(key.nameLength), key.name, static_cast<int>(key.nameLength),
             static_cast<int>(QX_UF_RES_CACHE_NAME_MAX));
    return false;
  }
  // An answer without records is not kept, so the same question goes to the server again next
  // time.
  return answer.u16Count > 0;
}

// Stores a new answer of `key` (looked up at `start`). Returns 1 or a lock code.
int32_t storeAnswer(QX_UF_RES_HANDLE* hRes, const QX_UF_RES_CACHE_KEY& key, int64_t start,
                    const QX_UF_RES_QUERY_DATA& answer) {
  // An answer that cannot be cached is no failure: the caller still has it, so this reports
  // success.
  if (!cacheable(key, answer)) return 1;
  int32_t result = lockCache(hRes, true);
  if (result != 1) return result;
  // The slot is chosen by the time the lookup began, but filled with the time now, so the wait for
  // the server does not shorten the entry's life.
  const uint32_t index = qx_uf_resCacheSlotForAnswer(hRes->cache, key, start);
  QX_UF_RES_CACHE_SLOT& slot = hRes->cache[index];
  qx_uf_resCacheFill(&slot, key, qx_uf_resNow(), answer, false);
  QXUF_LOG(QXUF_LOG_DEBUG, "Save (%d) '%.*s' into DNS cache successfully, Index(%d) TTL(%d)",
           static_cast<int>(key.type), static_cast<int>(key.nameLength), key.name, static_cast<int>(index),
           static_cast<int>(slot.i64ExpiryTime - slot.i64SavedTime));
  return unlockCache(hRes, true);
}

// Merges late answers of `key` into the slot the late-answer walk picks.
int32_t mergeLateAnswer(QX_UF_RES_HANDLE* hRes, const QX_UF_RES_CACHE_KEY& key, const QX_UF_RES_QUERY_DATA& answer) {
  if (!cacheable(key, answer)) return 1;
  int32_t result = lockCache(hRes, true);
  if (result != 1) return result;
  // One reading of the time serves both choice and filling, so an entry judged live cannot expire
  // between the two.
  const int64_t now = qx_uf_resNow();
  bool merge = false;
  // The walk sets `merge` when it picks a live entry of the same key, whose records are then kept;
  // otherwise the slot is overwritten.
  const uint32_t index = qx_uf_resCacheSlotForLateAnswer(hRes->cache, key, now, &merge);
  QX_UF_RES_CACHE_SLOT& slot = hRes->cache[index];
  qx_uf_resCacheFill(&slot, key, now, answer, merge);
  QXUF_LOG(QXUF_LOG_DEBUG, "Collected (%d) '%.*s' into DNS cache successfully, Index(%d) TTL(%d)",
           static_cast<int>(key.type), static_cast<int>(key.nameLength), key.name, static_cast<int>(index),
           static_cast<int>(slot.i64ExpiryTime - slot.i64SavedTime));
  return unlockCache(hRes, true);
}

// Asks the name server on a cache miss. Returns the query's result, or 1
// with a stale answer after a failure when failover is off.
int32_t askNameServer(QX_UF_RES_HANDLE* hRes, const QX_UF_RES_CACHE_KEY& key, int64_t start,
                      QX_UF_RES_QUERY_DATA* answer, QX_UF_RES_SESSION** session) {
  qx_uf_resOptionsLock(hRes->options);
  // The query works on a copy, so the mutex is free during the wait, and another thread that moves
  // the server on does not disturb this query.
  QX_UF_RES_OPTION_VALUES options = hRes->options->values;
  const uint8_t anyMode = hRes->bAnyMode;
  qx_uf_resOptionsUnlock(hRes->options);
  const int64_t elapsed = qx_uf_resNow() - start;
  // Time spent detecting a server and waiting for locks counts against the limit: with a time-out
  // of 10 and 3 seconds gone, 7 are left. A clock reading earlier than the start counts as no time
  // gone.
  const int64_t left = int64_t(options.i32Timeout) - (elapsed > 0 ? elapsed : 0);
  // A time-out of 0 or less also ends here. As no server was asked, the server is not changed and
  // no expired entry is used.
  if (left < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "DNS lookup timeout: %d sec has passed", static_cast<int>(elapsed));
    return QX_UF_NET_ERR_TIMEOUT;
  }
  options.i32Timeout = static_cast<int32_t>(left);
  QXUF_LOG(QXUF_LOG_DEBUG, "Try to lookup (%d) '%.*s', timeout %d sec", static_cast<int>(key.type),
           static_cast<int>(key.nameLength), key.name, options.i32Timeout);
  const int32_t result =
      qx_uf_queryResloverExImpl(&options, key.name, key.nameLength, key.type, 0, 0, answer, anyMode, session);
  if (result == 1) {
    // A lock failure while storing replaces the success, although the answer is filled.
    const int32_t stored = storeAnswer(hRes, key, start, *answer);
    return stored != 1 ? stored : result;
  }
  // afterFailedQuery must stay on the left: it moves the server on, and that has to happen with
  // failover on as well. With failover on, or no server found, the query's own code goes back at
  // once.
  if (!afterFailedQuery(hRes, key.type) || options.bFailover) return result;
  bool hit = false;
  // The time is read again because the query may have taken seconds, and the lowered TTLs depend
  // on it.
  const int32_t looked = answerFromCache(hRes, key, qx_uf_resNow(), true, answer, &hit);
  if (looked != 1) return looked;
  return hit ? 1 : result;
}

// Checks the handle and the ID range of an option call. Returns 1, -1 or -201.
int32_t checkOptionCall(QX_UF_RES_HANDLE* hRes, uint32_t id) {
  if (hRes == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hRes is NULL! Please check.");
    return QX_UF_ERR_PARAM;
  }
  if (id >= QX_UF_RES_OPTION_ID_LIMIT) {
    QXUF_LOG(QXUF_LOG_ERROR, "The option ID (%d) is invalid!", static_cast<int>(id));
    return QX_UF_ERR_OPTION_ID;
  }
  return 1;
}

}  // namespace

int32_t qx_uf_initReslover(QX_UF_RES_HANDLE** hRes) {
  if (hRes == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "phRes is NULL! Please check.");
    return QX_UF_ERR_PARAM;
  }
  *hRes = nullptr;
  // Zeroed memory gives free cache slots and the ANY mode off; just the next-server index needs
  // another start value.
  auto* handle = static_cast<QX_UF_RES_HANDLE*>(std::calloc(1, sizeof(QX_UF_RES_HANDLE)));
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot allocate memory space (%u) for QX_UF_RES_HANDLE!",
             static_cast<unsigned>(sizeof(QX_UF_RES_HANDLE)));
    return QX_UF_ERR_NO_MEMORY;
  }
  handle->u32NextDnsIndex = QX_UF_RES_FIRST_NEXT_INDEX;
  if (VKT_RWLock_create(nullptr, 0, &handle->lock) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate lock for resolver");
    std::free(handle);
    return QX_UF_ERR_LOCK_CREATE;
  }
  const int32_t result = qx_uf_initResOptions(&handle->options);
  if (result != 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize global options! ErrorCode=%d", result);
    // Undoes the steps so far. *hRes is set only when the handle is complete, so on failure the
    // caller is left with null.
    VKT_RWLock_destroy(&handle->lock);
    std::free(handle);
    return result;
  }
  *hRes = handle;
  return 1;
}

// A second call finds null and does nothing. No other thread may still use the handle, since its
// lock goes first and its memory last.
int32_t qx_uf_uninitReslover(QX_UF_RES_HANDLE** hRes) {
  if (hRes == nullptr || *hRes == nullptr) return 1;
  VKT_RWLock_destroy(&(*hRes)->lock);
  qx_uf_uninitResOptions((*hRes)->options);
  std::free(*hRes);
  *hRes = nullptr;
  return 1;
}

int32_t qx_uf_setResOption(QX_UF_RES_HANDLE* hRes, uint32_t id, const void* value, uint32_t size) {
  const int32_t checked = checkOptionCall(hRes, id);
  return checked != 1 ? checked : qx_uf_setResOptionImpl(hRes->options, id, value, size);
}

int32_t qx_uf_getResOption(QX_UF_RES_HANDLE* hRes, uint32_t id, void* buffer, uint32_t* size) {
  const int32_t checked = checkOptionCall(hRes, id);
  return checked != 1 ? checked : qx_uf_getResOptionImpl(hRes->options, id, buffer, size);
}

int32_t qx_uf_queryResloverEx(QX_UF_RES_HANDLE* hRes, const char* name, uint32_t length, uint32_t type, uint32_t,
                              uint32_t, QX_UF_RES_QUERY_DATA* answer, QX_UF_RES_SESSION** session) {
  // Taken first, so that everything up to the query counts against the time-out.
  const int64_t start = qx_uf_resNow();
  if (!checkLookupArguments(hRes, name, length)) return QX_UF_ERR_PARAM;
  if (answer == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pQueryData is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  // The key points into the caller's name, so the name must stay valid for the whole call. The key
  // length leaves out a trailing dot: "example.com." has 12 characters and the key 11, so both
  // spellings share an entry.
  const QX_UF_RES_CACHE_KEY key{name, qx_uf_dnsNameKeyLength(name, length), type};
  // Comes before the cache, so a handle for which no server can be found fails even if the name is
  // cached.
  int32_t result = ensureNameServer(hRes);
  if (result != 1) return result;
  std::memset(answer, 0, sizeof *answer);
  bool hit = false;
  result = answerFromCache(hRes, key, start, false, answer, &hit);
  // Ends the lookup on a lock failure as well as on a hit; a miss alone goes on to the server.
  if (result != 1 || hit) return result;
  return askNameServer(hRes, key, start, answer, session);
}

int32_t qx_uf_queryReslover(QX_UF_RES_HANDLE* hRes, const char* name, uint32_t length, uint32_t type,
                            uint32_t reserved1, uint32_t reserved2, QX_UF_RES_QUERY_DATA* answer) {
  // Without a place for a session, an answer still pending when this returns cannot be collected
  // later.
  return qx_uf_queryResloverEx(hRes, name, length, type, reserved1, reserved2, answer, nullptr);
}

int32_t qx_uf_updateResloverSession(QX_UF_RES_HANDLE* hRes, const char* name, uint32_t length, uint32_t type,
                                    uint32_t, QX_UF_RES_SESSION* session) {
  if (!checkLookupArguments(hRes, name, length)) return QX_UF_ERR_PARAM;
  if (session == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hResSess is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  const QX_UF_RES_CACHE_KEY key{name, qx_uf_dnsNameKeyLength(name, length), type};
  QXUF_LOG(QXUF_LOG_DEBUG, "Try to collect DNS response of (%d) '%.*s'", static_cast<int>(type),
           static_cast<int>(key.nameLength), name);
  auto* collected = static_cast<QX_UF_RES_QUERY_DATA*>(std::calloc(1, sizeof(QX_UF_RES_QUERY_DATA)));
  if (collected == nullptr) return QX_UF_ERR_NO_MEMORY;
  int32_t result = qx_uf_updateResloverSessionImpl(session, collected);
  // When nothing was collected the cache is not touched and the code is returned as it is.
  if (result >= 1) {
    const int32_t merged = mergeLateAnswer(hRes, key, *collected);
    // A lock failure wins over the collection's result; otherwise that result is kept, not
    // flattened to 1.
    if (merged != 1) result = merged;
  }
  std::free(collected);
  return result;
}

int32_t qx_uf_releaseResloverSession(QX_UF_RES_SESSION* session) {
  // Needs no handle, and leaves answers already merged from the session in the cache.
  return qx_uf_releaseResloverSessionImpl(session);
}
