// base64_imp.h - the Base64 variant of the file-hash and file-reputation
// engines' requests and answers: alphabet A-Z, a-z, 0-9, "+", "." and "-" as
// the pad character. It is not interchangeable with VKT_Base64.
//
// The decoder and the two wrappers log through the URL engine's logger and
// return the engine family of qxufutils/qxuf_status.h.
//
// Thread safety: no state; all functions are reentrant.
#ifndef QXUF_QXFDENG_BASE64_IMP_H
#define QXUF_QXFDENG_BASE64_IMP_H

#include <cstdint>

#include "qxufutils/qxuf_status.h"

// Output room of qx_uf_encodeBase64's caller: 2048 characters and the terminator,
// so inputs of up to 1536 bytes are encoded.
constexpr uint32_t QXUF_BASE64_ENCODE_LIMIT = 2049;

// Returns the encoded size of `n` bytes with the terminator: n / 3 * 4, plus 4
// for a partial group, plus 1.
uint32_t b64_encodedSize(uint32_t n);

// Returns the output size DecodeBuffer needs for `length` characters of `text`
// (decoded bytes and the terminator); 1 for an empty text.
uint32_t b64_decodedSize(const char* text, uint32_t length);

// Writes the encoding of `length` bytes and a terminating 0 to `output`, which
// must hold b64_encodedSize(length) bytes; writes nothing for length 0.
void b64_encodeBuffer(const uint8_t* input, uint32_t length, char* output);

// Encodes the last `count` (1 or 2) bytes as 4 characters padded with "-",
// then a 0.
void b64_encodeTail(const uint8_t* input, uint32_t count, char* output);

// Decodes one group of 4 valid characters. Returns the byte count 1, 2 or 3.
uint32_t b64_decodeQuad(const char group[4], uint8_t* output);

// Decodes `length` characters into `output` (which must hold
// b64_decodedSize(text, length) bytes), terminates the bytes with a 0 and sets
// `*lengthOut` to their count. Returns false for a length that is not a
// multiple of 4 or an invalid character (bytes of groups before it stay).
bool DecodeBuffer(const char* text, uint32_t length, uint8_t* output, uint32_t* lengthOut);

// Allocates b64_encodedSize(length) + 16 bytes from the heap into `*out` (free
// with free()). Returns that size, or 0 with `*out` NULL without memory.
uint32_t b64_allocOutput(uint32_t length, char** out);

// Encodes `length` bytes into `output` of QXUF_BASE64_ENCODE_LIMIT bytes.
// Returns 1, -1 (NULL argument), -11 (the encoding would not fit; nothing written).
int32_t qx_uf_encodeBase64(const uint8_t* input, uint32_t length, char* output);

// Decodes `length` characters into `output` of `*lengthInOut` bytes, which
// receives the decoded count. Returns 1, -1 (NULL argument, capacity 0, bad
// text), -11 (output too small).
int32_t qx_uf_decodeBase64(const char* text, uint32_t length, uint8_t* output,
                           uint32_t* lengthInOut);

#endif
