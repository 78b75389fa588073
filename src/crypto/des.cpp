// DES with least-significant-first bit numbering inside each byte.
//
// The block and key bytes are bit-reversed on the way in and out, so that the
// rest is textbook DES on a 64-bit value whose most significant bit is bit 1 of
// the standard. The S-boxes and P are merged into eight 64-entry tables built
// at compile time; the round input to each S-box is taken straight from a
// rotation of the right half, which is what the expansion E amounts to.
#include "crypto/des.h"

#include <array>

#include "qxuf_format_keys.h"

static_assert(QXUF_FMTKEY_DES_KEY_START_BLOCK_LEN == DES_KEY_SIZE,
              "DES_KEY_START_BLOCK must be 8 bytes");
static_assert(QXUF_FMTKEY_DES_KEY_START_VALUE_LEN == 2, "DES_KEY_START_VALUE must be 2 bytes");
static_assert(QXUF_FMTKEY_DES_KEY_MASK_LEN == 2, "DES_KEY_MASK must be 2 bytes");

des_ctx des_keySchedule;

namespace {

// Tables of FIPS 46, bit positions counted from 1 at the most significant end.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kFp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kSbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit i (from the top of a `outBits`-bit value) = input bit table[i]
// (from the top of an `inBits`-bit value).
constexpr uint64_t permute(uint64_t in, const uint8_t* table, int outBits, int inBits) {
  uint64_t out = 0;
  for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
  return out;
}

// S-box j followed by P, indexed by the 6-bit S-box input.
constexpr std::array<std::array<uint32_t, 64>, 8> makeSpTables() {
  std::array<std::array<uint32_t, 64>, 8> sp{};
  for (int j = 0; j < 8; ++j) {
    for (int v = 0; v < 64; ++v) {
      int row = ((v >> 4) & 2) | (v & 1);
      int column = (v >> 1) & 0xF;
      uint64_t s = uint64_t(kSbox[j][row * 16 + column]) << (28 - 4 * j);
      sp[j][v] = uint32_t(permute(s, kP, 32, 32));
    }
  }
  return sp;
}
constexpr auto kSp = makeSpTables();

constexpr std::array<uint8_t, 256> makeReverseTable() {
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    uint8_t r = 0;
    for (int bit = 0; bit < 8; ++bit) r = uint8_t(r | (((v >> bit) & 1) << (7 - bit)));
    table[v] = r;
  }
  return table;
}
constexpr auto kReverse = makeReverseTable();

// Eight bytes as a 64-bit value in the standard numbering (bytes bit-reversed).
uint64_t loadReversed(const uint8_t* bytes) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | kReverse[bytes[i]];
  return v;
}

void storeReversed(uint8_t* bytes, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) bytes[i] = kReverse[v & 0xFF];
}

inline uint32_t rotl32(uint32_t x, unsigned n) {
  n &= 31;
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}

// The round function: E, key mixing, S-boxes and P.
uint32_t feistel(uint32_t right, const uint8_t subkey[8]) {
  uint32_t out = 0;
  for (unsigned j = 0; j < 8; ++j) {
    uint32_t input = (rotl32(right, 4 * j + 31) >> 26) ^ subkey[j];  // bits 4j..4j+5 of E
    out ^= kSp[j][input];
  }
  return out;
}

inline uint32_t rotl28(uint32_t x, int n) { return ((x << n) | (x >> (28 - n))) & 0x0FFFFFFF; }

}  // namespace

void des_ctxSetKey(des_ctx* ctx, const uint8_t key[DES_KEY_SIZE]) {
  uint64_t cd = permute(loadReversed(key), kPc1, 56, 64);
  uint32_t c = uint32_t(cd >> 28);
  uint32_t d = uint32_t(cd & 0x0FFFFFFF);
  for (int round = 0; round < 16; ++round) {
    c = rotl28(c, kShifts[round]);
    d = rotl28(d, kShifts[round]);
    uint64_t subkey = permute((uint64_t(c) << 28) | d, kPc2, 48, 56);
    for (int j = 0; j < 8; ++j) ctx->subkeys[round][j] = uint8_t((subkey >> (42 - 6 * j)) & 0x3F);
  }
}

void des_keyFromStrings(const char* text1, const char* text2, uint8_t key[DES_KEY_SIZE]) {
  // The block's 16-bit words receive the running value in this order.
  static const int kWordOrder[4] = {0, 2, 1, 3};
  for (size_t i = 0; i < DES_KEY_SIZE; ++i) key[i] = QXUF_FMTKEY_DES_KEY_START_BLOCK[i];
  const uint16_t mask =
      uint16_t((QXUF_FMTKEY_DES_KEY_MASK[0] << 8) | QXUF_FMTKEY_DES_KEY_MASK[1]);
  uint16_t running =
      uint16_t((QXUF_FMTKEY_DES_KEY_START_VALUE[0] << 8) | QXUF_FMTKEY_DES_KEY_START_VALUE[1]);

  const char* p1 = text1 != nullptr ? text1 : "";
  const char* p2 = text2 != nullptr ? text2 : "";
  for (int step = 0; step < 4 && (*p1 != 0 || *p2 != 0); ++step) {
    // Characters are taken as signed bytes and widened with their sign.
    int16_t c1 = int8_t(*p1);
    int16_t c2 = int8_t(*p2);
    uint16_t word = uint16_t((uint16_t(c2) << 8) | uint16_t(c1));
    running = uint16_t(running ^ word ^ mask);
    int index = kWordOrder[step];
    key[2 * index] ^= uint8_t(running & 0xFF);
    key[2 * index + 1] ^= uint8_t(running >> 8);
    if (*p1 != 0) ++p1;
    if (*p2 != 0) ++p2;
  }
}

void des_ctxSetKeyFromStrings(des_ctx* ctx, const char* text1, const char* text2) {
  uint8_t key[DES_KEY_SIZE];
  des_keyFromStrings(text1, text2, key);
  des_ctxSetKey(ctx, key);
}

void des_ctxCryptBlock(const des_ctx* ctx, uint8_t out[DES_BLOCK_SIZE],
                       const uint8_t in[DES_BLOCK_SIZE], int decrypt) {
  uint64_t block = permute(loadReversed(in), kIp, 64, 64);
  uint32_t left = uint32_t(block >> 32);
  uint32_t right = uint32_t(block);
  for (int round = 0; round < 16; ++round) {
    const uint8_t* subkey = ctx->subkeys[decrypt ? 15 - round : round];
    uint32_t next = left ^ feistel(right, subkey);
    left = right;
    right = next;
  }
  // The halves are exchanged back before the final permutation.
  storeReversed(out, permute((uint64_t(right) << 32) | left, kFp, 64, 64));
}

uint8_t* des_ctxCryptBuffer(const des_ctx* ctx, uint8_t* buffer, size_t length, int decrypt) {
  if (buffer == nullptr || length % DES_BLOCK_SIZE != 0) return nullptr;
  for (size_t offset = 0; offset < length; offset += DES_BLOCK_SIZE) {
    des_ctxCryptBlock(ctx, buffer + offset, buffer + offset, decrypt);
  }
  return buffer;
}

void des_setKey(const uint8_t key[DES_KEY_SIZE]) { des_ctxSetKey(&des_keySchedule, key); }

void des_setKeyFromStrings(const char* text1, const char* text2) {
  des_ctxSetKeyFromStrings(&des_keySchedule, text1, text2);
}

void des_cryptBlock(uint8_t out[DES_BLOCK_SIZE], const uint8_t in[DES_BLOCK_SIZE], int decrypt) {
  des_ctxCryptBlock(&des_keySchedule, out, in, decrypt);
}

uint8_t* des_cryptBuffer(uint8_t* buffer, size_t length, int decrypt) {
  return des_ctxCryptBuffer(&des_keySchedule, buffer, length, decrypt);
}
