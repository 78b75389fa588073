// The rating service's answer bodies, made as the service makes them with
// OpenSSL (rs_oracle.h), decoded back into the rating text; and a table of
// bodies the decoders refuse, with their codes.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "qxufeng/service/qxuf_rs_answer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qxuf_format_keys.h"
#include "qxufeng/rs_oracle.h"
#include "support/log_capture.h"

namespace {

using rs_oracle::kEngineKey;

// The outcome of one decode. Text and terminated are filled only when result is 1; after a refusal
// they keep these defaults.
struct Decoded {
  int32_t result = 0;
  std::string text;
  bool terminated = false;  // a NUL at the end pointer
};

// Both decoders run through one helper, with ciphers taken from modules_. The test framework
// builds a new fixture for each test, so a test may swap keys_ or tCipher_ without affecting the
// others.
class RsAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    kvelp_ = modules_.kvelp;
    engine_ = modules_.engine;
    t_ = modules_.t;
    base64_ = modules_.base64;
    keys_ = {"T", kvelp_, engine_};
    tCipher_ = t_;
  }

  // Decodes `body` in a buffer of exactly its size, so that a read or write
  // past it shows under the sanitizer build.
  Decoded decode(const std::string& body, bool t) {
    std::vector<char> buffer(body.begin(), body.end());
    // An empty vector may give a null data pointer. Any non-null address does instead, so that the
    // empty body tests the zero length and not a null pointer; with length 0 nothing may be read
    // or written there.
    char* data = buffer.empty() ? reinterpret_cast<char*>(this) : buffer.data();
    char* begin = nullptr;
    char* end = nullptr;
    Decoded out;
    out.result = t ? qx_uf_decodeTAnswer(tCipher_, base64_, data, body.size(), &begin, &end)
                   : qx_uf_decodePQRSAnswer(&keys_, data, body.size(), &begin, &end);
    if (out.result == 1) {
      // The end must lie strictly before the buffer's end, because the terminating NUL read below
      // stands at that very position.
      EXPECT_TRUE(begin >= data && end >= begin && end < data + body.size());
      // Copied out now, since begin and end point into the local buffer.
      out.text.assign(begin, end);
      out.terminated = *end == '\0';
    }
    return out;
  }

  rs_oracle::Modules modules_;
  VKT_Cipher* kvelp_ = nullptr;
  VKT_Cipher* engine_ = nullptr;
  VKT_Cipher* t_ = nullptr;
  VKT_Base64* base64_ = nullptr;
  QX_UF_RS_PQRS_KEYS keys_{};
  VKT_Cipher* tCipher_ = nullptr;  // the one the T decoder gets
};

const char kText[] = "<Result><Code>0</Code><DomC>1A27</DomC></Result>";

TEST_F(RsAnswer, PqrsBodyKeepsItsSpacePadding) {
  const std::string text = kText;  // 48 bytes: whole blocks
  // The text is 48 + 10 = 58 bytes and is padded to 64, so six spaces remain at the end of what
  // the decoder returns; a reader of the text has to expect them.
  Decoded d = decode(rs_oracle::pqrsAnswer(QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY, text + "<S>1,2</S>"), false);
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.text, text + "<S>1,2</S>      ");
  EXPECT_TRUE(d.terminated);
  // Lower-case digits and bytes behind the counted ones are read alike.
  std::string body = rs_oracle::pqrsAnswer(QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY, text);
  // This lowers the hex digits only, as the count and the slash have no case. The cast is needed
  // because tolower is undefined for negative char values.
  for (char& c : body) c = char(std::tolower(static_cast<unsigned char>(c)));
  d = decode(body + "trailing", false);
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.text, text);
  // Without a key label the engine's key deciphers.
  keys_.pszKeyLabel = "";
  d = decode(rs_oracle::pqrsAnswer(kEngineKey, text), false);
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.text, text);
}

TEST_F(RsAnswer, TBodyLosesItsZeroPadding) {
  // Again 58 bytes padded to 64, but with zero bytes here, and the six of them must be gone from
  // the result.
  const std::string text = std::string(kText) + "<T>600</T>";
  Decoded d = decode(rs_oracle::tAnswer(text), true);
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.text, text);
  EXPECT_TRUE(d.terminated);
  d = decode(rs_oracle::tAnswer(std::string(16, 'x')) + "====", true);
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.text, std::string(16, 'x')) << "whole blocks, nothing behind the count read";
}

TEST_F(RsAnswer, RefusedBodies) {
  const std::string pqrs = rs_oracle::pqrsAnswer(QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY, kText);
  const std::string t = rs_oracle::tAnswer(kText);
  const std::string tCount = t.substr(0, t.find('/'));
  // Many refusals share -706, so the logged message tells which check fired. "3/ABC" has an odd
  // number of hex digits; "10/0123456789" gives 5 bytes, less than a cipher block. "5/AAAAA" is no
  // multiple of four base64 characters, while "12/AAAAAAAAAAAA" gives 9 bytes, short of a 16-byte
  // AES block. The huge count is above 2^64 - 1 and must still end as too little data, not wrap to
  // a small number.
  struct Case {
    const char* name;
    std::string body;
    bool t;
    int32_t result;
    const char* message;
  } cases[] = {
      {"no slash", "96", false, -706, "Invalid protocol: message length must end with '/'"},
      {"empty", "", false, -706, "Invalid protocol: message length must end with '/'"},
      {"count 0", "0/", false, -706, "Invalid size (0) of the result of RS!"},
      {"no count", "/AB", true, -706, "Invalid size (0) of the result of RS!"},
      {"count not a number", "x9/AB", false, -706, "Invalid size (0) of the result of RS!"},
      {"short", pqrs.substr(0, pqrs.size() - 1), false, -706, "The result from RS is insufficient"},
      {"short T", t.substr(0, t.size() - 1), true, -706, "The result from RS is insufficient"},
      {"huge count", "99999999999999999999/AB", false, -706, "The result from RS is insufficient"},
      {"odd count", "3/ABC", false, -706, "Fail to convert the raw result of RS"},
      {"part block", "10/0123456789", false, -706, "Fail to decrypt the raw result of RS! ErrCode: -2"},
      {"over long", pqrs + std::string(QX_UF_RS_ANSWER_MAX + 1 - pqrs.size(), ' '), false, -11,
       "The result from RS is too long"},
      {"T base64 length", "5/AAAAA", true, -18, "Fail to encode to base64 string, ErrCode=-4"},
      {"T part block", "12/AAAAAAAAAAAA", true, -20, "Fail to encrypt string, ErrCode=-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(decode(c.body, c.t).result, c.result);
    EXPECT_TRUE(log.contains(c.message));
  }
  // The longest body the connection reads is still decoded.
  EXPECT_EQ(decode(pqrs + std::string(QX_UF_RS_ANSWER_MAX - pqrs.size(), ' '), false).result, 1);
  // The uncut body decodes, so the short T row is refused for its one missing byte alone.
  EXPECT_EQ(decode(t, true).result, 1);
  // The count covers only what follows the slash: a body of "64/" and 64 characters has 67 bytes,
  // and 67 - 2 - 1 = 64.
  EXPECT_EQ(tCount, std::to_string(t.size() - tCount.size() - 1));
}

TEST_F(RsAnswer, MissingOrForeignCiphers) {
  const std::string pqrs = rs_oracle::pqrsAnswer(QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY, kText);
  // The T cipher in the other cipher's place has to be refused, not used to produce garbage text.
  keys_.pKvelpCipher = t_;
  EXPECT_EQ(decode(pqrs, false).result, -706);
  keys_.pszKeyLabel = "";
  keys_.pEngineCipher = nullptr;
  {
    LogCapture log;
    EXPECT_EQ(decode(pqrs, false).result, -706);
    EXPECT_TRUE(log.has("Fail to decrypt the raw result of RS!"));
  }
  const std::string t = rs_oracle::tAnswer(kText);
  tCipher_ = kvelp_;
  EXPECT_EQ(decode(t, true).result, -20) << "DES where AES belongs";
  tCipher_ = nullptr;
  EXPECT_EQ(decode(t, true).result, -20);
  // With its own cipher back, the same body decodes, which shows that both refusals above came
  // from the cipher.
  tCipher_ = t_;
  EXPECT_EQ(decode(t, true).result, 1);
}

}  // namespace
