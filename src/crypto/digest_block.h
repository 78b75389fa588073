// digest_block.h - the 64-byte block buffering that MD5 and SHA-1 share.
//
// Both hashes take their input in 64-byte blocks and end with the same padding
// rule; only the block function and the length encoding differ. These helpers
// hold the shared part so that the two stay alike.
//
// Thread safety: pure functions over the caller's buffers.
#ifndef QXUF_CRYPTO_DIGEST_BLOCK_H
#define QXUF_CRYPTO_DIGEST_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t DIGEST_BLOCK_SIZE = 64;

// Feeds `length` bytes into `block`, which already holds `pending` bytes
// (below 64). Each completed block, and then each whole block of the input,
// goes to `runBlocks(blocks, count)`; whole input blocks run straight from the
// caller's buffer. The rest stays in `block`.
template <typename RunBlocks>
inline void digest_absorb(uint8_t block[DIGEST_BLOCK_SIZE], size_t pending, const uint8_t* in,
                          size_t length, RunBlocks runBlocks) {
  if (pending != 0) {
    size_t take = DIGEST_BLOCK_SIZE - pending;
    if (length < take) {
      std::memcpy(block + pending, in, length);
      return;
    }
    std::memcpy(block + pending, in, take);
    runBlocks(block, 1);
    in += take;
    length -= take;
  }
  size_t blocks = length / DIGEST_BLOCK_SIZE;
  if (blocks != 0) {
    runBlocks(in, blocks);
    in += blocks * DIGEST_BLOCK_SIZE;
    length -= blocks * DIGEST_BLOCK_SIZE;
  }
  if (length != 0) std::memcpy(block, in, length);
}

// Returns how many padding bytes (0x80 then zeros) bring `pending` bytes of a
// block to 56, so that the 8-byte length ends the last block.
constexpr size_t digest_padLength(size_t pending) {
  return pending < 56 ? 56 - pending : 120 - pending;
}

#endif
