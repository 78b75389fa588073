// SHA-1 (FIPS 180-1): block function, streaming context and one-shot helper.
// Runs of whole blocks go to the SHA-extension path when the processor has it.
#include "crypto/sha1.h"

#include <cstring>

#include "crypto/digest_block.h"

#include "crypto/sha1_shani.h"

namespace {

// Hashes bytes through a caller-owned context with five chaining words, a byte count and a partial
// block. sha1_init comes first, then any number of sha1_update calls, then sha1_final, which pads
// through sha1_update. Complete blocks go to whichever block-run function blocksFunction selected.
constexpr size_t kBlockSize = DIGEST_BLOCK_SIZE;

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t loadBe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

inline void storeBe32(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

void portableBlocks(uint32_t state[5], const uint8_t* data, size_t blocks) {
  for (; blocks != 0; --blocks, data += kBlockSize) sha1_transform(state, data);
}

using BlocksFunction = void (*)(uint32_t state[5], const uint8_t* data, size_t blocks);

// The block-run function of this processor, chosen once.
BlocksFunction blocksFunction() {
  // The static initializer runs on the first call only, and C++ makes that thread-safe, so later
  // calls skip the processor check.
  static const BlocksFunction chosen = sha1_shaniAvailable() ? sha1_shaniBlocks : portableBlocks;
  return chosen;
}

void addByteCount(sha1_ctx* ctx, size_t length) {
  uint64_t bytes = (uint64_t(ctx->countHigh) << 32) | ctx->countLow;
  bytes += length;
  ctx->countLow = uint32_t(bytes);
  ctx->countHigh = uint32_t(bytes >> 32);
}

}  // namespace

void sha1_transform(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = loadBe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

  for (int t = 0; t < 80; ++t) {
    uint32_t word;
    if (t < 16) {
      word = w[t];
    } else {
      // The indexes are t-3, t-8, t-14 and t-16 modulo 16. At t = 16 they read w[13], w[8], w[2]
      // and w[0], and the result replaces w[0], which is no longer needed.
      word = rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
      w[t & 15] = word;
    }
    uint32_t f, k;
    if (t < 20) {
      f = d ^ (b & (c ^ d));
      k = 0x5a827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (t < 60) {
      // Each bit takes the value held by at least two of b, c and d.
      f = (b & c) | (d & (b | c));
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    // Needs the old values of all five words, so it is computed before they shift along.
    uint32_t temp = rotl(a, 5) + f + e + k + word;
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = temp;
  }

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void sha1_init(sha1_ctx* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xc3d2e1f0;
  ctx->countLow = 0;
  ctx->countHigh = 0;
  ctx->computed = 0;
}

void sha1_update(sha1_ctx* ctx, const void* data, size_t length) {
  if (ctx->computed || length == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // Taken before the count grows; the count is in bytes, so no shift is needed.
  size_t pending = ctx->countLow & (kBlockSize - 1);
  addByteCount(ctx, length);

  digest_absorb(ctx->block, pending, in, length, [ctx](const uint8_t* blocks, size_t count) {
    blocksFunction()(ctx->state, blocks, count);
  });
}

void sha1_final(sha1_ctx* ctx, uint8_t out[SHA1_DIGEST_SIZE]) {
  if (ctx->computed) return;
  // Converts bytes to bits before the padding raises the count. Three bytes give 24.
  uint64_t bits = ((uint64_t(ctx->countHigh) << 32) | ctx->countLow) << 3;
  uint8_t lengthBytes[8];
  // The high word goes first, as the length is big-endian.
  storeBe32(lengthBytes, uint32_t(bits >> 32));
  storeBe32(lengthBytes + 4, uint32_t(bits));

  static const uint8_t kPadding[kBlockSize] = {0x80};
  size_t pending = ctx->countLow & (kBlockSize - 1);
  sha1_update(ctx, kPadding, digest_padLength(pending));
  sha1_update(ctx, lengthBytes, sizeof lengthBytes);

  for (int i = 0; i < 5; ++i) storeBe32(out + 4 * i, ctx->state[i]);
  // Set only after the padding updates, which would otherwise do nothing.
  ctx->computed = 1;
}

bool sha1_digest(const void* data, size_t length, uint8_t out[SHA1_DIGEST_SIZE]) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, data, length);
  sha1_final(&ctx, out);
  return true;
}
