// Fuzz harness of the DNS channel's filters: the source filter of the
// channel's receive (_doDNSActionEx) and the ID and question filter that
// matches an answer to its pending request (_matchRequest), over loopback.
// The channel is opened for 127.0.0.1 (or ::1) and pointed at a socket of
// the harness that stands for the name server; two more sockets stand for
// foreign senders (another port, and for IPv4 another address, 127.0.0.2).
//
// Input: u8 control (bit 0 IPv6; bits 1-2 the requests, 1 to 3, of types
// chosen by bits 3-7), then datagrams: u8 sender (% 3: the server, another
// port, another address; bit 2 pads the datagram past 4096 bytes; bit 3 opens
// it with the query message of request (bits 4-5) with QR set, bit 6 puts
// that request's ID in front), u16 length, the bytes.
//
// Checks: the query the channel sends reaches the server as the request's
// message; the receives give exactly the server's datagrams of at most 4096
// bytes, in order, and then end by time-out; every datagram given matches
// the request that the DNS wire reader (support/dns_wire.h) says it answers,
// or none.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qxufres/qxuf_dns_channel.h"
#include "qxufres/qxuf_dns_request.h"
#include "support/dns_wire.h"
#include "support/fuzz_check.h"

namespace {

constexpr uint32_t kTypes[8] = {1, 28, 5, 16, 6, 255, 2, 15};
const char* const kNames[3] = {"a.fuzz.test", "b.fuzz.test", "c.fuzz.test"};
constexpr size_t kOversize = QX_UF_DNS_RECEIVE_MAX + 1;
constexpr size_t kLargestDatagram = 65000;  // below the largest UDP payload
constexpr int32_t kWaitMs = 2000;

// A UDP socket of the harness bound to `address` with a port of the kernel's.
struct Peer {
  int fd = -1;
  sockaddr_storage address{};
  socklen_t length = 0;
};

bool bindPeer(int family, const char* text, Peer* peer) {
  peer->fd = socket(family, SOCK_DGRAM, 0);
  if (peer->fd < 0) return false;
  std::memset(&peer->address, 0, sizeof peer->address);
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&peer->address);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, text, &in->sin_addr);
    peer->length = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&peer->address);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &in6->sin6_addr);
    peer->length = sizeof *in6;
  }
  if (bind(peer->fd, reinterpret_cast<sockaddr*>(&peer->address), peer->length) != 0 ||
      getsockname(peer->fd, reinterpret_cast<sockaddr*>(&peer->address), &peer->length) != 0) {
    close(peer->fd);
    peer->fd = -1;
    return false;
  }
  return true;
}

// The sockets of one family, made once: server, another port, another address.
struct Peers {
  bool ready = false;
  Peer server, otherPort, otherAddress;
};

const Peers& peersOf(bool ipv6) {
  static Peers made[2];
  static bool tried[2] = {false, false};
  Peers& peers = made[ipv6 ? 1 : 0];
  if (!tried[ipv6 ? 1 : 0]) {
    tried[ipv6 ? 1 : 0] = true;
    const int family = ipv6 ? AF_INET6 : AF_INET;
    const char* local = ipv6 ? "::1" : "127.0.0.1";
    peers.ready = bindPeer(family, local, &peers.server) && bindPeer(family, local, &peers.otherPort);
    // IPv6 loopback has one address: the other port stands in for it.
    if (peers.ready && !(ipv6 ? bindPeer(family, local, &peers.otherAddress)
                              : bindPeer(family, "127.0.0.2", &peers.otherAddress))) {
      peers.ready = false;
    }
  }
  return peers;
}

// Receives one datagram on the server socket within the wait.
std::string serverReceive(const Peer& server, sockaddr_storage* from, socklen_t* fromLength) {
  pollfd ready = {server.fd, POLLIN, 0};
  FUZZ_CHECK(poll(&ready, 1, kWaitMs) == 1, "the query did not reach the server");
  std::string data(65536, '\0');
  *fromLength = sizeof *from;
  const ssize_t got = recvfrom(server.fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(from), fromLength);
  FUZZ_CHECK(got >= 0, "server receive");
  data.resize(size_t(got));
  return data;
}

void sendTo(const Peer& from, const sockaddr_storage& to, socklen_t toLength, const std::string& data) {
  const ssize_t sent = sendto(from.fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), toLength);
  FUZZ_CHECK(sent == ssize_t(data.size()), "send a datagram");
}

// The request that `message` answers by the wire rules, or -1.
int32_t oracleMatch(const QX_UF_DNS_REQUEST_LIST& list, const std::string& message) {
  for (uint32_t i = 0; i < list.u32Count; ++i) {
    const QX_UF_DNS_REQUEST& request = list.requests[i];
    if (qxuf_fuzz::readWireAnswer(message, request.u16PacketID, std::string(request.szName, request.u32NameLength),
                                  uint16_t(request.u32QueryType))
            .reply) {
      return int32_t(i);
    }
  }
  return -1;
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t control = in.u8();
  const bool ipv6 = (control & 1) != 0;
  const Peers& peers = peersOf(ipv6);
  if (!peers.ready) return;  // no loopback of this family here

  QX_UF_DNS_REQUEST_LIST list{};
  const uint32_t count = 1 + (control >> 1 & 3) % 3;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = kTypes[(control >> (3 + i)) & 7];
    FUZZ_CHECK(_createRequest(kNames[i], uint32_t(std::strlen(kNames[i])), type, &list) == 1, "request");
  }
  QX_UF_DNS_QUERY_HANDLE handle;
  FUZZ_CHECK(_initDNSQuery(&handle, 1, ipv6 ? "::1" : "127.0.0.1") == 1, "open the channel");
  std::memcpy(&handle.server, &peers.server.address, peers.server.length);
  handle.u32ServerLength = peers.server.length;

  // The query goes out first, which gives the channel its port.
  FUZZ_CHECK(_doDNSActionEx(&handle, &list.requests[0], nullptr, 1, kWaitMs) == 1, "send the query");
  sockaddr_storage client;
  socklen_t clientLength = 0;
  const std::string query = serverReceive(peers.server, &client, &clientLength);
  FUZZ_CHECK(query == std::string(reinterpret_cast<const char*>(list.requests[0].message),
                                  list.requests[0].u32PacketLength),
             "the server got another query");

  std::vector<std::string> expected;
  const Peer* senders[3] = {&peers.server, &peers.otherPort, &peers.otherAddress};
  for (int datagrams = 0; !in.empty() && datagrams < 16; ++datagrams) {
    const uint8_t how = in.u8();
    std::string datagram = in.bytes(in.u16());
    const QX_UF_DNS_REQUEST& request = list.requests[(how >> 4 & 3) % count];
    if ((how & 8) != 0) {
      std::string opening(reinterpret_cast<const char*>(request.message), request.u32PacketLength);
      opening[2] = char(opening[2] | 0x80);
      datagram = opening + datagram;
    }
    if ((how & 0x40) != 0 && datagram.size() >= 2) {
      datagram[0] = char(request.u16PacketID & 0xFF);
      datagram[1] = char(request.u16PacketID >> 8);
    }
    if ((how & 4) != 0 && datagram.size() < kOversize) datagram.resize(kOversize, '\0');
    datagram.resize(std::min(datagram.size(), kLargestDatagram));
    const int sender = (how & 3) % 3;
    sendTo(*senders[sender], client, clientLength, datagram);
    if (sender == 0 && datagram.size() <= QX_UF_DNS_RECEIVE_MAX) expected.push_back(datagram);
  }
  // A last datagram of the server's marks the end of what was sent.
  const std::string marker = "end of the datagrams";
  sendTo(peers.server, client, clientLength, marker);
  expected.push_back(marker);

  static QX_UF_DNS_PACKET packet;
  for (size_t i = 0; i < expected.size(); ++i) {
    const int32_t result = _doDNSActionEx(&handle, nullptr, &packet, 0, kWaitMs);
    FUZZ_CHECK(result == 1, "datagram " + std::to_string(i) + " of the server not received: " + std::to_string(result));
    const std::string got(reinterpret_cast<const char*>(packet.data), packet.u32Length);
    FUZZ_CHECK(got == expected[i], "datagram " + std::to_string(i) + " is not the server's next one");
    FUZZ_CHECK(_matchRequest(list, packet.data, packet.u32Length) == oracleMatch(list, got),
               "datagram " + std::to_string(i) + " matched another request");
  }
  FUZZ_CHECK(_doDNSActionEx(&handle, nullptr, &packet, 0, 0) == QX_UF_NET_ERR_TIMEOUT, "a datagram after the last");
  _uninitDNSQuery(&handle);
}
