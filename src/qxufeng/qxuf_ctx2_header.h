// qxuf_ctx2_header.h - the per-request header data a rating context carries
// beside the container's extra header: four x-header slots and the list of
// encrypted extra headers, which the rating-service connection adds to its
// request.
//
// Thread safety: all of it belongs to one context, which one thread uses at a
// time; nothing here locks.
#ifndef QXUF_QXUFENG_QXUF_CTX2_HEADER_H
#define QXUF_QXUFENG_QXUF_CTX2_HEADER_H

#include <cstdint>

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

// Empties the context's four slots (their buffers stay) with their empty
// flags, and frees its encrypted extra-header list (count 0).
void qx_uf_cleanCtx2Headers(QX_UF_CTX2* context);

// Frees the context's slot buffers (slots emptied) and its encrypted
// extra-header list (count 0).
void qx_uf_freeCtx2Headers(QX_UF_CTX2* context);

#endif
