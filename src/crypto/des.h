// des.h - the DES block routine of the rating-service request formats.
//
// This is DES (FIPS 46: IP/FP, PC-1, PC-2, E, S-boxes, P, sixteen rounds) with
// the bits of every key, input and output byte numbered from the least
// significant end: the result equals standard DES on bit-reversed bytes, with
// the output bytes reversed back. That numbering is part of the wire format of
// the services' requests and answers, so it must not change. The highest bit of
// each key byte is the parity bit and has no effect.
//
// Each user owns a key schedule (des_ctx), so that one engine's key never
// replaces another's. The des_* functions without a context work on one
// process-wide default schedule, des_keySchedule, for callers that share it.
//
// Thread safety: a des_ctx is written only by des_ctxSetKey and
// des_ctxSetKeyFromStrings; once keyed, any number of threads may encipher and
// decipher with it at once. Re-keying while another thread uses the same
// context is not allowed (the owner keys it before its first request).
#ifndef QXUF_CRYPTO_DES_H
#define QXUF_CRYPTO_DES_H

#include <cstddef>
#include <cstdint>

constexpr size_t DES_BLOCK_SIZE = 8;
constexpr size_t DES_KEY_SIZE = 8;

// One key schedule: the eight 6-bit S-box inputs of each of the 16 subkeys.
struct des_ctx {
  uint8_t subkeys[16][8];
};

// The process-wide default schedule behind the context-free functions.
extern des_ctx des_keySchedule;

// Computes the 16 subkeys of the 8-byte `key` into `ctx`.
void des_ctxSetKey(des_ctx* ctx, const uint8_t key[DES_KEY_SIZE]);

// Builds the 8-byte key from the first four characters of each of two
// 0-terminated texts (a NULL text counts as empty) and the derivation constants
// of the format-key settings, then keys `ctx` with it.
void des_ctxSetKeyFromStrings(des_ctx* ctx, const char* text1, const char* text2);

// Writes the 8-byte key des_ctxSetKeyFromStrings derives from the two texts.
void des_keyFromStrings(const char* text1, const char* text2, uint8_t key[DES_KEY_SIZE]);

// Enciphers (`decrypt` 0) or deciphers one 8-byte block of `in` into `out`;
// `in` and `out` may be the same block.
void des_ctxCryptBlock(const des_ctx* ctx, uint8_t out[DES_BLOCK_SIZE],
                       const uint8_t in[DES_BLOCK_SIZE], int decrypt);

// ECB in place over `length` bytes. Returns `buffer`, or NULL (nothing done)
// for a NULL buffer or a `length` that is not a multiple of 8; an empty buffer
// is returned unchanged.
uint8_t* des_ctxCryptBuffer(const des_ctx* ctx, uint8_t* buffer, size_t length, int decrypt);

// The same four operations on the default schedule des_keySchedule.
void des_setKey(const uint8_t key[DES_KEY_SIZE]);
void des_setKeyFromStrings(const char* text1, const char* text2);
void des_cryptBlock(uint8_t out[DES_BLOCK_SIZE], const uint8_t in[DES_BLOCK_SIZE], int decrypt);
uint8_t* des_cryptBuffer(uint8_t* buffer, size_t length, int decrypt);

#endif
