// The DNS answer reader of the harnesses, from the wire rules.
#include "support/dns_wire.h"

namespace qxuf_fuzz {
namespace {

// Decodes a DNS reply into text and numbers, checking bounds before it reads. readWireAnswer first
// matches the header and the question, then walks the answer records with one offset that
// wireRecord moves on. Both rely on wireName, whose end field tells where the bytes after a name
// go on, even when a pointer led to labels elsewhere. No state outlives a call.
constexpr size_t kMaxHops = 128;
constexpr size_t kMaxText = 1023;
constexpr size_t kMaxOtherData = 1025;

// The cast keeps bytes from 0x80 up positive: with a signed char, 0xC0 would widen to 0xFFFFFFC0.
// This, be16 and be32 check no bounds, so callers must do that first.
uint32_t byteAt(const std::string& s, size_t at) { return static_cast<uint8_t>(s[at]); }
uint16_t be16(const std::string& s, size_t at) { return static_cast<uint16_t>(byteAt(s, at) << 8 | byteAt(s, at + 1)); }
uint32_t be32(const std::string& s, size_t at) { return uint32_t(be16(s, at)) << 16 | be16(s, at + 2); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<WireName> wireName(const std::string& message, size_t at) {
  WireName name{std::string(), 0};
  bool jumped = false;
  size_t hops = 0;
  size_t runStart = at;  // first byte of the labels read since the last hop
  size_t position = at;
  while (position < message.size()) {
    const uint32_t head = byteAt(message, position);
    switch (head >> 6) {
      case 0: {
        if (head == 0) {
          // After a hop, end already stands behind the first pointer and must stay there.
          if (!jumped) name.end = position + 1;
          return name;
        }
        if (position + 1 + head > message.size()) return std::nullopt;
        const std::string label = message.substr(position + 1, head);
        if (label.find('\0') != std::string::npos) return std::nullopt;
        if (!name.text.empty()) name.text += '.';
        name.text += label;
        if (name.text.size() > kMaxText) return std::nullopt;
        position += 1 + head;
        break;
      }
      case 3: {
        if (position + 2 > message.size()) return std::nullopt;
        // The low six bits and the next byte form the offset: C0 0C at offset 40 gives target 12
        // and end 42.
        const size_t target = (head & 0x3F) << 8 | byteAt(message, position + 1);
        // Comparing with the start of the current run, not with the pointer's own place, makes the
        // targets fall strictly, so a pointer loop cannot form.
        if (target >= runStart || ++hops > kMaxHops) return std::nullopt;
        if (!jumped) name.end = position + 2;
        jumped = true;
        position = runStart = target;
        break;
      }
      default:
        return std::nullopt;  // the label types 01 and 10
    }
  }
  return std::nullopt;
}

bool sameWireName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

namespace {

// Reads the record at `*at`, moving `*at` past it; nothing when it breaks a rule.
std::optional<WireRecord> wireRecord(const std::string& message, size_t* at) {
  const std::optional<WireName> owner = wireName(message, *at);
  // The 10 bytes are type, class, TTL and data length; the class is neither checked nor kept.
  if (!owner || owner->end + 10 > message.size()) return std::nullopt;
  const size_t fields = owner->end;
  WireRecord record{owner->text, be16(message, fields), 0, be32(message, fields + 4), be16(message, fields + 8), {}};
  record.ttl = (record.wireTtl & 0x80000000u) != 0 ? 0 : record.wireTtl;
  const size_t data = fields + 10;
  if (data + record.dataLength > message.size()) return std::nullopt;
  const size_t end = data + record.dataLength;
  switch (record.type) {
    case 1:
    case 28:
      if (record.dataLength != (record.type == 1 ? 4 : 16)) return std::nullopt;
      record.data = message.substr(data, record.dataLength);
      break;
    case 2:
    case 5: {
      const std::optional<WireName> target = wireName(message, data);
      // The name may borrow earlier labels through a pointer, but its bytes in place must end
      // within the data; bytes left over are skipped.
      if (!target || target->end > end) return std::nullopt;
      record.data = target->text;
      break;
    }
    default:
      if (record.dataLength > kMaxOtherData) return std::nullopt;
      record.data = message.substr(data, record.dataLength);
  }
  *at = end;
  return record;
}

}  // namespace

WireAnswer readWireAnswer(const std::string& message, uint16_t id, const std::string& name, uint16_t type) {
  WireAnswer answer;
  if (message.size() < 12) return answer;
  // Low byte first, unlike the other fields: bytes 34 12 match the ID 0x1234.
  const uint16_t messageId = static_cast<uint16_t>(byteAt(message, 0) | byteAt(message, 1) << 8);
  if (messageId != id || (byteAt(message, 2) & 0x80) == 0 || be16(message, 4) != 1) return answer;
  const std::optional<WireName> question = wireName(message, 12);
  if (!question || question->end + 4 > message.size() || !sameWireName(question->text, name) ||
      be16(message, question->end) != type || be16(message, question->end + 2) != 1) {
    return answer;
  }
  answer.reply = true;
  size_t at = question->end + 4;
  // A failed record leaves no known start for the next one, so the walk stops there and keeps the
  // records before it.
  for (uint32_t i = 0, count = be16(message, 6); i < count; ++i) {
    std::optional<WireRecord> record = wireRecord(message, &at);
    if (!record) {
      answer.broken = true;
      break;
    }
    answer.records.push_back(std::move(*record));
  }
  return answer;
}

}  // namespace qxuf_fuzz
