// sha1.h - SHA-1 (FIPS 180-1) on a context that the caller owns.
//
// The context may live anywhere (stack, inside the caller's records). After
// sha1_final the context is `computed`: further updates and finals do nothing,
// until sha1_init starts it again.
//
// Thread safety: a context is used by one thread at a time; the functions keep
// no state of their own.
#ifndef QXUF_CRYPTO_SHA1_H
#define QXUF_CRYPTO_SHA1_H

#include <cstddef>
#include <cstdint>

constexpr size_t SHA1_DIGEST_SIZE = 20;

struct sha1_ctx {
  uint32_t state[5];    // chaining values
  uint32_t countLow;    // number of BYTES fed so far, low word
  uint32_t countHigh;   // ... and its high word
  uint8_t block[64];    // pending input
  uint8_t computed;     // set by sha1_final
};

// Sets the standard initial values and clears the counts and `computed`.
void sha1_init(sha1_ctx* ctx);

// Feeds `length` bytes; does nothing when `computed` is set or `length` is 0.
void sha1_update(sha1_ctx* ctx, const void* data, size_t length);

// Writes the 20-byte digest to `out` and sets `computed`; when `computed` was
// already set, writes nothing.
void sha1_final(sha1_ctx* ctx, uint8_t out[SHA1_DIGEST_SIZE]);

// Runs one 64-byte block into `state`.
void sha1_transform(uint32_t state[5], const uint8_t block[64]);

// One-shot SHA-1 of `length` bytes into `out`. Returns true.
bool sha1_digest(const void* data, size_t length, uint8_t out[SHA1_DIGEST_SIZE]);

#endif
