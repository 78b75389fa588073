// The core Base64 codec: RFC 4648 section 10 in both alphabets, Python's
// base64 over random inputs, the decoder's rules for line feeds, padded and
// bad groups, the output room, and the code wrapper's argument forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "basalt_core/base64_fixture.h"
#include "basalt_core/runtime/vkt_base64.h"
#include "support/test_util.h"

namespace {

using qxuf_test::Bytes;
using qxuf_test::fromText;
using qxuf_test::toHex;
using base64_test::Base64Test;

// Lengths 0 to 6 cover every remainder modulo 3, so no pad, one pad and two pads all occur. None
// of these encodings contains '+' or '/', which is why both alphabets must give the same text.
TEST_F(Base64Test, Rfc4648Section10InBothAlphabets) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (VKT_Base64* context : {standard_, urlSafe_}) {
    for (const auto& [plain, encoded] : vectors) {
      EXPECT_EQ(encode(context, fromText(plain)), encoded);
      EXPECT_EQ(decode(context, encoded), plain);
    }
  }
}

TEST_F(Base64Test, UrlSafeTailReplacesTheLastTwoCharacters) {
  // The bits of FB FF split into 62, 63 and, with two zero bits added, 60. The first two select
  // exactly the characters in which the alphabets differ, and 60 is '8' in both.
  const Bytes bytes = {0xFB, 0xFF};
  EXPECT_EQ(encode(urlSafe_, bytes), "-_8=");
  EXPECT_EQ(toHex(fromText(decode(urlSafe_, "-_8="))), "fbff");
  EXPECT_EQ(encode(standard_, bytes), "+/8=");
  // A character of the other alphabet has no value in the decode table, so the group yields no
  // byte. The codec still returns 0, and only the shorter length tells the caller that decoding
  // stopped.
  EXPECT_EQ(decode(standard_, "-_8="), "");  // result 0, nothing decoded
  EXPECT_EQ(decode(urlSafe_, "+/8="), "");
  // The tail takes the place of '+' and '/' in the decode table too; a URL-safe context does not
  // accept both spellings.
  EXPECT_EQ(urlSafe_->decodeTable[uint8_t('+')], VKT_BASE64_INVALID);
  EXPECT_EQ(urlSafe_->decodeTable[uint8_t('-')], 62);
  EXPECT_EQ(urlSafe_->decodeTable[uint8_t('_')], 63);
}

TEST_F(Base64Test, MatchesPythonBase64OverRandomInputs) {
  const char* script = R"PY(
import base64, random
rng = random.Random(41)
for n in list(range(0, 70)) + [255, 256, 257, 1000]:
    data = bytes(rng.getrandbits(8) for _ in range(n))
    print(data.hex(), base64.b64encode(data).decode(), base64.urlsafe_b64encode(data).decode())
)PY";
  std::vector<std::string> lines = qxuf_test::splitLines(qxuf_test::runPython(script));
  // Lengths 0 to 69 give 70 lines and the four long ones make 74. Without this check a script that
  // printed nothing would let the loop pass with no comparison made.
  ASSERT_EQ(lines.size(), 74u);
  for (const auto& line : lines) {
    std::istringstream fields(line);
    std::string hex, standardText, urlText;
    // The line for length 0 holds only the two separating spaces. The extractions then fail and
    // leave the three strings empty, which are the right values for empty input.
    fields >> hex >> standardText >> urlText;
    Bytes data = qxuf_test::fromHex(hex);
    ASSERT_EQ(encode(standard_, data), standardText);
    ASSERT_EQ(encode(urlSafe_, data), urlText);
    ASSERT_EQ(toHex(fromText(decode(standard_, standardText))), hex);
    ASSERT_EQ(toHex(fromText(decode(urlSafe_, urlText))), hex);
  }
}

TEST_F(Base64Test, EncodingStopsAtTheRoom) {
  const Bytes abc = fromText("ABC");
  EXPECT_EQ(run(standard_, abc, true, 4), "QUJD");  // no room for the terminator
  EXPECT_EQ(run(standard_, abc, true, 5), "QUJD");  // terminator written, not counted
  // The whole encoding would be "QUJDRA==". A room of 6 keeps two characters of the second group,
  // and the result is still 0, so truncation is not reported as an error.
  EXPECT_EQ(run(standard_, fromText("ABCD"), true, 6), "QUJDRA");  // cut inside a group
  EXPECT_EQ(run(standard_, Bytes{}, true, 1), "");
}

TEST_F(Base64Test, DecoderRules) {
  // The length counts line feeds and must be a multiple of 4.
  run(standard_, fromText("QUJD\nQUJD"), false, 16, -4);
  // Four characters and four line feeds make the length 8, which passes the multiple-of-4 check
  // although only one group is decoded.
  EXPECT_EQ(decode(standard_, "QU\nJD\n\n\n"), "ABC");  // a group collected across line feeds
  EXPECT_EQ(decode(standard_, "QQ==QUJD"), "AABC");     // a padded group, then more
  EXPECT_EQ(decode(standard_, "QUI=QUJD"), "ABABC");
  // A bad group gives one byte fewer than its count of valid leading characters: "QU*D" has two
  // and gives "A", "QUJ*" below has three and gives "AB", and "*UJD" has none and gives nothing.
  // Groups behind it are not decoded.
  EXPECT_EQ(decode(standard_, "QUJDQU*D"), "ABCA");     // stops at the bad group, keeping its lead
  EXPECT_EQ(decode(standard_, "QUJDQUJ*QUJD"), "ABCAB");
  EXPECT_EQ(decode(standard_, "QUJD*UJDQUJD"), "ABC");
  EXPECT_EQ(decode(standard_, "QQ=QQUJD"), "A");        // "=" third needs "=" fourth
  EXPECT_EQ(decode(standard_, "QUJDQU\n\n"), "ABC");    // a short last group is dropped
  // The text holds 6 bytes, so the room ends after the first byte of the second group. Decoding,
  // like encoding, fills the room and returns 0.
  EXPECT_EQ(run(standard_, fromText("QUJDQUJD"), false, 4), "ABCA");  // room respected
  EXPECT_EQ(run(standard_, fromText("QUJD"), false, 1), "A");
}

TEST_F(Base64Test, CodeWrapperForms) {
  const Bytes input = fromText("foobar");
  uint32_t length = 0;
  // A null output with a room of 0 asks for the size only. Six bytes make two groups, hence 8
  // characters, with the terminator not counted.
  EXPECT_EQ(VKT_Base64_code(standard_, input.data(), 6, nullptr, 0, &length, 1), 0);
  EXPECT_EQ(length, 8u);
  // The size query rounds 7 characters up to two groups, giving 6 bytes, and does not refuse the
  // length. Decoding 7 characters for real fails with -4 further down.
  EXPECT_EQ(VKT_Base64_code(standard_, input.data(), 7, nullptr, 0, &length, 0), 0);
  EXPECT_EQ(length, 6u);
  Bytes out(16, 0);
  EXPECT_EQ(VKT_Base64_code(standard_, input.data(), 6, out.data(), 16, &length, 1), 0);
  EXPECT_EQ(length, 8u);
  EXPECT_STREQ(reinterpret_cast<char*>(out.data()), "Zm9vYmFy");
  // The text in the first half of the buffer is decoded into the second half, so input and output
  // do not overlap.
  EXPECT_EQ(VKT_Base64_code(standard_, out.data(), 8, out.data() + 8, 8, &length, 0), 0);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(VKT_Base64_code(standard_, out.data(), 7, out.data() + 8, 8, &length, 0), -4);
  // The wrapper sets the length to 0 when decoding fails, so a caller cannot take the old value
  // for a byte count.
  EXPECT_EQ(length, 0u);

  EXPECT_EQ(VKT_Base64_code(nullptr, input.data(), 6, out.data(), 16, &length, 1), -1);
  EXPECT_EQ(VKT_Base64_code(standard_, nullptr, 6, out.data(), 16, &length, 1), -1);
  EXPECT_EQ(VKT_Base64_code(standard_, input.data(), 0, out.data(), 16, &length, 1), -1);
  // A room of 0 is accepted only together with a null output, as the size query above; with a real
  // buffer it is an argument fault.
  EXPECT_EQ(VKT_Base64_code(standard_, input.data(), 6, out.data(), 0, &length, 1), -1);
  EXPECT_EQ(VKT_Base64_code(standard_, input.data(), 6, nullptr, 0, nullptr, 1), -1);
  EXPECT_EQ(VKT_Base64_calcLength(4, 1), 8u);
  EXPECT_EQ(VKT_Base64_calcLength(5, 0), 6u);
}

TEST(Base64Context, CallerContextAndErrors) {
  VKT_Base64 context;
  EXPECT_EQ(VKT_Base64_init(&context, "-_"), 0);
  EXPECT_EQ(context.ready, 1u);
  EXPECT_EQ(context.pool, nullptr);
  EXPECT_EQ(context.streaming, 0);
  EXPECT_EQ(context.alphabet[62], '-');
  EXPECT_EQ(VKT_Base64_init(nullptr, nullptr), -1);
  EXPECT_EQ(VKT_Base64_create(nullptr, nullptr, nullptr), -1);
  VKT_Base64* none = nullptr;
  // Both levels of the pointer are checked: a null handle is refused just as a null address of a
  // handle is.
  EXPECT_EQ(VKT_Base64_destroy(&none), -1);
  EXPECT_EQ(VKT_Base64_destroy(nullptr), -1);
}

}  // namespace

// Argument faults come back as -1 with one "invalid parameters" line at level
// 1, logged under the function that refused them.
TEST_F(Base64Test, ArgumentFaultsAreLoggedAsInvalidParameters) {
  const Bytes input = fromText("foobar");
  Bytes out(16, 0);
  uint32_t length = 16;
  VKT_Base64* none = nullptr;
  // The name is compared with the function recorded in the log line, so it must be the function
  // that refuses the arguments, not just a label for the case.
  struct Case {
    const char* function;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {"VKT_Base64_create", [] { return VKT_Base64_create(nullptr, nullptr, nullptr); }},
      {"VKT_Base64_init", [] { return VKT_Base64_init(nullptr, nullptr); }},
      {"VKT_Base64_destroy", [] { return VKT_Base64_destroy(nullptr); }},
      {"VKT_Base64_destroy", [&] { return VKT_Base64_destroy(&none); }},
      {"VKT_Base64_codec",
       [&] { return VKT_Base64_codec(standard_, input.data(), 6, nullptr, &length, 1); }},
      {"VKT_Base64_code",
       [&] { return VKT_Base64_code(nullptr, input.data(), 6, out.data(), 16, &length, 1); }},
      {"VKT_Base64_code",
       [&] { return VKT_Base64_code(standard_, input.data(), 0, out.data(), 16, &length, 1); }},
      {"VKT_Base64_code",
       [&] { return VKT_Base64_code(standard_, input.data(), 6, out.data(), 0, &length, 1); }},
      {"VKT_Base64_code",
       [&] { return VKT_Base64_code(standard_, input.data(), 6, nullptr, 0, nullptr, 1); }},
  };
  for (const Case& c : cases) {
    // A new capture for each case makes the count of 1 below belong to this call alone.
    qxuf_test::LogCapture capture;
    EXPECT_EQ(c.call(), -1) << c.function;
    ASSERT_EQ(capture.count(), 1u) << c.function;
    const CapturedLine line = capture.lines()[0];
    EXPECT_EQ(line.text, "invalid parameters") << c.function;
    EXPECT_EQ(line.level, QXUF_LOG_ERROR) << c.function;
    EXPECT_EQ(line.function, c.function);
  }
}
