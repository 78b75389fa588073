// qxuf_rs_answer.h - the rating service's answer bodies decoded back into the
// rating text, for each of the two request protocols.
//
// Both bodies are a decimal count n, a '/' and n characters: for PQRS n
// upper- or lower-case hexadecimal digits of DES-ECB ciphertext (deciphered
// with the KVELP cipher under a key label, else with the engine's DES
// cipher, which needs whole 8-byte blocks), for T n URL-safe Base64
// characters of AES-128-CBC ciphertext. Characters behind the n are ignored.
// The PQRS text keeps the spaces it was padded with; the T text loses the
// zero bytes it was padded with.
//
// The decoders work in the caller's buffer: the '/' becomes a NUL, the PQRS
// text is deciphered behind it, the T text at the start of the buffer, and
// the text is NUL-terminated inside the `length` bytes. On failure the
// buffer is partly rewritten.
//
// Results: 1 with the text between `*begin` and `*end`; -1 bad argument; -11
// a body longer than the answer buffer (2573 bytes); -706 no '/', a count
// that is not above 0, fewer characters than the count, an odd PQRS count or
// a PQRS text not deciphered; -18 the T text's Base64 not decoded; -20 the T
// text not deciphered.
//
// Thread safety: no state; the ciphers are only read (the T cipher restarts
// from its IV on every call).
#ifndef QXUF_QXUFENG_SERVICE_QXUF_RS_ANSWER_H
#define QXUF_QXUFENG_SERVICE_QXUF_RS_ANSWER_H

#include <cstdint>

#include "basalt_core/runtime/vkt_base64.h"
#include "basalt_core/runtime/vkt_cipher.h"

// The most bytes of an answer body the rating service connection reads.
constexpr uint64_t QX_UF_RS_ANSWER_MAX = 2573;

// The ciphers of a PQRS answer: as those of its request.
struct QX_UF_RS_PQRS_KEYS {
  const char* pszKeyLabel;    // empty: the engine's cipher
  VKT_Cipher* pKvelpCipher;   // DES-ECB
  VKT_Cipher* pEngineCipher;  // DES-ECB
};

// Decodes the PQRS answer of `length` bytes in `answer`. Returns as the
// header says.
int32_t qx_uf_decodePQRSAnswer(const QX_UF_RS_PQRS_KEYS* keys, char* answer, uint64_t length, char** begin,
                               char** end);

// Decodes the T answer of `length` bytes in `answer` with `cipher` (AES-128-CBC)
// and `base64` (the engine's URL-safe Base64). Returns as the header says.
int32_t qx_uf_decodeTAnswer(VKT_Cipher* cipher, VKT_Base64* base64, char* answer, uint64_t length, char** begin,
                            char** end);

#endif
