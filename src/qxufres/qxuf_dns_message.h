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
// Of a reply, only the records about the name asked are kept: those whose
// owner is the question's name or a name its CNAME chain reaches (letter
// case ignored). Records of any other owner are checked like the rest but
// skipped, so that an answer cannot slip in addresses of a name it was not
// asked for. The chain is followed for at most QX_UF_DNS_CHAIN_LINKS_MAX
// links and never back to a name already on it. A TTL with its top bit set
// is read as 0 (RFC 2181 section 8).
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

// Most CNAME links one lookup follows from the name it asked for, across
// all its answers: a loop or an endless chain must not make endless queries.
constexpr uint32_t QX_UF_DNS_CHAIN_LINKS_MAX = 8;

// How the last reading of an answer left a chain.
enum : uint8_t {
  QX_UF_DNS_CHAIN_OPEN = 0,      // no further link in that answer
  QX_UF_DNS_CHAIN_LOOP = 1,      // a CNAME led back to a name on the chain
  QX_UF_DNS_CHAIN_TOO_LONG = 2,  // a CNAME led past the last link allowed
};

// The CNAME chain of one lookup: the name asked for, then each CNAME target
// reached from it, in order.
struct QX_UF_DNS_CHAIN {
  uint32_t u32Count;  // names on it, 1 to QX_UF_DNS_CHAIN_LINKS_MAX + 1
  uint8_t u8End;      // QX_UF_DNS_CHAIN_*
  char names[QX_UF_DNS_CHAIN_LINKS_MAX + 1][QX_UF_RES_TEXT_SIZE];  // terminated
};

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

// Starts `chain` at `name` (`length` bytes, a trailing dot ignored).
// Returns false, the chain empty, for a name of QX_UF_RES_TEXT_SIZE bytes or more.
bool qx_uf_dnsChainStart(QX_UF_DNS_CHAIN* chain, const char* name, uint32_t length);

// Returns the last name of `chain` (which holds at least one).
const char* qx_uf_dnsChainEnd(const QX_UF_DNS_CHAIN& chain);

// Reads the reply to `question` into `answer` and `chain`, whose last name
// must be the question's name: the CNAME records of the answer section
// extend the chain from there (in any order; at most to its link limit,
// never to a name already on it; u8End says why it stopped), and the answer
// records whose owner is the question's name or a name added to the chain
// now are appended while `answer` holds fewer than 16 (further records are
// not read). Returns 0; QX_UF_DNS_NOT_A_REPLY when the message is not the
// reply to `question`; -1 when the chain does not end at the question's
// name or the message is malformed: a name or record that breaks the rules
// above, an A record whose data is not 4 bytes, AAAA not 16, NS or CNAME
// data that is no name within it, or other data over 1025 bytes. On any
// result but 0 the answer and the chain are as they were.
int32_t qx_uf_dnsParseResponseOnChain(const uint8_t* message, uint32_t length, const QX_UF_DNS_QUESTION& question,
                                      QX_UF_DNS_CHAIN* chain, QX_UF_RES_QUERY_DATA* answer);

// qx_uf_dnsParseResponseOnChain with a chain of its own that starts at the
// question's name.
int32_t _parseResponse(const uint8_t* message, uint32_t length, const QX_UF_DNS_QUESTION& question,
                       QX_UF_RES_QUERY_DATA* answer);

#endif
