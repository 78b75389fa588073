// md5.h - MD5 (RFC 1321) on a context that the caller owns.
//
// The context may live anywhere (stack, inside the caller's records). After
// md5_final the context is `computed`: further updates and finals do nothing,
// until md5_init starts it again.
//
// Thread safety: a context is used by one thread at a time; the functions keep
// no state of their own.
#ifndef QXUF_CRYPTO_MD5_H
#define QXUF_CRYPTO_MD5_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t MD5_DIGEST_SIZE = 16;

struct md5_ctx {
  uint32_t state[4];   // chaining values
  uint32_t count[2];   // number of BITS fed so far, low word first
  uint8_t block[64];   // pending input
  uint8_t computed;    // set by md5_final
};

// Sets the standard initial values and clears the counts and `computed`.
void md5_init(md5_ctx* ctx);

// Feeds `length` bytes; does nothing when `computed` is set or `length` is 0.
void md5_update(md5_ctx* ctx, const void* data, size_t length);

// Writes the 16-byte digest to `out` and sets `computed`; when `computed` was
// already set, writes nothing.
void md5_final(md5_ctx* ctx, uint8_t out[MD5_DIGEST_SIZE]);

// Runs one 64-byte block into `state`.
void md5_transform(uint32_t state[4], const uint8_t block[64]);

// The number of states md5_transformLanes runs at once.
constexpr size_t MD5_LANES = 4;

// Runs block `blocks[i]` (64 bytes) into `states[i]` for each of the
// MD5_LANES lanes at once, as md5_transform would one after the other, in
// about the time of one or two of them. Lanes may share a block; a lane whose
// result is not wanted still needs a readable block.
void md5_transformLanes(uint32_t states[MD5_LANES][4], const uint8_t* const blocks[MD5_LANES]);

// One-shot MD5 of `length` bytes into `out`. Returns true.
bool md5_digest(const void* data, size_t length, uint8_t out[MD5_DIGEST_SIZE]);

// MD5 of `stream` from its current position to its end. Returns false for a
// null stream or a read error, else true.
bool md5_digestFile(FILE* stream, uint8_t out[MD5_DIGEST_SIZE]);

#endif
