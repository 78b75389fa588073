// qxuf_ntlm.h - NTLM (version 1) messages for proxy authentication: the
// negotiate message (type 1), the reading of the proxy's challenge message
// (type 2) and the authenticate message (type 3) with its LM and NT
// responses (DES and MD4 of OpenSSL's low-level functions).
//
// Texts are UTF-8. The authenticate message carries user, domain and
// workstation in UTF-16LE when the challenge sets NEGOTIATE_UNICODE (bit
// 0x1 of its flags), else as their bytes; the NT hash is MD4 of the
// password in UTF-16LE. Text that is no valid UTF-8 is refused; a text
// counts up to its first 1024 bytes.
//
// Nothing here throws: texts are converted in fixed buffers on the stack
// (cleansed after use), and the message, the only heap block, comes from
// operator new (std::nothrow).
//
// Thread safety: pure computation on the caller's memory; safe on any thread.
#ifndef QXUF_QXUFHTTP_QXUF_NTLM_H
#define QXUF_QXUFHTTP_QXUF_NTLM_H

#include <cstddef>
#include <cstdint>

// Flags of the negotiate message.
constexpr uint32_t QX_UF_NTLM_NEGOTIATE_FLAGS = 0x0000B203;
// The challenge's flag that asks for UTF-16LE texts.
constexpr uint32_t QX_UF_NTLM_NEGOTIATE_UNICODE = 0x1;
// Shortest challenge message read: up to the end of its 8-byte challenge.
constexpr uint32_t QX_UF_NTLM_MIN_CHALLENGE = 40;
// Sizes of the hashes and responses.
constexpr size_t QX_UF_NTLM_HASH_SIZE = 16;
constexpr size_t QX_UF_NTLM_RESPONSE_SIZE = 24;

// Builds the message for one round into a new block in *message (free it
// with qx_uf_freeNtlmMessage) of *length bytes: the negotiate message when
// `challenge` is null or shorter than 40 bytes (warned when not empty),
// else the authenticate message answering it. `domain` null or empty means
// the local host name, which is also the workstation. Returns 1; 0 when the
// host name is not known, `user` or `password` is null for an
// authenticate message, a text is no valid UTF-8, or no memory (nothing is
// allocated then).
int32_t Create_NTLM_Auth(const uint8_t* challenge, uint32_t challengeLength, const char* domain,
                         const char* user, const char* password, uint8_t** message, uint32_t* length);

// Clears and frees a message of Create_NTLM_Auth (null is fine).
void qx_uf_freeNtlmMessage(uint8_t* message, uint32_t length);

// Writes the LM response and then the NT response (24 bytes each) to the
// 8-byte `challenge` for `password` into `out`. Returns true; false when the
// password is no valid UTF-8 (out untouched).
bool qx_uf_calcNtlmResponses(const char* password, const uint8_t challenge[8], uint8_t out[48]);

// The LM hash: DES of "KGS!@#$%" under the password's bytes (ASCII letters
// upper-cased, zero-padded to 14); 16 zero bytes for a password of 15
// bytes or more.
void qx_uf_ntlmLmHash(const char* password, uint8_t out[QX_UF_NTLM_HASH_SIZE]);

// The NT hash: MD4 of the password in UTF-16LE, at most its first 128
// characters. Returns false when the password is no valid UTF-8.
bool qx_uf_ntlmNtHash(const char* password, uint8_t out[QX_UF_NTLM_HASH_SIZE]);

// Spreads the 56 bits of `in` over 8 bytes with odd parity in each low bit.
void _makeDesKey(const uint8_t in[7], uint8_t key[8]);

// One response: the 8-byte challenge DES-encrypted under the three 7-byte
// keys of the 16-byte `hash` padded with 5 zero bytes.
void _calcNtlmResponse(const uint8_t hash[QX_UF_NTLM_HASH_SIZE], const uint8_t challenge[8],
                       uint8_t out[QX_UF_NTLM_RESPONSE_SIZE]);

// Single-block DES (ECB) of `in` under the 8-byte `key` into `out`.
void qx_uf_ntlmDesBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);

// MD4 (RFC 1320) of `length` bytes into `out`.
void qx_uf_ntlmMd4(const uint8_t* data, size_t length, uint8_t out[QX_UF_NTLM_HASH_SIZE]);

#endif
