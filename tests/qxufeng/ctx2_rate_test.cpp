// QX_UF_rateURLCtx: the checks of each request record, what reaches the
// rating road (read from its request line) for URL parts, raw URLs, DNS
// answers and packed click-time URLs, the outcome kept as the last status,
// and the scheme detection of raw URLs with each of its separators.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qxuf.h"
#include "qxuf_format_keys.h"
#include "qxufeng/qxuf_ctx2.h"
#include "support/ctx2_fixture.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::Ctx2Fixture;

// The records point at the caller's texts, which outlive them.
QX_UF_CTX2_RAWURL_INFO rawUrl(const char* url, const char* ip = nullptr, uint32_t method = 0) {
  QX_UF_CTX2_RAWURL_INFO info{};
  info.u32Method = method;
  info.pszURL = url;
  info.u32URLLen = static_cast<uint32_t>(std::strlen(url));
  info.pszIP = ip;
  return info;
}

QX_UF_CTX2_DNSREQ_INFO dnsAnswer(uint32_t method, uint32_t scheme, const char* host, const char* ip) {
  QX_UF_CTX2_DNSREQ_INFO info{};
  info.u32Method = method;
  info.u32Scheme = scheme;
  info.pszHost = host;
  info.u32HostLen = static_cast<uint32_t>(std::strlen(host));
  info.pszIP = ip;
  info.u32IPLen = static_cast<uint32_t>(std::strlen(ip));
  return info;
}

// The request line the road writes for what it was given.
std::string roadLine(const std::string& domain, int port, const std::string& path, const std::string& ip) {
  return "Rating URL: domain=" + domain + " (" + std::to_string(domain.size()) + "), port=" + std::to_string(port) +
         ", path=" + path + " (" + std::to_string(path.size()) + "), ip=" + ip;
}

class Ctx2Rate : public Ctx2Fixture {
 protected:
  template <typename T>
  int32_t rate(uint32_t type, const T& record, uint32_t size = sizeof(T)) {
    return QX_UF_rateURLCtx(ctx_, type, &record, size);
  }
  // Reads the score item; returns the last status it reports.
  int32_t lastStatus() {
    uint8_t score = 0;
    return QX_UF_getResult(ctx_, QX_UF_CTX2_RESULT_KPX_SCORE, &score, 1);
  }
  void plantSuccess() {
    ctx_->i32LastStatus = 1;
    ctx_->result.u8Score = 49;
    ctx_->words.cascadeTtl.i8CascadeLevel = 3;
  }
};

// Each refused record: -1 with its line, kept as the last status, and the
// result reset (the planted rating is gone).
TEST_F(Ctx2Rate, RefusedRecordsAreKeptAsTheLastStatus) {
  const std::string domain = "example.com";
  const std::string path = "/";
  QX_UF_CTX2_URLREQ_INFO parts{};
  parts.pszDomain = domain.c_str();
  parts.u32DomainLen = 11;
  parts.pszPath = path.c_str();
  parts.u32PathLen = 1;
  QX_UF_CTX2_URLREQ_INFO post2 = parts;
  post2.u32Method = 2;
  QX_UF_CTX2_URLREQ_INFO scheme4 = parts;
  scheme4.u32Scheme = 4;
  const char* url = "http://example.com/";
  const char* ip = "192.0.2.1";
  struct Case {
    const char* what;
    uint32_t type;
    const void* record;
    uint32_t size;
    std::string line;
  };
  const QX_UF_CTX2_RAWURL_INFO raw = rawUrl(url);
  const QX_UF_CTX2_RAWURL_INFO rawMethod2 = rawUrl(url, nullptr, 2);
  const QX_UF_CTX2_DNSREQ_INFO dns = dnsAnswer(9, 4, "example.com", ip);
  const QX_UF_CTX2_DNSREQ_INFO dnsMethod7 = dnsAnswer(7, 4, "example.com", ip);
  const QX_UF_CTX2_DNSREQ_INFO dnsMethod11 = dnsAnswer(11, 4, "example.com", ip);
  const QX_UF_CTX2_DNSREQ_INFO dnsScheme3 = dnsAnswer(8, 3, "example.com", ip);
  const QX_UF_CTX2_DNSREQ_INFO dnsScheme6 = dnsAnswer(8, 6, "example.com", ip);
  const QX_UF_CTX2_DNSREQ_INFO dnsNoIp9 = dnsAnswer(9, 5, "example.com", "");
  QX_UF_CTX2_DNSREQ_INFO dnsNullIp10 = dnsAnswer(10, 5, "example.com", ip);
  dnsNullIp10.pszIP = nullptr;
  const std::vector<Case> cases = {
      {"parts, 55 bytes", 0, &parts, 55,
       "Size mismatch ui32ParamSize is 55 but QX_UF_CTX2_URLREQ_INFO should be 56"},
      {"parts, 57 bytes", 0, &parts, 57,
       "Size mismatch ui32ParamSize is 57 but QX_UF_CTX2_URLREQ_INFO should be 56"},
      {"parts, method 2", 0, &post2, 56, "Method Type (2) is not support!"},
      {"parts, scheme 4", 0, &scheme4, 56, "Protocol Scheme (4) is not support!"},
      {"raw, 35 bytes", 1, &raw, 35, "Size mismatch ui32ParamSize is 35 but it should be 36"},
      {"local raw, 37 bytes", 2, &raw, 37, "Size mismatch ui32ParamSize is 37 but it should be 36"},
      {"raw, method 2", 1, &rawMethod2, 36, "Method Type (2) is not support!"},
      {"DNS, 31 bytes", 3, &dns, 31, "Size mismatch! ui32ParamSize is 31 but it should be 32"},
      {"DNS, method 7", 3, &dnsMethod7, 32, "Method Type (7) is not supported in DNS Request Info!"},
      {"DNS, method 11", 3, &dnsMethod11, 32, "Method Type (11) is not supported in DNS Request Info!"},
      {"DNS, scheme 3", 3, &dnsScheme3, 32, "Protocol Scheme (3) is not supported in DNS Request Info!"},
      {"DNS, scheme 6", 3, &dnsScheme6, 32, "Protocol Scheme (6) is not supported in DNS Request Info!"},
      {"DNS, method 9 empty IP", 3, &dnsNoIp9, 32, "IP cannot be NULL or empty for method Type (9)"},
      {"DNS, method 10 null IP", 3, &dnsNullIp10, 32, "IP cannot be NULL or empty for method Type (10)"},
      {"type 4", 4, &raw, 36, "Invalid eReqType 4"},
  };
  for (const Case& c : cases) {
    plantSuccess();
    LogCapture log;
    EXPECT_EQ(QX_UF_rateURLCtx(ctx_, c.type, c.record, c.size), -1) << c.what;
    EXPECT_TRUE(log.has(c.line)) << c.what << ": " << c.line;
    EXPECT_FALSE(log.contains("Rating URL:")) << c.what << " reached the road";
    EXPECT_EQ(ctx_->result.u8Score, 255) << c.what;
    EXPECT_EQ(ctx_->words.cascadeTtl.i8CascadeLevel, -1) << c.what;
    EXPECT_EQ(ctx_->u32RequestType, c.type) << c.what;
    EXPECT_EQ(lastStatus(), -1) << c.what;
  }
  plantSuccess();
  LogCapture log;
  EXPECT_EQ(QX_UF_rateURLCtx(ctx_, 1, nullptr, 36), -1);
  EXPECT_TRUE(log.has("pvParam is NULL, please check"));
  EXPECT_EQ(lastStatus(), -1);
  EXPECT_EQ(QX_UF_rateURLCtx(nullptr, 1, &raw, 36), -1);
  EXPECT_TRUE(log.has("hCtx is NULL, please check"));
}

// URL parts go to the road as given; whatever the road answers is returned
// and kept as the last status.
TEST_F(Ctx2Rate, UrlPartsReachTheRoadAsGiven) {
  const std::string domain = "www.Example.com";
  const std::string path = "/Some/Path?q=1";
  QX_UF_CTX2_URLREQ_INFO parts{};
  parts.u32Method = 1;
  parts.u32Scheme = 3;
  parts.pszDomain = domain.c_str();
  parts.u32DomainLen = static_cast<uint32_t>(domain.size());
  parts.pszPath = path.c_str();
  parts.u32PathLen = static_cast<uint32_t>(path.size());
  parts.pszIP = "203.0.113.9";
  parts.u16Port = 8443;
  std::memset(parts.au8Reserved, 0xAB, sizeof parts.au8Reserved);
  LogCapture log;
  const int32_t result = rate(0, parts);
  EXPECT_TRUE(log.has(roadLine(domain, 8443, path, "203.0.113.9"))) << "the road's request line";
  EXPECT_EQ(lastStatus(), result);
  EXPECT_EQ(ctx_->u32RequestType, 0u);
  if (result < 1) {
    EXPECT_TRUE(log.has("Fail to get the rating, err = " + std::to_string(result)));
  }
}

// A raw URL is normalized (keeping "www." and the path's case), its scheme
// read from its text, and the road gets host, port and the path with its
// query; the URL-normalization option adds the fragment.
TEST_F(Ctx2Rate, RawUrlsAreNormalizedAndTheirSchemeDetected) {
  struct Case {
    std::string url;
    std::string scheme;  // the scheme line's name
    std::string road;    // the road's request line
  };
  const std::vector<Case> cases = {
      {"http://www.Example.com/A/b?x=1", "HTTP", roadLine("www.example.com", 80, "/A/b?x=1", "")},
      {"ftp://files.example.com/pub/", "FTP", roadLine("files.example.com", 21, "/pub/", "")},
      {"FTPS://files.example.com/", "FTPS", roadLine("files.example.com", 990, "/", "")},
      {"HTTPS%3a%2f%2fsecure.example.com/login", "HTTPS", roadLine("secure.example.com", 443, "/login", "")},
      {"https://secure.example.com:8443/", "HTTPS", roadLine("secure.example.com", 8443, "/", "")},
      {"secure.example.com/x#frag", "HTTP", roadLine("secure.example.com", 80, "/x", "")},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const QX_UF_CTX2_RAWURL_INFO record = rawUrl(c.url.c_str());
    const int32_t result = rate(1, record);
    EXPECT_TRUE(log.has("Protocol Scheme " + c.scheme + " found")) << c.url;
    EXPECT_TRUE(log.has(c.road)) << c.url << " wants " << c.road;
    EXPECT_EQ(lastStatus(), result) << c.url;
  }
  // Option 26 bit 2 keeps the fragment; the record's address goes along.
  options()->u32UrlNormalization = 4;
  LogCapture log;
  const QX_UF_CTX2_RAWURL_INFO record = rawUrl("secure.example.com/x#frag", "192.0.2.44");
  rate(2, record);
  EXPECT_TRUE(log.has(roadLine("secure.example.com", 80, "/x#frag", "192.0.2.44")));
  EXPECT_EQ(ctx_->u32RequestType, 2u);
}

// A URL that does not normalize stops before the road with its code.
TEST_F(Ctx2Rate, RawUrlThatDoesNotNormalize) {
  LogCapture log;
  const QX_UF_CTX2_RAWURL_INFO record = rawUrl("http://localhost/");
  EXPECT_EQ(rate(1, record), -311);
  EXPECT_TRUE(log.has("Fail to normalize url (17) 'http://localhost/', err=-311"));
  EXPECT_FALSE(log.contains("Rating URL:"));
  EXPECT_EQ(lastStatus(), -311);
  uint8_t score = 0;
  EXPECT_EQ(QX_UF_getResult(ctx_, QX_UF_CTX2_RESULT_KPX_SCORE, &score, 1), -311);
  EXPECT_EQ(score, 81) << "a refused host rates safe";
}

// A DNS answer: the host normalized, port 80, path "/", the address in its
// canonical form; an address that is none gives -11.
TEST_F(Ctx2Rate, DnsAnswersRateTheHostWithTheCanonicalAddress) {
  {
    LogCapture log;
    rate(3, dnsAnswer(9, 4, "WWW.Example.COM", "010.1.1.1"));
    EXPECT_TRUE(log.has("DNS response query"));
    // glibc's reading of the classic address forms is the oracle.
    in_addr address{};
    ASSERT_EQ(inet_aton("010.1.1.1", &address), 1);
    char canonical[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, &address, canonical, sizeof canonical), nullptr);
    EXPECT_STREQ(canonical, "8.1.1.1");
    EXPECT_TRUE(log.has(roadLine("www.example.com", 80, "/", canonical)));
  }
  {
    LogCapture log;
    rate(3, dnsAnswer(10, 5, "example.com", "2001:DB8:0:0::1"));
    EXPECT_TRUE(log.has(roadLine("example.com", 80, "/", "2001:db8::1")));
  }
  {
    LogCapture log;
    rate(3, dnsAnswer(8, 4, "example.com", ""));
    EXPECT_TRUE(log.has(roadLine("example.com", 80, "/", ""))) << "method 8 needs no address";
  }
  LogCapture log;
  EXPECT_EQ(rate(3, dnsAnswer(9, 4, "example.com", "not-an-ip")), -11);
  EXPECT_TRUE(log.has("Invalid IP format: not-an-ip"));
  EXPECT_EQ(lastStatus(), -11);
  EXPECT_EQ(rate(3, dnsAnswer(9, 4, "localhost", "192.0.2.1")), -311);
  EXPECT_TRUE(log.contains("Failed to normalize host (9) 'localhost', err=-311"));
}

// With option 29 a packed click-time URL is unpacked and its URL rated, given
// as a raw URL or as parts; without it, or for a POST, it is rated as it is.
TEST_F(Ctx2Rate, PackedClickTimeUrlsAreUnpackedUnderOption29) {
  const std::string host = std::string("ct") + QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_1;
  const std::string query = "url=http%3a%2f%2fwww.wrapped.example%2fin%3fa%3d1&umid=3f2b8c1e-7d4a-4e9b-a1c2-"
                            "9d8e7f6a5b4c&auth=0123456789abcdef0123456789abcdef01234567-" + std::string(40, 'b');
  const std::string path = "/kel/clicktime/v1/query?" + query;
  const std::string packed = "https://" + host + ":443" + path;
  const std::string wrapped = roadLine("www.wrapped.example", 80, "/in?a=1", "");
  QX_UF_CTX2_URLREQ_INFO parts{};
  parts.u32Scheme = 1;
  parts.pszDomain = host.c_str();
  parts.u32DomainLen = static_cast<uint32_t>(host.size());
  parts.pszPath = path.c_str();
  parts.u32PathLen = static_cast<uint32_t>(path.size());
  parts.u16Port = 443;
  parts.pszIP = "192.0.2.8";
  {
    LogCapture log;
    rate(1, rawUrl(packed.c_str(), "192.0.2.8"));
    EXPECT_FALSE(log.has("It's a packed URL."));
    EXPECT_FALSE(log.has(wrapped));
  }
  options()->bUnpackQueryUrl = 1;
  {
    LogCapture log;
    rate(1, rawUrl(packed.c_str(), "192.0.2.8"));
    EXPECT_TRUE(log.has("It's a packed URL."));
    EXPECT_TRUE(log.has(wrapped)) << "the wrapped URL, without the address";
  }
  {
    LogCapture log;
    rate(0, parts);
    EXPECT_TRUE(log.has("It's a packed URL."));
    EXPECT_TRUE(log.has(wrapped));
  }
  {
    LogCapture log;
    parts.u32Method = 1;
    rate(0, parts);
    EXPECT_FALSE(log.has("It's a packed URL.")) << "a POST is rated as it is";
    EXPECT_TRUE(log.has(roadLine(host, 443, path, "192.0.2.8")));
  }
}

// The scheme of a raw URL's text: a scheme name and one of eight separators.
TEST(DetectScheme, EachSchemeWithEachSeparator) {
  const char* separators[] = {"://", "%3a%2f%2f", "%3a//", ":%2f/", ":/%2f", "%3a%2f/", "%3a/%2f", ":%2f%2f"};
  const struct {
    const char* name;
    uint32_t scheme;
  } schemes[] = {{"https", 1}, {"HTTPS", 1}, {"ftp", 2}, {"FtP", 2}, {"ftps", 3}, {"FTPS", 3}, {"http", 0}};
  for (const auto& s : schemes) {
    for (const char* separator : separators) {
      std::string url = std::string(s.name) + separator + "host/";
      EXPECT_EQ(_detectScheme(url.data(), static_cast<uint32_t>(url.size())), s.scheme) << url;
      std::string upper = std::string(s.name) + separator;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(_detectScheme(upper.data(), static_cast<uint32_t>(upper.size())), s.scheme) << upper;
    }
  }
}

TEST(DetectScheme, TextsWithoutAWholeSchemeGiveZero) {
  const struct {
    std::string text;
    uint32_t length;  // bytes of the text passed
    uint32_t scheme;
  } cases[] = {
      {"https:host/", 11, 0},       // no separator
      {"https:/host", 11, 0},       // a separator cut short
      {"httpsx://host", 13, 0},     // no fallback to another name
      {"ftp:", 4, 0},               // the separator does not fit
      {"ftp://", 5, 0},             // cut before the separator's end
      {"ftp://", 6, 2},
      {"ftps", 5, 0},
      {"ftp:/", 5, 0},
      {"ftps://", 7, 3},
      {"ftps://", 6, 0},            // "ftps" matched, ":/" is no separator, and "ftp" is not tried
      {"ftp%3a%2F%2Fx", 13, 2},
      {"ftp%3a%2", 8, 0},
      {"fxp://host", 10, 0},
      {"ft", 2, 0},
      {"", 0, 0},
      {"https://", 8, 1},
      {"https:/", 7, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_detectScheme(c.text.data(), c.length), c.scheme) << c.text << " / " << c.length;
  }
  EXPECT_EQ(_detectScheme(nullptr, 8), 0u);
}

}  // namespace
