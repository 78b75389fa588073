// qxuf_extra_header.h - the extra header that the engines send with a rating
// request: the caller's plain text of comma-separated, percent-encoded
// key=value pairs, and its wire form, the plain text padded with spaces to the
// cipher's block, enciphered, Base64-encoded and written as
// "<prefix><decimal length of the Base64 text>/<Base64 text>".
//
// The two forms are kept in step: every change to the plain text re-enciphers
// the whole text, and a change that fails leaves the previous pair of texts in
// place. The plain text lives in a caller's buffer of QX_UF_EXTRA_HEADER_SIZE
// bytes and never holds more than QX_UF_EXTRA_HEADER_SIZE - 1 characters.
//
// Results (the engine family of qxufutils/qxuf_status.h): 1 success; -1 bad
// argument, -11 no room (the text or the header does not fit), -19 Base64
// encoding failed, -21 cipher missing, of another type, or failing.
//
// Thread safety: no state of its own. The caller serialises changes to one pair
// of texts; a DES cipher and a Base64 context are only read, so they may be
// shared (an AES cipher that carries its chain between calls may not).
#ifndef QXUF_QXUFUTILS_QXUF_EXTRA_HEADER_H
#define QXUF_QXUFUTILS_QXUF_EXTRA_HEADER_H

#include <cstdint>

#include "basalt_core/runtime/vkt_base64.h"
#include "basalt_core/runtime/vkt_cipher.h"
#include "qxfh.h"
#include "qxhn.h"
#include "qxufutils/qxuf_status.h"

// Size of the plain-text buffer, of the work buffers, and of the URL and FH
// engines' header-line buffers.
constexpr uint32_t QX_UF_EXTRA_HEADER_SIZE = 4096;

// Prefix of the header line the URL and FH engines send.
#define QX_UF_EXTRA_HEADER_PREFIX "X-QX-UF-INFO: "

// Record types of the engines' extra-header records.
enum : uint32_t {
  QX_UF_XHDR_TYPE_CLEAN = 0,        // empty both texts
  QX_UF_XHDR_TYPE_APPEND_PAIR = 1,  // append one key and value pair
};

// Pads the first `length` bytes of `text` with spaces to the cipher's block
// (16 for AES types 10-12, 8 for DES type 20), enciphers them, Base64-encodes
// them with `codec` and writes `prefix` (null: none), the decimal length of the
// Base64 text, "/" and the Base64 text into `out` of `outSize` bytes. Returns
// 1; -1 (null text or out, zero length or size), -21, -19, or -11 (padded text
// or Base64 text of 4096 or more, or the header does not fit; `out` emptied).
int32_t qx_uf_encrypt_then_b64encode(const char* text, uint32_t length, char* out,
                                     uint32_t outSize, VKT_Cipher* cipher, VKT_Base64* codec,
                                     const char* prefix);

// Returns 1 when the header of a text of `length` bytes with the prefix
// QX_UF_EXTRA_HEADER_PREFIX fits `outSize` characters, the terminator not
// counted (a 4096-byte buffer passes 4095); -11 when not, -21 (cipher), -19
// (codec).
int32_t qx_uf_calculateEncryptb64Length(uint32_t length, uint32_t outSize,
                                        const VKT_Cipher* cipher, const VKT_Base64* codec);

// Appends `length` bytes of `data` percent-encoded to `buffer` of `capacity`
// bytes at `*used`, keeping letters and digits, and "-" and "_" too when
// `keyText`; every other byte becomes "%" and two upper-case hex digits. The
// buffer stays terminated. Returns 1 with `*used` advanced; -11 (nothing
// further written) when a byte and the terminator would not fit.
int32_t _percentEncode(const char* data, uint32_t length, bool keyText, char* buffer,
                       uint32_t capacity, uint32_t* used);

// Appends the percent-encoded pair key=value to `plain` (after "," when it is
// not empty). With `encodeNow`, rewrites `out` of `outSize` bytes from the
// whole plain text with the prefix QX_UF_EXTRA_HEADER_PREFIX; without it,
// only checks that such a header would fit `outSize` (`out` may then be null).
// Requires `plain` of QX_UF_EXTRA_HEADER_SIZE bytes, terminated. Returns 1;
// -1 (null or empty key, zero key length, null value or plain), -11, -19, -21;
// on failure both texts are as before.
int32_t qx_uf_formatExtraHdrByKeyValue(char* plain, char* out, uint32_t outSize, const char* key,
                                       uint32_t keyLength, const char* value,
                                       uint32_t valueLength, VKT_Cipher* cipher,
                                       VKT_Base64* codec, bool encodeNow);

// Applies one extra-header record to `plain` and `out` (both of
// QX_UF_EXTRA_HEADER_SIZE bytes): type 0 empties both; type 1 appends the
// record's terminated key and value (both non-empty) and re-encodes `out`.
// Returns 1; -1 (other type, empty texts, null arguments) or the append's code.
int32_t qx_uf_formatExtraHdr(char* plain, char* out, uint32_t type, const char* key,
                             const char* value, VKT_Cipher* cipher, VKT_Base64* codec);

// The same for the domain and IP engine's record.
int32_t qx_uf_formatExtraHdr(char* plain, char* out, const QX_HN_EXTRA_HEADER* record,
                             VKT_Cipher* cipher, VKT_Base64* codec);

// The same for the file-hash engine's record.
int32_t qx_uf_formatExtraHdr(char* plain, char* out, const QX_FH_EXTRA_HEADER* record,
                             VKT_Cipher* cipher, VKT_Base64* codec);

// Appends the ready pairs (the first `length` bytes of `pairs`, up to a NUL,
// not percent-encoded) to `plain` (after "," when both are non-empty) and
// re-encodes `out` of QX_UF_EXTRA_HEADER_SIZE bytes from the whole text.
// Returns 1; -1 (null argument), -11 (does not fit) or the encoder's code; on
// failure both texts are as before.
int32_t qx_uf_concatExtraHdrs(char* plain, char* out, const char* pairs, uint32_t length,
                              VKT_Cipher* cipher, VKT_Base64* codec);

#endif
