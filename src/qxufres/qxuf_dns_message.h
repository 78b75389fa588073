// qxuf_dns_message.h - DNS messages on the wire (RFC 1035 section 4): the
// query message the resolver sends, and the reading of an answer.
//
// Answers come from the network, so every length, count, label and
// compression pointer is checked against the received bytes: a pointer
// must point before the labels it ends (so a chain of pointers only moves
// backwards and always ends), a name decodes to at most 1023 characters, a
// label may hold no NUL byte, and a record whose fields or data run past
// the message refuses the whole message. A message counts only as the reply
// to its question (RFC 5452): QR set, the query's ID, exactly one question
// with the query's name (letter case ignored), type and class IN.
//
// Thread safety: pure functions of their arguments.
#ifndef QXUF_QXUFRES_QXUF_DNS_MESSAGE_H
#define QXUF_QXUFRES_QXUF_DNS_MESSAGE_H

#include <cstdint>

#include "qxufres/qxuf_res_types.h"

// Sizes of the wire format.
constexpr uint32_t QX_UF_DNS_QUERY_MAX = 512;      // a query message
constexpr uint32_t QX_UF_DNS_HEADER_SIZE = 12;
constexpr uint32_t QX_UF_DNS_LABEL_MAX = 63;
constexpr uint32_t QX_UF_DNS_NAME_MAX = 253;       // characters, a trailing dot not counted
constexpr uint32_t QX_UF_DNS_WIRE_NAME_MAX = 255;  // encoded name with its root byte
constexpr uint16_t QX_UF_DNS_CLASS_IN = 1;

// _parseResponse's result for a message that is no reply to the question.
constexpr int32_t QX_UF_DNS_NOT_A_REPLY = 1;

// What a query asked.
struct QX_UF_DNS_QUESTION {
  uint16_t u16ID;
  const char* name;     // not necessarily terminated
  uint32_t nameLength;  // a trailing dot is ignored
  uint16_t u16Type;
};

// The header fields the resolver reads.
struct QX_UF_DNS_HEADER {
  uint16_t u16ID;
  bool bResponse;       // QR
  bool bAuthoritative;  // AA
  uint8_t u8RCode;
  uint16_t u16QuestionCount;
  uint16_t u16AnswerCount;
};

// Returns true when the names of `aLength` and `bLength` bytes are equal
// with ASCII letter case ignored (DNS names compare so, RFC 4343).
bool qx_uf_dnsSameName(const char* a, uint32_t aLength, const char* b, uint32_t bLength);

// Returns the length of `name` without one trailing dot.
uint32_t qx_uf_dnsNameKeyLength(const char* name, uint32_t length);

// Writes the query message for `question` into `message` (QX_UF_DNS_QUERY_MAX
// bytes): the ID (low byte first), RD set, one question of class IN.
// Returns its length, or QX_UF_RES_ERR_FAILED when the name cannot be sent:
// empty, an empty label, a label over 63 bytes, a NUL byte, more than 253
// characters (a trailing dot not counted), or more than 255 bytes encoded.
int32_t qx_uf_dnsWriteQuery(const QX_UF_DNS_QUESTION& question, uint8_t* message);

// Reads the header of `message` (`length` bytes). Returns false when the
// message is shorter than a header.
bool qx_uf_dnsReadHeader(const uint8_t* message, uint32_t length, QX_UF_DNS_HEADER* header);

// Returns true when `message` is the reply to `question`: a response (QR)
// with its ID and exactly one question equal to it (name with letter case
// ignored, type, class IN).
bool qx_uf_dnsRepliesTo(const uint8_t* message, uint32_t length, const QX_UF_DNS_QUESTION& question);

// Appends the answer records of `message` to `answer` while it holds fewer
// than 16 (further records are not read). Returns 0; QX_UF_DNS_NOT_A_REPLY
// when the message is not the reply to `question`; -1 when it is malformed:
// a name or record that breaks the rules above, an A record whose data is
// not 4 bytes, AAAA not 16, NS or CNAME data that is no name within it, or
// other data over 1025 bytes. On any result but 0 the answer's count and
// records are as they were.
int32_t _parseResponse(const uint8_t* message, uint32_t length, const QX_UF_DNS_QUESTION& question,
                       QX_UF_RES_QUERY_DATA* answer);

#endif
