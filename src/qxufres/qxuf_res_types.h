// qxuf_res_types.h - the own DNS resolver's answer record, query types and
// status codes, shared by the wire side (queries over UDP), the resolver
// handle with its answer cache, and the callers that read answers.
//
// Thread safety: types and constants only.
#ifndef QXUF_QXUFRES_QXUF_RES_TYPES_H
#define QXUF_QXUFRES_QXUF_RES_TYPES_H

#include <cstdint>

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

// Status codes of the resolver (1 is success).
enum : int32_t {
  QX_UF_RES_OK = 1,
  QX_UF_RES_ERR_PARAM = -1,
  QX_UF_RES_ERR_NO_MEMORY = -3,
  QX_UF_RES_ERR_SYSTEM_DNS = -4,        // the system's DNS servers could not be read
  QX_UF_RES_ERR_NAME_TOO_LONG = -11,
  QX_UF_RES_ERR_LOCK = -13,
  QX_UF_RES_ERR_UNLOCK = -14,
  QX_UF_RES_ERR_LOCK_CREATE = -15,
  QX_UF_RES_ERR_OPTION_ID = -201,
  QX_UF_RES_ERR_OPTION_SIZE = -202,
  QX_UF_RES_ERR_NAME_SERVER = -205,     // empty name server text
  QX_UF_RES_ERR_CACHE_SIZE = -206,      // zero or negative cache size
  QX_UF_RES_ERR_RESET = -725,           // connection reset
  QX_UF_RES_ERR_IO = -726,              // send or receive failed
  QX_UF_RES_ERR_TIMEOUT = -727,
  QX_UF_RES_ERR_FAILED = -761,          // channel, encoding, unexpected RCODE, no usable answer
  QX_UF_RES_ERR_SERVER_FAIL = -762,     // RCODE 2
  QX_UF_RES_ERR_NO_SUCH_NAME = -763,    // RCODE 3
  QX_UF_RES_ERR_REFUSED = -764,         // RCODE 5
  QX_UF_RES_ERR_MALFORMED = -765,       // RCODE 1, or an answer that breaks the format
  QX_UF_RES_ERR_NO_ADDRESS = -901,      // an answer without a usable address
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
