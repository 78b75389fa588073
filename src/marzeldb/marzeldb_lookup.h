// marzeldb_lookup.h - the URL lookup cascade of the Marzel URL store.
//
// A normalized URL "host:port/path?query" is looked up as a fixed series of
// candidate texts, each turned into its record key (marzeldb_key.h):
//   kind 1  the whole text
//   kind 7  the text before the first '#' of the query (only when it has one)
//   kind 2  the text before the query
//   kind 3  the text through the path's last '/' (only when a file name follows it)
//   kind 4  each directory level up, through its '/', down to the root
//   kind 6  the current domain with port 0: "domain:0/"
//   kind 5  the next parent domain with the URL's port: "parent:port/"
// kinds 6 and 5 alternating until the last label. For "w.x.y:80/p/q/f.html?k=v":
// the whole text, "w.x.y:80/p/q/f.html", "w.x.y:80/p/q/", "w.x.y:80/p/",
// "w.x.y:80/", "w.x.y:0/", "x.y:80/", "x.y:0/", "y:80/", "y:0/".
// The first candidate whose record is found and readable wins; a record found
// under a cascaded kind (4, 5, 6) counts only when its flag bit 0 is set.
//
// Results: 0 hit, MARZELDB_NOT_FOUND (-2) no candidate matched, -1 bad
// argument or internal failure, -3 the handle's store is not open, -4 and -5
// the store's checksum and I/O errors (the lookup ends at once).
//
// Thread safety: the lookup only reads the store; any number run at once on
// one store while the caller holds the handle's read lock. The URL record is
// only read; the result record belongs to the calling thread.
#ifndef QXUF_MARZELDB_MARZELDB_LOOKUP_H
#define QXUF_MARZELDB_MARZELDB_LOOKUP_H

#include <cstdint>

#include "marzeldb/marzeldb_rate_data.h"
#include "marzeldb/qxuf_marzel_handle.h"
#include "qxuf.h"

// Room of a candidate text with its terminator.
constexpr uint32_t MARZEL_KEY_TEXT_SIZE = 2319;
// Matched depth of a record without flag bit 0.
constexpr uint32_t MARZEL_DEPTH_NONE = 0xFFFFFFFF;

// Candidate kinds, in the numbering of the log texts.
enum : uint32_t {
  MARZEL_KIND_EXACT = 1,
  MARZEL_KIND_QUERY = 2,
  MARZEL_KIND_FILE = 3,
  MARZEL_KIND_DIRECTORY = 4,
  MARZEL_KIND_DOMAIN = 5,
  MARZEL_KIND_PORT = 6,
  MARZEL_KIND_FRAGMENT = 7,
};

struct MarzelLookupResult {
  MarzelRateData rateData;            // the matched record; defaults without a hit
  const char* matchedKeyBegin;        // into keyText
  const char* matchedKeyEnd;          // matchedKeyBegin + keyLength
  uint32_t matchedDepth;              // path depth - levels with flag bit 0, else MARZEL_DEPTH_NONE
  uint32_t levels;                    // kind 4: directory candidates so far; 5, 6: path depth; else 0
  uint8_t domainCascade;              // 1 for a hit of kind 5 or 6
  uint8_t domainLevel;                // 1 when the matched key is a domain-level key
  char keyText[MARZEL_KEY_TEXT_SIZE]; // the candidate last looked up, terminated
  uint32_t keyLength;                 // length of keyText on a hit
  uint32_t hostLabelCount;            // '.' before the first '/', plus 1
};

// The scan of a URL text up to its query.
struct MarzelUrlInfo {
  const char* begin;
  const char* last;         // last character scanned
  const char* domainEnd;    // the first '/'
  const char* lastSlash;    // the last '/' (the first one when no other follows)
  const char* beforeQuery;  // the last character before the first '?', when a '/' came before it
  uint32_t labelCount;      // '.' before the first '/', plus 1
  uint32_t pathDepth;       // '/' after the first one
};

// State of the candidate generator; start it with _initLookupCandidates.
struct MarzelCandidateState {
  uint32_t step;            // the next step to run
  uint32_t kind;            // the kind of the candidate last produced
  const char* domain;       // start of the current domain inside the URL text
  int32_t pathPosition;     // length of the path part still in play
  int32_t dots;             // '.' left in the current domain; -1 until counted
};

// Sets the rate record to its defaults and every other field to 0.
void _initMarzelLookupResult(MarzelLookupResult* result);

// Sets `state` to the start of the walk over `url`.
void _initLookupCandidates(const NormalizedUrlParts* url, MarzelCandidateState* state);

// Writes the next candidate of `url`, terminated, into `out` (room for
// MARZEL_KEY_TEXT_SIZE bytes) and its length into `*length`; state->kind
// tells its kind. Requires a record that MarzelDB_lookup accepts. Returns 0,
// or -1 when no candidate is left.
int32_t _nextLookupCandidate(const NormalizedUrlParts* url, MarzelCandidateState* state, char* out,
                             uint32_t* length);

// Scans the `length` bytes of `text` up to the first '?'. Returns 0, or -1
// (nothing logged) when no '/' comes before it.
int32_t _init_url_info(MarzelUrlInfo* info, const char* text, int32_t length);

// Looks `url` up in the store of `hDB` (the caller holds the handle's read
// lock) and fills `out`. The URL record must be the normalizer's: host at the
// start of the text, then ':' and port digits, a path beginning with '/', an
// optional query behind it. Returns 0, -1, -2, -3, -4, -5 (see above).
int32_t MarzelDB_lookup(const MarzelDBHandle* hDB, const NormalizedUrlParts* url, MarzelLookupResult* out);

#endif
