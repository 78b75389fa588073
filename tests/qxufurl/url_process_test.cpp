// The processed-URL record: the wrappers' fields and code mapping, the mends
// (directory level saturation, IPv6 domains, redacted log lines), and the
// copy helper that rebases the record's pointers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qxuf.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "qxufurl/qxuf_url_record.h"

#include "support/log_capture.h"

namespace {

std::string part(const char* p, uint32_t n) { return p ? std::string(p, n) : std::string("<null>"); }

int32_t processRaw(uint32_t options, const std::string& url, NormalizedURLData* r) {
  return qx_uf_processURLEx_Raw(options, url.data(), static_cast<uint32_t>(url.size()), r);
}

constexpr uint32_t kEngineOptions =
    QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE | QXUF_URL_OPT_SHORT_HOST_TLD;

TEST(ProcessURLExRaw, FillsEveryField) {
  NormalizedURLData r;
  ASSERT_EQ(processRaw(kEngineOptions, "http://www.Example.com/dir/Page.html?x=1", &r), 1);
  EXPECT_STREQ(r.szNormalizedURL, "www.example.com:80/dir/Page.html?x=1");
  EXPECT_EQ(+r.ui32NormalizedURLLen, strlen(r.szNormalizedURL));
  EXPECT_EQ(part(+r.pszHost, +r.ui32HostLen), "www.example.com");
  EXPECT_EQ(part(+r.pszPort, +r.ui32PortLen), "80");
  EXPECT_EQ(part(+r.pszPath, +r.ui32PathLen), "/dir/Page.html");
  EXPECT_EQ(part(+r.pszFileName, +r.ui32FileNameLen), "Page.html");
  EXPECT_EQ(part(+r.pszQuery, +r.ui32QueryLen), "?x=1");
  EXPECT_EQ(+r.ui8DirLevel, 1);
  EXPECT_EQ(+r.bIPv4Format, 0);
  for (const char* p : {r.pszHost, r.pszPort, r.pszPath, r.pszFileName, r.pszQuery}) {
    EXPECT_GE(p, r.szNormalizedURL);
    EXPECT_LT(p, r.szNormalizedURL + sizeof r.szNormalizedURL);
  }
}

TEST(ProcessURLExRaw, PathFactsAndIPv4Host) {
  struct Case {
    const char* url;
    uint32_t options;
    const char* fileName;  // nullptr: none
    int dirLevel;
    int ipv4;
  } cases[] = {
      {"192.0.2.8/a/", 0, nullptr, 1, 1},
      {"h.example", 0, nullptr, 0, 0},
      {"h.example/a/b", 0, "b", 1, 0},
      {"h.example/a/b/", 0, nullptr, 2, 0},
      {"h.example/file.txt?q", 0, "file.txt", 0, 0},
      {"0x8.1/x", 0, "x", 0, 1},
      {"[2001:db8::1]/x", 0, "x", 0, 0},
      {"h.example/a/b%2fc", 0, "c", 2, 0},
  };
  for (const Case& c : cases) {
    NormalizedURLData r;
    ASSERT_EQ(processRaw(c.options, c.url, &r), 1) << c.url;
    if (c.fileName == nullptr) {
      EXPECT_EQ(+r.pszFileName, nullptr) << c.url;
      EXPECT_EQ(+r.ui32FileNameLen, 0u) << c.url;
    } else {
      EXPECT_EQ(part(+r.pszFileName, +r.ui32FileNameLen), c.fileName) << c.url;
    }
    EXPECT_EQ(+r.ui8DirLevel, c.dirLevel) << c.url;
    EXPECT_EQ(+r.bIPv4Format, c.ipv4) << c.url;
  }
  NormalizedURLData r;
  ASSERT_EQ(processRaw(0, "192.0.2.8/a/", &r), 1);
  const uint8_t expected[4] = {192, 0, 2, 8};
  EXPECT_EQ(memcmp(r.aui8IPv4Addr, expected, 4), 0);
  ASSERT_EQ(processRaw(0, "0x8.1/x", &r), 1);
  EXPECT_EQ(part(+r.pszHost, +r.ui32HostLen), "8.0.0.1");
}

TEST(ProcessURLExRaw, DirectoryLevelSaturatesAt255) {
  for (int depth : {254, 255, 256, 257, 300, 600}) {
    std::string url = "h.example";
    for (int i = 0; i < depth; ++i) url += "/d";
    url += "/f";
    NormalizedURLData r;
    ASSERT_EQ(processRaw(0, url, &r), 1) << depth;
    EXPECT_EQ(+r.ui8DirLevel, depth < 255 ? depth : 255) << depth;
  }
}

// The slashes are counted 16 bytes at a time: paths of every length around
// the block edges, with slashes on and beside them, against a plain count.
TEST(ProcessURLExRaw, DirectoryLevelAtBlockEdges) {
  for (uint32_t length = 1; length <= 50; ++length) {
    for (uint32_t every : {2u, 3u, 15u, 16u, 17u}) {
      std::string path = "/";
      for (uint32_t i = 1; i < length; ++i) path += (i % every == 0) ? '/' : 'a';
      NormalizedURLData r;
      ASSERT_EQ(processRaw(0, "h.example" + path, &r), 1) << path;
      const std::string normalized = part(r.pszPath, r.ui32PathLen);
      const auto slashes = std::count(normalized.begin(), normalized.end(), '/');
      EXPECT_EQ(+r.ui8DirLevel, slashes - 1) << path;
    }
  }
}

// A raw path may run past the 2048 bytes that are counted 16 at a time: the
// slashes behind them count too.
TEST(ProcessURLExRaw, DirectoryLevelOfARawPathPastTheBlockCount) {
  for (size_t at : {2040u, 2046u, 2047u, 2048u, 2049u, 2063u, 2064u, 2200u}) {
    std::string path = "/" + std::string(2250, 'a');
    path[at] = '/';
    path += "/b/c";
    NormalizedURLData r;
    ASSERT_EQ(processRaw(QXUF_URL_OPT_RAW_PATH, "h.example" + path, &r), 1) << at;
    ASSERT_EQ(+r.ui32PathLen, path.size());
    EXPECT_EQ(+r.ui8DirLevel, 3) << at;
    EXPECT_EQ(part(+r.pszFileName, +r.ui32FileNameLen), "c");
  }
}

TEST(ProcessURLExRaw, CodeMapping) {
  struct Case {
    const char* url;
    uint32_t options;
    int32_t result;
  } cases[] = {
      {"10.0.0.1/", 0, -308},
      {"[::1]/", 0, -308},
      {"http://0000000000000000000000000000000000000000177.0.0.1/", 0, -308},
      {"10.0.0.1/", QXUF_URL_OPT_ALLOW_PRIVATE_IP, 1},
      {"intranet/", QXUF_URL_OPT_SHORT_HOST_TLD, -311},
      {"intranet/", 0, 1},
      {"a b c", QXUF_URL_OPT_USERINFO, -300},
      {"h.example:0/a", QXUF_URL_OPT_ALLOW_ZERO_PORT, -300},
      {"h.example:x", 0, -300},
  };
  for (const Case& c : cases) {
    NormalizedURLData r;
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(processRaw(c.options, c.url, &r), c.result) << c.url;
    if (c.result < 0) {
      // The record is cleared before normalization, so a failure reads as empty.
      EXPECT_EQ(r.szNormalizedURL[0], '\0');
      EXPECT_EQ(+r.pszHost, nullptr);
      EXPECT_EQ(+r.ui32NormalizedURLLen, 0u);
    }
  }
  std::string longPath = "h.example/" + std::string(2100, 'a');
  NormalizedURLData r;
  EXPECT_EQ(processRaw(0, longPath, &r), -300);
}

TEST(ProcessURLExRaw, Arguments) {
  NormalizedURLData r;
  EXPECT_EQ(qx_uf_processURLEx_Raw(0, "h.example/", 10, nullptr), -1);
  EXPECT_EQ(qx_uf_processURLEx_Raw(0, nullptr, 10, &r), -1);
  EXPECT_EQ(qx_uf_processURLEx_Raw(0, "h.example/", 0, &r), -1);
  EXPECT_EQ(qx_uf_processURLEx_Raw(0, "", 1, &r), -1);
}

// A host that an escaped delimiter ends leaves the escape to open the path
// behind the default port: the path still begins with '/', and the record's
// text reads the same when it is processed again.
TEST(ProcessURLEx2, EscapedDelimiterBehindTheHostOpensThePathWithASlash) {
  const uint32_t options = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE | QXUF_URL_OPT_PERCENT_ENCODE |
                           QXUF_URL_OPT_ALLOW_ZERO_PORT | QXUF_URL_OPT_STRICT_PORT_END |
                           QXUF_URL_OPT_ESCAPED_HOST_DELIMS;  // 0xd403
  const struct {
    const char* domain;
    uint16_t port;
    const char* normalized;
  } cases[] = {
      {"8080%2fx", 19712, "0.0.31.144:80/%2fx:19712/"},
      {"h.example%5Cx", 8080, "h.example:80/%5Cx:8080/"},
      {"h.example%2f", 1, "h.example:80/%2f:1/"},
  };
  for (const auto& c : cases) {
    NormalizedURLData r;
    ASSERT_EQ(qx_uf_processURLEx(options, c.domain, static_cast<uint32_t>(strlen(c.domain)), c.port, "", 0, &r), 1)
        << c.domain;
    EXPECT_STREQ(r.szNormalizedURL, c.normalized) << c.domain;
    ASSERT_GT(r.ui32PathLen, 0u);
    EXPECT_EQ(r.pszPath[0], '/') << c.domain;
    NormalizedURLData again;
    ASSERT_EQ(qx_uf_processURLEx_Raw(options, r.szNormalizedURL, r.ui32NormalizedURLLen, &again), 1);
    EXPECT_STREQ(again.szNormalizedURL, r.szNormalizedURL);
  }
}

TEST(ProcessURLEx2, Composition) {
  struct Case {
    const char* domain;
    uint16_t port;
    const char* path;
    int32_t result;
    const char* composed;
    const char* normalized;
  } cases[] = {
      {"Example.com:443", 8443, "/x", 1, "Example.com:8443/x", "example.com:8443/x"},
      {"a.example", 0, "", 1, "a.example:80/", "a.example:80/"},
      {"a.example", 0, "%2Fdir/f", 1, "a.example:80/dir/f", "a.example:80/dir/f"},
      {"a.example", 21, "//x", 1, "a.example:21//x", "a.example:21/x"},
      {"[2001:db8::1]", 443, "/x", 1, "[2001:db8::1]:443/x", "[2001:db8::1]:443/x"},
      // A bracketed literal keeps its text; a bare IPv6 literal is not cut.
      {"[2001:db8::1]:8080", 443, "/x", -300, "[2001:db8::1]:8080:443/x", nullptr},
      {"2001:db8::1", 443, "/x", -300, "2001:db8::1:443/x", nullptr},
      {"host:", 80, "/", -300, "host::80/", nullptr},
      {"10.0.0.1:8080", 80, "/", -308, "10.0.0.1:80/", nullptr},
  };
  for (const Case& c : cases) {
    NormalizedURLData r;
    char composed[QX_UF_COMPOSED_URL_SIZE];
    memset(composed, 'x', sizeof composed);
    int32_t result = qx_uf_processURLEx2(0, c.domain, static_cast<uint32_t>(strlen(c.domain)), c.port,
                                         c.path, static_cast<uint32_t>(strlen(c.path)), &r, composed);
    EXPECT_EQ(result, c.result) << c.domain;
    EXPECT_STREQ(composed, c.composed) << c.domain;
    if (c.normalized != nullptr) {
      EXPECT_STREQ(r.szNormalizedURL, c.normalized) << c.domain;
    }
  }
  NormalizedURLData r;
  ASSERT_EQ(qx_uf_processURLEx(0, "Example.com", 11, 0, "/A", 2, &r), 1);
  EXPECT_STREQ(r.szNormalizedURL, "example.com:80/a");
}

TEST(ProcessURLEx2, Arguments) {
  NormalizedURLData r;
  char composed[QX_UF_COMPOSED_URL_SIZE];
  std::string longDomain(256, 'a'), longPath(2049, 'p');
  EXPECT_EQ(qx_uf_processURLEx2(0, "a.example", 9, 80, "/", 1, &r, nullptr), -11);
  EXPECT_EQ(qx_uf_processURLEx2(0, "a.example", 9, 80, "/", 1, nullptr, composed), -1);
  EXPECT_EQ(qx_uf_processURLEx2(0, nullptr, 9, 80, "/", 1, &r, composed), -1);
  EXPECT_EQ(qx_uf_processURLEx2(0, "a.example", 0, 80, "/", 1, &r, composed), -1);
  EXPECT_EQ(qx_uf_processURLEx2(0, longDomain.data(), 256, 80, "/", 1, &r, composed), -1);
  EXPECT_EQ(qx_uf_processURLEx2(0, "", 1, 80, "/", 1, &r, composed), -1);
  EXPECT_EQ(qx_uf_processURLEx2(0, "a.example", 9, 80, nullptr, 1, &r, composed), -1);
  EXPECT_EQ(qx_uf_processURLEx2(0, "a.example", 9, 80, longPath.data(), 2049, &r, composed), -1);
  // The compose buffer is emptied before the other arguments are checked.
  struct Refused {
    const char* domain;
    uint32_t domainLength;
    const char* path;
    uint32_t pathLength;
    bool withResult;
  } refused[] = {
      {"a.example", 9, "/", 1, false},
      {nullptr, 9, "/", 1, true},
      {"a.example", 0, "/", 1, true},
      {longDomain.data(), 256, "/", 1, true},
      {"", 1, "/", 1, true},
      {"a.example", 9, nullptr, 1, true},
      {"a.example", 9, longPath.data(), 2049, true},
  };
  for (const Refused& c : refused) {
    std::memset(composed, 'x', sizeof composed);
    EXPECT_EQ(qx_uf_processURLEx2(0, c.domain, c.domainLength, 80, c.path, c.pathLength,
                                  c.withResult ? &r : nullptr, composed),
              -1);
    EXPECT_EQ(composed[0], '\0') << c.domainLength << " " << c.pathLength;
  }
  // The longest domain and path compose within the buffer.
  std::string domain = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                       "." + std::string(63, 'd');
  std::string path(2048, 'p');
  path[0] = 'x';
  EXPECT_EQ(qx_uf_processURLEx2(0, domain.data(), 255, 65535, path.data(), 2048, &r, composed), -300);
  EXPECT_EQ(strlen(composed), 255u + 1 + 5 + 1 + 2048);
}

// Log lines of the URL engine's logger while each test runs.
class UrlLogLines : public ::testing::Test {
 protected:
  LogCapture log_;
};

TEST_F(UrlLogLines, UserInformationIsRedactedInLogLines) {
  NormalizedURLData r;
  const uint32_t trim = QXUF_URL_OPT_USERINFO | QXUF_URL_OPT_USERINFO_TRIM;
  ASSERT_EQ(processRaw(trim, "http://alice:s3cret@Host.example/a", &r), -300);  // ':' ends the host
  ASSERT_EQ(processRaw(trim, "http://alice%3as3cret@Host.example/a", &r), -300);
  ASSERT_EQ(processRaw(trim, "https://alice.s3cret@Host.example/a", &r), 1);
  EXPECT_STREQ(r.szNormalizedURL, "host.example:443/a");
  ASSERT_EQ(processRaw(0, "alice.s3cret@Host.example/a", &r), 1);
  // The normalized text itself is unchanged.
  EXPECT_STREQ(r.szNormalizedURL, "alice.s3cret@host.example:80/a");
  ASSERT_EQ(processRaw(QXUF_URL_OPT_USERINFO | QXUF_URL_OPT_USERINFO_ERROR, "alice.s3cret@Host.example/", &r),
            -300);
  ASSERT_NE(log_.count(), 0u);
  EXPECT_FALSE(log_.contains("s3cret"));
  EXPECT_FALSE(log_.contains("alice"));
  EXPECT_TRUE(log_.contains("***@host.example:80/a"));
  EXPECT_TRUE(log_.contains("http://***@Host.example/a"));
}

TEST_F(UrlLogLines, FailureLineCarriesTheNormalizerCode) {
  NormalizedURLData r;
  ASSERT_EQ(processRaw(0, "h.example:x", &r), -300);
  EXPECT_TRUE(log_.contains("Fail to normalize URL: (11) 'h.example:x', err=-11"));
}

TEST(UrlRecordCopy, RebasesEveryPointer) {
  NormalizedURLData original;
  ASSERT_EQ(processRaw(0, "h.example/dir/page.html?q=1", &original), 1);
  NormalizedURLData copy;
  std::memset(&copy, 0x33, sizeof copy);
  qxuf_copyUrlRecord(&copy, &original);
  // Destroy the original: the copy must not point into it.
  std::memset(&original, 0, sizeof original);
  EXPECT_STREQ(copy.szNormalizedURL, "h.example:80/dir/page.html?q=1");
  EXPECT_EQ(part(+copy.pszHost, +copy.ui32HostLen), "h.example");
  EXPECT_EQ(part(+copy.pszPort, +copy.ui32PortLen), "80");
  EXPECT_EQ(part(+copy.pszPath, +copy.ui32PathLen), "/dir/page.html");
  EXPECT_EQ(part(+copy.pszFileName, +copy.ui32FileNameLen), "page.html");
  EXPECT_EQ(part(+copy.pszQuery, +copy.ui32QueryLen), "?q=1");
  EXPECT_EQ(+copy.ui8DirLevel, 1);
  for (const char* p : {copy.pszHost, copy.pszPort, copy.pszPath, copy.pszFileName, copy.pszQuery}) {
    EXPECT_GE(p, copy.szNormalizedURL);
    EXPECT_LT(p, copy.szNormalizedURL + sizeof copy.szNormalizedURL);
  }
  // A pointer that does not point into the source's text is not carried over.
  NormalizedURLData bad = copy;  // pointers into `copy`, not into `bad`
  NormalizedURLData again;
  qxuf_copyUrlRecord(&again, &bad);
  EXPECT_EQ(+again.pszHost, nullptr);
  EXPECT_EQ(+again.ui32HostLen, 0u);
  EXPECT_STREQ(again.szNormalizedURL, copy.szNormalizedURL);
}

TEST(UrlRecordCopy, PartsRecord) {
  NormalizedUrlParts original;
  qxuf_clearUrlRecord(&original);
  NormalizedURLData data;
  ASSERT_EQ(processRaw(0, "h.example/a?b", &data), 1);
  memcpy(original.szNormalizedURL, data.szNormalizedURL, data.ui32NormalizedURLLen + 1);
  original.ui64NormalizedURLLen = data.ui32NormalizedURLLen;
  original.pszHost = original.szNormalizedURL;
  original.ui64HostLen = 9;
  original.pszQuery = original.szNormalizedURL + 14;
  original.ui64QueryLen = 2;
  NormalizedUrlParts copy;
  qxuf_copyUrlRecord(&copy, &original);
  memset(&original, 0, sizeof original);
  EXPECT_EQ(std::string(+copy.pszHost, +copy.ui64HostLen), "h.example");
  EXPECT_EQ(std::string(+copy.pszQuery, +copy.ui64QueryLen), "?b");
  EXPECT_EQ(+copy.pszPath, nullptr);
  // A part whose length reaches beyond the text is dropped.
  copy.ui64QueryLen = 5000;
  NormalizedUrlParts again;
  qxuf_copyUrlRecord(&again, &copy);
  EXPECT_EQ(+again.pszQuery, nullptr);
}

TEST(ProcessURLExRobustness, RandomAndMutatedUrls) {
  std::mt19937 rng(0xC0FFEE);
  const char* seeds[] = {"http://www.Example.com/dir/Page.html?x=1#f", "https://user:pw@h.example:8443/a/../b",
                         "ftp://[2001:db8::1]/x", "h.example/%2e%2E/%3f%23#!/v", "192.0.2.1:80/a//b/./c"};
  const char alphabet[] = "/\\?#%:@.[]0123456789abcdefAZ-_ \x80\xC3\xBC";
  int ok = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string url = seeds[rng() % std::size(seeds)];
    for (int e = 0, n = 1 + static_cast<int>(rng() % 5); e < n; ++e) {
      size_t pos = rng() % (url.size() + 1);
      if (rng() % 2) url.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]);
      else if (pos < url.size()) url.erase(pos, 1);
    }
    if (rng() % 10 == 0) url += std::string(rng() % 3000, "/a."[rng() % 3]);
    if (url.empty()) continue;
    NormalizedURLData r;
    int32_t result = processRaw(static_cast<uint32_t>(rng()) & 0x3FFFF, url, &r);
    ASSERT_TRUE(result == 1 || result == -300 || result == -308 || result == -311) << url;
    if (result == 1) {
      ++ok;
      ASSERT_EQ(strlen(r.szNormalizedURL), +r.ui32NormalizedURLLen);
      NormalizedURLData copy;
      qxuf_copyUrlRecord(&copy, &r);
      ASSERT_EQ(memcmp(copy.szNormalizedURL, r.szNormalizedURL, +r.ui32NormalizedURLLen + 1), 0);
      ASSERT_EQ(+copy.pszPath - copy.szNormalizedURL, +r.pszPath - r.szNormalizedURL);
    }
  }
  EXPECT_GT(ok, 2000);
}

}  // namespace
