// dns_wire.h - a small DNS message writer and query reader of the tests'
// own (RFC 1035 section 4), independent of the library's, for the scripted
// peer's answers and for packets the library must refuse.
#ifndef QXUF_TESTS_QXUFRES_DNS_WIRE_H
#define QXUF_TESTS_QXUFRES_DNS_WIRE_H

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dns_wire {

inline std::string be16(uint16_t value) { return {char(value >> 8), char(value & 0xFF)}; }

inline std::string be32(uint32_t value) { return be16(uint16_t(value >> 16)) + be16(uint16_t(value)); }

// The labels of `dotted` ("a.b.test") and the root byte.
inline std::string name(const std::string& dotted) {
  std::string out;
  size_t start = 0;
  while (start < dotted.size()) {
    size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out += char(dot - start);
    out += dotted.substr(start, dot - start);
    start = dot + 1;
  }
  return out + '\0';
}

// A compression pointer to `offset` (12 is the question's name).
inline std::string pointer(uint16_t offset = 12) { return be16(uint16_t(0xC000 | offset)); }

inline std::string ipv4(const std::string& text) {
  in_addr address{};
  inet_pton(AF_INET, text.c_str(), &address);
  return std::string(reinterpret_cast<const char*>(&address), 4);
}

inline std::string ipv6(const std::string& text) {
  in6_addr address{};
  inet_pton(AF_INET6, text.c_str(), &address);
  return std::string(reinterpret_cast<const char*>(&address), 16);
}

// One character-string of a TXT record.
inline std::string txt(const std::string& text) { return char(text.size()) + text; }

// A resource record: owner (wire form), type, class, TTL, data.
inline std::string record(const std::string& owner, uint16_t type, uint32_t ttl, const std::string& data,
                          uint16_t klass = 1) {
  return owner + be16(type) + be16(klass) + be32(ttl) + be16(uint16_t(data.size())) + data;
}

// The fields of a query message as the library writes it (no compression).
struct Query {
  bool ok = false;
  std::string id;        // the two ID bytes as sent
  std::string qname;     // dotted
  uint16_t qtype = 0;
  uint16_t qclass = 0;
  std::string question;  // the question section's bytes
  uint8_t flags2 = 0;    // byte 2 (QR, opcode, AA, TC, RD)
};

inline Query parseQuery(const std::string& packet) {
  Query q;
  if (packet.size() < 17) return q;
  q.id = packet.substr(0, 2);
  q.flags2 = uint8_t(packet[2]);
  size_t position = 12;
  while (position < packet.size() && packet[position] != '\0') {
    const size_t length = uint8_t(packet[position]);
    if (length > 63 || position + 1 + length >= packet.size()) return q;
    if (!q.qname.empty()) q.qname += '.';
    q.qname += packet.substr(position + 1, length);
    position += 1 + length;
  }
  if (position + 5 > packet.size()) return q;
  q.qtype = uint16_t(uint8_t(packet[position + 1]) << 8 | uint8_t(packet[position + 2]));
  q.qclass = uint16_t(uint8_t(packet[position + 3]) << 8 | uint8_t(packet[position + 4]));
  q.question = packet.substr(12, position + 5 - 12);
  q.ok = true;
  return q;
}

// Header flags of a reply: QR, AA, RD, RA (RCODE added by reply()).
constexpr uint16_t kReplyFlags = 0x8580;

// A reply to `query` with `records` in the answer section and `rcode`.
inline std::string reply(const Query& query, const std::vector<std::string>& records, uint8_t rcode = 0,
                         uint16_t flags = kReplyFlags) {
  std::string out = query.id + be16(uint16_t(flags | rcode)) + be16(1) + be16(uint16_t(records.size())) +
                    be16(0) + be16(0) + query.question;
  for (const std::string& one : records) out += one;
  return out;
}

}  // namespace dns_wire

#endif
