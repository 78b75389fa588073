// Pending requests: random distinct IDs, query messages, matching answers.
#include "qxufres/qxuf_dns_request.h"

#include <cstring>

#include "platform/plat_random.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Draws of a fresh ID before giving up: with at most ten IDs taken out of
// 65536, a second draw is rarely needed, so many failures mean a broken source.
constexpr int kIdDraws = 16;

bool idTaken(const QX_UF_DNS_REQUEST_LIST& list, uint16_t id) {
  for (uint32_t i = 0; i < list.u32Count; ++i) {
    if (list.requests[i].u16PacketID == id) return true;
  }
  return false;
}

// Draws a random ID that no request of `list` holds. Returns false when the
// random source fails; there is no weaker fallback.
bool drawId(const QX_UF_DNS_REQUEST_LIST& list, uint16_t* id) {
  // Only a collision leads to another draw; a failing random source ends the loop at once. On
  // failure *id may still hold a taken ID, so callers must go by the return value.
  for (int draw = 0; draw < kIdDraws; ++draw) {
    uint8_t bytes[2];
    if (!plat_randomBytes(bytes, sizeof bytes)) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to get random bytes for a DNS packet ID");
      return false;
    }
    *id = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    if (!idTaken(list, *id)) return true;
  }
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to draw a free DNS packet ID in %d tries", kIdDraws);
  return false;
}

}  // namespace

QX_UF_DNS_QUESTION _requestQuestion(const QX_UF_DNS_REQUEST& request) {
  return QX_UF_DNS_QUESTION{request.u16PacketID, request.szName, request.u32NameLength,
                            static_cast<uint16_t>(request.u32QueryType)};
}

// Builds the request in place in the first free slot and counts it last, so each early return
// leaves the list as it was.
int32_t _createRequest(const char* name, uint32_t length, uint32_t type, QX_UF_DNS_REQUEST_LIST* list) {
  if (list == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pReqQue should not be NULL");
    return 0;
  }
  if (list->u32Count >= QX_UF_DNS_MAX_REQUESTS) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to create DNS packet, pReqQue = %p, number of packet = %d, max = %d",
             static_cast<void*>(list), static_cast<int>(list->u32Count), static_cast<int>(QX_UF_DNS_MAX_REQUESTS));
    return 0;
  }
  if (name == nullptr) return QX_UF_RES_ERR_FAILED;
  if (length > QX_UF_DNS_REQUEST_NAME_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to create DNS packet, domain ('%.*s') too long, length=%d", 64, name,
             static_cast<int>(length));
    return QX_UF_ERR_TOO_SMALL;
  }
  // _requestQuestion narrows the type to 16 bits, so 65536 would otherwise go out as type 0.
  if (type > 0xFFFF) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to create DNS packet, query type %u does not fit a question", type);
    return QX_UF_RES_ERR_FAILED;
  }
  QX_UF_DNS_REQUEST& request = list->requests[list->u32Count];
  // Clearing the slot wipes what an earlier request left there and also terminates szName: at most
  // 1024 bytes are copied into its 1025.
  std::memset(&request, 0, sizeof request);
  if (!drawId(*list, &request.u16PacketID)) return QX_UF_RES_ERR_FAILED;
  request.u32QueryType = type;
  request.u32NameLength = qx_uf_dnsNameKeyLength(name, length);
  std::memcpy(request.szName, name, request.u32NameLength);
  // The ID, type and name must be set by now, since the question is read back from the request.
  int32_t written = qx_uf_dnsWriteQuery(_requestQuestion(request), request.message);
  if (written < 0) return written;
  request.u32PacketLength = static_cast<uint32_t>(written);
  ++list->u32Count;
  return 1;
}

int32_t _removeRequest(QX_UF_DNS_REQUEST_LIST* list, uint16_t id) {
  for (uint32_t i = 0; list != nullptr && i < list->u32Count; ++i) {
    if (list->requests[i].u16PacketID != id) continue;
    // The ranges overlap, hence memmove. With three requests and i = 0, two entries move down; for
    // the last entry the size is 0. Indexes and references into the list go stale here, which is
    // why takeResponse copies its request before removing it.
    std::memmove(&list->requests[i], &list->requests[i + 1],
                 (list->u32Count - i - 1) * sizeof(QX_UF_DNS_REQUEST));
    --list->u32Count;
    return 1;
  }
  QXUF_LOG(QXUF_LOG_WARN, "Packet ID(%d) is not found in request list", id);
  return 0;
}

// The index holds only until the next removal. An empty list gives -1, so the datagram is ignored.
int32_t _matchRequest(const QX_UF_DNS_REQUEST_LIST& list, const uint8_t* message, uint32_t length) {
  for (uint32_t i = 0; i < list.u32Count; ++i) {
    if (qx_uf_dnsRepliesTo(message, length, _requestQuestion(list.requests[i]))) return static_cast<int32_t>(i);
  }
  return -1;
}
