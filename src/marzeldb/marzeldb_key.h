// marzeldb_key.h - the record keys of the Marzel stores.
//
// The key of a text T of n bytes is the first 10 bytes of SHA-1 over T, the
// last min(n, 4) bytes of T and the one byte n mod 256. The hasher is a SHA-1
// VKT_Digest that serves any number of derivations, one after another.
//
// Results: 0 success, -1 failure (logged).
//
// Thread safety: a hasher belongs to one thread at a time; each operation that
// derives keys makes its own.
#ifndef QXUF_MARZELDB_MARZELDB_KEY_H
#define QXUF_MARZELDB_MARZELDB_KEY_H

#include <cstdint>

#include "basalt_core/runtime/vkt_digest.h"
#include "marzeldb/marzeldb.h"

// Creates a SHA-1 hasher (without a pool) into `*hasher`. Returns 0, -1.
int32_t MarzelDB_init_hasher(VKT_Digest** hasher);

// Frees the hasher and sets `*hasher` to null. Returns 0; -1 for a null pointer
// or hasher, or a failed release.
int32_t MarzelDB_uninit_hasher(VKT_Digest** hasher);

// Writes the key of the `length` bytes at `text` into `key`. Returns 0; -1 for
// a null argument, length 0, or a digest failure.
int32_t MarzelDB_get_url_hash(VKT_Digest* hasher, const char* text, uint64_t length,
                              uint8_t key[MARZELDB_KEY_SIZE]);

#endif
