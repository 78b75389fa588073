// The classic IPv4 rules and IPv6 text with a classic dotted tail, read apart
// from the library.
#include "support/ip_text.h"

#include <arpa/inet.h>

#include <cstdint>
#include <vector>

namespace qxuf_fuzz {
namespace {

int digitValue(char c, uint32_t base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value >= 0 && uint32_t(value) < base ? value : -1;
}

// One part of classic IPv4 text: its value, or false.
bool classicPart(const std::string& part, uint32_t* value) {
  if (part.empty() || digitValue(part[0], 10) < 0) return false;
  uint32_t base = 10;
  size_t at = 0;
  if (part[0] == '0') {
    base = 8;
    if (part.size() > 2 && (part[1] == 'x' || part[1] == 'X') && digitValue(part[2], 16) >= 0) {
      base = 16;
      at = 2;
    }
  }
  uint64_t total = 0;
  for (; at < part.size(); ++at) {
    const int digit = digitValue(part[at], base);
    if (digit < 0) return false;
    total = total * base + uint32_t(digit);
    if (total > 0xFFFFFFFEu) return false;
  }
  *value = uint32_t(total);
  return true;
}

}  // namespace

bool classicIPv4(std::string text, unsigned char address[4]) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t dot = text.find('.', from);
    parts.push_back(text.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  if (parts.size() > 4) return false;
  static const uint32_t kLastLimit[4] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
  const size_t last = parts.size() - 1;
  uint32_t values[4];
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!classicPart(parts[i], &values[i]) || values[i] > (i == last ? kLastLimit[last] : 255u)) return false;
  }
  for (size_t i = 0; i < last; ++i) address[i] = static_cast<unsigned char>(values[i]);
  for (int byte = 3; byte >= int(last); --byte, values[last] >>= 8) {
    address[byte] = static_cast<unsigned char>(values[last]);
  }
  return true;
}

bool ipv6Text(const std::string& text, unsigned char address[16]) {
  if (text.find('\0') != std::string::npos) return false;
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return inet_pton(AF_INET6, text.c_str(), address) == 1;
  // The dotted tail becomes two hexadecimal groups for inet_pton, which
  // then checks that the groups before it leave room for them.
  const size_t colon = text.rfind(':', dot);
  if (colon == std::string::npos) return false;
  // Up to its '.' the group is read as a group: one to four hex digits.
  if (dot - colon - 1 > 4) return false;
  for (size_t at = colon + 1; at < dot; ++at) {
    if (digitValue(text[at], 16) < 0) return false;
  }
  unsigned char tail[4];
  if (!classicIPv4(text.substr(colon + 1), tail)) return false;
  static const char kHex[] = "0123456789abcdef";
  std::string groups = text.substr(0, colon + 1);
  for (int i = 0; i < 4; ++i) {
    if (i == 2) groups += ':';
    groups += kHex[tail[i] >> 4];
    groups += kHex[tail[i] & 15];
  }
  return inet_pton(AF_INET6, groups.c_str(), address) == 1;
}

}  // namespace qxuf_fuzz
