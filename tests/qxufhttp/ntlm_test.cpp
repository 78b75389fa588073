// NTLM messages and responses: the LM and NT hashes and responses against
// the vectors of MS-NLMP 4.2.2 and, for other passwords (non-ASCII UTF-8
// among them), against ntlm_oracle.py (pure-Python MD4, DES of the
// cryptography package); the negotiate and authenticate messages read back
// by ntlm_test_util.h from the published layout; the text form chosen by
// the challenge's NEGOTIATE_UNICODE bit; refused input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ntlm_test_util.h"
#include "qxufhttp/qxuf_ntlm.h"
#include "support/log_capture.h"
#include "support/test_util.h"

namespace {

using qxuf_test::fromHex;
using qxuf_test::nlmpChallengeMessage;
using qxuf_test::toHex;

// Two helpers carry these tests: one copies what Create_NTLM_Auth made into a string that is then
// read at fixed offsets, the other turns a 48-byte pair of responses into hex text. Expected
// values come from the constants here, from a Python process or from the layout readers, so the
// library is not compared with itself. Refusals come back as text too, which lets one comparison
// cover both the outcome and the bytes. The tests share nothing but these constants, and each
// builds its own challenge.
const char kLmV1[] = "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13";
// Both constants belong to the password "Password" and the challenge kNlmpChallenge. The message
// tests compare with them as well, so they must keep that pair.
const char kNtlmV1[] = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";

// The messages carry this machine's name as the workstation, so the expected text and all offsets
// behind it are worked out at run time.
std::string localHost() {
  // A name that is cut short may come without its NUL. The zeroed array and the byte held back
  // from gethostname end the string in that case too.
  char host[256] = {};
  EXPECT_EQ(gethostname(host, sizeof host - 1), 0);
  return host;
}

// The message Create_NTLM_Auth makes, or "" when it fails.
std::string ntlmMessage(const std::string& challenge, const char* domain, const char* user, const char* password,
                        int32_t* result = nullptr) {
  uint8_t* message = nullptr;
  uint32_t length = 0;
  // data() of an empty string is not null, so an empty challenge is turned into a null pointer
  // here. That is how a test asks for the negotiate message.
  const int32_t made = Create_NTLM_Auth(challenge.empty() ? nullptr : reinterpret_cast<const uint8_t*>(challenge.data()),
                                        uint32_t(challenge.size()), domain, user, password, &message, &length);
  if (result != nullptr) *result = made;
  std::string out;
  // The copy must come before the free, and it goes by length because the message holds NUL bytes
  // from its signature on.
  if (made == 1) out.assign(reinterpret_cast<const char*>(message), length);
  qx_uf_freeNtlmMessage(message, length);
  return out;
}

// The text is 48 hex digits of LM, a space and 48 of NT, the form of an oracle line. The NT part
// therefore starts at index 49, which the password test relies on.
std::string responsesHex(const char* password, const uint8_t challenge[8]) {
  uint8_t out[48];
  if (!qx_uf_calcNtlmResponses(password, challenge, out)) return "refused";
  return toHex(out, 24) + " " + toHex(out + 24, 24);
}

TEST(NtlmResponses, VectorsOfMsNlmp4_2_2) {
  uint8_t hash[QX_UF_NTLM_HASH_SIZE];
  ASSERT_TRUE(qx_uf_ntlmNtHash("Password", hash));
  EXPECT_EQ(toHex(hash, sizeof hash), "a4f49c406510bdcab6824ee7c30fd852");
  // The LM hash overwrites the NT hash in the same buffer, so each is compared before the next
  // call.
  qx_uf_ntlmLmHash("Password", hash);
  EXPECT_EQ(toHex(hash, sizeof hash), "e52cac67419a9a224a3b108f3fa6cb6d");
  const qxuf_test::Bytes challenge = fromHex(qxuf_test::kNlmpChallenge);
  EXPECT_EQ(responsesHex("Password", challenge.data()), std::string(kLmV1) + " " + kNtlmV1);
}

// Passwords of every class against the oracle: the LM rule of 14 and 15
// bytes, the NT hash's 128 characters, and UTF-8 decoded into UTF-16LE
// (two-, three- and four-byte forms; a byte-for-byte widening would differ).
TEST(NtlmResponses, PasswordsAgainstThePythonOracle) {
  // The order matters: entries 8, 9 and 10 are picked out by index below. Entry 11 is 128
  // characters but 129 UTF-16 units, since its last character needs a surrogate pair, so it tells
  // a limit in characters from one in units.
  const std::vector<std::string> passwords = {
      "", "Password", "abcdefghijklmn", "abcdefghijklmno", "MiXeD cAsE 123!", "p\xC3\xA4sswo\xCC\x88rd",
      "\xE5\xAF\x86\xE7\xA0\x81", "\xF0\x9F\x94\x91key", std::string(128, 'a'), std::string(128, 'a') + "b",
      std::string(127, 'a') + "b", std::string(127, 'a') + "\xF0\x9F\x94\x91", std::string(200, 'z')};
  const std::string challenge = "f1e2d3c4b5a69788";
  std::string arguments = challenge;
  // Hex keeps spaces and non-ASCII bytes out of the command line, and the quotes keep the empty
  // password as an argument of its own.
  for (const std::string& password : passwords) arguments += " '" + toHex(qxuf_test::fromText(password)) + "'";
  const std::vector<std::string> expected = qxuf_test::splitLines(qxuf_test::runPython(
      "sys.path.insert(0, '" QXUF_TEST_SOURCE_DIR "/qxufhttp')\nimport runpy\n"
      "runpy.run_path('" QXUF_TEST_SOURCE_DIR "/qxufhttp/ntlm_oracle.py', run_name='__main__')\n",
      arguments));
  // The loop and the checks behind it index `expected` by password, so a missing line has to end
  // the test here.
  ASSERT_EQ(expected.size(), passwords.size());
  const qxuf_test::Bytes bytes = fromHex(challenge);
  for (size_t n = 0; n < passwords.size(); ++n) {
    EXPECT_EQ(responsesHex(passwords[n].c_str(), bytes.data()), expected[n]) << n << ": " << passwords[n];
  }
  // The NT hash covers 128 characters: one more changes nothing.
  EXPECT_EQ(expected[8].substr(49), expected[9].substr(49));
  // Entry 10 differs from entry 8 in the 128th character, the last one that counts, so its NT
  // response must differ.
  EXPECT_NE(expected[8].substr(49), expected[10].substr(49));
}

TEST(NtlmResponses, TextThatIsNoUtf8IsRefused) {
  const qxuf_test::Bytes challenge = fromHex(qxuf_test::kNlmpChallenge);
  // In turn: a byte UTF-8 never uses, a sequence cut short, an overlong form, an encoded
  // surrogate, a code point above U+10FFFF and a continuation byte with no lead byte.
  for (const char* password : {"\xFF", "ab\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80z"}) {
    // Only the first byte gets the marker, the others are zero; the check below looks at that byte
    // alone.
    uint8_t out[48] = {0x5A};
    EXPECT_FALSE(qx_uf_calcNtlmResponses(password, challenge.data(), out)) << toHex(qxuf_test::fromText(password));
    EXPECT_EQ(out[0], 0x5A) << "written although refused";
    // -1 is neither success nor failure, so the 0 expected below must have come from the call.
    int32_t result = -1;
    LogCapture log;
    EXPECT_EQ(ntlmMessage(nlmpChallengeMessage(), "Domain", "User", password, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(log.contains("not valid UTF-8"));
  }
  int32_t result = -1;
  // The default challenge flags 0x8233 have bit 0x1 set, so the user name has to be converted to
  // UTF-16, and the lone byte FC cannot be.
  EXPECT_EQ(ntlmMessage(nlmpChallengeMessage(), "Domain", "J\xFCrgen", "Password", &result), "");
  EXPECT_EQ(result, 0) << "a user name that is no UTF-8 in a UTF-16 message";
}

TEST(NtlmKey, SevenBytesSpreadWithOddParity) {
  qxuf_test::RandomBytes random(104);
  for (int round = 0; round < 64; ++round) {
    const qxuf_test::Bytes in = random.bytes(7);
    uint8_t key[8];
    _makeDesKey(in.data(), key);
    // The seven bytes form one 56-bit number, first byte on top. Key byte n holds seven of its
    // bits above a parity bit: n = 0 takes them from bit 49 up, n = 7 from bit 0 up.
    uint64_t bits = 0;
    for (uint8_t byte : in) bits = bits << 8 | byte;
    for (int n = 0; n < 8; ++n) {
      EXPECT_EQ(key[n] >> 1, (bits >> (49 - 7 * n)) & 0x7F) << n;
      EXPECT_EQ(__builtin_popcount(key[n]) % 2, 1) << "even parity in byte " << n;
    }
  }
}

TEST(NtlmMessages, NegotiateMessageLayout) {
  const std::string host = localHost();
  struct Case {
    const char* name;
    std::string challenge;
    const char* domain;
    std::string expectedDomain;
    bool warned;
  };
  // No challenge, or one below 40 bytes, leads to a negotiate message. An empty or null domain is
  // replaced by the host name.
  const Case cases[] = {
      {"no_challenge", "", "Domain", "Domain", false},
      {"host_as_domain", "", "", host, false},
      {"null_domain", "", nullptr, host, false},
      {"challenge_of_39_bytes", nlmpChallengeMessage().substr(0, 39), "Domain", "Domain", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    const std::string m = ntlmMessage(test.challenge, test.domain, "User", "Password");
    // The reads below use fixed offsets, so a wrong size stops the test. With an 8-character host
    // and "Domain" the size is 32 + 8 + 6 = 46 and the domain starts at 40.
    ASSERT_EQ(m.size(), 32 + host.size() + test.expectedDomain.size());
    EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(qxuf_test::le32(m, 8), 1u);
    // The flags are compared in message order, lowest byte first: 03 b2 00 00 is the number
    // 0xb203.
    EXPECT_EQ(toHex(qxuf_test::fromText(m.substr(12, 4))), "03b20000");
    EXPECT_EQ(qxuf_test::securityBuffer(m, 24), host);
    EXPECT_EQ(qxuf_test::le32(m, 28), 32u) << "the workstation follows the header";
    EXPECT_EQ(qxuf_test::securityBuffer(m, 16), test.expectedDomain);
    EXPECT_EQ(qxuf_test::le32(m, 20), 32u + host.size());
    // Comparing with `warned` also proves that the other cases do not log this warning.
    EXPECT_EQ(log.has("Auth Data Length is too small: 39 < 40", QXUF_LOG_WARN), test.warned);
  }
}

// The authenticate message to the MS-NLMP challenge: layout, responses,
// and the text form by bit 0x1 of the challenge's flags alone.
TEST(NtlmMessages, AuthenticateMessageLayoutAndTextForm) {
  const std::string host = localHost();
  struct Case {
    uint16_t flags;
    bool unicode;
  };
  // 0x8207 sets bits 0x1 and 0x2 together and must give UTF-16; 0xFFFE sets every bit but 0x1 and
  // must not.
  const Case cases[] = {{0x8233, true}, {0x8207, true}, {0x0001, true}, {0x8206, false}, {0x0002, false},
                        {0x0000, false}, {0xFFFE, false}};
  // The name is spelled out in both encodings, so the expected bytes need no conversion by the
  // library. Without the Unicode bit the UTF-8 bytes are expected unchanged.
  const std::u16string user16 = u"J\u00fcrgen";
  const std::string user8 = "J\xC3\xBCrgen";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.flags);
    const std::string m = ntlmMessage(nlmpChallengeMessage(test.flags), "Domain", user8.c_str(), "Password");
    const qxuf_test::NtlmAuthenticate read = qxuf_test::readAuthenticate(m);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(toHex(qxuf_test::fromText(read.lm)), kLmV1);
    EXPECT_EQ(toHex(qxuf_test::fromText(read.nt)), kNtlmV1);
    // Widening char by char gives the right UTF-16 for an ASCII host name only.
    std::u16string host16(host.begin(), host.end());
    EXPECT_EQ(read.domain, test.unicode ? qxuf_test::utf16le(u"Domain") : "Domain");
    EXPECT_EQ(read.user, test.unicode ? qxuf_test::utf16le(user16) : user8);
    EXPECT_EQ(read.workstation, test.unicode ? qxuf_test::utf16le(host16) : host);
    EXPECT_EQ(read.flags, test.flags) << "the challenge's low 16 bits, the high ones zero";
    // The reader returns the raw field, not the bytes it names, so eight zeros mean a length,
    // maximum length and offset of 0.
    EXPECT_EQ(read.sessionKey, std::string(8, '\0'));
    // Domain, user, workstation from offset 64 on, then LM and NT: T = 112 + texts.
    EXPECT_EQ(m.size(), 112 + read.domain.size() + read.user.size() + read.workstation.size());
    EXPECT_EQ(qxuf_test::le32(m, 32), 64u);
    // LM and NT are the last 48 bytes. With an 8-character host in UTF-16 the texts take 12 + 12 +
    // 16 bytes, so the size is 152, LM starts at 104 and NT at 128.
    EXPECT_EQ(qxuf_test::le32(m, 16), m.size() - 48);
    EXPECT_EQ(qxuf_test::le32(m, 24), m.size() - 24);
  }
  // An empty user has an empty buffer; a missing one fails.
  const qxuf_test::NtlmAuthenticate empty = qxuf_test::readAuthenticate(ntlmMessage(nlmpChallengeMessage(), "D", "", ""));
  ASSERT_TRUE(empty.valid);
  EXPECT_EQ(empty.user, "");
  LogCapture log;
  int32_t result = -1;
  EXPECT_EQ(ntlmMessage(nlmpChallengeMessage(), "D", nullptr, "p", &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(log.has("User should not be NULL"));
  // Any 40 bytes are read as a challenge: flags at 20, challenge at 24.
  std::string plain(40, '\0');
  // The flags stay zero, so the texts are 8-bit, and there is no signature either. The same NT
  // response must still come out, as it depends on the password and these eight bytes alone.
  plain.replace(24, 8, std::string(reinterpret_cast<const char*>(fromHex(qxuf_test::kNlmpChallenge).data()), 8));
  const qxuf_test::NtlmAuthenticate fromPlain = qxuf_test::readAuthenticate(ntlmMessage(plain, "D", "u", "Password"));
  ASSERT_TRUE(fromPlain.valid);
  EXPECT_EQ(toHex(qxuf_test::fromText(fromPlain.nt)), kNtlmV1);
  uint8_t* message = nullptr;
  // Without a place for the length the call must fail, even though the message pointer is given.
  EXPECT_EQ(Create_NTLM_Auth(nullptr, 0, "D", "u", "p", &message, nullptr), 0);
}

}  // namespace
