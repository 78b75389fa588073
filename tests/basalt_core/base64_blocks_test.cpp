// The Base64 runs that both codecs share (whole groups, and blocks of 32
// characters where the processor has AVX2), through the codecs themselves:
// Python's base64 module and OpenSSL as oracles over random lengths 0 to 4096
// in every alphabet and variant, and the decoders' rules (line feeds, pads,
// bad groups, room, odd alphabets and tables) inside long texts, where the
// blocks meet them, against the rules written out plainly in this file.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "basalt_core/runtime/vkt_base64.h"
#include "qxfdeng/base64_imp.h"
#include "support/test_util.h"

namespace {

using qxuf_test::Bytes;
using qxuf_test::fromText;

// Encodes `input` with `context` into a room of `room` bytes inside a buffer
// of 0xEE bytes; returns the whole buffer with the length written appended.
Bytes codecRun(VKT_Base64* context, const Bytes& input, uint32_t room, bool encode, int32_t* result) {
  Bytes out(room + 16, 0xEE);
  uint32_t length = room;
  *result = VKT_Base64_codec(context, input.data(), uint32_t(input.size()), out.data(), &length, encode ? 1 : 0);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(length >> shift));
  return out;
}

// The encoder's rules written out: groups of up to 3 bytes, '=' pads,
// writing stops at the room even inside a group, a terminator when room is left.
Bytes referenceEncode(const VKT_Base64& context, const Bytes& in, uint32_t room) {
  Bytes out(room + 16, 0xEE);
  uint32_t w = 0;
  for (size_t i = 0; i < in.size() && w < room; i += 3) {
    const size_t take = std::min<size_t>(3, in.size() - i);
    const uint32_t g = uint32_t(in[i]) << 16 | (take > 1 ? uint32_t(in[i + 1]) << 8 : 0) | (take > 2 ? in[i + 2] : 0);
    const uint8_t c[4] = {uint8_t(context.alphabet[g >> 18 & 63]), uint8_t(context.alphabet[g >> 12 & 63]),
                          take > 1 ? uint8_t(context.alphabet[g >> 6 & 63]) : uint8_t('='),
                          take > 2 ? uint8_t(context.alphabet[g & 63]) : uint8_t('=')};
    for (int k = 0; k < 4 && w < room; ++k) out[w++] = c[k];
  }
  if (w < room) out[w] = 0;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(w >> shift));
  return out;
}

// The decoder's rules written out, character by character.
Bytes referenceDecode(const VKT_Base64& context, const Bytes& in, uint32_t room, int32_t* result) {
  Bytes out(room + 16, 0xEE);
  uint32_t w = 0;
  *result = in.size() % 4 != 0 ? -4 : 0;
  uint8_t group[4];
  int collected = 0;
  for (size_t i = 0; *result == 0 && i < in.size(); ++i) {
    if (in[i] == '\n') continue;
    group[collected++] = in[i];
    if (collected < 4) continue;
    collected = 0;
    uint32_t values[4] = {0, 0, 0, 0};
    int valid = 0;
    while (valid < 4 && context.decodeTable[group[valid]] != VKT_BASE64_INVALID) {
      values[valid] = context.decodeTable[group[valid]];
      ++valid;
    }
    const bool ok = valid == 4 || (valid == 3 && group[3] == '=') || (valid == 2 && group[2] == '=' && group[3] == '=');
    const uint32_t bits = values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3];
    for (int k = 0; k < valid - 1 && w < room; ++k) out[w++] = uint8_t(bits >> (16 - 8 * k));
    if (!ok) break;
  }
  if (*result != 0) w = room;  // the codec leaves the length as given
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(w >> shift));
  return out;
}

std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The encoding of `bytes` through a codec context, with room for the terminator.
std::string contextEncode(VKT_Base64* context, const Bytes& bytes) {
  std::string out(bytes.size() / 3 * 4 + 8, '\x7f');
  uint32_t length = uint32_t(out.size());
  EXPECT_EQ(VKT_Base64_codec(context, bytes.data(), uint32_t(bytes.size()), reinterpret_cast<uint8_t*>(out.data()),
                             &length, 1),
            0);
  EXPECT_EQ(out[length], '\0');
  return out.substr(0, length);
}

Bytes contextDecode(VKT_Base64* context, const std::string& text) {
  Bytes out(text.size() / 4 * 3 + 8, 0xEE);
  uint32_t length = uint32_t(text.size() / 4 * 3);
  EXPECT_EQ(VKT_Base64_codec(context, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()),
                             out.data(), &length, 0),
            0);
  out.resize(length);
  return out;
}

// The variant's encoding of `bytes` (its terminator checked).
std::string variantEncode(const Bytes& bytes) {
  std::string out(b64_encodedSize(uint32_t(bytes.size())), '\x7f');
  b64_encodeBuffer(bytes.data(), uint32_t(bytes.size()), out.data());
  if (bytes.empty()) return "";
  EXPECT_EQ(out.back(), '\0');
  return std::string(out.c_str());
}

TEST(Base64Runs, EveryAlphabetMatchesPythonAndOpenSslOverRandomLengths) {
  const char* script = R"PY(
import base64, random
rng = random.Random(4096)
lengths = list(range(0, 100)) + [rng.randrange(0, 4097) for _ in range(200)] + [4095, 4096]
for n in lengths:
    data = bytes(rng.getrandbits(8) for _ in range(n))
    variant = base64.b64encode(data, altchars=b"+.").replace(b"=", b"-")
    print(data.hex(), base64.b64encode(data).decode() or "-", base64.urlsafe_b64encode(data).decode() or "-",
          variant.decode() or "-")
)PY";
  const std::vector<std::string> lines = qxuf_test::splitLines(qxuf_test::runPython(script));
  ASSERT_EQ(lines.size(), 302u);
  VKT_Base64 standard, urlSafe;
  VKT_Base64_init(&standard, nullptr);
  VKT_Base64_init(&urlSafe, "-_");
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string hex, standardText, urlText, variantText;
    fields >> hex >> standardText >> urlText >> variantText;
    if (standardText == "-") standardText = urlText = variantText = "";
    if (hex == "-") hex = "";
    const Bytes data = qxuf_test::fromHex(hex);
    ASSERT_EQ(contextEncode(&standard, data), standardText) << data.size();
    ASSERT_EQ(contextEncode(&urlSafe, data), urlText) << data.size();
    ASSERT_EQ(variantEncode(data), variantText) << data.size();
    std::string openssl(data.size() / 3 * 4 + 5, '\0');
    openssl.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(openssl.data()), data.data(), int(data.size()))));
    ASSERT_EQ(standardText, openssl);

    ASSERT_EQ(contextDecode(&standard, standardText), data) << data.size();
    ASSERT_EQ(contextDecode(&urlSafe, urlText), data) << data.size();
    Bytes variantBytes(b64_decodedSize(variantText.data(), uint32_t(variantText.size())) + 4, 0xEE);
    uint32_t count = 0;
    ASSERT_TRUE(DecodeBuffer(variantText.data(), uint32_t(variantText.size()), variantBytes.data(), &count));
    ASSERT_EQ(Bytes(variantBytes.begin(), variantBytes.begin() + count), data) << data.size();
    // Line feeds anywhere, four at a time so that the length stays a multiple of 4.
    std::mt19937 rng(uint32_t(data.size()));
    std::string broken = standardText;
    for (int n = 0; n < 8; ++n) broken.insert(rng() % (broken.size() + 1), 1, '\n');
    ASSERT_EQ(contextDecode(&standard, broken), data) << data.size();
  }
}

// Contexts of every shape the codec must serve: the two alphabets of the
// engines, odd tails (a line feed, '=', bytes of 0x80 and more, a control
// byte, a repeated character) and a decode table changed by hand.
std::vector<VKT_Base64> oddContexts() {
  const char* tails[] = {nullptr, "-_", "\n*", "=~", "\xC3\xBC", "\t\x7f", "AA"};
  std::vector<VKT_Base64> contexts;
  for (const char* tail : tails) {
    VKT_Base64 context;
    VKT_Base64_init(&context, tail);
    contexts.push_back(context);
  }
  VKT_Base64 changed;
  VKT_Base64_init(&changed, nullptr);
  changed.decodeTable[uint8_t('A')] = 200;  // valid, but of no 6-bit value
  changed.decodeTable[uint8_t('*')] = 5;
  changed.decodeTable[0x90] = 7;
  contexts.push_back(changed);
  return contexts;
}

// Long texts with the rules' cases set inside them, where the blocks run:
// line feeds, pads, padded groups, bad and NUL characters, bytes of 0x80 and
// more, and lengths that are no multiple of 4.
std::string mutatedText(std::mt19937& rng, const VKT_Base64& context) {
  Bytes plain(rng() % 600);
  for (uint8_t& byte : plain) byte = uint8_t(rng());
  const uint32_t needed = uint32_t((plain.size() + 2) / 3 * 4);
  std::string text = asText(referenceEncode(context, plain, needed)).substr(0, needed);
  const std::string specials[] = {"\n", "=", "*", "\x80", "\xff", "QQ==", "QUI=", std::string(1, '\0'), "Q=Q=", "\n\n\n\n"};
  for (uint32_t n = rng() % 4; n > 0 && !text.empty(); --n) {
    const std::string& special = specials[rng() % std::size(specials)];
    const size_t at = rng() % (text.size() + 1);
    if (rng() % 2) text.insert(at, special);
    else text.replace(at, std::min(special.size(), text.size() - at), special);
  }
  if (rng() % 3 == 0) text.resize(text.size() / 4 * 4);
  return text;
}

TEST(Base64Runs, CodecRulesHoldInsideLongTexts) {
  std::mt19937 rng(1136);
  std::vector<VKT_Base64> contexts = oddContexts();
  for (int round = 0; round < 3000; ++round) {
    VKT_Base64& context = contexts[round % contexts.size()];
    const Bytes text = fromText(mutatedText(rng, context));
    const uint32_t full = uint32_t(text.size() / 4 * 3);
    const uint32_t room = rng() % 4 == 0 ? uint32_t(rng() % (full + 6)) : full;
    int32_t want = 0, got = 0;
    const Bytes expected = referenceDecode(context, text, room, &want);
    const Bytes actual = codecRun(&context, text, room, false, &got);
    ASSERT_EQ(got, want) << round;
    ASSERT_EQ(actual, expected) << "round " << round << " room " << room << " text " << asText(text);

    Bytes plain(rng() % 700);
    for (uint8_t& byte : plain) byte = uint8_t(rng());
    const uint32_t needed = uint32_t((plain.size() + 2) / 3 * 4);
    const uint32_t encodeRoom = rng() % 3 == 0 ? uint32_t(rng() % (needed + 3)) : needed + 1;
    ASSERT_EQ(codecRun(&context, plain, encodeRoom, true, &got), referenceEncode(context, plain, encodeRoom))
        << "round " << round << " room " << encodeRoom;
    ASSERT_EQ(got, 0);
  }
}

// The variant's decoder rules written out: every character of a group is
// checked (bytes of 0x80 and more, '=' and strangers are invalid), a group
// ending in "--" gives 1 byte and one ending in '-' 2; the first invalid
// character names the failure. Returns false with that character.
bool referenceVariantDecode(const std::string& text, Bytes* out, char* invalid) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+.";
  auto value = [&](char c) { return c == '-' ? 0u : uint32_t(alphabet.find(c)); };
  for (size_t i = 0; i < text.size(); i += 4) {
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c != '-' && alphabet.find(c) == std::string::npos) {
        *invalid = c;
        return false;
      }
    }
    const uint32_t bits = value(text[i]) << 18 | value(text[i + 1]) << 12 | value(text[i + 2]) << 6 | value(text[i + 3]);
    const int count = text[i + 3] == '-' ? (text[i + 2] == '-' ? 1 : 2) : 3;
    for (int k = 0; k < count; ++k) out->push_back(uint8_t(bits >> (16 - 8 * k)));
  }
  return true;
}

TEST(Base64Runs, VariantDecoderRulesHoldInsideLongTexts) {
  std::mt19937 rng(1137);
  const std::string specials[] = {"-", "--", "=", "/", "\x80", "\xff", " ", "A---", std::string(1, '\0')};
  for (int round = 0; round < 3000; ++round) {
    Bytes plain(1 + rng() % 600);
    for (uint8_t& byte : plain) byte = uint8_t(rng());
    std::string text = variantEncode(plain);
    for (uint32_t n = rng() % 3; n > 0; --n) {
      const std::string& special = specials[rng() % std::size(specials)];
      if (special.size() > text.size()) continue;
      text.replace(rng() % (text.size() - special.size() + 1), special.size(), special);  // length kept
    }
    Bytes expected;
    char invalid = 0;
    const bool ok = referenceVariantDecode(text, &expected, &invalid);

    qxuf_test::LogCapture log;
    Bytes out(text.size() / 4 * 3 + 1 + 8, 0xEE);
    uint32_t count = 0x7777;
    ASSERT_EQ(DecodeBuffer(text.data(), uint32_t(text.size()), out.data(), &count), ok) << round;
    if (ok) {
      ASSERT_EQ(count, expected.size());
      ASSERT_EQ(out[count], 0);
      for (size_t i = count + 1; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "wrote behind the terminator";
    } else {
      // The groups before the bad one stay in the output; nothing behind them changes.
      ASSERT_EQ(count, 0x7777u);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << round;
      for (size_t i = expected.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "round " << round;
      ASSERT_EQ(log.count(), 1u);
      ASSERT_EQ(log.lines()[0].text, std::string("Invalid Base64 char: ") + invalid) << round;
    }
    ASSERT_EQ(Bytes(out.begin(), out.begin() + (ok ? count : 0)), ok ? expected : Bytes{});
  }
}

}  // namespace
