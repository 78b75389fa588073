// urlhash.h - VKT_URLHash, the rating database's key index: maps a key (URL
// or host text, or a binary digest) to a 24-bit data id.
//
// Keys are never stored. A key is known by the MD5 of (its first byte, its
// byte at length / 2, its length as a little-endian u32, the whole key):
// digest word 0 modulo the index count is its bucket, word 1 its signature
// (1 when the word is 0), and (byte at length / 2 x 16 + length & 15) mod 256
// its second signature. Two keys with equal bucket and signatures are one key.
//
// The index is a fixed table of slots. Entries are little-endian u32 words:
// word 0 the signature (0 = empty slot); word 1 the second signature in bits
// 24-31 and the data id in bits 0-23 (data id 0 = deleted, the entry keeping
// its signatures and its place in the chain); word 2, only in 12-byte entries,
// the link to the next entry of the chain: 0 ends it, with bit 31 set the low
// 31 bits are an object id in the extended index, otherwise it is a slot
// number taken modulo the index count; a link back to the entry itself ends
// the chain too. An index made without extended entries has 8-byte entries
// and every chain is its slot alone. Colliding keys are appended behind the
// last entry of the bucket's chain as extended entries (a VKT_MemPage of
// 12-byte objects); the first of them, object 0, is linked as 0x80000000.
//
// Dump (little-endian): u32 index count, u8 item size (8 or 12), the table,
// then for item size 12 the extended index's VKT_MemPage dump. A load checks
// the item size before it allocates, grows the table as its bytes arrive,
// and refuses an index whose chains loop. Every walk is bounded by the number
// of entries.
//
// Results: 0 success; 2 a key existed (its data id replaced, or kept as the
// callback decided); 3 nothing to delete; -1 bad argument or allocation
// failure; -2 the key exists (add without replace) or collides without
// extended entries; -3 the extended index is full; -4 key absent or deleted.
//
// Thread safety: none inside; the rating database's owners serialise every
// call that changes the index against all others.
#ifndef QXUF_BASALT_CORE_URLHASH_URLHASH_H
#define QXUF_BASALT_CORE_URLHASH_URLHASH_H

#include <cstdint>

#include "basalt_core/mempage/mempage.h"
#include "basalt_core/mempage/stream.h"

constexpr int8_t VKT_URLHASH_ITEM_SIZE = 8;       // entries without a link
constexpr int8_t VKT_URLHASH_ITEM_SIZE_EXT = 12;  // entries with a link
constexpr uint32_t VKT_URLHASH_MAX_DATA_ID = 0xFFFFFFu;
constexpr uint32_t VKT_URLHASH_EXT_LINK = 0x80000000u;  // link bit: extended-index object id

constexpr int32_t VKT_URLHASH_EXISTS = 2;
constexpr int32_t VKT_URLHASH_NOTHING_DELETED = 3;
constexpr int32_t VKT_URLHASH_COLLISION = -2;
constexpr int32_t VKT_URLHASH_FULL = -3;
constexpr int32_t VKT_URLHASH_NOT_FOUND = -4;

struct VKT_URLHash {
  uint8_t* table;          // index count x item size bytes
  int32_t indexCount;      // slots, >= 1
  int8_t itemSize;         // 8 or 12; 0 when not initialised
  VKT_MemPage* extIndex;   // 12-byte extended entries, or null
};

// Decides a key's new data id from its current one (0 when the key is absent
// or deleted) and the caller's parameter: negative fails, 0 means no entry
// (deletes a live one), positive is the new data id (its low 24 bits kept).
typedef int32_t (*VKT_URLHashActFunc)(uint32_t currentDataId, void* param);

// Creates an empty index of `indexCount` (>= 1) slots; `extCount` (read as
// i32, >= 0) extended entries, 0 for none. Returns 0 or -1 (the index is then
// left cleared).
int32_t VKT_URLHash_init(VKT_URLHash* index, int32_t indexCount, uint32_t extCount);

// Frees the table and the extended index and clears the fields. Returns 0, -1
// for a null index.
int32_t VKT_URLHash_uninit(VKT_URLHash* index);

// Adds `key` with `dataId` (1 to 0xFFFFFF); `replace` (0 or 1) lets a live
// entry take the new id. Returns 0 added (or a deleted entry revived), 2
// replaced, -2, -3 or -1 as above; a failure leaves the index unchanged.
int32_t VKT_URLHash_add(VKT_URLHash* index, const void* key, int32_t length, uint32_t dataId, uint32_t replace);

// Lets `callback` decide the key's new data id. Returns 2 when the key had a
// live entry, 0 when it had none, -1 when the callback answered negatively or
// an argument was bad, -2 and -3 as for add.
int32_t VKT_URLHash_actByCallBack(VKT_URLHash* index, const void* key, int32_t length, VKT_URLHashActFunc callback,
                                  void* param);

// Marks the key's entry deleted. Returns 0, 3 when it was absent or already
// deleted, -1 for bad arguments.
int32_t VKT_URLHash_del(VKT_URLHash* index, const void* key, int32_t length);

// Finds the key; `dataId` (optional) receives its data id. Returns 0, -4 when
// absent or deleted, -1 for bad arguments.
int32_t VKT_URLHash_lookup(const VKT_URLHash* index, const void* key, int32_t length, uint32_t* dataId);

// A key with its bucket and signatures, hashed ahead of its lookup so that
// the keys of one search can be hashed together and their slots fetched
// while the first of them is looked up.
struct VKT_URLHashKey {
  const uint8_t* bytes;  // the caller's key, not copied
  int32_t length;        // >= 1
  uint32_t bucket;       // below the index count of the index hashed for
  uint32_t signature;    // never 0
  uint8_t signature2;
};

// Hashes keys[0..count) (count >= 1), whose `bytes` and `length` the caller
// set, for `index`, four at a time, prefetches their slots and, once those
// arrive, the second entries of their chains. Returns 0, or -1 for bad
// arguments (nothing hashed).
int32_t VKT_URLHash_hashKeys(const VKT_URLHash* index, VKT_URLHashKey* keys, int32_t count);

// VKT_URLHash_lookup of a key that VKT_URLHash_hashKeys hashed for this
// index, without hashing it again. Returns 0, -4 when absent or deleted, -1
// for bad arguments (a bucket outside the index among them) or a chain that
// loops.
int32_t VKT_URLHash_lookupKey(const VKT_URLHash* index, const VKT_URLHashKey* key, uint32_t* dataId);

// Writes the index's dump; `size` (optional) receives the bytes written,
// extended index included. Returns 0 or -1.
int32_t VKT_URLHash_dump(const VKT_URLHash* index, uint64_t* size, VKT_StreamFunc write, void* context);

// Builds the index from a dump, ignoring what it held (uninit a live index
// first); `size` (optional) receives the bytes read. Returns 0, or -1 with
// nothing left allocated and the index cleared.
int32_t VKT_URLHash_load(VKT_URLHash* index, uint64_t* size, VKT_StreamFunc read, void* context);

#endif
