// fake_peer.h - a peer as a socket handle's send and receive operations
// see it, for the harnesses of the HTTP, proxy and SOCKS readers: the
// input's bytes are handed out in pieces of the sizes it chooses, then a
// receive failure it chooses; what the library sends is recorded.
//
// Thread safety: one peer at a time per process (harnesses run inputs one
// by one).
#ifndef QXUF_FUZZ_SUPPORT_FAKE_PEER_H
#define QXUF_FUZZ_SUPPORT_FAKE_PEER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "qxufhttp/qxuf_socket.h"

namespace qxuf_fuzz {

struct FakePeer {
  std::string stream;      // the peer's bytes
  size_t position = 0;     // bytes handed out so far
  uint8_t pieces[4] = {};  // receive sizes in turn (0: as much as asked)
  size_t turn = 0;
  int32_t endCode = QX_UF_NET_ERR_CLOSED;  // what a receive gives after the stream
  std::string sent;        // every byte the library sent
};

// The end code chosen by an input byte: 0 closed, 1 time-out, 2 socket error.
int32_t peerEndCode(uint8_t choice);

// Makes `handle` send to and receive from `peer` (null: back to the plain
// operations). The peer must outlive its use.
void attachFakePeer(QX_UF_SOCKET_HANDLE* handle, FakePeer* peer);

}  // namespace qxuf_fuzz

#endif
