// newdomain_db.h - the new-domain store: one Marzel store whose records lie
// under the keys of domain texts and carry public-suffix rules (normal,
// wildcard and exception rules in the manner of the public suffix list) and
// existing domains (newdomain_data.h). One walk over a host's suffixes, from
// the whole host towards its last label, finds the longest rule, the host's
// public suffix and registrable domain, and the flags of the registrable-
// domain candidates; the decision then tells whether that registrable domain
// is new, that is, not recorded as an existing domain.
//
// Where this differs from the public suffix list's own algorithm: there is
// no implicit "*" rule (a host under no rule has no public suffix); the public
// suffix of an exception rule is the rule's own text; and a host equal to an
// exception rule's text is not new.
//
// Results: 0 success (a new domain for the decision), MARZELDB_NOT_FOUND (-2)
// no rule, not new or no decision, -1 bad argument or no hasher, -3 the
// handle's store is closed, or the store's failure code (-1, -4, -5).
//
// Thread safety: the walk only reads the store; any number run at once under
// the handle's read lock, each with a hasher of its own.
#ifndef QXUF_MARZELDB_NEWDOMAIN_DB_H
#define QXUF_MARZELDB_NEWDOMAIN_DB_H

#include <cstdint>

#include "basalt_core/runtime/vkt_digest.h"
#include "marzeldb/marzeldb.h"
#include "marzeldb/newdomain_data.h"
#include "marzeldb/qxuf_marzel_handle.h"

// The result of the public-suffix walk; every pointer points into the host.
struct PublicSuffixInfo {
  const char* host;
  uint32_t hostLength;
  const char* publicSuffix;         // where the walk stopped (one label longer for a wildcard rule)
  uint32_t publicSuffixLength;
  const char* registrableDomain;    // null when the host has none
  uint32_t registrableDomainLength;
  uint32_t ruleFlags;               // f where the walk stopped; 0 when the last text had no record
  uint32_t flagsOneUp;              // f of the text one label longer (0 without a record)
  uint32_t flagsTwoUp;              // f of the text two labels longer (0 without a record)
};

// Looks the domain text `text` (`length` bytes) up in `store` and reads its
// record into `out`. Returns 0; -2 absent or unreadable; -1 for a null
// argument or a key that is not derived; the store's -1, -3, -4, -5.
int32_t key_lookup(MarzelDB* store, const char* text, uint32_t length, NewDomainData* out,
                   VKT_Digest* hasher);

// Walks the suffixes of `host` (`length` bytes) in the store of `hDB` and
// fills `out`. Returns 0 when a rule was found; -2 for no rule, a host with a
// dot at either end or two dots in a row (refused before any read), or a
// stopping record that is no normal, wildcard or exception rule; -1; -3; or
// the store's failure code.
int32_t GetDomainByPublicSuffix(const MarzelDBHandle* hDB, const char* host, uint32_t length,
                                PublicSuffixInfo* out);

// Decides on the result of a walk that returned 0. Returns 0 new domain, -2
// not new (also for a null argument).
int32_t _decideNewDomain(const PublicSuffixInfo* info);

// The walk and then the decision. Returns 0 new domain, -2 not new or no
// decision, or the walk's other failures.
int32_t NewDomainDB_IsNewDomain(const MarzelDBHandle* hDB, const char* host, uint32_t length);

#endif
