// Fuzz harness of the rating service's answers as a rating context reads
// them: the PQRS and T body decoders (_parseProtocolPQRS, _parseProtocolT)
// and the answer text reader (_parseResponse) with its commands applied to
// a real options block and engine cache.
//
// Input: u8 flags (bit 0: T, else PQRS; bit 1: the rest is the answer text,
// which the harness enciphers and encodes as the service would, with
// OpenSSL's DES and AES under the build's keys, else the rest is the body
// as received; bit 2: the body's count is the input's u16 rather than the
// true one; bit 3: PQRS without a key label, under the engine's DES key;
// bit 4: the context has no container), u16 count, then the rest.
//
// Checks: the decoders return only their documented codes, and a body the
// harness built is decoded back to its text (PQRS with its space padding, T
// without its zero padding) unless it is longer than the answer buffer; a
// decoded text lies in the buffer and is terminated. The reader's rating is
// the same with and without the container's commands; every field stays
// within its limits (at most four categories of 1 to 98 and the rest empty,
// credibility below 4, a score up to 100 or none, a cascade level of -1 to
// 127, a real-IP text of at most 39 characters); the heart-beat period stays
// within 1 to 31536000 seconds; the exclusion list's version is 0 or one the
// text named (or the largest one, for a longer number).
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>

#include "crypto/des.h"
#include "qxuf_format_keys.h"
#include "qxufeng/qxuf_context_options.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_rating_result.h"
#include "qxufeng/qxuf_rs_protocol.h"
#include "qxufeng/service/qxuf_rs_answer.h"
#include "qxufeng/service/qxuf_rs_result.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"

namespace {

struct World {
  QX_UF_CONTEXT_OPTIONS* block = nullptr;
  QX_UF_CACHE_HANDLE* cache = nullptr;
  QX_UF_CONTAINER container{};
  std::unique_ptr<QX_UF_CTX2> ctx = std::make_unique<QX_UF_CTX2>();
  uint8_t engineKey[8] = {};
};

World& world() {
  static World* made = [] {
    auto* w = new World;
    qx_uf_initEngineOptions(1, QX_UF_INIT_NONETWORK);
    const std::u16string folder = qxuf_fuzz::widePath(qxuf_fuzz::scratchPath(""));
    qx_uf_initContextOptions(&w->block, folder.c_str(), "identifier-one", "id-two");
    qx_uf_initCache(&w->cache, 0x100000, 0, 0);
    FUZZ_CHECK(w->block != nullptr && w->cache != nullptr, "set-up");
    w->block->pCache = w->cache;
    w->container.pOptions = w->block;
    des_keyFromStrings(QXUF_FMTKEY_DES_URL_ENGINE_TEXT1, QXUF_FMTKEY_DES_URL_ENGINE_TEXT2, w->engineKey);
    return w;
  }();
  return *made;
}

std::string hexUpper(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string base64Url(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// The text as the service sends it; `expected` gets what decoding gives.
std::string encode(const std::string& text, bool t, bool engineKey, std::string* expected) {
  std::string plain = text;
  if (t) {
    plain.resize((plain.size() + 15) / 16 * 16, '\0');
    *expected = text;
    while (!expected->empty() && expected->back() == '\0') expected->pop_back();
    return base64Url(qxuf_fuzz::aes128Cbc(QXUF_FMTKEY_URL_T_PROTOCOL_AES_KEY, QXUF_FMTKEY_URL_T_PROTOCOL_AES_IV,
                                          plain, true));
  }
  plain.resize((plain.size() + 7) / 8 * 8, ' ');
  *expected = plain;
  return hexUpper(
      qxuf_fuzz::desEcb(engineKey ? world().engineKey : QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY, plain, true));
}

bool documented(int32_t result) {
  return result == 1 || result == -11 || result == -706 || result == -18 || result == -20;
}

void checkRating(const QX_UF_RATING_DATA_EX& r, const QX_UF_CASCADE_TTL& cascade) {
  FUZZ_CHECK(r.u32CategoryCount <= 4, "category count " + std::to_string(r.u32CategoryCount));
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t c = r.au8Category[i];
    FUZZ_CHECK(i < r.u32CategoryCount ? c >= 1 && c <= 98 : c == 255, "category " + std::to_string(c));
  }
  FUZZ_CHECK(r.u32CredibilityLevel < 4, "credibility " + std::to_string(r.u32CredibilityLevel));
  FUZZ_CHECK(r.u8Score <= 100 || r.u8Score == 255, "score " + std::to_string(r.u8Score));
  FUZZ_CHECK(cascade.i8CascadeLevel >= -1, "cascade level " + std::to_string(cascade.i8CascadeLevel));
  FUZZ_CHECK(std::memchr(r.szRealIP, '\0', 40) != nullptr && std::strlen(r.szRealIP) <= 39, "real-IP text");
  FUZZ_CHECK(r.pszRealIP == r.szRealIP, "real-IP pointer");
}

void readText(World& w, const char* text, uint32_t length, bool container) {
  QX_UF_CTX2* ctx = w.ctx.get();
  _resetRatingData(&ctx->result);
  ctx->words.cascadeTtl = {QX_UF_CASCADE_NONE, 300};
  ctx->pContainer = container ? &w.container : nullptr;
  w.block->i64HeartBeatPeriod = 300;
  w.block->i64HeartBeatNext = 1000;
  w.block->u32ExclusionListVersion = 0;
  w.block->u32BackupCacheVersion = 0;
  const bool ok = _parseResponse(ctx, text, length);
  checkRating(ctx->result, ctx->words.cascadeTtl);
  FUZZ_CHECK(w.block->i64HeartBeatPeriod >= 1 && w.block->i64HeartBeatPeriod <= 31536000, "heart-beat period");
  FUZZ_CHECK(w.block->i64HeartBeatNext - w.block->i64HeartBeatPeriod == 700, "next heart beat moved by the change");
  const uint32_t version = w.block->u32ExclusionListVersion;
  FUZZ_CHECK(version == 0 || version == INT32_MAX ||
                 std::string(text, length).find(std::to_string(version)) != std::string::npos,
             "list version " + std::to_string(version));

  // The rating alone, without commands.
  QX_UF_RATING_DATA_EX alone{};  // the reset leaves the reserved bytes alone
  _resetRatingData(&alone);
  QX_UF_CASCADE_TTL cascade = {QX_UF_CASCADE_NONE, 300};
  const bool aloneOk = qx_uf_readRatingAnswer(text, length, &alone, &cascade, nullptr);
  FUZZ_CHECK(aloneOk == ok, "the commands changed the result");
  alone.pszRealIP = ctx->result.pszRealIP;
  FUZZ_CHECK(std::memcmp(&alone, &ctx->result, sizeof alone) == 0, "the commands changed the rating");
  FUZZ_CHECK(cascade.i8CascadeLevel == ctx->words.cascadeTtl.i8CascadeLevel &&
                 cascade.u32TTL == ctx->words.cascadeTtl.u32TTL,
             "the commands changed the cascade level or TTL");
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  World& w = world();
  qxuf_fuzz::Input input(data, size);
  const uint8_t flags = input.u8();
  const uint16_t count = input.u16();
  const std::string rest = input.rest();
  const bool t = flags & 1;
  const bool built = flags & 2;
  const bool engineKey = (flags & 8) && !t;
  std::string expected;
  std::string body = rest;
  if (built) {
    const std::string encoded = encode(rest, t, engineKey, &expected);
    body = std::to_string((flags & 4) ? count : encoded.size()) + "/" + encoded;
  }
  w.block->szKvelpLabel[0] = engineKey ? '\0' : 'T';
  w.ctx->pContainer = &w.container;

  auto buffer = qxuf_fuzz::exactBuffer(body.size() + 1);
  std::memcpy(buffer.get(), body.data(), body.size());
  char* begin = nullptr;
  char* end = nullptr;
  const int32_t result = t ? _parseProtocolT(w.ctx.get(), buffer.get(), body.size(), &begin, &end)
                           : _parseProtocolPQRS(w.ctx.get(), buffer.get(), body.size(), &begin, &end);
  FUZZ_CHECK(documented(result), "decoder result " + std::to_string(result));
  if (built && !(flags & 4) && !rest.empty()) {
    FUZZ_CHECK(result == (body.size() > QX_UF_RS_ANSWER_MAX ? -11 : 1),
               "a body of " + std::to_string(body.size()) + " bytes gave " + std::to_string(result));
  }
  if (result == 1) {
    FUZZ_CHECK(begin >= buffer.get() && begin <= end && end < buffer.get() + body.size() && *end == '\0',
               "decoded text outside the body");
    if (built && !(flags & 4)) FUZZ_CHECK(std::string(begin, end) == expected, "decoded text differs");
    readText(w, begin, uint32_t(end - begin), !(flags & 16));
  } else if (!built) {
    // Undecodable bodies still make an answer text to read.
    readText(w, rest.data(), uint32_t(rest.size()), !(flags & 16));
  }
  w.block->szKvelpLabel[0] = 'T';
}
