// qxuf_dns_request.h - the pending requests of one DNS query: each with its
// own random packet ID, distinct within the list, and its query message.
//
// The A, AAAA and CNAME follow-up requests of one query share one socket,
// so an answer is matched to its request by ID and question together; IDs
// come from the kernel's random source (RFC 5452), and a request whose ID
// cannot be drawn is not made.
//
// Thread safety: a list belongs to one query (or session) at a time.
#ifndef QXUF_QXUFRES_QXUF_DNS_REQUEST_H
#define QXUF_QXUFRES_QXUF_DNS_REQUEST_H

#include <cstdint>

#include "qxufres/qxuf_dns_message.h"

// Requests one list holds at most.
constexpr uint32_t QX_UF_DNS_MAX_REQUESTS = 10;
// Longest name a request keeps (characters); longer ones are refused with
// QX_UF_ERR_TOO_SMALL before any encoding.
constexpr uint32_t QX_UF_DNS_REQUEST_NAME_MAX = 1024;

// One pending request.
struct QX_UF_DNS_REQUEST {
  uint16_t u16PacketID;
  uint32_t u32PacketLength;
  uint8_t message[QX_UF_DNS_QUERY_MAX];
  uint32_t u32QueryType;
  char szName[QX_UF_DNS_REQUEST_NAME_MAX + 1];  // without a trailing dot
  uint32_t u32NameLength;
};

struct QX_UF_DNS_REQUEST_LIST {
  uint32_t u32Count;
  QX_UF_DNS_REQUEST requests[QX_UF_DNS_MAX_REQUESTS];
};

// Appends a request for `name` (`length` bytes, a trailing dot ignored) and
// `type` to `list`. Returns 1; 0 for a null or full list; -11 for a name of
// 1025 characters or more; -761 when the name cannot be encoded (see
// qx_uf_dnsWriteQuery), the type does not fit 16 bits, or no random ID could
// be drawn. The list is unchanged unless 1 is returned.
int32_t _createRequest(const char* name, uint32_t length, uint32_t type, QX_UF_DNS_REQUEST_LIST* list);

// Removes the request with `id`; later entries move down by one. Returns 1,
// or 0 (logged) when no request has that ID.
int32_t _removeRequest(QX_UF_DNS_REQUEST_LIST* list, uint16_t id);

// Returns the question `request` asked.
QX_UF_DNS_QUESTION _requestQuestion(const QX_UF_DNS_REQUEST& request);

// Returns the index of the pending request that `message` (`length` bytes)
// is the reply to (QX_UF_DNS_MESSAGE rules: QR, ID and question), or -1.
int32_t _matchRequest(const QX_UF_DNS_REQUEST_LIST& list, const uint8_t* message, uint32_t length);

#endif
