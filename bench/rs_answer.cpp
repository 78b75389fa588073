// The rating service's answers, per answer: the answer text read into a
// rating record, and the PQRS and T bodies decoded back into that text,
// each decoder beside OpenSSL doing the same work on the same body (hex or
// EVP Base64, then DES-ECB or EVP AES-128-CBC), so that the ratio shows the
// decoder's cost in units of its cipher and encoding alone.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <benchmark/benchmark.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peer_ratio.h"
#include "qxuf_format_keys.h"
#include "qxufeng/qxuf_rating_result.h"
#include "qxufeng/service/qxuf_rs_answer.h"
#include "qxufeng/service/qxuf_rs_result.h"

namespace {

// Both encoded bodies are built from this text. It is 256 bytes long, a multiple of 8 and of 16,
// so neither body builder adds padding to it as it stands.
const std::string kText =
    "<Result><Code>40000200</Code><DomC>1A27</DomC><DirC>05</DirC><CL>3</CL><MID>12345</MID>"
    "<RegTime>1700000000</RegTime><PCode>0</PCode><RIP>203.0.113.5</RIP><DirL>2</DirL><TTL>3600</TTL>"
    "<Score>60</Score><Factor>1:-2:3:0:4</Factor></Result><S>3,7</S><T>600</T>";

// Packs the key material into one buffer, laid out by cipher type: DES gets 8 key bytes and one
// space, 9 in all, while any other type gets the 16-byte AES key followed by its 16-byte IV, which
// fills the buffer. The caller owns the result and must pass it to VKT_Cipher_destroy.
VKT_Cipher* makeCipher(uint32_t type) {
  uint8_t key[32];
  uint32_t length = 0;
  if (type == VKT_CIPHER_DES_ECB) {
    std::memcpy(key, QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY, 8);
    key[8] = ' ';
    length = 9;
  } else {
    std::memcpy(key, QXUF_FMTKEY_URL_T_PROTOCOL_AES_KEY, 16);
    std::memcpy(key + 16, QXUF_FMTKEY_URL_T_PROTOCOL_AES_IV, 16);
    length = 32;
  }
  VKT_Cipher* cipher = nullptr;
  if (VKT_Cipher_create(nullptr, type, key, length, &cipher) != 0) std::abort();
  return cipher;
}

// Runs each 8-byte block through DES on its own. A tail shorter than 8 bytes is not enciphered and
// leaves zeros in the output, so callers pad first.
std::string desEcb(std::string data, int direction) {
  DES_cblock block;
  std::memcpy(block, QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY, 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&block, &schedule);
  std::string out(data.size(), '\0');
  for (size_t at = 0; at + 8 <= data.size(); at += 8) {
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(&data[at]), reinterpret_cast<DES_cblock*>(&out[at]),
                    &schedule, direction);
  }
  return out;
}

std::string aesCbc(const std::string& data, int encrypt, EVP_CIPHER_CTX* ctx) {
  std::string out(data.size() + 16, '\0');
  int written = 0;
  int last = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, QXUF_FMTKEY_URL_T_PROTOCOL_AES_KEY,
                    QXUF_FMTKEY_URL_T_PROTOCOL_AES_IV, encrypt);
  // Padding is on by default, so it is turned off after the init. The data must then be a whole
  // number of 16-byte blocks, and the output is as long as the input.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &written,
                   reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + written, &last);
  out.resize(size_t(written + last));
  return out;
}

std::string pqrsBody() {
  std::string plain = kText;
  // Rounds up to whole DES blocks: 256 stays 256, while 257 would become 264 with seven spaces
  // added.
  plain.resize((plain.size() + 7) / 8 * 8, ' ');
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  // The unsigned type matters: a negative char would shift to a negative index into kDigits.
  for (unsigned char c : desEcb(plain, DES_ENCRYPT)) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  // The prefix counts hex digits, not bytes: 256 enciphered bytes give "512/" and 512 digits.
  return std::to_string(hex.size()) + "/" + hex;
}

std::string tBody() {
  std::string plain = kText;
  plain.resize((plain.size() + 15) / 16 * 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const std::string enciphered = aesCbc(plain, 1, ctx);
  EVP_CIPHER_CTX_free(ctx);
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes: 256 bytes need 344 + 1. The resize to n then drops the NUL.
  std::string text(4 * ((enciphered.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                reinterpret_cast<const unsigned char*>(enciphered.data()), int(enciphered.size()));
  text.resize(size_t(n));
  // Swaps in the two characters that the engine's decoder is created with, "-_". The closing '='
  // signs stay and count in the length prefix.
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return std::to_string(text.size()) + "/" + text;
}

void BM_RsAnswerRead(benchmark::State& state) {
  for (auto _ : state) {
    QX_UF_RATING_DATA_EX rating;
    // The record and the cascade are set afresh inside the timed loop, so each read starts from
    // the same state and the time includes this setup.
    _resetRatingData(&rating);
    QX_UF_CASCADE_TTL cascade = {QX_UF_CASCADE_NONE, 300};
    if (!qx_uf_readRatingAnswer(kText.data(), uint32_t(kText.size()), &rating, &cascade, nullptr)) std::abort();
    benchmark::DoNotOptimize(rating);
  }
}

void BM_RsDecodePQRS_Engine(benchmark::State& state) {
  const std::string body = pqrsBody();
  VKT_Cipher* cipher = makeCipher(VKT_CIPHER_DES_ECB);
  const QX_UF_RS_PQRS_KEYS keys = {"T", cipher, nullptr};
  std::vector<char> buffer(body.size());
  for (auto _ : state) {
    // The decoder gets a writable buffer, so each pass starts from a fresh copy of the body. The
    // OpenSSL loop makes the same copy, which keeps the two times comparable.
    std::memcpy(buffer.data(), body.data(), body.size());
    char* begin = nullptr;
    char* end = nullptr;
    if (qx_uf_decodePQRSAnswer(&keys, buffer.data(), body.size(), &begin, &end) != 1) std::abort();
    benchmark::DoNotOptimize(begin);
  }
  VKT_Cipher_destroy(&cipher);
}

void BM_RsDecodePQRS_OpenSSL(benchmark::State& state) {
  const std::string body = pqrsBody();
  DES_cblock block;
  std::memcpy(block, QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY, 8);
  DES_key_schedule schedule;
  // The key schedule is made once, outside the timing, just as the engine's cipher is created
  // before its loop.
  DES_set_key_unchecked(&block, &schedule);
  std::vector<unsigned char> buffer(body.size());
  const size_t hex = body.find('/') + 1;
  for (auto _ : state) {
    std::memcpy(buffer.data(), body.data(), body.size());
    unsigned char* bytes = buffer.data() + hex;
    const size_t size = (body.size() - hex) / 2;
    // Decoding in place works because byte i is written only after digits 2i and 2i + 1 are read,
    // and later digits lie further on: byte 3 comes from digits 6 and 7.
    for (size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<unsigned char>(OPENSSL_hexchar2int(bytes[2 * i]) << 4 |
                                            OPENSSL_hexchar2int(bytes[2 * i + 1]));
    }
    for (size_t at = 0; at < size; at += 8) {
      DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(bytes + at), reinterpret_cast<DES_cblock*>(bytes + at),
                      &schedule, DES_DECRYPT);
    }
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_RsDecodeT_Engine(benchmark::State& state) {
  const std::string body = tBody();
  VKT_Cipher* cipher = makeCipher(VKT_CIPHER_AES128_CBC);
  VKT_Base64* base64 = nullptr;
  if (VKT_Base64_create(nullptr, "-_", &base64) != 0) std::abort();
  std::vector<char> buffer(body.size());
  for (auto _ : state) {
    std::memcpy(buffer.data(), body.data(), body.size());
    char* begin = nullptr;
    char* end = nullptr;
    if (qx_uf_decodeTAnswer(cipher, base64, buffer.data(), body.size(), &begin, &end) != 1) std::abort();
    benchmark::DoNotOptimize(begin);
  }
  VKT_Base64_destroy(&base64);
  VKT_Cipher_destroy(&cipher);
}

void BM_RsDecodeT_OpenSSL(benchmark::State& state) {
  std::string body = tBody();
  const size_t text = body.find('/') + 1;
  // Restores the standard alphabet that EVP_DecodeBlock reads. This happens before the loop, so it
  // is not in the measured time.
  for (size_t i = text; i < body.size(); ++i) body[i] = body[i] == '-' ? '+' : body[i] == '_' ? '/' : body[i];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<unsigned char> buffer(body.size());
  std::vector<unsigned char> bytes(body.size());
  for (auto _ : state) {
    std::memcpy(buffer.data(), body.data(), body.size());
    // The result counts the bytes that '=' stands for: 344 characters give 258, not 256. Rounding
    // down to whole AES blocks below removes the extra two.
    const int n = EVP_DecodeBlock(bytes.data(), buffer.data() + text, int(body.size() - text));
    int written = 0;
    // CBC carries its chaining value from call to call, so the IV must be set again for each body
    // or the first block would decipher wrongly.
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, QXUF_FMTKEY_URL_T_PROTOCOL_AES_KEY,
                       QXUF_FMTKEY_URL_T_PROTOCOL_AES_IV);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // With padding off, the update call writes out every whole block, so no final call is needed.
    // With it on, the last block would be held back.
    if (EVP_DecryptUpdate(ctx, bytes.data(), &written, bytes.data(), n / 16 * 16) != 1) std::abort();
    benchmark::DoNotOptimize(written);
  }
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace

BENCHMARK(BM_RsAnswerRead);
BENCHMARK(BM_RsDecodePQRS_Engine);
BENCHMARK(BM_RsDecodePQRS_OpenSSL);
BENCHMARK(BM_RsDecodeT_Engine);
BENCHMARK(BM_RsDecodeT_OpenSSL);

// These strings must match the registered function names, so renaming a benchmark means changing
// them too. BM_RsAnswerRead has no OpenSSL peer and is left out.
QXUF_BENCH_PEERS({"BM_RsDecodePQRS_Engine", "BM_RsDecodePQRS_OpenSSL", qxuf_bench::RatioKind::kTime},
                 {"BM_RsDecodeT_Engine", "BM_RsDecodeT_OpenSSL", qxuf_bench::RatioKind::kTime});
QXUF_BENCH_MAIN()
