// Fuzz harness of the HTTP response reader: the peer's bytes are fed to an
// HTTP handle through its socket handle's receive operation, in pieces of
// sizes the input chooses, ending with a receive failure it chooses.
//
// Input: u8 flags (bit 0: keep-alive option of the requests; bit 1: the
// whole fetch, qx_uf_callUrl, with keep-alive, else requests and body reads
// one by one; bits 2-3: how many requests run on the connection, 1 to 4),
// u8 end code (0 closed, 1
// time-out, 2 socket error), u16 result capacity (fetch), four u8 receive
// piece sizes (0: as much as asked), then the peer's bytes.
//
// Checks: results are documented codes and statuses lie in 1 to 999; every
// body piece is 1 to 8191 bytes into an output of exactly 8191 bytes; the
// receive buffer stays NUL-terminated within its 8191 bytes; the header
// ends where the documented rule puts it; the bytes handed out are exactly
// the ones the framing names (the peer's bytes behind the header, or their
// chunks as tests/support/http_wire.h decodes them); a fetch's body stays
// below the capacity.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "qxufhttp/qxuf_http.h"
#include "qxufres/qxuf_addrinfo.h"
#include "../tests/support/http_wire.h"
#include "support/fake_peer.h"
#include "support/fuzz_check.h"

namespace {

using qxuf_fuzz::FakePeer;

// No name reaches a resolver: a retried fetch fails to connect at once.
int32_t noNames(const char*, int32_t, QX_UF_RESOLVER_HOOK_ANSWER*) { return EAI_NONAME; }

std::string show(const std::string& s) { return "'" + qxuf_fuzz::escaped(s.data(), s.size()) + "'"; }

bool isStatus(int32_t result) {
  return result <= QX_UF_HTTP_STATUS_BASE - 1 && result >= QX_UF_HTTP_STATUS_BASE - 999;
}

bool documented(int32_t result) {
  static const std::set<int32_t> kCodes = {
      QX_UF_OK,         QX_UF_ERR_TOO_SMALL, QX_UF_HTTP_ERR_HEADER, QX_UF_HTTP_ERR_RESPONSE,
      QX_UF_HTTP_ERR_CHUNK,  QX_UF_HTTP_ERR_NO_LENGTH, QX_UF_NET_ERR_CLOSED,  QX_UF_NET_ERR_IO,
      QX_UF_NET_ERR_TIMEOUT, QX_UF_NET_ERR_RESOLVE};
  return kCodes.count(result) != 0 || isStatus(result);
}

void checkHandle(const QX_UF_HTTP_HANDLE* handle) {
  FUZZ_CHECK(handle->u32Buffered <= QX_UF_HTTP_MAX_PIECE, "buffered " + std::to_string(handle->u32Buffered));
  FUZZ_CHECK(handle->recvBuffer[handle->u32Buffered] == '\0', "receive buffer not terminated");
  FUZZ_CHECK(handle->i32Remaining >= -1, "remaining " + std::to_string(handle->i32Remaining));
  FUZZ_CHECK(handle->i32Status == 0 || isStatus(handle->i32Status), "status " + std::to_string(handle->i32Status));
}

// Checks that `body` is what the framing of the answer at `start` of the
// stream names (`complete`: the reader said the body ended).
void checkBody(const FakePeer& peer, size_t start, const QX_UF_HTTP_HANDLE* handle, const std::string& body,
               bool complete) {
  const std::string answer = peer.stream.substr(start);
  const size_t end = qxuf_test::httpFinalHeaderEnd(answer);
  FUZZ_CHECK(end != std::string::npos, "a header was taken without its end in " + show(answer));
  if (handle->u8Chunked == 0) {
    FUZZ_CHECK(answer.compare(end, body.size(), body) == 0 && end + body.size() <= answer.size(),
               "body " + show(body) + " is not the bytes behind the header of " + show(answer));
    return;
  }
  bool decodedComplete = false;
  const std::string decoded = qxuf_test::httpDecodeChunks(answer.substr(end), &decodedComplete);
  FUZZ_CHECK(decoded.compare(0, body.size(), body) == 0 && body.size() <= decoded.size(),
             "chunked body " + show(body) + " differs from " + show(decoded));
  if (complete) FUZZ_CHECK(decodedComplete && decoded == body, "chunked body ended early: " + show(body));
}

// Requests and body reads one by one, up to `requests` on the connection.
void runRequests(QX_UF_HTTP_HANDLE* handle, FakePeer& peer, int requests, const QX_UF_HOST_INFO& target) {
  auto output = qxuf_fuzz::exactBuffer(QX_UF_HTTP_MAX_PIECE);
  for (int n = 0; n < requests; ++n) {
    const size_t start = peer.position;
    const int32_t result = qx_uf_sendHttpRequestEx(handle, nullptr, "/q", 0, &target, nullptr, nullptr,
                                                   QX_UF_HTTP_KIND_HTTP, nullptr);
    FUZZ_CHECK(documented(result), "request result " + std::to_string(result));
    checkHandle(handle);
    if (result != QX_UF_OK && !isStatus(result)) return;
    // The header is what was received less what is still buffered.
    const size_t headerLength = peer.position - handle->u32Buffered - start;
    FUZZ_CHECK(qxuf_test::httpFinalHeaderEnd(peer.stream.substr(start)) == headerLength,
               "header of " + std::to_string(headerLength) + " bytes in " + show(peer.stream.substr(start)));
    std::string body;
    int32_t piece = 0;
    while ((piece = qx_uf_recvHTTPData(handle, output.get())) > 0) {
      FUZZ_CHECK(piece <= static_cast<int32_t>(QX_UF_HTTP_MAX_PIECE), "piece of " + std::to_string(piece));
      body.append(output.get(), size_t(piece));
      checkHandle(handle);
    }
    FUZZ_CHECK(documented(piece) || piece == 0, "body result " + std::to_string(piece));
    checkBody(peer, start, handle, body, piece == 0);
    if (piece != 0) return;
    FUZZ_CHECK(qx_uf_recvHTTPData(handle, output.get()) == 0, "a complete body gave more");
  }
}

// One fetch on the open connection, with keep-alive on (without it the
// fetch would close the connection and fail to connect anew).
void runFetch(QX_UF_HTTP_HANDLE* handle, FakePeer& peer, uint16_t capacity, const QX_UF_HOST_INFO& target) {
  HTTP_PARAMETER_INFO params{};
  params.i32ConnectTimeout = 1;
  params.i32TransmitTimeout = 1;
  params.u8KeepAlive = 1;
  params.u32ConnectionKind = QX_UF_HTTP_KIND_HTTP;
  auto result = qxuf_fuzz::exactBuffer(capacity);
  uint32_t size = capacity;
  uint8_t oldProtocol = 0xFF;
  const int32_t answer = qx_uf_callUrl(handle, "/q", 0, &target, nullptr, nullptr, result.get(), &size, nullptr,
                                       nullptr, &oldProtocol, nullptr, &params);
  FUZZ_CHECK(documented(answer), "fetch result " + std::to_string(answer));
  FUZZ_CHECK(oldProtocol <= 1, "old-protocol flag " + std::to_string(oldProtocol));
  checkHandle(handle);
  if (answer == QX_UF_OK || answer == QX_UF_HTTP_STATUS_400 || answer == QX_UF_HTTP_STATUS_410) {
    // Any body piece must leave room; an empty body fits even no room.
    FUZZ_CHECK(size == 0 || size < capacity, "body of " + std::to_string(size) + " in " + std::to_string(capacity));
    checkBody(peer, 0, handle, std::string(result.get(), size), true);
  } else {
    FUZZ_CHECK(size == capacity, "size changed after " + std::to_string(answer));
  }
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  static const bool hooked = (qx_uf_setSystemResolverHook(noNames), true);
  (void)hooked;
  qxuf_fuzz::Input input(data, size);
  const uint8_t flags = input.u8();
  FakePeer peer;
  peer.endCode = qxuf_fuzz::peerEndCode(input.u8());
  const uint16_t capacity = input.u16();
  for (uint8_t& piece : peer.pieces) piece = input.u8();
  peer.stream = input.rest();

  QX_UF_HTTP_HANDLE* handle = nullptr;
  if (qx_uf_initHTTPHandle(&handle, 1, 1, QX_UF_SOCKET_FAMILY_AUTO, nullptr, flags & 1, nullptr) != 1) return;
  // An open connection whose descriptor closes harmlessly; bytes come from the fake peer.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    qx_uf_uninitHTTPHandle(&handle);
    return;
  }
  QX_UF_SOCKET_HANDLE* socket = handle->hSocketHandle;
  socket->hSocket = pair[0];
  qxuf_fuzz::attachFakePeer(socket, &peer);
  QX_UF_HOST_INFO target{};
  std::strcpy(target.szHost, "fuzz.invalid");
  std::strcpy(target.szPort, "80");
  std::strcpy(target.szHttpHost, "fuzz.invalid");
  if ((flags & 2) != 0) {
    runFetch(handle, peer, capacity, target);
  } else {
    runRequests(handle, peer, 1 + ((flags >> 2) & 3), target);
  }
  qx_uf_uninitHTTPHandle(&handle);  // closes pair[0] unless the library did
  close(pair[1]);
}
