// qxuf_ctx2_header.h - the per-request header data a rating context carries
// beside the container's extra header: four x-header slots and the list of
// encrypted extra headers, which the rating-service connection adds to its
// request.
//
// Beside the slots and the list: the context extra header (a borrowed
// pointer to the host's record) and the step that enciphers and encodes an
// encrypted header's value.
//
// Results (qxufutils/qxuf_status.h): 1 success; -1 bad argument or type, -2
// the cipher module not made, -3 the list full or no memory, -11 a content
// too long or a destination too small, -19 Base64 failed, -201 a bad slot ID.
//
// The slots' buffers and the list's nodes, keys and values are allocated
// (with the non-throwing operator new) and freed by these functions alone;
// nothing else puts memory into them.
//
// Thread safety: all of it belongs to one context, which one thread uses at a
// time; nothing here locks. The encryption reads the engine's Base64 module,
// which any thread may use, and makes its own cipher module per call.
#ifndef QXUF_QXUFENG_QXUF_CTX2_HEADER_H
#define QXUF_QXUFENG_QXUF_CTX2_HEADER_H

#include <cstdint>

#include "qxuf.h"

// The x-header slots of a context, by ID.
enum QX_UF_CTX2_XHEADER_ID : int32_t {
  QX_UF_CTX2_XHEADER_USER_AGENT = 0,
  QX_UF_CTX2_XHEADER_REFERER = 1,
  QX_UF_CTX2_XHEADER_IMAGE_SHA1 = 2,
  QX_UF_CTX2_XHEADER_PRIVATE_IP = 3,
  QX_UF_CTX2_XHEADER_COUNT = 4,
};

// One x-header slot: a counted byte string (no terminator) in a buffer the
// context owns. The empty flag records that the host set the option to an
// empty value, which is not the same as never setting it.
struct QX_UF_CTX2_XHEADER {
  uint8_t* pBuffer;
  uint32_t u32Length;
  uint32_t u32BufferSize;
  uint8_t bEmpty;
};

// One encrypted extra header: key "_QXUF_ENC_<NAME>" and the enciphered,
// Base64-encoded value, both owned by the node. The list keeps the order in
// which the host added them.
struct QX_UF_CTX2_ENC_HEADER {
  char* pszKey;
  char* pszValue;
  QX_UF_CTX2_ENC_HEADER* pNext;
};

// The most encrypted extra headers one context holds.
constexpr int32_t QX_UF_CTX2_ENC_HEADER_MAX = 100;

struct QX_UF_CTX2;  // qxufeng/qxuf_ctx2.h

// Keys that begin with this text (compared without case) belong to the
// engine's own headers and are refused from the host.
constexpr char QX_UF_RESERVED_KEY_PREFIX[] = "_QXUF_";
constexpr uint32_t QX_UF_RESERVED_KEY_PREFIX_LENGTH = sizeof QX_UF_RESERVED_KEY_PREFIX - 1;

// An encrypted extra header's key: this prefix and the host's name in upper
// case.
constexpr char QX_UF_ENC_HEADER_KEY_PREFIX[] = "_QXUF_ENC_";
constexpr uint32_t QX_UF_ENC_HEADER_KEY_PREFIX_LENGTH = sizeof QX_UF_ENC_HEADER_KEY_PREFIX - 1;

// The most characters of an encrypted header's Base64 value, and of its key
// (so the host's name holds at most QX_UF_ENC_HEADER_TEXT_MAX minus the
// prefix's length).
constexpr uint32_t QX_UF_ENC_HEADER_TEXT_MAX = 4095;

// How a slot's content is copied in: as given, or lower-cased.
using QX_UF_XHEADER_COPY = void (*)(uint8_t* destination, const uint8_t* source, uint32_t length);

// Copies `length` bytes with the ASCII letters lower-cased (other bytes as
// they are). The copy function of the image digest and private-IP slots.
void _copyToLower(uint8_t* destination, const uint8_t* source, uint32_t length);

// Stores `length` bytes of `content` into slot `id` of `slots` with `copy`,
// first sizing the slot's buffer to the smaller of `maxLength` and
// `wantedSize` when it has another size. Returns 1; -201 an ID of 4 or more
// (or below 0); -11 a content over `maxLength`, or over that buffer size; -1
// a buffer of size 0 asked for; -3 no memory. A failure leaves the slot as
// it was.
int32_t qx_uf_setXHeaderSlot(QX_UF_CTX2_XHEADER slots[QX_UF_CTX2_XHEADER_COUNT], int32_t id, const void* content,
                             uint32_t length, uint32_t maxLength, uint32_t wantedSize, QX_UF_XHEADER_COPY copy);

// Copies the content of slot `id` (no terminator) into `destination` of
// *size bytes and sets *size to its length. Returns 1; -11 (logged, *size
// set to the length, nothing copied) when it does not fit; -201 a bad ID.
int32_t qx_uf_getXHeaderSlot(const QX_UF_CTX2_XHEADER slots[QX_UF_CTX2_XHEADER_COUNT], int32_t id,
                             void* destination, uint32_t* size);

// qx_uf_setXHeaderSlot and qx_uf_getXHeaderSlot on the context's slots.
int32_t _setExtraHeaderToCTX2(QX_UF_CTX2* context, int32_t id, const void* content, uint32_t length,
                              uint32_t maxLength, uint32_t wantedSize, QX_UF_XHEADER_COPY copy);
int32_t _getCTX2ExtraHeader(QX_UF_CTX2* context, int32_t id, void* destination, uint32_t* size);

// Returns true when the terminated `key` begins with the reserved prefix.
bool qx_uf_hasReservedPrefix(const char* key);

// Enciphers the terminated `value` (AES-128-CBC under the context-header key,
// IV the first 16 bytes of the SHA-1 of the terminated `columnKey`, the last
// block filled with zero bytes) and writes its URL-safe Base64 text,
// terminated, into `encoded`; *length gets its characters. Requires a
// non-empty value and the engine's option state. Returns 1; -2 the cipher
// module not made; -3 no memory; -19 a Base64 text over
// QX_UF_ENC_HEADER_TEXT_MAX characters or not made; the cipher's own code.
int32_t qx_uf_encryptHeaderValue(const char* columnKey, const char* value,
                                 char encoded[QX_UF_ENC_HEADER_TEXT_MAX + 1], uint32_t* length);

// Makes a node of key "_QXUF_ENC_<NAME>" (`name` upper-cased) and a copy of
// `encodedValue`. Returns the node, or null (logged) when memory runs out.
QX_UF_CTX2_ENC_HEADER* _newEncExtraHeader(const char* name, const char* encodedValue);

// Adds a node for `name` and `encodedValue` at the tail of the list at
// *head and counts it in *count. Returns 1; -1 an empty or null name or
// value, or a name too long for the key; -3 no memory or the list full (100).
int32_t qx_uf_appendEncHeader(QX_UF_CTX2_ENC_HEADER** head, int32_t* count, const char* name,
                              const char* encodedValue);

// qx_uf_appendEncHeader on the context's list.
int32_t _setCTX2EncExtraHeader(QX_UF_CTX2* context, const char* name, const char* encodedValue);

// Frees the head node of the list at *head (none: nothing) and makes the
// next node the head.
void _removeEncExtraHeader(QX_UF_CTX2_ENC_HEADER** head);

// Frees every node of the list at *head and sets *count to 0.
void qx_uf_freeEncHeaders(QX_UF_CTX2_ENC_HEADER** head, int32_t* count);

// Sets, replaces or cleans the context extra header from `record` (not
// copied: the host keeps it alive and unchanged while the context holds
// it). Requires a checked context and a non-null record. Returns 1, or -1
// (logged) a type other than 0 and 1, an empty key or value, or a key with
// the reserved prefix; a refusal keeps the earlier header.
int32_t qx_uf_setExtraHeaderCtx2(QX_UF_CTX2* context, const QX_UF_EXTRA_HEADER* record);

// Adds the encrypted extra header `name` with `value` enciphered under
// `columnKey` (qx_uf_encryptHeaderValue) to the context's list. Requires a
// checked context and non-null texts. Returns 1; -3 the list holds 100
// nodes, or no memory; -1 an empty name or value, or a name over
// QX_UF_ENC_HEADER_TEXT_MAX minus the key prefix; the encryption's codes. A
// refusal adds nothing.
int32_t qx_uf_setEncryptedHeaderCtx2(QX_UF_CTX2* context, const char* columnKey, const char* name,
                                     const char* value);

// For the context's cleaning: empties the slots (their buffers stay) and
// clears their flags; frees the encrypted list.
void qx_uf_cleanCtx2Headers(QX_UF_CTX2* context);

// For the context's destruction: frees the slots' buffers and the encrypted
// list.
void qx_uf_freeCtx2Headers(QX_UF_CTX2* context);

#endif
