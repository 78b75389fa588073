// vkt_base64.h - the core runtime's Base64 codec (RFC 4648) with its alphabet
// and decode table kept in a context, so that one context speaks standard
// Base64 and another the URL-safe form ("-" and "_" for values 62 and 63).
//
// Decoding skips line feeds, stops at the first bad group (keeping the bytes
// before its first bad character) and never writes past the given room.
// Results: 0 success, -1 bad argument, -2 no memory, -4 a decode input whose
// length is not a multiple of 4.
//
// Thread safety: the codec only reads a context (a group broken by line feeds
// is collected on the decoder's stack, not in `pending`), so once initialised
// a context may serve any number of threads at once.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_BASE64_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_BASE64_H

#include <cstdint>

#include "basalt_core/runtime/vkt_pool.h"

constexpr uint8_t VKT_BASE64_INVALID = 255;  // decode-table entry outside the alphabet

struct VKT_Base64;

// `codec` slot: see VKT_Base64_codec. `calcLength` slot: see VKT_Base64_calcLength.
typedef int32_t (*VKT_Base64CodecFunc)(VKT_Base64* context, const uint8_t* input,
                                       uint32_t inputLength, uint8_t* output,
                                       uint32_t* lengthInOut, int encode);
typedef uint64_t (*VKT_Base64CalcLengthFunc)(uint64_t length, int encode);

struct VKT_Base64 {
  VKT_Pool* pool;              // always NULL: contexts come from the heap
  uint32_t ready;              // 1 once initialised
  char alphabet[64];
  uint8_t decodeTable[256];    // 6-bit value per character, VKT_BASE64_INVALID outside
  uint32_t pendingCount;       // kept 0: the decoder collects groups on its stack
  uint8_t pending[4];
  uint8_t streaming;           // 0: every decode starts without pending characters
  VKT_Base64CodecFunc codec;
  VKT_Base64CalcLengthFunc calcLength;
};

// Allocates a context from the heap (`pool` is not used) into `*out`: the
// standard alphabet, or with `alphabetTail` (two characters, not NULL) as the
// characters of values 62 and 63. Returns 0, -1 (NULL out), -2 (no memory).
// These three arguments are all it takes: no reserved words sit between them,
// since nothing would read them, and every caller passes the three.
int32_t VKT_Base64_create(VKT_Pool* pool, const char* alphabetTail, VKT_Base64** out);

// The same on a caller's context. Returns 0, -1 (NULL context).
int32_t VKT_Base64_init(VKT_Base64* context, const char* alphabetTail);

// Frees a heap context and clears `*context`. Returns 0, -1 for a NULL
// pointer or context.
int32_t VKT_Base64_destroy(VKT_Base64** context);

// Encodes (`encode` non-zero) or decodes `inputLength` bytes into `output`,
// whose room is `*lengthInOut`; `*lengthInOut` receives the bytes written (an
// encoding's terminator, written when room remains, is not counted). Returns
// 0, -1 (NULL argument), -4 (decode input length not a multiple of 4).
int32_t VKT_Base64_codec(VKT_Base64* context, const uint8_t* input, uint32_t inputLength,
                         uint8_t* output, uint32_t* lengthInOut, int encode);

// Returns the encoded length (length + 2) / 3 * 4, or the decoded bound
// (length + 3) / 4 * 3; no terminator counted.
uint64_t VKT_Base64_calcLength(uint64_t length, int encode);

// With `output` NULL, `outputCapacity` 0 and `lengthOut`: `*lengthOut` =
// calcLength, 0 (-1 when that does not fit 32 bits). With `output` and a
// non-zero capacity: runs the codec, stores the bytes written in `*lengthOut`
// when given and returns the codec's status. -1 for a NULL context or input,
// `inputLength` 0, or any other combination.
int32_t VKT_Base64_code(VKT_Base64* context, const uint8_t* input, uint32_t inputLength,
                        uint8_t* output, uint32_t outputCapacity, uint32_t* lengthOut,
                        int encode);

#endif
