// The authorization writer and the smart proxy: Base64 against RFC 4648,
// Basic against RFC 7617, Digest against RFC 2617 section 3.5 and RFC 7616
// section 3.9.1 and Python's hashlib, the challenge reader and the qop
// choice, the writer's refusals, the domain split, and the smart proxy's
// life cycle (with several threads saving at once: proxy_auth_threads_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/plat_random.h"
#include "proxy_test_util.h"
#include "support/log_capture.h"
#include "support/test_util.h"

namespace {

using qxuf_test::challengeStatus;
using qxuf_test::OwnedSmartProxy;

std::string encoded(const std::string& bytes) {
  QX_UF_AUTH_BUFFER buffer;
  _initAuthBuffer(&buffer);
  EXPECT_EQ(qx_uf_base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), &buffer), 1);
  std::string out(reinterpret_cast<const char*>(_getAuthBufferData(&buffer)));
  EXPECT_LT(out.size(), buffer.capacity);
  _freeAuthBuffer(&buffer);
  return out;
}

std::string decoded(const std::string& text) {
  QX_UF_AUTH_BUFFER buffer;
  _initAuthBuffer(&buffer);
  uint32_t length = 0xFFFFFFFF;
  EXPECT_EQ(qx_uf_base64Decode(text.c_str(), &buffer, &length), 1);
  EXPECT_LT(length, buffer.capacity);
  EXPECT_EQ(_getAuthBufferData(&buffer)[length], 0) << "not terminated behind the bytes";
  std::string out(reinterpret_cast<const char*>(_getAuthBufferData(&buffer)), length);
  _freeAuthBuffer(&buffer);
  return out;
}

TEST(ProxyBase64, Rfc4648VectorsAndTheDecodeRules) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="}};
  for (const auto& [bytes, code] : vectors) {
    EXPECT_EQ(encoded(bytes), code);
    EXPECT_EQ(decoded(code), bytes) << code;
  }
  const std::vector<std::pair<std::string, std::string>> rules = {
      {" \t Zm9v", "foo"},         // leading spaces and tabs are skipped
      {"Zm9v YmFy", "foo"},        // the code ends at the first byte outside the alphabet
      {"Zm8=Zm9v", "fo"},          // '=' ends it too
      {"Zm9vY", "foo"},            // a lone last character holds no whole byte
      {"Zm9vYm", "foob"},
      {"\nZm9v", ""},
  };
  for (const auto& [code, bytes] : rules) EXPECT_EQ(decoded(code), bytes) << code;
  // Round trips over every length up to three whole groups of all byte values.
  qxuf_test::RandomBytes random(29);
  std::vector<qxuf_test::Bytes> inputs;
  std::string hexList;
  for (size_t n = 0; n < 40; ++n) {
    inputs.push_back(random.bytes(n));
    hexList += " '" + qxuf_test::toHex(inputs.back()) + "'";
  }
  const std::vector<std::string> oracle = qxuf_test::splitLines(qxuf_test::runPython(
      "import base64,sys\nfor h in sys.argv[1:]: print(base64.b64encode(bytes.fromhex(h)).decode())", hexList));
  ASSERT_EQ(oracle.size(), inputs.size());
  for (size_t n = 0; n < inputs.size(); ++n) {
    const std::string text(inputs[n].begin(), inputs[n].end());
    EXPECT_EQ(encoded(text), oracle[n]) << n;
    EXPECT_EQ(decoded(oracle[n]), text) << n;
  }
  QX_UF_AUTH_BUFFER buffer;
  _initAuthBuffer(&buffer);
  EXPECT_EQ(qx_uf_base64Decode(nullptr, &buffer, nullptr), -1);
  EXPECT_EQ(qx_uf_base64Encode(nullptr, 1, &buffer), -1);
  EXPECT_EQ(_getAuthBufferData(&buffer), nullptr);
}

TEST(ProxyAuthBuffer, GrowsToExactlyTheSizeAskedAndKeepsItsContent) {
  QX_UF_AUTH_BUFFER buffer;
  _initAuthBuffer(&buffer);
  ASSERT_TRUE(_reserveAuthBuffer(&buffer, 4));
  std::memcpy(buffer.data, "abcd", 4);
  ASSERT_TRUE(_reserveAuthBuffer(&buffer, 2));
  EXPECT_EQ(buffer.capacity, 4u) << "a large enough buffer stays";
  ASSERT_TRUE(_reserveAuthBuffer(&buffer, 9));
  EXPECT_EQ(buffer.capacity, 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), 4), "abcd");
  _freeAuthBuffer(&buffer);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.capacity, 0u);
}

// Writes an authorization line into a buffer of `room` bytes.
struct Line {
  int32_t result;
  std::string text;
};

Line authLine(uint32_t type, const char* challenge, const char* user, const char* password,
              const char* uri = "/dir/index.html", uint32_t room = 1024, const char* method = "GET") {
  std::vector<char> output(room + 1, '\x5A');
  Line line;
  line.result = qx_uf_makeAuthHeader(output.data(), room, challenge, user, password, method, uri,
                                     "Proxy-Authorization:", type);
  EXPECT_EQ(output[room], '\x5A') << "write past the room";
  line.text = std::string(output.data(), strnlen(output.data(), room));
  EXPECT_LT(line.text.size(), room);
  return line;
}

TEST(ProxyBasic, LineOfRfc7617AndTheLengthLimit) {
  EXPECT_EQ(authLine(QX_UF_AUTH_BASIC, "realm=\"WallyWorld\"", "Aladdin", "open sesame").text,
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
  // Every room short of the line fails; the line itself fits.
  const std::string whole = authLine(QX_UF_AUTH_BASIC, "", "Aladdin", "open sesame").text;
  EXPECT_EQ(authLine(QX_UF_AUTH_BASIC, "", "Aladdin", "open sesame", "/", uint32_t(whole.size())).result, -2);
  EXPECT_EQ(authLine(QX_UF_AUTH_BASIC, "", "Aladdin", "open sesame", "/", uint32_t(whole.size() + 1)).result, 0);
  // 511 characters of "user:password" are taken, 512 are not.
  const std::string user(300, 'u');
  EXPECT_EQ(authLine(QX_UF_AUTH_BASIC, "", user.c_str(), std::string(210, 'p').c_str(), "/", 2048).result, 0);
  EXPECT_EQ(authLine(QX_UF_AUTH_BASIC, "", user.c_str(), std::string(211, 'p').c_str(), "/", 2048).result, -2);
  EXPECT_EQ(authLine(QX_UF_AUTH_BASIC, "", user.c_str(), std::string(300, 'p').c_str(), "/", 2048).result, -2);
}

// The random-bytes hook hands out these bytes (the client nonce).
std::vector<uint8_t> g_randomBytes;
bool fixedRandom(void* buffer, size_t length) {
  if (length > g_randomBytes.size()) return false;
  std::memcpy(buffer, g_randomBytes.data(), length);
  return true;
}
bool failingRandom(void*, size_t) { return false; }

class ProxyDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_randomBytes = {0x0a, 0x4f, 0x11, 0x3b};  // RFC 2617's cnonce "0a4f113b"
    plat_setRandomHook(fixedRandom);
  }
  void TearDown() override { plat_setRandomHook(nullptr); }
};

const char kRfc2617Challenge[] =
    "realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

TEST_F(ProxyDigest, LineOfRfc2617Section3_5) {
  const Line line = authLine(QX_UF_AUTH_DIGEST, kRfc2617Challenge, "Mufasa", "Circle Of Life");
  EXPECT_EQ(line.result, 0);
  EXPECT_EQ(line.text,
            "Proxy-Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", algorithm=\"MD5\", "
            "uri=\"/dir/index.html\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000001, "
            "cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", qop=\"auth\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n");
  // The client nonce comes from the platform's random bytes, nothing else.
  g_randomBytes = {0xde, 0xad, 0xbe, 0xef};
  EXPECT_NE(authLine(QX_UF_AUTH_DIGEST, kRfc2617Challenge, "Mufasa", "Circle Of Life").text.find(
                "cnonce=\"deadbeef\""),
            std::string::npos);
  plat_setRandomHook(failingRandom);
  EXPECT_EQ(authLine(QX_UF_AUTH_DIGEST, kRfc2617Challenge, "Mufasa", "Circle Of Life").result, -2);
}

TEST_F(ProxyDigest, ResponseOfRfc7616Section3_9_1) {
  char ha1[QX_UF_DIGEST_HEX_SIZE];
  char response[QX_UF_DIGEST_HEX_SIZE];
  const char nonce[] = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
  const char cnonce[] = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  qx_uf_calcDigestHA1("MD5", "Mufasa", "http-auth@example.org", "Circle of Life", nonce, cnonce, ha1);
  qx_uf_calcDigestResponse(ha1, nonce, "00000001", cnonce, "auth", "GET", "/dir/index.html", response);
  EXPECT_STREQ(response, "8ca523f5e9506fed4657c9700eebdbec");
}

// Each qop offer and algorithm against hashlib: the answer's qop and response.
TEST_F(ProxyDigest, QopChoiceAndAlgorithmsAgainstHashlib) {
  struct Case {
    const char* name;
    std::string challenge;
    std::string qop;  // what the line answers with ("" none)
    bool sess;
  };
  const std::string base = "realm=\"r@x\", nonce=\"n0nce\"";
  const std::vector<Case> cases = {
      {"no_qop", base, "", false},
      {"auth", base + ", qop=\"auth\"", "auth", false},
      {"auth_int_only", base + ", qop=\"auth-int\"", "auth-int", false},
      {"auth_preferred", base + ", qop=\"auth-int, auth\"", "auth", false},
      {"upper_case_offer", base + ", qop=\"AUTH-INT\"", "auth-int", false},
      {"md5_sess", base + ", qop=\"auth\", algorithm=MD5-sess", "auth", true},
      {"md5_named", base + ", algorithm=\"MD5\", qop=auth", "auth", false},
  };
  const std::string script =
      "import hashlib,sys\n"
      "h=lambda s: hashlib.md5(s.encode()).hexdigest()\n"
      "u,p,realm,nonce,cn,qop,sess=sys.argv[1:8]\n"
      "ha1=h(u+':'+realm+':'+p)\n"
      "ha1=h(ha1+':'+nonce+':'+cn) if sess=='1' else ha1\n"
      "ha2=h('GET:/x') if qop!='auth-int' else h('GET:/x:'+hashlib.md5(b'').hexdigest())\n"
      "sys.stdout.write(h(ha1+':'+nonce+':'+('00000001:'+cn+':'+qop+':' if qop else '')+ha2))\n";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Line line = authLine(QX_UF_AUTH_DIGEST, test.challenge.c_str(), "u", "p", "/x");
    ASSERT_EQ(line.result, 0);
    const std::string expected = qxuf_test::runPython(
        script, "u p r@x n0nce 0a4f113b '" + test.qop + "' " + (test.sess ? "1" : "0"));
    EXPECT_NE(line.text.find("response=\"" + expected + "\""), std::string::npos) << line.text;
    if (test.qop.empty()) {
      EXPECT_EQ(line.text.find("qop="), std::string::npos) << line.text;
    } else {
      EXPECT_NE(line.text.find("\", qop=\"" + test.qop + "\""), std::string::npos) << line.text;
    }
    EXPECT_NE(line.text.find(test.sess ? "algorithm=\"MD5-sess\"" : "algorithm=\"MD5\""), std::string::npos);
  }
}

TEST(ProxyDigestChallenge, FieldsOfTheChallengeReader) {
  struct Case {
    const char* text;
    const char* realm;
    const char* nonce;
    const char* opaque;
    const char* algorithm;
    const char* qop;
  };
  const Case cases[] = {
      {"realm=\"a\", nonce=\"b\", opaque=\"c\", algorithm=MD5, qop=\"auth\"", "a", "b", "c", "MD5", "auth"},
      {"nonce=\"b\",realm=\"a\"", "a", "b", "", "", ""},                      // any order, no space
      {"REALM=\"a\", Nonce=\"b\"", "a", "b", "", "", ""},                     // names without letter case
      {"realm=\"nonce=x, qop=y\", nonce=\"n\"", "nonce=x, qop=y", "n", "", "", ""},  // names inside values
      {"realm=\"a\\\"b\", nonce=\"n\"", "a\\\"b", "n", "", "", ""},            // an escaped quote stays in
      {"realm=a, nonce=b", "a", "b", "", "", ""},                              // bare values
      {"realm=\"a\", realm=\"second\"", "a", "", "", "", ""},                  // the first wins
      {"cnonce=\"x\", nonce=\"n\"", "", "n", "", "", ""},                      // whole names only
      {"algorithm=\"md5-sess\", realm=\"open", "open", "", "", "md5-sess", ""},  // an unclosed quote ends at the end
      {"realm = \"spaced\" , nonce= n", "spaced", "n", "", "", ""},
      {"", "", "", "", "", ""},
      {"garbage without pairs ,,, = =", "", "", "", "", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    std::string text = test.text;
    QX_UF_DIGEST_CHALLENGE fields;
    ASSERT_EQ(qx_uf_parseDigestChallenge(text.data(), &fields), 1);
    EXPECT_STREQ(fields.realm, test.realm);
    EXPECT_STREQ(fields.nonce, test.nonce);
    EXPECT_STREQ(fields.opaque, test.opaque);
    EXPECT_STREQ(fields.algorithm, test.algorithm);
    EXPECT_STREQ(fields.qop, test.qop);
  }
  QX_UF_DIGEST_CHALLENGE fields;
  EXPECT_EQ(qx_uf_parseDigestChallenge(nullptr, &fields), -1);
}

TEST_F(ProxyDigest, WriterRefusals) {
  struct Case {
    const char* name;
    uint32_t type;
    const char* challenge;
    const char* user;
    const char* password;
    const char* uri;
    int32_t result;
    const char* log;
  };
  const Case cases[] = {
      {"no_user", QX_UF_AUTH_BASIC, "", nullptr, "p", "/", -3, "Proxy user name and password are required"},
      {"no_password", QX_UF_AUTH_DIGEST, kRfc2617Challenge, "u", nullptr, "/", -3, "Proxy user name and password"},
      {"digest_without_challenge", QX_UF_AUTH_DIGEST, "", "u", "p", "/", -3, "A Digest answer needs"},
      {"digest_null_challenge", QX_UF_AUTH_DIGEST, nullptr, "u", "p", "/", -3, "A Digest answer needs"},
      {"digest_without_nonce", QX_UF_AUTH_DIGEST, "realm=\"r\"", "u", "p", "/", -3, "carries no nonce"},
      {"qop_neither", QX_UF_AUTH_DIGEST, "nonce=\"n\", qop=\"auth-conf\"", "u", "p", "/", -3,
       "offers neither qop auth nor auth-int"},
      {"quote_in_user", QX_UF_AUTH_DIGEST, "nonce=\"n\"", "u\"x", "p", "/", -3, "user name holds a byte"},
      {"control_in_realm", QX_UF_AUTH_DIGEST, "nonce=\"n\", realm=\"a\rb\"", "u", "p", "/", -3,
       "realm holds a byte"},
      // A lone backslash at a value's end would escape its closing quote.
      {"bare_realm_ends_in_backslash", QX_UF_AUTH_DIGEST, "nonce=\"n\", realm=r\\", "u", "p", "/", -3,
       "The Digest realm ends in a backslash that would escape its closing quote"},
      {"quoted_nonce_ends_in_backslash", QX_UF_AUTH_DIGEST, "realm=r, nonce=\"n\\", "u", "p", "/", -3,
       "The Digest nonce ends in a backslash"},
      {"user_ends_in_backslash", QX_UF_AUTH_DIGEST, "nonce=\"n\"", "u\\", "p", "/", -3,
       "The Digest user name ends in a backslash"},
      // Only MD5 and MD5-sess are answered: any other algorithm would get an
      // MD5 response under its name.
      {"sha256_algorithm", QX_UF_AUTH_DIGEST, "realm=\"r\", nonce=\"n\", algorithm=SHA-256, qop=\"auth\"", "u",
       "p", "/", -3, "Refuse the Digest challenge: its algorithm 'SHA-256' is neither MD5 nor MD5-sess"},
      {"quoted_sha512_256_sess", QX_UF_AUTH_DIGEST, "nonce=\"n\", algorithm=\"SHA-512-256-sess\"", "u", "p", "/",
       -3, "its algorithm 'SHA-512-256-sess' is neither"},
      {"md5_with_a_suffix", QX_UF_AUTH_DIGEST, "nonce=\"n\", algorithm=MD5x", "u", "p", "/", -3,
       "its algorithm 'MD5x' is neither"},
      {"md5_sess_with_a_suffix", QX_UF_AUTH_DIGEST, "nonce=\"n\", algorithm=MD5-sess2", "u", "p", "/", -3,
       "its algorithm 'MD5-sess2' is neither"},
      {"unknown_type", 7, "", "u", "p", "/", -3, "Unknown authentication type 7"},
      {"ntlm_domain_without_user", QX_UF_AUTH_NTLM, "", "CORP\\", "p", "/", -4, "a domain without a user"},
      {"ntlm_double_separator", QX_UF_AUTH_NTLM, "", "CORP\\\\bob", "p", "/", -4, "a domain without a user"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    const Line line = authLine(test.type, test.challenge, test.user, test.password, test.uri);
    EXPECT_EQ(line.result, test.result);
    EXPECT_EQ(line.text, "") << "nothing is written on a refusal";
    EXPECT_TRUE(log.contains(test.log));
  }
  // A backslash pair at the end stays a pair inside the quotes: answered.
  const Line pair = authLine(QX_UF_AUTH_DIGEST, "nonce=\"n\", realm=\"r\\\\\"", "u", "p", "/");
  EXPECT_EQ(pair.result, 0);
  EXPECT_NE(pair.text.find(", realm=\"r\\\\\", algorithm=\"MD5\""), std::string::npos) << pair.text;
  // No scheme writes nothing and succeeds before any check.
  char output[4] = "abc";
  EXPECT_EQ(qx_uf_makeAuthHeader(output, sizeof output, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_STREQ(output, "abc");
  // Too little room for each scheme.
  for (const uint32_t type : {QX_UF_AUTH_BASIC, QX_UF_AUTH_DIGEST, QX_UF_AUTH_NTLM}) {
    EXPECT_EQ(authLine(type, type == QX_UF_AUTH_DIGEST ? kRfc2617Challenge : "", "u", "p", "/", 20).result, -2)
        << type;
  }
}

TEST(ProxyDomainUser, SplitAtTheFirstSeparator) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string netbiosHost = std::string(host).substr(0, 15);
  struct Case {
    const char* text;
    bool ok;
    std::string domain;
    const char* user;
  };
  const Case cases[] = {
      {"CORP\\alice", true, "CORP", "alice"}, {"corp/bob", true, "corp", "bob"},
      {"a\\b/c", true, "a", "b/c"},           {"\\dave", true, "", "dave"},
      {"carol", true, netbiosHost, "carol"},  {"CORP\\", false, "", ""},
      {"CORP/\\x", false, "", ""},            {"", true, netbiosHost, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    char domain[273];
    char user[273];
    EXPECT_EQ(_splitDomainUser(test.text, domain, user, sizeof user), test.ok);
    if (!test.ok) continue;
    EXPECT_EQ(domain, test.domain);
    EXPECT_STREQ(user, test.user);
  }
}

TEST(SmartProxy, LifeCycleAndThePerRequestRule) {
  OwnedSmartProxy proxy;
  EXPECT_FALSE(proxy.saved());
  EXPECT_FALSE(qx_uf_isPerReqAuthProxy(proxy.get()));
  QX_UF_HTTP_STATUS loaded = challengeStatus(0, 0, "untouched");
  EXPECT_EQ(qx_uf_getSmartProxy(proxy.get(), &loaded), 1);
  EXPECT_STREQ(loaded.szAuthData, "untouched");
  // The first state wins; a second save changes nothing.
  const QX_UF_HTTP_STATUS first = challengeStatus(1, QX_UF_AUTH_DIGEST, "realm=\"a\", nonce=\"1\"");
  EXPECT_EQ(qx_uf_updateSmartProxy(proxy.get(), &first), 1);
  const QX_UF_HTTP_STATUS second = challengeStatus(1, QX_UF_AUTH_NTLM, "");
  EXPECT_EQ(qx_uf_updateSmartProxy(proxy.get(), &second), 1);
  EXPECT_EQ(qx_uf_getSmartProxy(proxy.get(), &loaded), 1);
  EXPECT_EQ(loaded.u32ProxyAuth, 1u);
  EXPECT_EQ(loaded.u32AuthType, QX_UF_AUTH_DIGEST);
  EXPECT_STREQ(loaded.szAuthData, first.szAuthData);
  EXPECT_EQ(qx_uf_cleanSmartProxy(proxy.get()), 1);
  EXPECT_FALSE(proxy.saved());
  // Only Basic and Digest of a proxy's 407 go on every request.
  struct Case {
    uint32_t proxyAuth;
    uint32_t type;
    bool perRequest;
  };
  for (const Case& test : {Case{1, QX_UF_AUTH_BASIC, true}, Case{1, QX_UF_AUTH_DIGEST, true},
                           Case{1, QX_UF_AUTH_NTLM, false}, Case{0, QX_UF_AUTH_BASIC, false},
                           Case{1, QX_UF_AUTH_NONE, false}}) {
    const QX_UF_HTTP_STATUS status = challengeStatus(test.proxyAuth, test.type, "x");
    ASSERT_EQ(qx_uf_updateSmartProxy(proxy.get(), &status), 1);
    EXPECT_EQ(qx_uf_isPerReqAuthProxy(proxy.get()), test.perRequest) << test.type << " " << test.proxyAuth;
    ASSERT_EQ(qx_uf_cleanSmartProxy(proxy.get()), 1);
  }
  // At most 510 characters of the challenge are kept.
  const QX_UF_HTTP_STATUS longData = challengeStatus(1, QX_UF_AUTH_BASIC, std::string(511, 'd'));
  ASSERT_EQ(qx_uf_updateSmartProxy(proxy.get(), &longData), 1);
  EXPECT_EQ(std::strlen(proxy->szAuthData), 510u);
}

TEST(SmartProxy, NullArguments) {
  LogCapture log;
  EXPECT_EQ(qx_uf_initSmartProxy(nullptr), -1);
  EXPECT_TRUE(log.has("phProxy is NULL, please check."));
  QX_UF_HTTP_STATUS status{};
  EXPECT_EQ(qx_uf_cleanSmartProxy(nullptr), -1);
  EXPECT_EQ(qx_uf_updateSmartProxy(nullptr, &status), -1);
  EXPECT_EQ(qx_uf_getSmartProxy(nullptr, &status), -1);
  EXPECT_FALSE(qx_uf_isPerReqAuthProxy(nullptr));
  EXPECT_TRUE(log.has("hProxy is NULL, please check"));
  OwnedSmartProxy proxy;
  EXPECT_EQ(qx_uf_updateSmartProxy(proxy.get(), nullptr), -1);
  EXPECT_EQ(qx_uf_getSmartProxy(proxy.get(), nullptr), -1);
  EXPECT_TRUE(log.has("hHttpStatus is NULL, please check"));
  QX_UF_SMART_PROXY* none = nullptr;
  EXPECT_EQ(qx_uf_uninitSmartProxy(&none), 1);
  EXPECT_EQ(qx_uf_uninitSmartProxy(nullptr), 1);
}

}  // namespace
