// The new-domain store: the public-suffix walk over a host's suffixes and
// the new-domain decision on its result.
#include "marzeldb/newdomain_db.h"

#include <cstring>

#include "marzeldb/marzeldb_key.h"
#include "qxuflog/qxuf_log.h"

// Decision messages carry the name of the function that decides.
#define QXUF_DECISION_LOG(function, ...)                                            \
  do {                                                                              \
    if (qx_uf_logMayWantUrlLine())                                                  \
      qx_uf_writeLog(QXUF_LOG_INFO, __FILE__, __LINE__, (function), __VA_ARGS__);   \
  } while (0)

namespace {

// The precision of "%.*s" must be an int, and the suffix texts have no terminator of their own, so
// every message about one needs its length.
int printLength(uint32_t length) { return static_cast<int>(length); }

// A text inside the host: its start and length.
struct HostPart {
  const char* text = nullptr;
  uint32_t length = 0;
};

// Refuses hosts that cannot be new before any store read. Returns 0 or -2.
int32_t screenDots(const char* host, uint32_t length) {
  // Reading the last byte needs a length of at least 1, which GetDomainByPublicSuffix checks
  // before it calls this.
  if (host[0] == '.' || host[length - 1] == '.') {
    QXUF_LOG(QXUF_LOG_INFO, "%.*s starts or ends with dot, it's not a new domain.", printLength(length), host);
    return MARZELDB_NOT_FOUND;
  }
  // Each byte is compared with the one before it, hence the start at 1; "a..b" is refused at i =
  // 2.
  for (uint32_t i = 1; i < length; ++i) {
    if (host[i] == '.' && host[i - 1] == '.') {
      QXUF_LOG(QXUF_LOG_INFO, "%.*s has two consecutive dots.", printLength(length), host);
      return MARZELDB_NOT_FOUND;
    }
  }
  return 0;
}

// The walk from the whole host towards its last label. Returns 0 when it
// stopped at a rule (`current` is the rule's text, `oneUp` and `twoUp` the
// texts one and two labels longer), -2 when it ran out of labels, or a store
// failure.
int32_t walkSuffixes(MarzelDB* store, VKT_Digest* hasher, PublicSuffixInfo* out, HostPart* current,
                     HostPart* oneUp, HostPart* twoUp, uint32_t* level) {
  *current = HostPart{out->host, out->hostLength};
  for (;;) {
    // The flags move up one place before the lookup, and in this order, so that afterwards
    // ruleFlags belongs to the current text and the other two to the texts one and two labels
    // longer. The first passes shift in zeros, which is why the caller must clear the result
    // beforehand.
    out->flagsTwoUp = out->flagsOneUp;
    out->flagsOneUp = out->ruleFlags;
    NewDomainData record;
    int32_t result = key_lookup(store, current->text, current->length, &record, hasher);
    // A text without a usable record is normal and the walk goes on. Other failures end it, since
    // going on could report "no rule" for a store that could not be read.
    if (result != 0 && result != MARZELDB_NOT_FOUND) {
      QXUF_LOG(QXUF_LOG_ERROR, "Failed to lookup URL since database error, the error code is (%d)", result);
      return result;
    }
    // Without this reset a text that has no record would inherit the flags of the longer text
    // before it.
    out->ruleFlags = 0;
    if (result == 0) {
      QXUF_LOG(QXUF_LOG_INFO, "%.*s matches a pattern with flag %d.", printLength(current->length),
               current->text, static_cast<int>(record.f));
      out->ruleFlags = record.f;
      // Only the suffix-rule bit stops the walk. A record with just the existing bit, f = 1, is
      // remembered in the flags and passed over. As the texts get shorter, the first rule met is
      // the longest one.
      if (record.f & NEWDOMAIN_FLAG_SUFFIX_RULE) return 0;
    }
    const void* dot = std::memchr(current->text, '.', current->length);
    if (dot == nullptr) return MARZELDB_NOT_FOUND;
    const char* next = static_cast<const char*>(dot) + 1;
    // For "example.co.uk", 13 bytes, the next text starts at offset 8 and has 5 bytes left.
    const uint32_t nextLength = current->length - static_cast<uint32_t>(next - current->text);
    if (nextLength == 0) return MARZELDB_NOT_FOUND;
    *twoUp = *oneUp;
    *oneUp = *current;
    *current = HostPart{next, nextLength};
    // Counts the labels dropped so far. applyRule relies on it: oneUp holds a text from level 1
    // on, twoUp from level 2 on.
    ++*level;
  }
}

// Sets public suffix and registrable domain by the rule the walk stopped at.
// Returns 0, or -2 for a stopping record of no known rule kind.
int32_t applyRule(PublicSuffixInfo* out, const HostPart& rule, const HostPart& oneUp, const HostPart& twoUp,
                  uint32_t level) {
  const int hostLength = printLength(out->hostLength);
  out->publicSuffix = rule.text;
  out->publicSuffixLength = rule.length;
  // The kinds are tested as exception, normal, wildcard, so a record with several kind bits counts
  // as the first of them. decide uses the same order and must keep doing so, or it would read the
  // flags of the wrong text.
  if (out->ruleFlags & NEWDOMAIN_FLAG_EXCEPTION) {
    QXUF_LOG(QXUF_LOG_INFO, "%.*s match exception rule public suffix.", printLength(rule.length), rule.text);
    out->registrableDomain = rule.text;
    out->registrableDomainLength = rule.length;
    return 0;
  }
  if (out->ruleFlags & NEWDOMAIN_FLAG_NORMAL) {
    QXUF_LOG(QXUF_LOG_INFO, "%.*s match normal rule public suffix.", hostLength, out->host);
    // At level 0 the host is itself the rule's text. The registrable domain then stays null, which
    // decide turns into "not new".
    if (level >= 1) {
      out->registrableDomain = oneUp.text;
      out->registrableDomainLength = oneUp.length;
    } else {
      QXUF_LOG(QXUF_LOG_INFO, "%.*s is a public suffix.", hostLength, out->host);
    }
    return 0;
  }
  if (out->ruleFlags & NEWDOMAIN_FLAG_WILDCARD) {
    QXUF_LOG(QXUF_LOG_INFO, "%.*s match wildcard rule public suffix.", hostLength, out->host);
    if (level >= 2) {
      out->publicSuffix = oneUp.text;
      out->publicSuffixLength = oneUp.length;
      out->registrableDomain = twoUp.text;
      out->registrableDomainLength = twoUp.length;
    } else {
      QXUF_LOG(QXUF_LOG_INFO, "%.*s is a public suffix.", hostLength, out->host);
    }
    return 0;
  }
  QXUF_LOG(QXUF_LOG_INFO, "Return failure because host did not match above conditions. It shouldn't happen!");
  return MARZELDB_NOT_FOUND;
}

// The decision, its messages logged under `function`.
int32_t decide(const PublicSuffixInfo* info, const char* function) {
  if (info == nullptr) return MARZELDB_NOT_FOUND;
  const int n = printLength(info->hostLength);
  const char* host = info->host;
  // Catches a normal rule met at level 0 and a wildcard rule met at level 0 or 1.
  if (info->registrableDomain == nullptr || info->registrableDomainLength == 0) {
    QXUF_DECISION_LOG(function, "Can not exact domain from %.*s, it's not a new domain.", n, host);
    return MARZELDB_NOT_FOUND;
  }
  // Comparing pointers is enough, because every suffix runs to the end of the host: one with the
  // same start is the whole host. For a filled result, only an exception rule equal to the host
  // gets this far.
  if (info->publicSuffix == info->host) {
    QXUF_DECISION_LOG(function, "%.*s is public suffix, it's not a new domain.", n, host);
    return MARZELDB_NOT_FOUND;
  }
  if (info->ruleFlags & NEWDOMAIN_FLAG_EXCEPTION) {
    // The registrable domain of an exception rule is the rule's own text, so its existing bit lies
    // in the same record.
    if (info->ruleFlags & NEWDOMAIN_FLAG_EXISTING) {
      QXUF_DECISION_LOG(function,
                        "%.*s match exception public suffix and a existed domain, it's not a new domain.", n, host);
      return MARZELDB_NOT_FOUND;
    }
    QXUF_DECISION_LOG(function,
                      "%.*s match exception public suffix but doesn't match existed domain, it's a new domain.", n,
                      host);
    return 0;
  }
  if (info->ruleFlags & NEWDOMAIN_FLAG_NORMAL) {
    // Here the registrable domain is one label longer than the rule. With f = 18 at "co.uk" and f
    // = 1 at "example.co.uk", flagsOneUp is 1 and the domain is not new; without the second record
    // it is 0 and the domain is new.
    if (info->flagsOneUp & NEWDOMAIN_FLAG_EXISTING) {
      QXUF_DECISION_LOG(function, "%.*s match normal public suffix and a existed domain, it's not a new domain.",
                        n, host);
      return MARZELDB_NOT_FOUND;
    }
    QXUF_DECISION_LOG(function,
                      "%.*s match normal public suffix but doesn't match existed domain, it's a new domain.", n, host);
    return 0;
  }
  if (info->ruleFlags & NEWDOMAIN_FLAG_WILDCARD) {
    // Under a wildcard rule the registrable domain is two labels longer than the rule's text, so
    // its flags are the ones shifted twice.
    if (info->flagsTwoUp & NEWDOMAIN_FLAG_EXISTING) {
      QXUF_DECISION_LOG(function,
                        "%.*s match wildcard public suffix and a existed domain, it's not a new domain.", n, host);
      return MARZELDB_NOT_FOUND;
    }
    QXUF_DECISION_LOG(function,
                      "%.*s match wildcard public suffix but doesn't match existed domain, it's a new domain.", n,
                      host);
    return 0;
  }
  return MARZELDB_NOT_FOUND;
}

}  // namespace

int32_t key_lookup(MarzelDB* store, const char* text, uint32_t length, NewDomainData* out, VKT_Digest* hasher) {
  if (text == nullptr || out == nullptr || hasher == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid parameters");
    return MARZELDB_FAILED;
  }
  uint8_t key[MARZELDB_KEY_SIZE];
  if (MarzelDB_get_url_hash(hasher, text, length, key) != 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Failed to get hash of key %.*s", printLength(length), text);
    return MARZELDB_FAILED;
  }
  char* value = nullptr;
  uint64_t valueLength = 0;
  int32_t result = MarzelDB_get(store, reinterpret_cast<const char*>(key), &value, &valueLength);
  if (result) return result;
  result = NewDomainDB_Json2RateData(value, valueLength, out);
  MarzelDB_freeValue(value);
  // A stored value that cannot be read counts as absent, so one bad record does not end the walk
  // over the remaining suffixes.
  return result == 0 ? 0 : MARZELDB_NOT_FOUND;
}

int32_t GetDomainByPublicSuffix(const MarzelDBHandle* hDB, const char* host, uint32_t length,
                                PublicSuffixInfo* out) {
  if (hDB == nullptr || host == nullptr || out == nullptr || length == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid parameters");
    return MARZELDB_FAILED;
  }
  // No lock is taken here. The caller must hold the handle's read lock for the whole call, since
  // closing frees the store under the write lock.
  MarzelDB* store = hDB->pDB.load();
  if (store == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Lookup new domain with an uninit database");
    return MARZELDB_NO_STORE;
  }
  // Runs before the hasher exists and before the result is cleared, so a refused host needs no
  // cleanup and leaves the caller's output as it was.
  int32_t result = screenDots(host, length);
  if (result) return result;
  VKT_Digest* hasher = nullptr;
  if (MarzelDB_init_hasher(&hasher) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to init hash handler, the error code is (%d)", -1);
    return MARZELDB_FAILED;
  }
  *out = PublicSuffixInfo{};
  out->host = host;
  out->hostLength = length;
  QXUF_LOG(QXUF_LOG_INFO, "Try to lookup the host %.*s", printLength(length), host);
  HostPart rule, oneUp, twoUp;
  uint32_t level = 0;
  result = walkSuffixes(store, hasher, out, &rule, &oneUp, &twoUp, &level);
  // No branch returns early, so the hasher is released below whatever the walk gave.
  if (result == MARZELDB_NOT_FOUND) {
    QXUF_LOG(QXUF_LOG_INFO, "%.*s can't match any public suffix.", printLength(length), host);
  } else if (result == 0) {
    result = applyRule(out, rule, oneUp, twoUp, level);
  }
  MarzelDB_uninit_hasher(&hasher);
  return result;
}

int32_t _decideNewDomain(const PublicSuffixInfo* info) { return decide(info, __func__); }

int32_t NewDomainDB_IsNewDomain(const MarzelDBHandle* hDB, const char* host, uint32_t length) {
  PublicSuffixInfo info;
  int32_t result = GetDomainByPublicSuffix(hDB, host, length, &info);
  // After a failure the local result may never have been filled, so it must not reach the
  // decision.
  if (result) return result;
  return decide(&info, __func__);
}
