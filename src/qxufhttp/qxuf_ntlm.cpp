// NTLM messages: negotiate, the reading of a challenge, authenticate, and
// the LM and NT responses.
#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "basalt_core/runtime/vkt_text.h"
#include "platform/plat_host.h"
#include "qxufhttp/qxuf_ntlm.h"
#include "qxuflog/qxuf_log.h"

namespace {

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
constexpr uint32_t kNegotiateHeader = 32;
constexpr uint32_t kAuthenticateHeader = 64;
constexpr size_t kHostNameSize = 256;
// Characters of the password that the NT hash covers.
constexpr size_t kMaxNtPasswordCharacters = 128;
// Longest text (bytes) a message or the hashes take; the proxy setting holds
// 255, and longer texts are cut here.
constexpr size_t kMaxTextBytes = 1024;

void put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
  put16(at, value);
  put16(at + 2, value >> 16);
}

// Writes a security buffer: length, maximum length, offset.
void putBuffer(uint8_t* at, size_t length, uint32_t offset) {
  put16(at, static_cast<uint32_t>(length));
  put16(at + 2, static_cast<uint32_t>(length));
  put32(at + 4, offset);
}

// A text as a message carries it, in a buffer of its own capped size: UTF-8
// of at most kMaxTextBytes bytes gives at most as many UTF-16 units. The
// buffer may hold the password, so it is cleansed whenever it goes out of
// scope, on every path.
class MessageText {
 public:
  MessageText() = default;
  ~MessageText() { OPENSSL_cleanse(units_, sizeof units_); }
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;

  // Takes the UTF-16LE bytes of the UTF-8 `text`, at most `maxCharacters`
  // characters. Returns false when it is no valid UTF-8.
  bool setUtf16le(const char* text, size_t maxCharacters) {
    size_ = 0;
    uint64_t count = 0;
    if (!VKT_UTF8ToUTF16(text, strnlen(text, kMaxTextBytes), units_, sizeof units_, &count)) return false;
    size_t kept = 0;
    for (size_t characters = 0; kept < count && characters < maxCharacters; ++characters) {
      const bool pair = units_[kept] >= 0xD800 && units_[kept] <= 0xDBFF;
      kept += pair ? 2 : 1;
    }
    // The two bytes of unit n take the place of unit n itself, so the
    // little-endian form is written in place, first unit first.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(units_);
    for (size_t n = 0; n < kept; ++n) {
      const char16_t unit = units_[n];
      bytes[2 * n] = static_cast<uint8_t>(unit & 0xFF);
      bytes[2 * n + 1] = static_cast<uint8_t>(unit >> 8);
    }
    size_ = 2 * kept;
    return true;
  }

  // Takes the text as it is: UTF-16LE when `unicode`, else its bytes.
  bool set(const char* text, bool unicode) {
    if (unicode) return setUtf16le(text, SIZE_MAX);
    size_ = strnlen(text, kMaxTextBytes);
    std::memcpy(units_, text, size_);
    return true;
  }

  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(units_); }
  size_t size() const { return size_; }

 private:
  char16_t units_[kMaxTextBytes + 1];  // the converter writes a terminating unit
  size_t size_ = 0;
};

static_assert(2 * kMaxTextBytes <= UINT16_MAX, "a text's length fits the 16 bits of its security buffer");

// A zeroed message block of `size` bytes (free with qx_uf_freeNtlmMessage),
// or null without memory.
uint8_t* allocate(size_t size) { return new (std::nothrow) uint8_t[size](); }

int32_t negotiateMessage(const char* workstation, const char* domain, uint8_t** message, uint32_t* length) {
  const size_t workstationSize = strnlen(workstation, kMaxTextBytes);
  const size_t domainSize = strnlen(domain, kMaxTextBytes);
  const size_t total = kNegotiateHeader + workstationSize + domainSize;
  uint8_t* out = allocate(total);
  if (out == nullptr) return 0;
  std::memcpy(out, kSignature, sizeof kSignature);
  put32(out + 8, 1);
  put32(out + 12, QX_UF_NTLM_NEGOTIATE_FLAGS);
  if (domainSize != 0) putBuffer(out + 16, domainSize, kNegotiateHeader + uint32_t(workstationSize));
  if (workstationSize != 0) putBuffer(out + 24, workstationSize, kNegotiateHeader);
  std::memcpy(out + kNegotiateHeader, workstation, workstationSize);
  std::memcpy(out + kNegotiateHeader + workstationSize, domain, domainSize);
  *message = out;
  *length = static_cast<uint32_t>(total);
  return 1;
}

int32_t authenticateMessage(const uint8_t* challenge, const char* domain, const char* user, const char* password,
                            const char* workstation, uint8_t** message, uint32_t* length) {
  const uint32_t flags = uint32_t(challenge[20]) | uint32_t(challenge[21]) << 8;
  const bool unicode = (flags & QX_UF_NTLM_NEGOTIATE_UNICODE) != 0;
  MessageText domainText, userText, workstationText;
  uint8_t responses[2 * QX_UF_NTLM_RESPONSE_SIZE];
  if (!domainText.set(domain, unicode) || !userText.set(user, unicode) ||
      !workstationText.set(workstation, unicode) ||
      !qx_uf_calcNtlmResponses(password, challenge + 24, responses)) {
    QXUF_LOG(QXUF_LOG_ERROR, "The NTLM credentials or the host name are not valid UTF-8");
    return 0;
  }
  const uint32_t domainAt = kAuthenticateHeader;
  const uint32_t userAt = domainAt + uint32_t(domainText.size());
  const uint32_t workstationAt = userAt + uint32_t(userText.size());
  const uint32_t lmAt = workstationAt + uint32_t(workstationText.size());
  const uint32_t total = lmAt + uint32_t(sizeof responses);
  uint8_t* out = allocate(total);
  if (out == nullptr) {
    OPENSSL_cleanse(responses, sizeof responses);
    return 0;
  }
  std::memcpy(out, kSignature, sizeof kSignature);
  put32(out + 8, 3);
  putBuffer(out + 12, QX_UF_NTLM_RESPONSE_SIZE, lmAt);
  putBuffer(out + 20, QX_UF_NTLM_RESPONSE_SIZE, lmAt + QX_UF_NTLM_RESPONSE_SIZE);
  putBuffer(out + 28, domainText.size(), domainAt);
  if (userText.size() != 0) putBuffer(out + 36, userText.size(), userAt);
  if (workstationText.size() != 0) putBuffer(out + 44, workstationText.size(), workstationAt);
  put32(out + 60, flags);  // session key buffer (52) stays zero
  std::memcpy(out + domainAt, domainText.data(), domainText.size());
  std::memcpy(out + userAt, userText.data(), userText.size());
  std::memcpy(out + workstationAt, workstationText.data(), workstationText.size());
  std::memcpy(out + lmAt, responses, sizeof responses);
  OPENSSL_cleanse(responses, sizeof responses);
  *message = out;
  *length = total;
  return 1;
}

// DES of the 8-byte block `in` under the key made from 7 bytes.
void desUnderSevenBytes(const uint8_t seven[7], const uint8_t in[8], uint8_t out[8]) {
  uint8_t key[8];
  _makeDesKey(seven, key);
  qx_uf_ntlmDesBlock(key, in, out);
  OPENSSL_cleanse(key, sizeof key);
}

}  // namespace

void _makeDesKey(const uint8_t in[7], uint8_t key[8]) {
  key[0] = in[0];
  for (int n = 1; n < 7; ++n) key[n] = static_cast<uint8_t>(in[n - 1] << (8 - n) | in[n] >> n);
  key[7] = static_cast<uint8_t>(in[6] << 1);
  for (int n = 0; n < 8; ++n) {
    uint8_t ones = 0;
    for (int bit = 1; bit < 8; ++bit) ones ^= (key[n] >> bit) & 1;
    key[n] = static_cast<uint8_t>((key[n] & 0xFE) | (ones ^ 1));  // odd parity in the low bit
  }
}

void _calcNtlmResponse(const uint8_t hash[QX_UF_NTLM_HASH_SIZE], const uint8_t challenge[8],
                       uint8_t out[QX_UF_NTLM_RESPONSE_SIZE]) {
  uint8_t padded[21] = {};
  std::memcpy(padded, hash, QX_UF_NTLM_HASH_SIZE);
  for (int part = 0; part < 3; ++part) desUnderSevenBytes(padded + 7 * part, challenge, out + 8 * part);
  OPENSSL_cleanse(padded, sizeof padded);
}

void qx_uf_ntlmLmHash(const char* password, uint8_t out[QX_UF_NTLM_HASH_SIZE]) {
  static const uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
  std::memset(out, 0, QX_UF_NTLM_HASH_SIZE);
  const size_t length = strnlen(password, 15);
  if (length >= 15) return;
  uint8_t text[14] = {};
  for (size_t n = 0; n < length; ++n) {
    const char c = password[n];
    text[n] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  for (int half = 0; half < 2; ++half) desUnderSevenBytes(text + 7 * half, kMagic, out + 8 * half);
  OPENSSL_cleanse(text, sizeof text);
}

bool qx_uf_ntlmNtHash(const char* password, uint8_t out[QX_UF_NTLM_HASH_SIZE]) {
  MessageText wide;
  if (!wide.setUtf16le(password, kMaxNtPasswordCharacters)) return false;
  qx_uf_ntlmMd4(wide.data(), wide.size(), out);
  return true;
}

bool qx_uf_calcNtlmResponses(const char* password, const uint8_t challenge[8], uint8_t out[48]) {
  uint8_t ntHash[QX_UF_NTLM_HASH_SIZE];
  if (!qx_uf_ntlmNtHash(password, ntHash)) return false;
  uint8_t lmHash[QX_UF_NTLM_HASH_SIZE];
  qx_uf_ntlmLmHash(password, lmHash);
  _calcNtlmResponse(lmHash, challenge, out);
  _calcNtlmResponse(ntHash, challenge, out + QX_UF_NTLM_RESPONSE_SIZE);
  OPENSSL_cleanse(ntHash, sizeof ntHash);
  OPENSSL_cleanse(lmHash, sizeof lmHash);
  return true;
}

int32_t Create_NTLM_Auth(const uint8_t* challenge, uint32_t challengeLength, const char* domain,
                         const char* user, const char* password, uint8_t** message, uint32_t* length) {
  if (message == nullptr || length == nullptr) return 0;
  *message = nullptr;
  *length = 0;
  char host[kHostNameSize];
  if (!plat_hostName(host, sizeof host)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to get the local host name for NTLM");
    return 0;
  }
  const char* domainText = domain != nullptr && domain[0] != '\0' ? domain : host;
  if (challenge == nullptr || challengeLength < QX_UF_NTLM_MIN_CHALLENGE) {
    if (challenge != nullptr && challengeLength > 0) {
      QXUF_LOG(QXUF_LOG_WARN, "Auth Data Length is too small: %d < %d", static_cast<int32_t>(challengeLength),
               static_cast<int32_t>(QX_UF_NTLM_MIN_CHALLENGE));
    }
    return negotiateMessage(host, domainText, message, length);
  }
  if (user == nullptr || password == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "User should not be NULL");
    return 0;
  }
  return authenticateMessage(challenge, domainText, user, password, host, message, length);
}

void qx_uf_freeNtlmMessage(uint8_t* message, uint32_t length) {
  if (message == nullptr) return;
  OPENSSL_cleanse(message, length);
  delete[] message;
}
