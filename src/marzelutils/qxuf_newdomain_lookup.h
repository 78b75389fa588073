// qxuf_newdomain_lookup.h - the URL engine's two questions to the new-domain
// store (marzeldb/newdomain_db.h): does the host of a URL lie under a newly
// registered domain?
//
// _unknownHostLookupNewDomain asks it for a URL that no local database rated.
// _knownHostLookupNewDomain asks it for a URL that a local lookup matched, and
// decides only when that match was a domain-level, non-malicious rating of a
// parent domain (result-code bit 0x100, score 51 or above, the pattern's host
// shorter than the URL's), the host's public-suffix rule carries the
// force-query flag (32) and the public suffix is exactly the pattern's host.
// Both refuse hosts that are IP addresses or no valid domain names with -303
// before the store is read.
//
// Results: 1 new domain; -411 not new, no decision or the store closed; -1
// bad argument; -300, -308, -311 from normalization; -303; -13, -14 the read
// lock; -6 I/O error, -3751 checksum error of the store; 0 any other lookup
// failure (and, for the known host, a match that does not qualify).
//
// Thread safety: the store walk runs under the handle's read lock; any number
// of lookups run at once.
#ifndef QXUF_MARZELUTILS_QXUF_NEWDOMAIN_LOOKUP_H
#define QXUF_MARZELUTILS_QXUF_NEWDOMAIN_LOOKUP_H

#include <cstdint>

#include "marzeldb/qxuf_marzel_handle.h"
#include "marzelutils/qxuf_marzel_url.h"
#include "qxuf.h"

// Decides for the host of `pUrl` (`length` bytes, above 0) normalized under
// `urlOptions`. Returns as above.
int32_t _unknownHostLookupNewDomain(MarzelDBHandle* hPtn, const char* pUrl, int32_t length, uint32_t urlOptions);

// Decides for the host of `pUrl` (`urlLength` bytes) that the pattern
// `cszPattern` ("host:port/path", `patternLength` bytes) rated as
// `pRatingDataEx` (only its result code and score are read). Returns as above;
// 0 when the rating is not domain level or is malicious.
int32_t _knownHostLookupNewDomain(MarzelDBHandle* hPtn, const char* cszPattern, uint32_t patternLength,
                                  const char* pUrl, uint32_t urlLength, const QX_UF_RATING_DATA_EX* pRatingDataEx,
                                  uint32_t urlOptions);

#endif
