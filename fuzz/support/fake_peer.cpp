// The fake peer's receive and send operations.
#include "support/fake_peer.h"

#include <algorithm>
#include <cstring>

namespace qxuf_fuzz {
namespace {

// Plays the remote side of a socket from memory by replacing the handle's two function pointers.
// The replacements ignore the handle they are given and find their peer through this one
// process-wide pointer, so attaching a second peer redirects handles attached earlier.
FakePeer* g_peer = nullptr;

int32_t fakeRecv(QX_UF_SOCKET_HANDLE*, void* buffer, uint32_t capacity) {
  FakePeer& peer = *g_peer;
  if (peer.position >= peer.stream.size()) return peer.endCode;
  size_t n = peer.pieces[peer.turn++ % 4];
  // With capacity 2, piece sizes 3 and 0 both give 2 bytes, as long as the stream has them.
  if (n == 0 || n > capacity) n = capacity;
  n = std::min(n, peer.stream.size() - peer.position);
  std::memcpy(buffer, peer.stream.data() + peer.position, n);
  peer.position += n;
  return static_cast<int32_t>(n);
}

int32_t fakeSend(QX_UF_SOCKET_HANDLE*, const void* data, uint32_t length) {
  g_peer->sent.append(static_cast<const char*>(data), length);
  return static_cast<int32_t>(length);
}

}  // namespace

int32_t peerEndCode(uint8_t choice) {
  static const int32_t kEnds[] = {QX_UF_NET_ERR_CLOSED, QX_UF_NET_ERR_TIMEOUT, QX_UF_NET_ERR_IO};
  return kEnds[choice % 3];
}

void attachFakePeer(QX_UF_SOCKET_HANDLE* handle, FakePeer* peer) {
  g_peer = peer;
  handle->fnRecv = peer != nullptr ? fakeRecv : qx_uf_recvData;
  handle->fnSend = peer != nullptr ? fakeSend : qx_uf_sendData;
}

}  // namespace qxuf_fuzz
