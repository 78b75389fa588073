// ntlm_test_util.h - NTLM messages read and written from the published
// format alone (MS-NLMP 2.2), sharing nothing with the library: the
// challenge message of MS-NLMP 4.2.2.2, Base64 (OpenSSL's encoder, a decoder
// of its own), and a reader of the fields of negotiate and authenticate
// messages.
#ifndef QXUF_TESTS_QXUFHTTP_NTLM_TEST_UTIL_H
#define QXUF_TESTS_QXUFHTTP_NTLM_TEST_UTIL_H

#include <openssl/evp.h>

#include <cstdint>
#include <string>

#include "support/test_util.h"

namespace qxuf_test {

// The server challenge of MS-NLMP 4.2.2.
constexpr char kNlmpChallenge[] = "0123456789abcdef";

// The CHALLENGE_MESSAGE of MS-NLMP 4.2.2.2 (target "Server", flags
// 0xe2028233), with the low 16 bits of its flags replaced by `lowFlags`.
inline std::string nlmpChallengeMessage(uint16_t lowFlags = 0x8233) {
  Bytes bytes = fromHex(
      "4e544c4d53535000" "02000000" "0c000c0038000000" "338202e2" + std::string(kNlmpChallenge) +
      "0000000000000000" "0000000000000000" "060070170000000f" "530065007200760065007200");
  bytes[20] = uint8_t(lowFlags & 0xFF);
  bytes[21] = uint8_t(lowFlags >> 8);
  return std::string(bytes.begin(), bytes.end());
}

inline uint32_t le16(const std::string& m, size_t at) {
  return uint32_t(uint8_t(m[at])) | uint32_t(uint8_t(m[at + 1])) << 8;
}
inline uint32_t le32(const std::string& m, size_t at) { return le16(m, at) | le16(m, at + 2) << 16; }

// The bytes a security buffer at `at` names, or "<bad buffer>" when its
// maximum length differs or it lies outside the message.
inline std::string securityBuffer(const std::string& m, size_t at) {
  const uint32_t length = le16(m, at);
  const uint32_t offset = le32(m, at + 4);
  if (le16(m, at + 2) != length || uint64_t(offset) + length > m.size()) return "<bad buffer>";
  return m.substr(offset, length);
}

// UTF-16LE bytes of UTF-16 text (the compiler's own conversion of u"...").
inline std::string utf16le(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) {
    out += char(unit & 0xFF);
    out += char(unit >> 8);
  }
  return out;
}

// Standard Base64 of `bytes`, by OpenSSL.
inline std::string base64Encoded(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(written));
  return out;
}

// Decodes standard Base64 (RFC 4648 section 4) up to its padding or end;
// "<bad base64>" for a character outside the alphabet.
inline std::string base64Decoded(const std::string& code) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t group = 0;
  int bits = 0;
  for (char c : code) {
    if (c == '=') break;
    const size_t value = kAlphabet.find(c);
    if (value == std::string::npos) return "<bad base64>";
    group = (group << 6 | uint32_t(value)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((group >> bits) & 0xFF);
    }
  }
  return out;
}

// The fields of an AUTHENTICATE_MESSAGE.
struct NtlmAuthenticate {
  bool valid = false;
  std::string lm, nt, domain, user, workstation, sessionKey;
  uint32_t flags = 0;
};

inline NtlmAuthenticate readAuthenticate(const std::string& m) {
  NtlmAuthenticate out;
  if (m.size() < 64 || m.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0 || le32(m, 8) != 3) return out;
  out.lm = securityBuffer(m, 12);
  out.nt = securityBuffer(m, 20);
  out.domain = securityBuffer(m, 28);
  out.user = securityBuffer(m, 36);
  out.workstation = securityBuffer(m, 44);
  out.sessionKey = m.substr(52, 8);
  out.flags = le32(m, 60);
  out.valid = true;
  return out;
}

}  // namespace qxuf_test

#endif
