// The URL normalizer: raw URLs (schemes, ports, root, query), the KVELP form,
// relative references (with the RFC 3986 section 5.4 examples) and the entry
// point, as tables of cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qxuf.h"
#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_record.h"

namespace {

struct UrlCase {
  const char* input;
  uint32_t options;
  int32_t result;
  const char* expected;  // normalized text on success
};

std::string partText(const char* p, uint64_t n) { return p ? std::string(p, n) : std::string("<null>"); }

// Checks the record's invariants: terminated text, parts inside it, in order.
void expectConsistent(const NormalizedUrlParts& r, const std::string& context) {
  ASSERT_LT(+r.ui64NormalizedURLLen, sizeof r.szNormalizedURL) << context;
  EXPECT_EQ(strlen(r.szNormalizedURL), +r.ui64NormalizedURLLen) << context;
  const char* end = r.szNormalizedURL + r.ui64NormalizedURLLen;
  const char* parts[] = {r.pszHost, r.pszPort, r.pszPath, r.pszQuery};
  const uint64_t lengths[] = {r.ui64HostLen, r.ui64PortLen, r.ui64PathLen, r.ui64QueryLen};
  for (int i = 0; i < 4; ++i) {
    if (parts[i] == nullptr) {
      EXPECT_EQ(lengths[i], 0u) << context;
      continue;
    }
    EXPECT_GE(parts[i], r.szNormalizedURL) << context;
    EXPECT_LE(parts[i] + lengths[i], end) << context;
  }
  EXPECT_EQ(+r.pszHost, r.szNormalizedURL) << context;
  EXPECT_EQ(+r.pszHost[+r.ui64HostLen], ':') << context;
  EXPECT_EQ(+r.pszPort, +r.pszHost + +r.ui64HostLen + 1) << context;
  EXPECT_EQ(+r.pszPath, +r.pszPort + +r.ui64PortLen) << context;
  if (r.pszQuery != nullptr) {
    EXPECT_EQ(+r.pszQuery, +r.pszPath + +r.ui64PathLen) << context;
    EXPECT_EQ(+r.pszQuery + +r.ui64QueryLen, end) << context;
  }
}

int32_t normalize(uint32_t type, const std::string& url, uint32_t options, NormalizedUrlParts* r,
                  uint64_t length = ~uint64_t{0}) {
  return qxuf_normalizeURL(type, url.data(), length == ~uint64_t{0} ? url.size() : length, options, r);
}

void expectCases(uint32_t type, const UrlCase* begin, const UrlCase* end) {
  for (const UrlCase* c = begin; c != end; ++c) {
    NormalizedUrlParts r;
    int32_t result = normalize(type, c->input, c->options, &r);
    std::string context = std::string("'") + c->input + "' options 0x" + std::to_string(c->options);
    EXPECT_EQ(result, c->result) << context;
    if (c->result == 0 && result == 0) {
      EXPECT_STREQ(r.szNormalizedURL, c->expected) << context;
      expectConsistent(r, context);
    }
  }
}

constexpr uint32_t FRAG = QXUF_URL_OPT_KEEP_FRAGMENT;
constexpr uint32_t ZERO = QXUF_URL_OPT_ALLOW_ZERO_PORT;
constexpr uint32_t STRICT = QXUF_URL_OPT_STRICT_PORT_END;
constexpr uint32_t ESC = QXUF_URL_OPT_ESCAPED_HOST_DELIMS;

TEST(RawUrl, PartsOfASimpleUrl) {
  NormalizedUrlParts r;
  ASSERT_EQ(normalize(0, "http://Example.COM", 0, &r), 0);
  EXPECT_STREQ(r.szNormalizedURL, "example.com:80/");
  EXPECT_EQ(+r.ui64HostLen, 11u);
  EXPECT_EQ(partText(+r.pszPort, +r.ui64PortLen), "80");
  EXPECT_EQ(partText(+r.pszPath, +r.ui64PathLen), "/");
  ASSERT_NE(+r.pszQuery, nullptr);
  EXPECT_EQ(+r.ui64QueryLen, 0u);
  expectConsistent(r, "simple");
  ASSERT_EQ(normalize(0, "HTTPS://Example.com/A/B?X=1#f", 0, &r), 0);
  EXPECT_EQ(partText(+r.pszPath, +r.ui64PathLen), "/a/b");
  EXPECT_EQ(partText(+r.pszQuery, +r.ui64QueryLen), "?X=1");
}

TEST(RawUrl, Schemes) {
  const UrlCase cases[] = {
      {"HTTPS://Example.com/A/B?X=1#f", 0, 0, "example.com:443/a/b?X=1"},
      {"HTTPS://Example.com/A/B?X=1#f", FRAG, 0, "example.com:443/a/b?X=1#f"},
      {"http:\\\\example.com\\a", 0, 0, "example.com:80/a"},
      {"ftp:example.com", 0, 0, "example.com:21/"},
      {"ftps%3a//h.example", 0, 0, "h.example:990/"},
      {"%48ttp://h.example/", 0, -11, ""},  // the first byte must be h or f as it stands
      {"ht%74ps://h.example", 0, 0, "h.example:443/"},
      {"FTPS://h.example/x", 0, 0, "h.example:990/x"},
      {"http:%2f%2Fh.example", 0, 0, "h.example:80/"},
      {"http:/:/\\%5C%3Ah.example/", 0, 0, "h.example:80/"},
      {"h.example/x", 0, 0, "h.example:80/x"},
      {"httpx://h.example", 0, -11, ""},  // no scheme: the host "httpx" has a port "//h..."
      {"h%zztp://x", 0, -11, ""},
      {"http://", 0, -1014, ""},
      {"https:", 0, -1014, ""},
  };
  expectCases(0, std::begin(cases), std::end(cases));
}

TEST(RawUrl, Ports) {
  const UrlCase cases[] = {
      {"example.com:8080", 0, 0, "example.com:8080/"},
      {"example.com:0080/x", 0, 0, "example.com:80/x"},
      {"example.com:65535/", 0, 0, "example.com:65535/"},
      {"example.com:", 0, -1014, ""},
      {"example.com:x", 0, -11, ""},
      {"example.com:70000/", 0, -1014, ""},
      {"example.com:65536", 0, -1014, ""},
      {"example.com:0/", 0, -1014, ""},
      {"example.com:0", 0, -1014, ""},
      {"example.com:0/", ZERO, 0, "example.com:0/"},
      {"example.com:0", ZERO, 0, "example.com:0/"},
      {"example.com:0/a", ZERO, -13, ""},
      {"example.com:0?q", ZERO, 0, "example.com:0/?q"},
      {"example.com:80x", 0, -1014, ""},
      {"example.com:80?q", 0, 0, "example.com:80/?q"},
      {"example.com:80#f", 0, -1014, ""},  // a path of only a fragment is empty
      {"example.com:80#f", FRAG, 0, "example.com:80/#f"},
      {"example.com:80\\a", 0, 0, "example.com:80/a"},
      {"example.com:80?q", STRICT, -1014, ""},
      {"example.com:80%2fa", STRICT, 0, "example.com:80/a"},
      {"example.com%3a8080/x", ESC, 0, "example.com:8080/x"},
      {"example.com%3A8080", ESC, 0, "example.com:8080/"},
      {"example.com%3a8080/x", 0, 0, "example.com%3a8080:80/x"},
      {"example.com?q", 0, 0, "example.com:80/?q"},
      {"example.com?q", STRICT, 0, "example.com?q:80/"},
      {"example.com?q", STRICT | QXUF_URL_OPT_USERINFO, -1014, ""},
      {"example.com#x", 0, 0, "example.com#x:80/"},
      {"example.com#x", FRAG, 0, "example.com:80/#x"},
      {"example.com x", 0, 0, "example.com x:80/"},
      {"[2001:db8::1]:8443/a", 0, 0, "[2001:db8::1]:8443/a"},
      {"[2001:db8::1]x", 0, -1014, ""},
      // The path behind the port always begins with '/', also when the
      // bytes there are an escape or "#!" written as they stand.
      {"http://h.example:80%3fa", 0, 0, "h.example:80/%3fa"},
      {"http://h.example:80%3Fa", QXUF_URL_OPT_KEEP_PATH_CASE, 0, "h.example:80/%3Fa"},
      {"http://h.example:80#!x", 0, 0, "h.example:80/#!x"},
      {"http://h.example:80%2fa", QXUF_URL_OPT_PERCENT_ENCODE, 0, "h.example:80/%2fa"},
      {"http://h.example:80%u00e9", 0, 0, "h.example:80/%u00e9"},
      {"http://h.example:80%23x", 0, 0, "h.example:80/%23x"},
      {"http://h.example:80%41", 0, -1014, ""},  // a decoded byte must itself be '/'
  };
  expectCases(0, std::begin(cases), std::end(cases));
}

TEST(RawUrl, PathAndQuery) {
  const UrlCase cases[] = {
      {"h.example/A/./B/../C", 0, 0, "h.example:80/a/c"},
      {"h.example/A/../..", 0, 0, "h.example:80/.."},
      {"h.example/../a", 0, 0, "h.example:80/../a"},
      {"h.example\\a\\b", 0, 0, "h.example:80/a/b"},
      {"h.example/page#!/view", 0, 0, "h.example:80/page#!/view"},
      {"h.example/page#frag", 0, 0, "h.example:80/page"},
      {"h.example/page#frag", FRAG, 0, "h.example:80/page#frag"},
      {"h.example/a?b#c#d", FRAG, 0, "h.example:80/a?b#c#d"},
      {"h.example/a%3fb", 0, 0, "h.example:80/a%3fb"},
      {"h.example/a%3fb", QXUF_URL_OPT_DECODE_QMARK, 0, "h.example:80/a?b"},
      {"h.example/a%23b", 0, 0, "h.example:80/a%23b"},  // the entry point keeps "%23"
      {"h.example/a%41b", 0, 0, "h.example:80/aab"},
      {"h.example/a%41b", QXUF_URL_OPT_PERCENT_ENCODE, 0, "h.example:80/a%41b"},
      {"h.example/a b", QXUF_URL_OPT_PERCENT_ENCODE, 0, "h.example:80/a%20b"},
      {"h.example/A?Q=A", QXUF_URL_OPT_KEEP_PATH_CASE, 0, "h.example:80/A?Q=A"},
      {"h.example/a#b", QXUF_URL_OPT_HASH_IN_PATH, 0, "h.example:80/a"},
      {"h.example/a#b", QXUF_URL_OPT_HASH_IN_PATH | FRAG, 0, "h.example:80/a#b"},
      {"h.example/A/../B?q", QXUF_URL_OPT_RAW_PATH, 0, "h.example:80/A/../B?q"},
      {"h.example?x", 0, 0, "h.example:80/?x"},
      {"h.example/a?x/../y", 0, 0, "h.example:80/a?x/../y"},
      {"10.0.0.1/", 0, -1013, ""},
      {"http://0000000000000000000000000000000000000000177.0.0.1/", 0, -1013, ""},
      {"http://0000000000000000000000000000000000000000177.0.0.1/", QXUF_URL_OPT_ALLOW_PRIVATE_IP,
       0, "127.0.0.1:80/"},
      {"intranet/", QXUF_URL_OPT_SHORT_HOST_TLD, -1012, ""},
      {"a b c", QXUF_URL_OPT_USERINFO, -1014, ""},
      {"http://user@Host.example/", QXUF_URL_OPT_USERINFO | QXUF_URL_OPT_USERINFO_TRIM, 0, "host.example:80/"},
      {"user:pw@host.example/", 0, -11, ""},
      {"", 0, -1014, ""},
  };
  expectCases(0, std::begin(cases), std::end(cases));
}

// The pattern lookups normalize with escaped host delimiters and punycode
// together: a host gives the key it gives under punycode alone.
TEST(RawUrl, PunycodeHostKeepsItsKeyUnderEscapedHostDelimiters) {
  const char* urls[] = {"http://\xC3\xA9%41\xC3\xA9.com/", "http://b\303\274cher%2dladen.de/x",
                        "http://www.b\303\274cher%2Dladen.de/x"};
  for (const char* url : urls) {
    NormalizedUrlParts alone, both;
    ASSERT_EQ(normalize(0, url, QXUF_URL_OPT_PUNYCODE, &alone), 0) << url;
    ASSERT_EQ(normalize(0, url, QXUF_URL_OPT_PUNYCODE | ESC | STRICT, &both), 0) << url;
    EXPECT_EQ(partText(+both.pszHost, +both.ui64HostLen), partText(+alone.pszHost, +alone.ui64HostLen))
        << url;
  }
  NormalizedUrlParts r;
  ASSERT_EQ(normalize(0, urls[0], 0xC200, &r), 0);
  // Python: 'xn--' + 'é%41é'.encode('punycode')
  EXPECT_STREQ(r.szNormalizedURL, "xn--%41-9lad.com:80/");
}

TEST(RawUrl, RawPathHasNoQueryPart) {
  NormalizedUrlParts r;
  ASSERT_EQ(normalize(0, "h.example/A/../B?q", QXUF_URL_OPT_RAW_PATH, &r), 0);
  EXPECT_EQ(partText(+r.pszPath, +r.ui64PathLen), "/A/../B?q");
  EXPECT_EQ(+r.pszQuery, nullptr);
  EXPECT_EQ(+r.ui64QueryLen, 0u);
}

TEST(RawUrl, LengthLimits) {
  NormalizedUrlParts r;
  // Path plus query over 2048 bytes.
  std::string url = "h.example/" + std::string(1999, 'p') + "?" + std::string(99, 'q');
  EXPECT_EQ(normalize(0, url, 0, &r), -12);
  url = "h.example/" + std::string(1947, 'p') + "?" + std::string(99, 'q');  // 2048 exactly
  ASSERT_EQ(normalize(0, url, 0, &r), 0);
  EXPECT_EQ(+r.ui64PathLen + +r.ui64QueryLen, 2048u);
  expectConsistent(r, "2048");
  // A path over 2048 bytes alone.
  EXPECT_EQ(normalize(0, "h.example/" + std::string(2100, 'p'), 0, &r), -12);
  // A raw path that does not fit the text.
  EXPECT_EQ(normalize(0, "h.example/" + std::string(2400, 'p'), QXUF_URL_OPT_RAW_PATH, &r), -12);
  // The longest host with the longest path and query fits the record.
  std::string host = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                     "." + std::string(63, 'd');
  url = host + ":65535/" + std::string(2000, 'p') + "?" + std::string(46, 'q');
  ASSERT_EQ(normalize(0, url, 0, &r), 0);
  expectConsistent(r, "longest");
}

TEST(RawUrl, EmbeddedNulEndsTheQueryAndRawPath) {
  NormalizedUrlParts r;
  const std::string url("h.example/a?x\0y", 15);
  ASSERT_EQ(normalize(0, url, 0, &r), 0);
  EXPECT_STREQ(r.szNormalizedURL, "h.example:80/a?x");
  EXPECT_EQ(+r.ui64QueryLen, 2u);
  expectConsistent(r, "nul query");
  const std::string raw("h.example/a\0b", 13);
  ASSERT_EQ(normalize(0, raw, QXUF_URL_OPT_RAW_PATH, &r), 0);
  EXPECT_STREQ(r.szNormalizedURL, "h.example:80/a");
  expectConsistent(r, "nul raw path");
  // In the path a NUL ends the path; what follows is the query.
  const std::string path("h.example/a\0/b?c", 16);
  ASSERT_EQ(normalize(0, path, 0, &r), 0);
  EXPECT_STREQ(r.szNormalizedURL, "h.example:80/a");
}

// An escaped NUL stays escaped: the key of "/a%00evil" is never that of "/a".
TEST(RawUrl, EscapedNulInThePathKeepsItsOwnKey) {
  const UrlCase cases[] = {
      {"http://h.example/a%00evil", 0, 0, "h.example:80/a%00evil"},
      {"http://h.example/a%00evil", QXUF_URL_OPT_KEEP_PATH_CASE, 0, "h.example:80/a%00evil"},
      {"http://h.example/a%00evil?q", QXUF_URL_OPT_PERCENT_ENCODE, 0, "h.example:80/a%00evil?q"},
  };
  expectCases(0, std::begin(cases), std::end(cases));
  const UrlCase kvelp[] = {{"h.example:-//a%00evil", 0, 0, "h.example:80/a%00evil"}};
  expectCases(1, std::begin(kvelp), std::end(kvelp));
}

TEST(KvelpUrl, PortForms) {
  const UrlCase cases[] = {
      {"example.com:-//index.html", 0, 0, "example.com:80/index.html"},
      {"example.com:0x50//a", 0, 0, "example.com:80/a"},
      {"example.com:0X50//a", 0, 0, "example.com:80/a"},
      {"example.com:0120//a", 0, 0, "example.com:80/a"},
      {"example.com:8080//A/../B?q#f", 0, 0, "example.com:8080/b?q"},
      {"example.com:8080//a?q#f", FRAG, 0, "example.com:8080/a?q#f"},
      {"example.com:80/%2fa", 0, 0, "example.com:80/a"},
      {"example.com:80/%3fa", 0, 0, "example.com:80/%3fa"},
      {"example.com:80/%2fa", QXUF_URL_OPT_PERCENT_ENCODE, 0, "example.com:80/%2fa"},
      {"example.com:80/index.html", 0, -1014, ""},
      {"example.com:080//a", 0, -1014, ""},
      {"example.com:0x//a", 0, -1014, ""},
      {"example.com://a", 0, -1014, ""},
      {"example.com://a", ZERO, -1014, ""},  // an empty port is no port 0
      {"example.com:0x//a", ZERO, -1014, ""},
      {"example.com:00//a", ZERO, 0, "example.com:0/a"},
      {"example.com:0//a", 0, -1014, ""},
      {"example.com:0//a", ZERO, 0, "example.com:0/a"},
      {"example.com:65536//a", 0, -1014, ""},
      {"example.com:80", 0, -1014, ""},
      {"example.com:80/", 0, -1014, ""},
      {"example.com:8 0//a", 0, -1014, ""},
      {"Example.COM:-//", 0, 0, "example.com:80/"},
  };
  expectCases(1, std::begin(cases), std::end(cases));
}

// A registered name may hold '['; the "www." in front of one stays, so that
// the written host does not open with '[' and read as a broken IPv6 literal
// when the text is normalized again (raw and KVELP forms alike).
TEST(KvelpUrl, WwwInFrontOfABracketStaysSoTheTextReadsTheSameAgain) {
  const struct {
    uint32_t type;
    const char* input;
    uint32_t options;
    const char* expected;
  } cases[] = {
      {1, "www.[xample.\xc5om:8080//m:0//Dir/Page.html?x=1", QXUF_URL_OPT_RAW_PATH,
       "www.[xample.\xc5om:8080/m:0/dir/page.html?x=1"},
      {1, "WWW.[fe80fe]:-//", 0, "www.[fe80fe]:80/"},
      {0, "http://www.[fe80fe]/A", 0, "www.[fe80fe]:80/a"},
      {0, "www%E3%80%82[x.example", 0, "www.[x.example:80/"},
      {0, "www%2e[x.example", ESC, "www.[x.example:80/"},
      {0, "www.www.[x.example", 0, "www.[x.example:80/"},
      {0, "www.x[y.example", 0, "x[y.example:80/"},
  };
  for (const auto& c : cases) {
    NormalizedUrlParts r;
    ASSERT_EQ(normalize(c.type, c.input, c.options, &r), 0) << c.input;
    EXPECT_STREQ(r.szNormalizedURL, c.expected) << c.input;
    // Again as a raw URL and as the KVELP form (which has a '/' between port and path).
    const std::string text = r.szNormalizedURL;
    const std::string form = text.substr(0, static_cast<size_t>(r.pszPath - r.szNormalizedURL)) + "/" +
                             std::string(r.pszPath);
    for (const auto& [type, again] : {std::pair{0u, text}, std::pair{1u, form}}) {
      NormalizedUrlParts second;
      EXPECT_EQ(normalize(type, again, c.options, &second), 0) << again;
      EXPECT_EQ(std::string(second.szNormalizedURL), text) << again;
    }
  }
}

TEST(KvelpUrl, NulTerminatedTextIsNeverReadBeyondItsEnd) {
  // Texts in exact-size heap blocks: the sanitizer build sees any read past them.
  const char* texts[] = {"example.com:80", "example.com:-//a?q#f", "example.com:", "e", "",
                         "example.com:-//"};
  for (const char* t : texts) {
    size_t n = strlen(t) + 1;
    char* copy = static_cast<char*>(malloc(n));
    memcpy(copy, t, n);
    NormalizedUrlParts r;
    int32_t result = qxuf_normalizeURL(1, copy, 0, 0, &r);
    if (std::string(t) == "example.com:-//a?q#f") {
      EXPECT_EQ(result, 0);
      EXPECT_STREQ(r.szNormalizedURL, "example.com:80/a?q");
    } else if (std::string(t) == "example.com:-//") {
      EXPECT_EQ(result, 0);
    } else {
      EXPECT_LT(result, 0) << t;
    }
    free(copy);
  }
}

TEST(KvelpUrl, NoPathAndQueryLimitInThisForm) {
  NormalizedUrlParts r;
  std::string url = "h.example:-//" + std::string(2000, 'p') + "?" + std::string(200, 'q');
  ASSERT_EQ(normalize(1, url, 0, &r), 0);
  expectConsistent(r, "kvelp long");
  url = "h.example:-//" + std::string(2040, 'p') + "?" + std::string(300, 'q');
  EXPECT_EQ(normalize(1, url, 0, &r), -12);
}

class RelativeUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qxuf_normalizeURL(0, "http://h.example/dir/page.html?x=1", 34, 0, &base_), 0);
    ASSERT_STREQ(base_.szNormalizedURL, "h.example:80/dir/page.html?x=1");
  }
  int32_t resolve(const std::string& reference, NormalizedUrlParts* r) {
    return qxuf_normalizeRelativePathURL(&base_, reference.data(), reference.size(), r);
  }
  NormalizedUrlParts base_;
};

TEST_F(RelativeUrl, References) {
  const UrlCase cases[] = {
      {"img/a.png", 0, 0, "h.example:80/dir/img/a.png"},
      {"/x?y#z", 0, 0, "h.example:80/x?y"},
      {"HTTP://other.example/", 0, 0, "other.example:80/"},
      {"https://Other.example/P", 0, 0, "other.example:443/p"},
      {"%zz", 0, -1014, ""},
      {"%2", 0, -1014, ""},
      {"%2fx", 0, 0, "h.example:80/x"},
      {"%41", 0, 0, "h.example:80/dir/a"},
      {"%00abc", 0, 0, "h.example:80/dir/%00abc"},  // never the key of the directory
      {"../up", 0, 0, "h.example:80/up"},
      {"../../up", 0, 0, "h.example:80/../up"},
      {"IMG\\B.PNG", 0, 0, "h.example:80/dir/img/b.png"},
      {"?q", 0, 0, "h.example:80/dir/?q"},
      {"a#f", 0, 0, "h.example:80/dir/a"},
  };
  for (const UrlCase& c : cases) {
    NormalizedUrlParts r;
    int32_t result = resolve(c.input, &r);
    EXPECT_EQ(result, c.result) << c.input;
    if (c.result == 0 && result == 0) {
      EXPECT_STREQ(r.szNormalizedURL, c.expected) << c.input;
      expectConsistent(r, c.input);
    }
  }
  NormalizedUrlParts r;
  ASSERT_EQ(resolve("/x?y#z", &r), 0);
  EXPECT_EQ(partText(+r.pszPath, +r.ui64PathLen), "/x");
  EXPECT_EQ(partText(+r.pszQuery, +r.ui64QueryLen), "?y");
  EXPECT_EQ(partText(+r.pszPort, +r.ui64PortLen), "80");
}

// Port 0 takes no path but "/" (-13) in a raw URL; a reference resolved
// against such a base keeps the port, so it takes the same rule, and every
// result it gives reads the same again as a raw URL.
TEST(RelativeUrlZeroPort, KeepsTheRawRuleOfPortZero) {
  NormalizedUrlParts base;
  ASSERT_EQ(qxuf_normalizeURL(0, "ttp:0/", 6, ZERO, &base), 0);
  ASSERT_STREQ(base.szNormalizedURL, "ttp:0/");
  const UrlCase cases[] = {
      {"00/", 0, -13, ""},
      {"/a", 0, -13, ""},
      {"%2fa", 0, -13, ""},
      {"/", 0, 0, "ttp:0/"},
      {"?q#f", 0, 0, "ttp:0/?q"},
      {"./", 0, 0, "ttp:0/"},
      {"a/..", 0, -13, ""},  // a final ".." stays
      {"http://h.example/a", 0, 0, "h.example:80/a"},
  };
  for (const UrlCase& c : cases) {
    NormalizedUrlParts r;
    const int32_t result = qxuf_normalizeRelativePathURL(&base, c.input, std::strlen(c.input), &r);
    EXPECT_EQ(result, c.result) << c.input;
    if (c.result != 0 || result != 0) continue;
    EXPECT_STREQ(r.szNormalizedURL, c.expected) << c.input;
    NormalizedUrlParts again;
    EXPECT_EQ(normalize(0, r.szNormalizedURL, ZERO, &again), 0) << c.input;
    EXPECT_STREQ(again.szNormalizedURL, r.szNormalizedURL);
  }
  // A base with another port is not held to it.
  ASSERT_EQ(qxuf_normalizeURL(0, "ttp:8/", 6, 0, &base), 0);
  NormalizedUrlParts r;
  EXPECT_EQ(qxuf_normalizeRelativePathURL(&base, "00/", 3, &r), 0);
  EXPECT_STREQ(r.szNormalizedURL, "ttp:8/00/");
}

TEST_F(RelativeUrl, ArgumentsAndLimits) {
  NormalizedUrlParts r;
  EXPECT_EQ(qxuf_normalizeRelativePathURL(&base_, "", 0, &r), -1014);
  EXPECT_EQ(qxuf_normalizeRelativePathURL(&base_, nullptr, 3, &r), -1014);
  EXPECT_EQ(qxuf_normalizeRelativePathURL(nullptr, "a", 1, &r), -11);
  EXPECT_EQ(qxuf_normalizeRelativePathURL(&base_, "a", 1, nullptr), -11);
  NormalizedUrlParts empty;
  qxuf_clearUrlRecord(&empty);
  EXPECT_EQ(qxuf_normalizeRelativePathURL(&empty, "a", 1, &r), -1014);
  EXPECT_EQ(resolve("/" + std::string(2047, 'a'), &r), -12);
  EXPECT_EQ(resolve(std::string(2043, 'a'), &r), -12);  // 2048 joined with "/dir/"
  EXPECT_EQ(resolve(std::string(2042, 'a'), &r), 0);
  EXPECT_EQ(resolve("/" + std::string(2046, 'a'), &r), 0);
  // Host and port lengths of the base that do not fit its text are refused,
  // also when their sum wraps around.
  struct BadBase {
    uint64_t hostLength;
    uint64_t portLength;
  } badBases[] = {
      {~uint64_t{0}, 5},
      {5, ~uint64_t{0}},
      {~uint64_t{0} - 1, 2},
      {2318, 0},
      {0, 2318},
      {40, 2},  // beyond the base's text length
  };
  for (const BadBase& b : badBases) {
    NormalizedUrlParts bad;
    qxuf_copyUrlRecord(&bad, &base_);
    bad.ui64HostLen = b.hostLength;
    bad.ui64PortLen = b.portLength;
    NormalizedUrlParts out;
    EXPECT_EQ(qxuf_normalizeRelativePathURL(&bad, "b.html", 6, &out), -12) << b.hostLength;
    EXPECT_EQ(out.szNormalizedURL[0], '\0');
    EXPECT_EQ(+out.pszHost, nullptr);
  }
  // The base may be the result record itself.
  NormalizedUrlParts same;
  qxuf_copyUrlRecord(&same, &base_);
  ASSERT_EQ(qxuf_normalizeRelativePathURL(&same, "b.html", 6, &same), 0);
  EXPECT_STREQ(same.szNormalizedURL, "h.example:80/dir/b.html");
  expectConsistent(same, "same record");
}

// RFC 3986 section 5.4: base "http://a/b/c/d;p?q". Results are compared as
// normalized texts ("a:80" + path + query; the fragment is always cut).
TEST(RelativeUrlRfc3986, ReferenceResolutionExamples) {
  NormalizedUrlParts base;
  ASSERT_EQ(qxuf_normalizeURL(0, "http://a/b/c/d;p?q", 18, 0, &base), 0);
  struct Example {
    const char* reference;
    const char* rfcTarget;
  } agreeing[] = {
      {"g", "http://a/b/c/g"},          {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},        {"/g", "http://a/g"},
      {"g?y", "http://a/b/c/g?y"},      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},  {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"./", "http://a/b/c/"},          {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},         {"../../", "http://a/"},
      {"../../g", "http://a/g"},        {"/./g", "http://a/g"},
      {"g.", "http://a/b/c/g."},        {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},       {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},     {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"}, {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"}, {"../../../../g", "http://a/g"},
  };
  for (const Example& e : agreeing) {
    std::string target = std::string(e.rfcTarget).substr(strlen("http://a"));
    target = "a:80" + target.substr(0, target.find('#'));
    NormalizedUrlParts r;
    ASSERT_EQ(qxuf_normalizeRelativePathURL(&base, e.reference, strlen(e.reference), &r), 0)
        << e.reference;
    EXPECT_EQ(std::string(r.szNormalizedURL), target) << e.reference;
  }
  // Where this system differs from RFC 3986, by design:
  // - only http, https, ftp and ftps references with "//" are absolute URLs;
  // - a network-path reference ("//g") is a path on the base's host;
  // - a query-only or fragment-only reference starts from the base's directory, not its path;
  // - an empty reference is refused;
  // - a final "." or ".." segment (not followed by '/') stays as it is;
  // - ".." at the root stays instead of being dropped.
  struct Difference {
    const char* reference;
    int32_t result;
    const char* ours;
  } differing[] = {
      {"g:h", 0, "a:80/b/c/g:h"},          // RFC: "g:h"
      {"//g", 0, "a:80/g"},                // RFC: "http://g"
      {"?y", 0, "a:80/b/c/?y"},            // RFC: "http://a/b/c/d;p?y"
      {"#s", 0, "a:80/b/c/"},              // RFC: "http://a/b/c/d;p?q#s"
      {"", -1014, ""},                     // RFC: "http://a/b/c/d;p?q"
      {".", 0, "a:80/b/c/."},              // RFC: "http://a/b/c/"
      {"..", 0, "a:80/b/c/.."},            // RFC: "http://a/b/"
      {"../..", 0, "a:80/b/.."},           // RFC: "http://a/"
      {"./g/.", 0, "a:80/b/c/g/."},        // RFC: "http://a/b/c/g/"
      {"../../../g", 0, "a:80/../g"},      // RFC: "http://a/g"
      {"/../g", 0, "a:80/../g"},           // RFC: "http://a/g"
      {"http:g", 0, "a:80/b/c/http:g"},    // RFC: "http:g"
  };
  for (const Difference& d : differing) {
    NormalizedUrlParts r;
    int32_t result = qxuf_normalizeRelativePathURL(&base, d.reference, strlen(d.reference), &r);
    EXPECT_EQ(result, d.result) << d.reference;
    if (result == 0) {
      EXPECT_EQ(std::string(r.szNormalizedURL), d.ours) << d.reference;
    }
  }
}

TEST(NormalizeURL, EntryPoint) {
  NormalizedUrlParts r;
  std::memset(&r, 0x55, sizeof r);
  EXPECT_EQ(qxuf_normalizeURL(2, "h.example/", 10, 0, &r), -1);
  // The result is cleared before dispatch.
  EXPECT_EQ(r.szNormalizedURL[0], '\0');
  EXPECT_EQ(+r.pszHost, nullptr);
  EXPECT_EQ(+r.ui64NormalizedURLLen, 0u);
  EXPECT_EQ(qxuf_normalizeURL(7, "h.example/", 10, 0, &r), -1);
  EXPECT_EQ(qxuf_normalizeURL(0, nullptr, 10, 0, &r), -1);
  EXPECT_EQ(qxuf_normalizeURL(0, "h.example/", 10, 0, nullptr), -1);
  EXPECT_EQ(qxuf_normalizeURL(0, "h.example/", 10, 0, &r), 0);
  EXPECT_EQ(qxuf_normalizeURL(1, "h.example:-//", 0, 0, &r), 0);
}

TEST(ParseUrlScheme, PortsAndConsumedBytes) {
  struct Case {
    const char* url;
    uint32_t port;
    uint64_t consumed;
  } cases[] = {
      {"http://x", 80, 7},       {"HTTPS://x", 443, 8},    {"ftp:x", 21, 4},
      {"ftps:\\\\x", 990, 7},    {"%68ttp://x", 80, 0},    {"http%3a%2f%2Fx", 80, 13},
      {"http:::x", 80, 7},       {"gopher://x", 80, 0},    {"http", 80, 0},
      {"htt%7", 80, 0},          {"http%zz", 80, 0},       {"httpx:", 80, 0},
      {"x", 80, 0},              {"", 80, 0},
  };
  for (const Case& c : cases) {
    uint64_t consumed = 99;
    EXPECT_EQ(parseUrlScheme(c.url, strlen(c.url), 0, &consumed), c.port) << c.url;
    EXPECT_EQ(consumed, c.consumed) << c.url;
  }
  EXPECT_EQ(parseUrlScheme("https://x", 0, 0, nullptr), 443u);
  // The length bounds the match.
  uint64_t consumed = 0;
  EXPECT_EQ(parseUrlScheme("https://x", 4, 0, &consumed), 80u);
  EXPECT_EQ(consumed, 0u);
}

}  // namespace
