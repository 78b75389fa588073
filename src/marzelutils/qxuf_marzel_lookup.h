// qxuf_marzel_lookup.h - the URL engine's lookup in the Marzel URL store and
// its reader of the store's lookup-with-IP settings.
//
// qx_uf_lookupMarzel normalizes the caller's URL (a no-port URL gets its
// scheme's default port), runs the lookup cascade (marzeldb/marzeldb_lookup.h)
// under the handle's read lock and writes a hit into the engine's rating
// record: result-code bits 0x1 (local rating), 0x1000 (applies below its key:
// the record's flag bit 0), 0x100 (domain-level key) or else 0x200, and
// 0x20000 (the record's flag bit 1), all ORed into the bits already set; the
// categories whose value without its top bit is below 100 (the byte kept
// whole, others become 255); the score's low 8 bits; the credibility level
// (score 71 gives 0, below 51 gives 1, 51 to 80 gives 2, 81 and above 3). No
// other field of the rating record is touched. The cascade record, when
// given, gets the low 8 bits of the matched depth (-1 for a record that does
// not apply below its key) and the record's TTL.
//
// Thread safety: the lookup holds the handle's read lock only for the store
// lookup; any number run at once. The configuration reader takes no lock.
#ifndef QXUF_MARZELUTILS_QXUF_MARZEL_LOOKUP_H
#define QXUF_MARZELUTILS_QXUF_MARZEL_LOOKUP_H

#include <cstdint>

#include "marzeldb/qxuf_marzel_handle.h"
#include "marzelutils/qxuf_marzel_url.h"
#include "qxuf.h"
#include "qxufrating/qxuf_cascade_ttl.h"

// Configuration IDs of qx_uf_getMarzelConfig.
enum : int32_t {
  QX_UF_MARZEL_CONFIG_LOOKUP_KNOWN = 0,    // bLookupWithIPWhenKnown
  QX_UF_MARZEL_CONFIG_LOOKUP_UNKNOWN = 1,  // bLookupWithIPWhenUnknown
};

// Looks the URL `cpszURL` (`length` bytes, 0 to 2317) up under the
// normalization options `urlOptions` (QXUF_URL_OPT_*) and fills
// `pRatingDataEx` and `cascade` (may be null) on a hit. The matched key with
// its terminator is copied into `detail` when it is given, `detailSize` is
// not 0 and the key's length + 1 is below `detailSize`. Returns 1 hit; -411 no
// match or the store closed (not logged); -1 null handle, URL or rating
// record; -11 a length below 0 or above 2317; -300, -308, -311 from
// normalization; -13, -14 the read lock; -6 I/O error, -3731 checksum error of
// the store; 0 any other lookup failure.
int32_t qx_uf_lookupMarzel(MarzelDBHandle* hPtn, const char* cpszURL, int32_t length,
                           QX_UF_RATING_DATA_EX* pRatingDataEx, QX_UF_CASCADE_TTL* cascade, uint32_t urlOptions,
                           char* detail, uint32_t detailSize);

// Writes the lookup-with-IP setting `configId` (0 when known, 1 when unknown)
// into `data` when `*size` is 1. Returns 1; -1 null handle, data or size;
// -202 another size (`*size` set to 1); -201 another ID (logged).
int32_t qx_uf_getMarzelConfig(const MarzelDBHandle* hPtn, int32_t configId, uint8_t* data, uint32_t* size);

#endif
