// qxuf_rs_protocol.h - the rating context's side of the rating service's
// request protocols and answers: the request paths made with the context's
// container settings, the answer bodies decoded with its ciphers, and the
// answer text read into the context's result with the service's commands
// applied to the container.
//
// The buffer work is in service/ (qxuf_rs_request.h, qxuf_rs_answer.h,
// qxuf_rs_result.h); here the settings are gathered: the rating type (the
// context's override, else option 3), the identifier fields, the KVELP label
// and cipher (option 16), the T cipher, the engine's DES cipher, Base64 and
// random modules, and for the T modes that carry them the exclusion list's
// version and the cache's purge version.
//
// The commands of an answer, applied to the container's options block:
//   T  heart-beat period: the next heart beat moves by the change, under the
//      heart-beat lock.
//   U  a purge message for the cache, stored for the longest TTL a cache
//      record may have, so that no record outlives the purge that covers it;
//      an empty U (with purge version 0) purges the whole cache and its
//      purge list.
//   E  the file-extension exclusion list, rebuilt once per list version,
//      under the exclusion lock.
//   S  the list version: remembered when it rises; 0 empties the list.
//
// Thread safety: a context is used by one thread at a time; the container's
// fields are changed under their locks (the remembered service version is a
// plain field, as the T protocol reads it only as a fallback).
#ifndef QXUF_QXUFENG_QXUF_RS_PROTOCOL_H
#define QXUF_QXUFENG_QXUF_RS_PROTOCOL_H

#include <cstdint>

#include "qxufeng/qxuf_ctx2.h"

// The TTL of a purge record the service's U command stores: the longest TTL
// the engine cache keeps a record for.
constexpr uint32_t QX_UF_RS_PURGE_TTL = INT32_MAX;

// Writes the PQRS request path of the URL into `out` (capacity in
// `*outLength`). Returns as qx_uf_writePQRSRequest; -1 for a context without
// a container.
int32_t _composeHttpPQRSRequest(QX_UF_CTX2* ctx2, const char* domain, uint32_t domainLength, uint16_t port,
                                const char* path, uint32_t pathLength, const char* ipText, const char* apiPrefix,
                                char* out, uint32_t* outLength);

// Writes the T request path of the URL in `queryMode` (QX_UF_RS_QUERY_*).
// Returns as qx_uf_writeTRequest; -1 for a context without a container.
int32_t _composeHttpTRequest(QX_UF_CTX2* ctx2, uint32_t method, uint32_t scheme, const char* domain,
                             uint32_t domainLength, uint16_t port, const char* path, uint32_t pathLength,
                             const char* ipText, const char* apiPrefix, char* out, uint32_t* outLength,
                             uint32_t queryMode);

// Decode a PQRS or T answer body in place. Return as qx_uf_decodePQRSAnswer
// and qx_uf_decodeTAnswer; -1 for a context without a container.
int32_t _parseProtocolPQRS(QX_UF_CTX2* ctx2, char* answer, uint64_t length, char** begin, char** end);
int32_t _parseProtocolT(QX_UF_CTX2* ctx2, char* answer, uint64_t length, char** begin, char** end);

// Reads the answer text into the context's result, cascade level and TTL,
// and applies its commands to the container's options block (none without
// one). Returns true when the text was read to its end; what was set before
// a failure stays.
bool _parseResponse(QX_UF_CTX2* ctx2, const char* text, uint32_t length);

#endif
