// qxuf_ptn_lookup_common.h - the rating road's lookups in a pattern database
// of either type (the local pattern database or the Marzel store), and the
// second lookup by the host's address that a database's own settings ask for.
//
// Thread safety: as the databases' lookups: any number at once, also during
// an import (each database guards itself).
#ifndef QXUF_QXUFENG_QXUF_PTN_LOOKUP_COMMON_H
#define QXUF_QXUFENG_QXUF_PTN_LOOKUP_COMMON_H

#include <cstdint>

#include "qxuf.h"
#include "qxufrating/qxuf_cascade_ttl.h"

// Pattern types: which database a handle is.
enum : uint32_t {
  QX_UF_PTN_TYPE_LOCAL = 0,   // PtnCacheHandle
  QX_UF_PTN_TYPE_MARZEL = 1,  // MarzelDBHandle
};

// Looks `url` (`length` bytes) up in the database `hDB` of type `ptnType`
// with the lookup's arguments as the database takes them (cascade and the
// detail buffer optional). Returns the lookup's status (1 hit, -411 not
// found, else its failure); -11 a length or size the database cannot take;
// -4 an unknown type (logged).
int32_t qx_uf_lookupPtnCommon(void* hDB, const char* url, uint32_t length, QX_UF_RATING_DATA_EX* rating,
                              QX_UF_CASCADE_TTL* cascade, uint32_t urlFlags, char* detail, uint32_t detailSize,
                              uint32_t ptnType);

// Reads the configuration byte `configId` (0 lookup by address when the URL
// matched, 1 when it did not) of `hDB` into `*value`, `*size` being 1.
// Returns the reader's status; -4 an unknown type (logged).
int32_t qx_uf_getPtnConfigCommon(void* hDB, int32_t configId, uint8_t* value, uint32_t* size, uint32_t ptnType);

// After the lookup by URL gave `urlStatus`, looks the host's address text
// `ip` (`ipLength` bytes) up when the database's settings ask for it for
// that status; an address match replaces `rating` and `cascade` (when given)
// and its status is returned. Returns `urlStatus` when no lookup by address
// ran, it found nothing, or a setting could not be read; else the address
// lookup's status, `rating` and `cascade` untouched on its failure.
int32_t _lookupPtnWithIP(void* hDB, const char* ip, uint32_t ipLength, QX_UF_RATING_DATA_EX* rating,
                         QX_UF_CASCADE_TTL* cascade, uint32_t urlFlags, char* detail, uint32_t detailSize,
                         uint32_t ptnType, int32_t urlStatus);

#endif
