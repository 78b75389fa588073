// qxuf_res_types.h - the own DNS resolver's answer record and query types,
// shared by the wire side (queries over UDP), the resolver handle with its
// answer cache, and the callers that read answers. The resolver returns the
// engine family of qxufutils/qxuf_status.h (1 success; -4, -11, -13 to -15,
// -201, -202, -205, -206, -725 to -727, -761 to -765, -901).
//
// Thread safety: types and constants only.
#ifndef QXUF_QXUFRES_QXUF_RES_TYPES_H
#define QXUF_QXUFRES_QXUF_RES_TYPES_H

#include <cstdint>

#include "qxufutils/qxuf_status.h"

// Query and record types the resolver treats on their own.
enum : uint32_t {
  QX_UF_RES_TYPE_A = 1,
  QX_UF_RES_TYPE_NS = 2,
  QX_UF_RES_TYPE_CNAME = 5,
  QX_UF_RES_TYPE_SOA = 6,
  QX_UF_RES_TYPE_TXT = 16,
  QX_UF_RES_TYPE_AAAA = 28,
  QX_UF_RES_TYPE_ANY = 255,
  QX_UF_RES_TYPE_UNSPEC = 1000,  // pseudo-type: A and AAAA together
};

// Records an answer holds at most, and the size of a record's text fields.
constexpr uint32_t QX_UF_RES_MAX_RECORDS = 16;
constexpr uint32_t QX_UF_RES_TEXT_SIZE = 1025;
// Longest decoded name (characters, the terminator not counted).
constexpr uint32_t QX_UF_RES_NAME_TEXT_MAX = 1023;

// Bit of QX_UF_RES_QUERY_DATA::u32Flags: the last response taken was authoritative.
constexpr uint32_t QX_UF_RES_FLAG_AUTHORITATIVE = 0x1;

// One answer record.
struct QX_UF_RES_RECORD {
  uint32_t u32Type;                   // resource-record type
  char szName[QX_UF_RES_TEXT_SIZE];   // owner name, decoded, terminated, no NUL inside
  uint32_t u32TTL;                    // seconds, as received (raised or lowered by the cache)
  uint16_t u16RDLength;               // length of the record data on the wire
  // A: 4 address bytes; AAAA: 16; NS and CNAME: the decoded name text,
  // terminated; any other type: the raw data (u16RDLength bytes, at most 1025).
  uint8_t rdata[QX_UF_RES_TEXT_SIZE];
};

// The answer handed back to the callers. Only the first u16Count records
// are meaningful.
struct QX_UF_RES_QUERY_DATA {
  uint32_t u32Flags;
  uint16_t u16Count;  // 0 to QX_UF_RES_MAX_RECORDS
  QX_UF_RES_RECORD records[QX_UF_RES_MAX_RECORDS];
};

#endif
