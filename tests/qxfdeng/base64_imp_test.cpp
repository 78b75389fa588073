// The file engines' Base64 variant: Python's base64 with the variant alphabet
// as oracle, the size rules, the decoder's refusals and log lines, and the two
// wrappers' limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "qxfdeng/base64_imp.h"
#include "support/test_util.h"

namespace {

using qxuf_test::Bytes;
using qxuf_test::fromText;
using qxuf_test::toHex;

// Encodes into a string of exactly b64_encodedSize bytes, filled with 0x7f so that the check on
// the last byte proves the encoder wrote its terminator there. Empty input skips the encoder, so
// its single byte keeps the fill. Reading back through c_str() cuts the text at the first zero, so
// a terminator written too early shows up as a short result.
std::string encode(const Bytes& input) {
  std::string out(b64_encodedSize(uint32_t(input.size())), '\x7f');
  if (!input.empty()) b64_encodeBuffer(input.data(), uint32_t(input.size()), out.data());
  EXPECT_EQ(out.back(), input.empty() ? '\x7f' : '\0');
  return input.empty() ? "" : std::string(out.c_str());
}

// Decodes through DecodeBuffer into a buffer of exactly b64_decodedSize bytes
// plus a guard; returns false when the decoder refuses.
bool decode(const std::string& text, Bytes* bytes) {
  uint32_t size = b64_decodedSize(text.data(), uint32_t(text.size()));
  // The size already counts the terminator, so the four extra bytes are pure guard. They are
  // checked on refusal too, because a decoder may write some groups before it meets a bad
  // character.
  Bytes out(size + 4, 0xEE);
  uint32_t length = 0;
  bool ok = DecodeBuffer(text.data(), uint32_t(text.size()), out.data(), &length);
  for (size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past the size";
  if (ok) {
    // The terminator is looked for at length, not at size - 1: padding inside the text makes the
    // result shorter than the size predicts.
    EXPECT_EQ(out[length], 0);
    bytes->assign(out.begin(), out.begin() + length);
  }
  return ok;
}

TEST(Base64Variant, MatchesPythonWithTheVariantAlphabetAndRoundTrips) {
  // The fixed seed makes each run use the same data. Lengths 1 to 79 cover the three possible tail
  // lengths many times; 1535 and 1536 sit at the encode wrapper's limit, one with a pad and one
  // without. That makes 79 + 2 = 81 lines.
  const char* script = R"PY(
import base64, random
rng = random.Random(51)
for n in list(range(1, 80)) + [1535, 1536]:
    data = bytes(rng.getrandbits(8) for _ in range(n))
    text = base64.b64encode(data, altchars=b"+.").replace(b"=", b"-")
    print(data.hex(), text.decode())
)PY";
  std::vector<std::string> lines = qxuf_test::splitLines(qxuf_test::runPython(script));
  ASSERT_EQ(lines.size(), 81u);
  for (const auto& line : lines) {
    std::istringstream fields(line);
    std::string hex, text;
    fields >> hex >> text;
    Bytes data = qxuf_test::fromHex(hex);
    ASSERT_EQ(encode(data), text);
    // For whole, validly padded text the size is exact: the data plus one terminator byte.
    ASSERT_EQ(b64_decodedSize(text.data(), uint32_t(text.size())), data.size() + 1);
    Bytes decoded;
    ASSERT_TRUE(decode(text, &decoded)) << text;
    ASSERT_EQ(toHex(decoded), hex);
  }
}

TEST(Base64Variant, SizesAndPads) {
  // The size is four characters per started group of three bytes, plus the terminator: 4 bytes
  // make two groups, 8 + 1 = 9, and 1536 bytes make 512 groups, 2048 + 1 = 2049.
  EXPECT_EQ(b64_encodedSize(0), 1u);
  EXPECT_EQ(b64_encodedSize(1), 5u);
  EXPECT_EQ(b64_encodedSize(3), 5u);
  EXPECT_EQ(b64_encodedSize(4), 9u);
  EXPECT_EQ(b64_encodedSize(1536), 2049u);
  EXPECT_EQ(b64_encodedSize(0xFFFFFFFFu), 0xFFFFFFFFu);  // saturates instead of wrapping

  EXPECT_EQ(encode(Bytes{0x00, 0x00}), "AAA-");
  EXPECT_EQ(encode(Bytes{0x00}), "AA--");
  // The bits of FB FF BF split into the six-bit values 62, 63, 62, 63, which reach the two variant
  // characters "+" and ".".
  EXPECT_EQ(encode(Bytes{0xFB, 0xFF, 0xBF}), "+.+.");
  // Three bytes per four characters, less the trailing pads, plus the terminator: "AAA-" gives 3 -
  // 1 + 1 = 3.
  EXPECT_EQ(b64_decodedSize("AAA-", 4), 3u);
  EXPECT_EQ(b64_decodedSize("AA--", 4), 2u);
  EXPECT_EQ(b64_decodedSize("AAAA", 4), 4u);
  EXPECT_EQ(b64_decodedSize("", 0), 1u);

  char tail[5];
  // One byte 0xFF splits into 63 and, with its last two bits shifted up, 48: "." and "w", then two
  // pads. The fifth byte of tail is for the terminator.
  b64_encodeTail(reinterpret_cast<const uint8_t*>("\xff"), 1, tail);
  EXPECT_STREQ(tail, ".w--");
  uint8_t bytes[3];
  // The return value is the number of bytes the group stands for, reduced by its pads.
  EXPECT_EQ(b64_decodeQuad("AA--", bytes), 1u);
  EXPECT_EQ(b64_decodeQuad("AAA-", bytes), 2u);
  EXPECT_EQ(b64_decodeQuad("QUJD", bytes), 3u);
  EXPECT_EQ(std::string(bytes, bytes + 3), "ABC");

  char* buffer = nullptr;
  // The returned size is the encoded size with 16 bytes of slack, and the caller frees the buffer.
  EXPECT_EQ(b64_allocOutput(4, &buffer), 9u + 16u);
  ASSERT_NE(buffer, nullptr);
  std::free(buffer);
}

TEST(Base64Variant, PaddedGroupInTheMiddleIsAcceptedWithASizeWarning) {
  qxuf_test::LogCapture log;
  Bytes decoded;
  ASSERT_TRUE(decode("AA--QUJD", &decoded));
  // The padded group yields one byte and the next group three, so decoding goes on after the pads.
  EXPECT_EQ(toHex(decoded), "00414243");

  uint8_t out[16];
  uint32_t length = sizeof out;
  // The expected size looks at trailing pads only: 8 characters promise 6 bytes but 4 arrive. The
  // wrapper logs the difference and still succeeds, with the true length.
  EXPECT_EQ(qx_uf_decodeBase64("AA--QUJD", 8, out, &length), 1);
  EXPECT_EQ(length, 4u);
  EXPECT_TRUE(log.contains("Mismatching size 4 != 6, there's possibly illegal base64 char"));
}

TEST(Base64Variant, InvalidCharactersAndLengthsAreRefusedAndLogged) {
  qxuf_test::LogCapture log;
  Bytes decoded;
  EXPECT_FALSE(decode("QUJD/UJD", &decoded));
  EXPECT_TRUE(log.contains("Invalid Base64 char: /"));
  EXPECT_FALSE(decode("QUJD=UJD", &decoded));  // "=" is not part of this alphabet
  EXPECT_TRUE(log.contains("Invalid Base64 char: ="));
  // A byte above 0x7F is negative where char is signed, so it must not be used as a table index
  // unconverted. The literal is split because "\x80D" would read the D as another hex digit.
  EXPECT_FALSE(decode(std::string("QU\x80") + "D", &decoded));
  EXPECT_FALSE(decode("QUJDQ", &decoded));
  EXPECT_TRUE(log.contains("Invalid Base64 string length 5, length should be mutiple of 4."));

  uint8_t out[16];
  uint32_t length = sizeof out;
  EXPECT_EQ(qx_uf_decodeBase64("QUJD/UJD", 8, out, &length), -1);
  EXPECT_TRUE(log.contains("Fail to decode base64 string: QUJD/UJD"));
}

TEST(Base64Variant, EncodeWrapperLimit) {
  qxuf_test::RandomBytes random(52);
  Bytes input = random.bytes(1537);
  std::string out(QXUF_BASE64_ENCODE_LIMIT, '\x7f');
  // The largest input accepted: its 2048 characters and terminator fill the 2049-byte limit.
  EXPECT_EQ(qx_uf_encodeBase64(input.data(), 1536, out.data()), 1);
  EXPECT_EQ(std::strlen(out.c_str()), 2048u);

  qxuf_test::LogCapture log;
  std::string untouched(QXUF_BASE64_ENCODE_LIMIT, '\x7f');
  // One byte more starts group 513, needing 513 * 4 + 1 = 2053 bytes. The refusal comes before any
  // write, as the untouched fill shows.
  EXPECT_EQ(qx_uf_encodeBase64(input.data(), 1537, untouched.data()), -11);
  EXPECT_EQ(untouched, std::string(QXUF_BASE64_ENCODE_LIMIT, '\x7f'));
  EXPECT_TRUE(log.contains("Output buffer size 2049 is too small, required size is 2053"));

  EXPECT_EQ(qx_uf_encodeBase64(nullptr, 3, out.data()), -1);
  EXPECT_TRUE(log.contains("pInBuff, pOutBuff is NULL, please check."));
  // Zero length is not an error here: the result is an empty, terminated string.
  EXPECT_EQ(qx_uf_encodeBase64(input.data(), 0, out.data()), 1);
  EXPECT_EQ(out[0], '\0');
}

TEST(Base64Variant, DecodeWrapperArgumentsAndRoom) {
  qxuf_test::LogCapture log;
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof out);
  // The length goes in as the room in the buffer and comes out as the decoded byte count, without
  // the terminator.
  uint32_t length = sizeof out;
  EXPECT_EQ(qx_uf_decodeBase64("", 0, out, &length), 1);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(out[0], 0);

  length = 4;  // "QUJDQUJD" needs 7 bytes
  EXPECT_EQ(qx_uf_decodeBase64("QUJDQUJD", 8, out, &length), -11);
  EXPECT_TRUE(log.contains("Output buffer size 4 is too small, required size is 7"));
  // Exactly enough room: six bytes and the terminator.
  length = 7;
  EXPECT_EQ(qx_uf_decodeBase64("QUJDQUJD", 8, out, &length), 1);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::string(out, out + 6), "ABCABC");

  // Zero room counts as a bad argument, -1, not as a buffer that is too small, -11.
  length = 0;
  EXPECT_EQ(qx_uf_decodeBase64("QUJD", 4, out, &length), -1);
  EXPECT_EQ(qx_uf_decodeBase64(nullptr, 4, out, &length), -1);
  EXPECT_TRUE(log.contains("pInBuff, pOutBuff or pui32OutBuffSize is invalid, please check."));
}

}  // namespace
