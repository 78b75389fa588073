// newdomain_data.h - the record of the new-domain store and its JSON form.
//
// A record lies under the key of a domain text (a host suffix without port or
// slash) and is one JSON object of at most 2318 bytes with the integer keys
// "a" (action, default 1) and "f" (flags, default 1: a record without "f" is
// an existing domain); their low 32 bits are taken, other keys are ignored,
// and a top-level array reads as the defaults. The reader works on a byte
// buffer of a given length: stored values are outside input.
//
// Results: 0 success, -1 failure (logged).
//
// Thread safety: no state; any thread may call.
#ifndef QXUF_MARZELDB_NEWDOMAIN_DATA_H
#define QXUF_MARZELDB_NEWDOMAIN_DATA_H

#include <cstdint>

// Flag bits of NewDomainData::f.
enum : uint32_t {
  NEWDOMAIN_FLAG_EXISTING = 1,      // the record's text is a registered domain
  NEWDOMAIN_FLAG_SUFFIX_RULE = 2,   // a public-suffix rule: the suffix walk stops here
  NEWDOMAIN_FLAG_EXCEPTION = 4,     // the rule's own text is the registrable domain
  NEWDOMAIN_FLAG_WILDCARD = 8,      // every label under the rule's text is a public suffix too
  NEWDOMAIN_FLAG_NORMAL = 16,       // the rule's text is a public suffix
  NEWDOMAIN_FLAG_FORCE_QUERY = 32,  // decide also for URLs a Marzel pattern of the suffix rated
};

struct NewDomainData {
  uint32_t a;  // action of the record (read, not used by the decision)
  uint32_t f;  // NEWDOMAIN_FLAG_* bits
};

// Sets a = 1, f = 1.
void _initNewDomainData(NewDomainData* record);

// Reads the `length` bytes of JSON at `text` into `record` (defaults first).
// Returns 0; -1 for a null argument, length 0, a text of 2319 bytes or more,
// a text that does not parse, or "a" or "f" that is not an integer.
int32_t NewDomainDB_Json2RateData(const char* text, uint64_t length, NewDomainData* record);

#endif
