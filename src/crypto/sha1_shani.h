// sha1_shani.h - the SHA-1 block function on the x86 SHA extensions.
//
// sha1.cpp picks this path once, when the processor has the extensions, and
// keeps the portable block function otherwise. Both give identical results.
//
// Thread safety: pure functions.
#ifndef QXUF_CRYPTO_SHA1_SHANI_H
#define QXUF_CRYPTO_SHA1_SHANI_H

#include <cstddef>
#include <cstdint>

// Returns true when the processor offers the SHA extensions and SSE4.1.
bool sha1_shaniAvailable();

// Runs `blocks` consecutive 64-byte blocks of `data` into `state`. Requires
// sha1_shaniAvailable().
void sha1_shaniBlocks(uint32_t state[5], const uint8_t* data, size_t blocks);

#endif
