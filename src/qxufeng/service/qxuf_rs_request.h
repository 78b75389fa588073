// qxuf_rs_request.h - the request paths of the rating service's two request
// protocols, written from plain buffers and explicit settings.
//
// A rating request is one HTTP GET whose path carries the whole query:
//
//   PQRS  "<prefix>/<letter><key label>/<2n>/<hex>": the payload
//         "id1/id2/address/domain/port/path" padded with spaces to whole
//         8-byte blocks (n bytes), enciphered with DES in ECB mode and
//         written as 2n upper-case hexadecimal digits. The letter is P, Q, R
//         or S by bits 0x200 and 0x400 of the rating type; without a key
//         label the path is "<prefix>/<letter>/<2n>/<hex>" and the engine's
//         own DES cipher enciphers.
//   T     "<prefix>/T/<count>/<base64>": the payload "id/type/versions/
//         random/url-info/address/url" zero-padded to whole 16-byte blocks,
//         enciphered with AES-128 in CBC mode and Base64-encoded with '-' and
//         '_' (the count is the number of Base64 characters).
//
// The payload, its padding and its terminator must fit the 2573-byte payload
// buffer of the protocols; a longer one is refused before it is padded, so no
// cut payload is ever sent.
//
// Results: 1 and the NUL-terminated path in `out` with its length in
// `*outLength` (its capacity on entry); -1 bad argument, an unknown T mode,
// no cipher or one of another type than its protocol's; -4 no random source
// (T heart beat); -11 the path does not fit `out` (then
// `*outLength` is 0); -12 the payload does not fit the payload buffer; -19
// Base64 encoding failed; -309 the payload could not be formatted.
//
// Thread safety: no state of its own; the ciphers are only read (the T
// cipher must restart from its IV on every call, VKT_Cipher's
// resetIvPerCall), so one set of settings may serve many threads.
#ifndef QXUF_QXUFENG_SERVICE_QXUF_RS_REQUEST_H
#define QXUF_QXUFENG_SERVICE_QXUF_RS_REQUEST_H

#include <cstdint>

#include "basalt_core/runtime/vkt_base64.h"
#include "basalt_core/runtime/vkt_cipher.h"
#include "basalt_core/runtime/vkt_random.h"

// Bytes of the payload buffer (2572 characters and the terminator).
constexpr uint32_t QX_UF_RS_PAYLOAD_SIZE = 2573;
// Bytes of the engine's request-path buffer.
constexpr uint32_t QX_UF_RS_REQUEST_SIZE = 5156;
// The random number of a heart beat is taken modulo this.
constexpr uint32_t QX_UF_RS_RANDOM_MODULUS = 999999999;

// T request modes: the query kinds of the rating service connection.
enum : uint32_t {
  QX_UF_RS_QUERY_ORDINARY = 1,
  QX_UF_RS_QUERY_AFTER_PURGE = 2,  // carries the list and purge versions
  QX_UF_RS_QUERY_HEART_BEAT = 3,   // carries the versions and a random number
};

// Request methods that ask about a host alone (the DNS-request methods).
enum : uint32_t {
  QX_UF_RS_METHOD_HOST_ONLY_1 = 9,
  QX_UF_RS_METHOD_HOST_ONLY_2 = 10,
};

// The URL a request asks about.
struct QX_UF_RS_TARGET {
  const char* pDomain;      // u32DomainLength bytes
  uint32_t u32DomainLength;
  uint16_t u16Port;
  const char* pPath;        // u32PathLength bytes; may be null with length 0
  uint32_t u32PathLength;
  const char* pszAddress;   // the address the host resolved to; null or empty: "-"
};

// What a PQRS request is made with.
struct QX_UF_RS_PQRS_SETTINGS {
  const char* pszIdentifier1;  // the two host-supplied identifier fields
  const char* pszIdentifier2;
  uint32_t u32RatingType;      // bits 0x200 and 0x400 choose the letter
  const char* pszKeyLabel;     // the KVELP key's label; empty: the engine's cipher
  VKT_Cipher* pKvelpCipher;    // DES-ECB, used under a key label
  VKT_Cipher* pEngineCipher;   // DES-ECB, used without one
};

// What a T request is made with.
struct QX_UF_RS_T_SETTINGS {
  const char* pszIdentifier;   // the second host-supplied identifier field
  uint32_t u32RatingType;      // bit 0x200 sets bit 7 of the request type
  uint32_t u32Method;          // the request's method and scheme codes
  uint32_t u32Scheme;
  uint32_t u32QueryMode;       // QX_UF_RS_QUERY_*
  uint32_t u32ListVersion;     // modes 2 and 3
  uint32_t u32PurgeVersion;    // modes 2 and 3
  VKT_Random* pRandom;         // mode 3
  VKT_Cipher* pTCipher;        // AES-128-CBC restarting from its IV
  VKT_Base64* pBase64;         // the engine's URL-safe Base64
};

// Returns the PQRS path letter of `ratingType`: 'S' with both letter bits,
// 'R' with 0x200 alone, 'Q' with 0x400 alone, else 'P'.
char qx_uf_pqrsLetter(uint32_t ratingType);

// Returns the T request type of `ratingType` and `method`: 0x83 when the
// rating type has 0x200 and the method is not a host-only one, else 0x03.
uint32_t qx_uf_tRequestType(uint32_t ratingType, uint32_t method);

// Writes the PQRS path of `target` behind `apiPrefix` into `out`. Returns as
// the header says.
int32_t qx_uf_writePQRSRequest(const QX_UF_RS_PQRS_SETTINGS* settings, const QX_UF_RS_TARGET* target,
                               const char* apiPrefix, char* out, uint32_t* outLength);

// Writes the T path of `target` behind `apiPrefix` into `out`. Returns as the
// header says.
int32_t qx_uf_writeTRequest(const QX_UF_RS_T_SETTINGS* settings, const QX_UF_RS_TARGET* target,
                            const char* apiPrefix, char* out, uint32_t* outLength);

#endif
