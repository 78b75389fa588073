// MD5 (RFC 1321): block function, streaming context and one-shot helpers.
#include "crypto/md5.h"

#include <cstring>

#include "crypto/digest_block.h"

namespace {

// Hashes bytes through a caller-owned context that keeps four chaining words, a bit count and a
// partial block. A context must pass through md5_init before md5_update, which may be called
// repeatedly, and md5_final sends its padding through md5_update before it closes the context.
// Complete blocks run one at a time through md5_transform; md5_transformLanes applies the same
// round template to four independent states without a context. The one-shot helpers make the same
// calls on a stack context.
constexpr size_t kBlockSize = DIGEST_BLOCK_SIZE;
// A multiple of the 64-byte block, so a full buffer leaves nothing pending and its 64 blocks are
// hashed without being copied into the context.
constexpr size_t kFileBufferSize = 4096;

inline uint32_t loadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // x86-64 is little-endian, as MD5's words are
  return v;
}

inline void storeLe32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The rounds are written once for a word type: uint32_t for one state, a
// vector of four for four independent states run side by side. The round
// functions are in the forms that need the fewest operations.
template <typename W>
inline W rotl(W x, int n) {
  // n must lie between 1 and 31, because n = 0 would shift a 32-bit word by 32, which is
  // undefined. The steps use 4 to 23.
  return (x << n) | (x >> (32 - n));
}
template <typename W>
inline W fF(W b, W c, W d) {
  // Picks c where a bit of b is 1 and d where it is 0: with b = 1 the result is d ^ (c ^ d) = c.
  return d ^ (b & (c ^ d));
}
template <typename W>
inline W fG(W b, W c, W d) {
  // The two terms can never both have a 1 in the same bit, so the addition carries nothing and
  // equals an OR.
  return (d & b) + (~d & c);
}
template <typename W>
inline W fH(W b, W c, W d) {
  return b ^ c ^ d;
}
template <typename W>
inline W fI(W b, W c, W d) {
  return c ^ (b | ~d);
}

// Only the first word argument changes; callers rotate the argument order from step to step
// instead of moving values between variables. The arguments are evaluated more than once, so a
// must be a plain variable.
#define MD5_STEP(f, a, b, c, d, x, t, s)          \
  do {                                            \
    (a) += f((b), (c), (d)) + (x) + uint32_t(t); \
    (a) = rotl((a), (s)) + (b);                   \
  } while (0)

// Adds `length` bytes to the 64-bit bit count kept as two words, low first.
void addBitCount(md5_ctx* ctx, size_t length) {
  // Joining the words lets a carry reach the high one: 0xfffffff8 bits plus one byte gives low 0
  // and high 1. The total wraps modulo 2^64.
  uint64_t bits = (uint64_t(ctx->count[1]) << 32) | ctx->count[0];
  bits += uint64_t(length) << 3;
  ctx->count[0] = uint32_t(bits);
  ctx->count[1] = uint32_t(bits >> 32);
}

// The 64 steps of one block on the chaining values a, b, c, d and the
// block's words x.
template <typename W>
inline void md5Rounds(W& a, W& b, W& c, W& d, const W x[16]) {
  MD5_STEP(fF, a, b, c, d, x[0], 0xd76aa478, 7);
  MD5_STEP(fF, d, a, b, c, x[1], 0xe8c7b756, 12);
  MD5_STEP(fF, c, d, a, b, x[2], 0x242070db, 17);
  MD5_STEP(fF, b, c, d, a, x[3], 0xc1bdceee, 22);
  MD5_STEP(fF, a, b, c, d, x[4], 0xf57c0faf, 7);
  MD5_STEP(fF, d, a, b, c, x[5], 0x4787c62a, 12);
  MD5_STEP(fF, c, d, a, b, x[6], 0xa8304613, 17);
  MD5_STEP(fF, b, c, d, a, x[7], 0xfd469501, 22);
  MD5_STEP(fF, a, b, c, d, x[8], 0x698098d8, 7);
  MD5_STEP(fF, d, a, b, c, x[9], 0x8b44f7af, 12);
  MD5_STEP(fF, c, d, a, b, x[10], 0xffff5bb1, 17);
  MD5_STEP(fF, b, c, d, a, x[11], 0x895cd7be, 22);
  MD5_STEP(fF, a, b, c, d, x[12], 0x6b901122, 7);
  MD5_STEP(fF, d, a, b, c, x[13], 0xfd987193, 12);
  MD5_STEP(fF, c, d, a, b, x[14], 0xa679438e, 17);
  MD5_STEP(fF, b, c, d, a, x[15], 0x49b40821, 22);

  // From here the word index advances by 5 modulo 16, starting at 1: 1, 6, 11, 0 and so on.
  MD5_STEP(fG, a, b, c, d, x[1], 0xf61e2562, 5);
  MD5_STEP(fG, d, a, b, c, x[6], 0xc040b340, 9);
  MD5_STEP(fG, c, d, a, b, x[11], 0x265e5a51, 14);
  MD5_STEP(fG, b, c, d, a, x[0], 0xe9b6c7aa, 20);
  MD5_STEP(fG, a, b, c, d, x[5], 0xd62f105d, 5);
  MD5_STEP(fG, d, a, b, c, x[10], 0x02441453, 9);
  MD5_STEP(fG, c, d, a, b, x[15], 0xd8a1e681, 14);
  MD5_STEP(fG, b, c, d, a, x[4], 0xe7d3fbc8, 20);
  MD5_STEP(fG, a, b, c, d, x[9], 0x21e1cde6, 5);
  MD5_STEP(fG, d, a, b, c, x[14], 0xc33707d6, 9);
  MD5_STEP(fG, c, d, a, b, x[3], 0xf4d50d87, 14);
  MD5_STEP(fG, b, c, d, a, x[8], 0x455a14ed, 20);
  MD5_STEP(fG, a, b, c, d, x[13], 0xa9e3e905, 5);
  MD5_STEP(fG, d, a, b, c, x[2], 0xfcefa3f8, 9);
  MD5_STEP(fG, c, d, a, b, x[7], 0x676f02d9, 14);
  MD5_STEP(fG, b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // The index now starts at 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
  MD5_STEP(fH, a, b, c, d, x[5], 0xfffa3942, 4);
  MD5_STEP(fH, d, a, b, c, x[8], 0x8771f681, 11);
  MD5_STEP(fH, c, d, a, b, x[11], 0x6d9d6122, 16);
  MD5_STEP(fH, b, c, d, a, x[14], 0xfde5380c, 23);
  MD5_STEP(fH, a, b, c, d, x[1], 0xa4beea44, 4);
  MD5_STEP(fH, d, a, b, c, x[4], 0x4bdecfa9, 11);
  MD5_STEP(fH, c, d, a, b, x[7], 0xf6bb4b60, 16);
  MD5_STEP(fH, b, c, d, a, x[10], 0xbebfbc70, 23);
  MD5_STEP(fH, a, b, c, d, x[13], 0x289b7ec6, 4);
  MD5_STEP(fH, d, a, b, c, x[0], 0xeaa127fa, 11);
  MD5_STEP(fH, c, d, a, b, x[3], 0xd4ef3085, 16);
  MD5_STEP(fH, b, c, d, a, x[6], 0x04881d05, 23);
  MD5_STEP(fH, a, b, c, d, x[9], 0xd9d4d039, 4);
  MD5_STEP(fH, d, a, b, c, x[12], 0xe6db99e5, 11);
  MD5_STEP(fH, c, d, a, b, x[15], 0x1fa27cf8, 16);
  MD5_STEP(fH, b, c, d, a, x[2], 0xc4ac5665, 23);

  // The index now starts at 0 and advances by 7 modulo 16: 0, 7, 14, 5, 12.
  MD5_STEP(fI, a, b, c, d, x[0], 0xf4292244, 6);
  MD5_STEP(fI, d, a, b, c, x[7], 0x432aff97, 10);
  MD5_STEP(fI, c, d, a, b, x[14], 0xab9423a7, 15);
  MD5_STEP(fI, b, c, d, a, x[5], 0xfc93a039, 21);
  MD5_STEP(fI, a, b, c, d, x[12], 0x655b59c3, 6);
  MD5_STEP(fI, d, a, b, c, x[3], 0x8f0ccc92, 10);
  MD5_STEP(fI, c, d, a, b, x[10], 0xffeff47d, 15);
  MD5_STEP(fI, b, c, d, a, x[1], 0x85845dd1, 21);
  MD5_STEP(fI, a, b, c, d, x[8], 0x6fa87e4f, 6);
  MD5_STEP(fI, d, a, b, c, x[15], 0xfe2ce6e0, 10);
  MD5_STEP(fI, c, d, a, b, x[6], 0xa3014314, 15);
  MD5_STEP(fI, b, c, d, a, x[13], 0x4e0811a1, 21);
  MD5_STEP(fI, a, b, c, d, x[4], 0xf7537e82, 6);
  MD5_STEP(fI, d, a, b, c, x[11], 0xbd3af235, 10);
  MD5_STEP(fI, c, d, a, b, x[2], 0x2ad7d2bb, 15);
  MD5_STEP(fI, b, c, d, a, x[9], 0xeb86d391, 21);
}

}  // namespace

// The block needs no alignment, since its words are loaded with memcpy. The old state stays
// untouched until the rounds end, because it is added to their result.
void md5_transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = loadLe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  md5Rounds(a, b, c, d, x);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

namespace {

typedef uint32_t Lanes __attribute__((vector_size(4 * MD5_LANES)));
static_assert(MD5_LANES == 4, "the transposition below is written out for four lanes");

// Turns four rows of four words into four columns.
void transpose(Lanes& r0, Lanes& r1, Lanes& r2, Lanes& r3) {
  // t0 becomes r0[0], r1[0], r0[1], r1[1] and t2 the same from r2 and r3, so the new r0 is word 0
  // of each row. All four temporaries must exist before a row is overwritten. Applying the
  // function twice restores the rows.
  const Lanes t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
  const Lanes t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
  const Lanes t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
  const Lanes t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
  r0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  r1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  r2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

Lanes loadLanes(const void* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);  // little-endian words, as MD5's
  return v;
}

}  // namespace

void md5_transformLanes(uint32_t states[MD5_LANES][4], const uint8_t* const blocks[MD5_LANES]) {
  // Lane i of every vector belongs to state i: the four chaining values and
  // the sixteen words of the blocks, each group of four words transposed
  // from the rows of the four lanes.
  Lanes x[16];
  for (int i = 0; i < 16; i += 4) {
    // With i = 4, bytes 16 to 31 of lane 2's block land in x[6]; after the transposition x[4]
    // holds word 4 of all four lanes.
    for (size_t lane = 0; lane < MD5_LANES; ++lane) x[i + int(lane)] = loadLanes(blocks[lane] + 4 * i);
    transpose(x[i], x[i + 1], x[i + 2], x[i + 3]);
  }
  Lanes v[4];
  for (size_t lane = 0; lane < MD5_LANES; ++lane) v[lane] = loadLanes(states[lane]);
  transpose(v[0], v[1], v[2], v[3]);
  // The rounds work on copies, so v still has the old chaining values for the additions below.
  Lanes a = v[0], b = v[1], c = v[2], d = v[3];
  md5Rounds(a, b, c, d, x);
  v[0] += a;
  v[1] += b;
  v[2] += c;
  v[3] += d;
  // Turns the columns back into one row per state, ready to be stored.
  transpose(v[0], v[1], v[2], v[3]);
  for (size_t lane = 0; lane < MD5_LANES; ++lane) std::memcpy(states[lane], &v[lane], sizeof v[lane]);
}

void md5_init(md5_ctx* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  // A zero count also marks the block buffer as empty, so its bytes need no clearing.
  ctx->count[0] = 0;
  ctx->count[1] = 0;
  ctx->computed = 0;
}

void md5_update(md5_ctx* ctx, const void* data, size_t length) {
  if (ctx->computed || length == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // Must be read before the count grows. After 70 bytes the count is 560 bits, and 560 >> 3 = 70
  // leaves 6 pending. The low word is enough because 2^32 bits is a whole number of blocks.
  size_t pending = (ctx->count[0] >> 3) & (kBlockSize - 1);
  addBitCount(ctx, length);

  digest_absorb(ctx->block, pending, in, length, [ctx](const uint8_t* blocks, size_t count) {
    for (size_t i = 0; i < count; ++i) md5_transform(ctx->state, blocks + i * kBlockSize);
  });
}

void md5_final(md5_ctx* ctx, uint8_t out[MD5_DIGEST_SIZE]) {
  if (ctx->computed) return;
  uint8_t lengthBytes[8];
  // The length is saved first, because the padding passes through md5_update and raises the count
  // too.
  storeLe32(lengthBytes, ctx->count[0]);
  storeLe32(lengthBytes + 4, ctx->count[1]);

  static const uint8_t kPadding[kBlockSize] = {0x80};
  size_t pending = (ctx->count[0] >> 3) & (kBlockSize - 1);
  // With 3 bytes pending this adds 53, and the 8 length bytes complete the block. With 60 pending
  // it adds 60, so the length ends a second block.
  md5_update(ctx, kPadding, digest_padLength(pending));
  md5_update(ctx, lengthBytes, sizeof lengthBytes);

  for (int i = 0; i < 4; ++i) storeLe32(out + 4 * i, ctx->state[i]);
  // Set last: had it been set earlier, the two updates above would have returned without hashing
  // the padding.
  ctx->computed = 1;
}

bool md5_digest(const void* data, size_t length, uint8_t out[MD5_DIGEST_SIZE]) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, data, length);
  md5_final(&ctx, out);
  return true;
}

// Reads on from the current position and neither rewinds nor closes the stream. On a false return,
// out has not been written.
bool md5_digestFile(FILE* stream, uint8_t out[MD5_DIGEST_SIZE]) {
  if (stream == nullptr) return false;
  md5_ctx ctx;
  md5_init(&ctx);
  uint8_t buffer[kFileBufferSize];
  for (;;) {
    // Fill the buffer as far as the stream gives, so that only the last piece
    // is partial.
    size_t filled = 0;
    while (filled < sizeof buffer) {
      size_t got = std::fread(buffer + filled, 1, sizeof buffer - filled, stream);
      if (got == 0) break;
      filled += got;
    }
    md5_update(&ctx, buffer, filled);
    // A short buffer means end of stream or a read error. A stream of exactly 4096 bytes takes a
    // second pass that adds nothing.
    if (filled < sizeof buffer) break;
  }
  // Checked before the digest is written, so a partly read stream yields none. An error flag
  // already set on entry also causes failure.
  if (std::ferror(stream)) return false;
  md5_final(&ctx, out);
  return true;
}
