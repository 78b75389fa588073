// Fuzz harness of the extra header. Input: a run of steps, each a u8 kind
// then its fields: 0 empties both texts; 1 and 2 append a key=value pair
// (u8 key length, key, u16 value length, value), 2 without re-encoding; 3
// appends ready pairs (u16 length, pairs). After every step the plain text
// is terminated within its 4096 bytes and equals a model built here by the
// documented percent-encoding; a failed step leaves the plain text as it
// was, and the header too unless appends without re-encoding had left it
// behind (it may then be re-encoded); and after a step that re-encodes, the header is
// "X-QX-UF-INFO: <n>/<Base64>" whose Base64 (OpenSSL) deciphered (DES-ECB,
// OpenSSL) is the plain text padded with spaces.
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "basalt_core/runtime/vkt_base64.h"
#include "basalt_core/runtime/vkt_cipher.h"
#include "qxufutils/qxuf_extra_header.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"

namespace {

const uint8_t kDesKey[9] = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE, ' '};

std::string show(const std::string& s) { return "'" + qxuf_fuzz::escaped(s.data(), s.size()) + "'"; }

std::string percentEncoded(const std::string& bytes, bool keyText) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      (keyText && (c == '-' || c == '_'));
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    }
  }
  return out;
}

// Takes the header apart with OpenSSL and compares it with `plain`.
void checkHeader(const char* header, const std::string& plain) {
  const std::string text(header, strnlen(header, QX_UF_EXTRA_HEADER_SIZE));
  FUZZ_CHECK(text.size() < QX_UF_EXTRA_HEADER_SIZE, "header not terminated");
  const std::string prefix = QX_UF_EXTRA_HEADER_PREFIX;
  if (plain.empty()) return;  // an emptied plain text leaves an empty header
  FUZZ_CHECK(text.compare(0, prefix.size(), prefix) == 0, "header prefix " + show(text));
  const size_t slash = text.find('/', prefix.size());
  FUZZ_CHECK(slash != std::string::npos, "no '/' in " + show(text));
  const std::string base64 = text.substr(slash + 1);
  FUZZ_CHECK(text.substr(prefix.size(), slash - prefix.size()) == std::to_string(base64.size()),
             "length field of " + show(text));
  std::string bytes(base64.size(), '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(base64.data()),
                                      static_cast<int>(base64.size()));
  FUZZ_CHECK(decoded >= 0 && base64.size() % 4 == 0, "Base64 of " + show(text));
  size_t pad = 0;
  while (pad < 2 && pad < base64.size() && base64[base64.size() - 1 - pad] == '=') ++pad;
  bytes.resize(static_cast<size_t>(decoded) - pad);
  FUZZ_CHECK(bytes.size() % 8 == 0, "enciphered length " + std::to_string(bytes.size()));
  const std::string deciphered = qxuf_fuzz::desEcb(kDesKey, bytes, false);
  std::string padded = plain;
  padded.append((8 - plain.size() % 8) % 8, ' ');
  FUZZ_CHECK(deciphered == padded, "header deciphers to " + show(deciphered) + ", not " + show(padded));
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  static VKT_Cipher* cipher = nullptr;
  static VKT_Base64 codec;
  if (cipher == nullptr) {
    FUZZ_CHECK(VKT_Cipher_create(nullptr, VKT_CIPHER_DES_ECB, kDesKey, sizeof kDesKey, &cipher) == 0, "cipher");
    FUZZ_CHECK(VKT_Base64_init(&codec, nullptr) == 0, "codec");
  }
  char plain[QX_UF_EXTRA_HEADER_SIZE] = "";
  char out[QX_UF_EXTRA_HEADER_SIZE] = "";
  std::string model;
  bool synced = true;  // the header was made from the whole plain text
  qxuf_fuzz::Input in(data, size);
  for (int steps = 0; !in.empty() && steps < 64; ++steps) {
    const uint8_t kind = in.u8() % 4;
    // The texts up to their terminators (bytes behind them are free space).
    const std::string plainBefore(plain, strnlen(plain, sizeof plain)), outBefore(out, strnlen(out, sizeof out));
    int32_t result;
    std::string appended;
    bool reencodes = true;
    if (kind == 0) {
      result = qx_uf_formatExtraHdr(plain, out, QX_UF_XHDR_TYPE_CLEAN, nullptr, nullptr, cipher, &codec);
      FUZZ_CHECK(result == 1 && plain[0] == '\0' && out[0] == '\0', "clean result " + std::to_string(result));
      model.clear();
      synced = true;
      continue;
    }
    if (kind == 3) {
      const std::string pairs = in.bytes(in.u16() % 5000);
      result = qx_uf_concatExtraHdrs(plain, out, pairs.data(), static_cast<uint32_t>(pairs.size()), cipher, &codec);
      const std::string ready = pairs.substr(0, pairs.find('\0'));
      appended = (!model.empty() && !ready.empty() ? "," : "") + ready;
    } else {
      const std::string key = in.bytes(in.u8());
      const std::string value = in.bytes(in.u16() % 5000);
      reencodes = kind == 1;
      result = qx_uf_formatExtraHdrByKeyValue(plain, out, QX_UF_EXTRA_HEADER_SIZE, key.data(),
                                              static_cast<uint32_t>(key.size()), value.data(),
                                              static_cast<uint32_t>(value.size()), cipher, &codec, reencodes);
      appended = (model.empty() ? "" : ",") + percentEncoded(key, true) + "=" + percentEncoded(value, false);
    }
    FUZZ_CHECK(result == 1 || result == QX_UF_ERR_PARAM || result == QX_UF_ERR_TOO_SMALL,
               "step result " + std::to_string(result));
    if (result != 1) {
      FUZZ_CHECK(std::string(plain, strnlen(plain, sizeof plain)) == plainBefore, "a failed step changed the plain text");
      // A header left behind by appends without re-encoding may be brought
      // in step with the plain text; one in step stays as it was.
      const bool changed = std::string(out, strnlen(out, sizeof out)) != outBefore;
      FUZZ_CHECK(!changed || !synced, "a failed step changed the header");
      if (changed) {
        checkHeader(out, model);
        synced = true;
      }
      continue;
    }
    model += appended;
    FUZZ_CHECK(strnlen(plain, sizeof plain) < sizeof plain && std::string(plain) == model,
               "plain text " + show(std::string(plain, strnlen(plain, sizeof plain))) + " is not " + show(model));
    synced = reencodes ? true : (synced && appended.empty());
    if (synced) checkHeader(out, model);
  }
}
