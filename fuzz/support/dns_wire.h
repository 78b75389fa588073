// dns_wire.h - a reader of DNS answers written from the wire rules (RFC 1035
// section 4, RFC 2181 section 8, RFC 4343) and the reader's documented rules
// (qxufres/qxuf_dns_message.h), apart from the library's code, as the
// oracle of the DNS harnesses.
//
// Rules: the ID is read low byte first (as the query writes it); a reply has
// QR set and exactly one question, equal to the asked one (name with ASCII
// letter case ignored, type, class IN). A name is labels of 1 to 63 bytes
// without NUL, ended by the root label or by a compression pointer that
// points below the first byte of the labels it ends (so every hop goes
// back), at most 128 hops, at most 1023 characters as text. A record is its
// owner name, type, class, TTL and data length, then data inside the
// message: 4 bytes for A, 16 for AAAA, a name that ends inside the data for
// NS and CNAME, at most 1025 bytes for any other type. A TTL with its top
// bit set counts as 0.
//
// Thread safety: pure functions of their arguments.
#ifndef QXUF_FUZZ_SUPPORT_DNS_WIRE_H
#define QXUF_FUZZ_SUPPORT_DNS_WIRE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxuf_fuzz {

// A name as its text and the offset after it where it stands.
struct WireName {
  std::string text;
  size_t end;
};

// Decodes the name at offset `at` of `message`; nothing when it breaks a rule.
std::optional<WireName> wireName(const std::string& message, size_t at);

// Whether two names are equal with ASCII letter case ignored.
bool sameWireName(const std::string& a, const std::string& b);

// One record as the reader must give it: A and AAAA data as the address
// bytes, NS and CNAME data as the name's text, other data as it stands.
struct WireRecord {
  std::string owner;
  uint16_t type;
  uint32_t ttl;      // after the top-bit rule
  uint32_t wireTtl;  // as the message holds it
  uint16_t dataLength;
  std::string data;
};

struct WireAnswer {
  bool reply = false;  // the reply to the question
  std::vector<WireRecord> records;  // the answer records up to the first broken one
  bool broken = false;              // a record of the answer count breaks a rule
};

// Reads `message` as the answer to the question (`id`, `name`, `type`).
WireAnswer readWireAnswer(const std::string& message, uint16_t id, const std::string& name, uint16_t type);

}  // namespace qxuf_fuzz

#endif
