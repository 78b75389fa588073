// The processed-URL record built in place: over a large generated corpus of
// URLs and option words, every field a reader may read must equal what the
// two-step road gives (a cleared record, the normalizer's own result copied
// in, the host parsed as IPv4 again, the path facts counted afresh), which
// this file keeps as its oracle. The bytes of the text behind its NUL are the
// only ones left unspecified; the URL cache and the copy helper must not
// depend on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qxufurl/qxuf_ip.h"
#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "qxufurl/qxuf_url_record.h"
#include "urlcache/urlcache.h"

namespace {

// The two-step road: clear the record, normalize into a result of the
// normalizer's own, copy the text and rebase the parts, parse the host as
// IPv4, then scan the path for its file name and count its '/'.
int32_t twoStepRoad(uint32_t options, const std::string& url, NormalizedURLData* r) {
  std::memset(r, 0, sizeof *r);
  NormalizedUrlParts parts;
  const int32_t code = qxuf_normalizeURL(QXUF_URL_REQUEST_RAW, url.data(), url.size(), options, &parts);
  if (code == QXUF_URL_ERR_PRIVATE_HOST) return -308;
  if (code == QXUF_URL_ERR_SHORT_HOST) return -311;
  if (code < 0) return -300;
  std::memcpy(r->szNormalizedURL, parts.szNormalizedURL, parts.ui64NormalizedURLLen + 1);
  r->ui32NormalizedURLLen = static_cast<uint32_t>(parts.ui64NormalizedURLLen);
  auto moved = [&](const char* p) { return p ? r->szNormalizedURL + (p - parts.szNormalizedURL) : nullptr; };
  r->pszHost = moved(parts.pszHost);
  r->ui32HostLen = static_cast<uint32_t>(parts.ui64HostLen);
  r->pszPort = moved(parts.pszPort);
  r->ui32PortLen = static_cast<uint32_t>(parts.ui64PortLen);
  r->pszPath = moved(parts.pszPath);
  r->ui32PathLen = static_cast<uint32_t>(parts.ui64PathLen);
  r->pszQuery = moved(parts.pszQuery);
  r->ui32QueryLen = static_cast<uint32_t>(parts.ui64QueryLen);
  if (r->pszHost != nullptr)
    r->bIPv4Format = _convertIPv4AddrImpl(r->pszHost, r->ui32HostLen, r->aui8IPv4Addr, 4) ? 1 : 0;
  if (r->pszPath != nullptr && r->ui32PathLen > 0) {
    const std::string_view path(r->pszPath, r->ui32PathLen);
    if (path.back() != '/') {
      const size_t slash = path.rfind('/');
      const size_t name = slash == std::string_view::npos ? 0 : slash + 1;
      r->pszFileName = r->pszPath + name;
      r->ui32FileNameLen = static_cast<uint32_t>(path.size() - name);
    }
    long slashes = std::count(path.begin(), path.end(), '/') - (path[0] == '/' ? 1 : 0);
    r->ui8DirLevel = static_cast<uint8_t>(std::min(slashes, 255L));
  }
  return 1;
}

// Returns "" when `got` reads like `want` in every byte a reader may read
// (the text up to its NUL, every field, the padding), else the first difference.
std::string difference(const NormalizedURLData& want, const NormalizedURLData& got) {
  std::ostringstream out;
  if (want.ui32NormalizedURLLen != got.ui32NormalizedURLLen) return "text length";
  if (std::memcmp(want.szNormalizedURL, got.szNormalizedURL, want.ui32NormalizedURLLen + 1) != 0) return "text";
  if (got.szNormalizedURL[QXUF_URL_DATA_TEXT_SIZE - 1] != '\0') return "last text byte";
  struct Part {
    const char* name;
    const char* want;
    const char* got;
    uint32_t wantLength, gotLength;
  } parts[] = {
      {"host", want.pszHost, got.pszHost, want.ui32HostLen, got.ui32HostLen},
      {"port", want.pszPort, got.pszPort, want.ui32PortLen, got.ui32PortLen},
      {"path", want.pszPath, got.pszPath, want.ui32PathLen, got.ui32PathLen},
      {"file name", want.pszFileName, got.pszFileName, want.ui32FileNameLen, got.ui32FileNameLen},
      {"query", want.pszQuery, got.pszQuery, want.ui32QueryLen, got.ui32QueryLen},
  };
  for (const Part& p : parts) {
    if ((p.want == nullptr) != (p.got == nullptr)) return std::string(p.name) + " presence";
    if (p.want != nullptr && p.want - want.szNormalizedURL != p.got - got.szNormalizedURL)
      return std::string(p.name) + " offset";
    if (p.wantLength != p.gotLength) return std::string(p.name) + " length";
  }
  if (want.ui8DirLevel != got.ui8DirLevel) return "directory level";
  if (want.bIPv4Format != got.bIPv4Format) return "IPv4 flag";
  if (std::memcmp(want.aui8IPv4Addr, got.aui8IPv4Addr, 4) != 0) return "IPv4 address";
  const char* bytes = reinterpret_cast<const char*>(&got);
  for (size_t at = QXUF_URL_DATA_TEXT_SIZE; at < offsetof(NormalizedURLData, ui32NormalizedURLLen); ++at)
    if (bytes[at] != 0) return "padding behind the text";
  for (size_t at = offsetof(NormalizedURLData, aui8IPv4Addr) + 4; at < sizeof got; ++at)
    if (bytes[at] != 0) return "padding behind the address";
  return "";
}

// Generates raw URLs that reach every branch of the normalizer: schemes in
// every case and escaped, user information, "www.", IDN labels, IPv4 hosts in
// all their forms (private ones too), IPv6 literals, host escapes, long labels
// and hosts, ports in and out of range, dot segments, escapes, backslashes,
// queries, fragments, paths near the length limit, and stray bytes.
class UrlGenerator {
 public:
  explicit UrlGenerator(uint32_t seed) : rng_(seed) {}

  std::string next() {
    std::string url = scheme() + userInfo() + host() + port() + path() + query();
    if (below(12) == 0) mutate(&url);
    return url;
  }

  uint32_t options() {
    switch (below(4)) {
      case 0: return 0;
      case 1: return QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE | QXUF_URL_OPT_SHORT_HOST_TLD |
                     QXUF_URL_OPT_PUNYCODE;
      default: return static_cast<uint32_t>(rng_()) & 0x3FFFF;
    }
  }

 private:
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  template <size_t N>
  const char* pick(const char* const (&list)[N]) { return list[below(N)]; }

  std::string mixedCase(std::string text) {
    for (char& c : text)
      if (below(3) == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
  }

  std::string scheme() {
    static const char* const kSchemes[] = {"", "http://", "https://", "ftp://", "ftps://", "http:",
                                           "http:\\\\", "https:/", "http:///", "ftps%3a//",
                                           "http%3A%2F%2F", "h%74tp://", "httpx://", "ftp:", "HTTP://"};
    return mixedCase(pick(kSchemes));
  }

  std::string userInfo() {
    static const char* const kUsers[] = {"user@", "u:p@", "a%40b@", "x;y=z@", "@"};
    return below(10) == 0 ? pick(kUsers) : "";
  }

  std::string label() {
    static const char* const kWords[] = {"news", "shop", "mail", "cdn", "api", "x", "b-c", "w", "ww", "www",
                                         "under_score", "0day", "xn--caf-dma"};
    static const char* const kIdn[] = {"b\303\274cher", "caf\303\251", "\320\277\321\200\320\270\320\274\320\265\321\200",
                                       "\344\276\213\343\201\210", "\316\265\316\273\316\273\316\267\316\275"};
    switch (below(12)) {
      case 0: return pick(kIdn);
      case 1: return std::string(62 + below(3), 'l');  // around the label limit
      default: return mixedCase(pick(kWords));
    }
  }

  std::string ipv4() {
    auto octet = [&] { return std::to_string(below(256)); };
    switch (below(9)) {
      case 0: return "10." + octet() + "." + octet() + "." + octet();
      case 1: return "192.168." + octet() + "." + octet();
      case 2: return "0x" + std::to_string(below(10)) + "f." + octet();
      case 3: return "0" + std::to_string(below(8)) + std::to_string(below(8)) + "." + octet() + "." + octet();
      case 4: return std::to_string(rng_());
      case 5: return octet() + "." + octet() + "." + octet() + "." + octet() + ".";
      case 6: return std::string(below(30), '0') + "177.0.0." + octet();
      case 7: return octet() + "." + std::to_string(below(70000));
      default: return std::to_string(1 + below(223)) + "." + octet() + "." + octet() + "." + octet();
    }
  }

  std::string host() {
    static const char* const kIPv6[] = {"[2001:db8::1]", "[::ffff:1.2.3.4]", "[fe80::1]", "[::1]", "[::1",
                                        "[2001:DB8:0:0:0:0:0:1]", "[1::2::3]", "[::ffff:10.0.0.1]"};
    static const char* const kTlds[] = {"com", "net", "co.uk", "de", "museum", "intranet", "jp", "xn--p1ai"};
    static const char* const kOdd[] = {"", ".", ".a.com", "a.com.", "a..b.com", "a%2eb.com", "a%E3%80%82b.com",
                                       "h%2fx.com", "a b.com", "UPPER.EXAMPLE", "com", "localhost", "a#b.com"};
    switch (below(16)) {
      case 0: case 1: return ipv4();
      case 2: return pick(kIPv6);
      case 3: return pick(kOdd);
      case 4: {
        std::string longHost;
        while (longHost.size() < 250) longHost += std::string(1 + below(63), 'h') + ".";
        return longHost + "com";
      }
      default: {
        std::string h = below(3) == 0 ? mixedCase("www.") : "";
        for (uint32_t n = below(3); n > 0; --n) h += label() + ".";
        return h + label() + "." + pick(kTlds);
      }
    }
  }

  std::string port() {
    static const char* const kPorts[] = {":80", ":8080", ":0", ":65535", ":65536", ":", ":x", "%3a81", ":0080",
                                         ":443", ":1x", "%3A"};
    return below(5) == 0 ? pick(kPorts) : "";
  }

  std::string path() {
    static const char* const kSegments[] = {"a", "Dir", "..", ".", "%2e%2E", "%7E", "x%2fy", "q%3fr", "h%23s",
                                            "", "index.html", "UPPER.PHP", "caf\303\251", "sp ace", "%zz",
                                            "%41%42", "a;b", "%00", "\\", "~user"};
    if (below(8) == 0) return "";
    std::string p;
    for (uint32_t n = below(7); n > 0; --n) p += (below(10) == 0 ? "\\" : "/") + std::string(pick(kSegments));
    if (below(3) == 0) p += "/";
    if (below(40) == 0) p += "/" + std::string(1990 + below(80), 'p');
    return p.empty() ? "/" : p;
  }

  std::string query() {
    static const char* const kQueries[] = {"?a=B&c", "?", "#frag", "?x#y", "?%3F=%23", "#", "?q=caf\303\251"};
    return below(3) == 0 ? pick(kQueries) : "";
  }

  void mutate(std::string* url) {
    static const char kBytes[] = "/\\?#%:@.[]0123456789abcdefAZ-_ \x80\xC3\xBC";
    for (uint32_t n = 1 + below(3); n > 0; --n) {
      const size_t at = below(static_cast<uint32_t>(url->size()) + 1);
      if (below(2) == 0) url->insert(at, 1, kBytes[below(sizeof kBytes - 1)]);
      else if (at < url->size()) url->erase(at, 1);
    }
  }

  std::mt19937 rng_;
};

// Counts of the outcomes, so that the corpus is known to reach them all.
struct Outcomes {
  int ok = 0, ipv4 = 0, fileName = 0, query = 0, deep = 0, invalid = 0, privateHost = 0, shortHost = 0;
};

void count(int32_t code, const NormalizedURLData& r, Outcomes* o) {
  if (code == -300) ++o->invalid;
  if (code == -308) ++o->privateHost;
  if (code == -311) ++o->shortHost;
  if (code != 1) return;
  ++o->ok;
  o->ipv4 += r.bIPv4Format;
  o->fileName += r.pszFileName != nullptr;
  o->query += r.ui32QueryLen > 0;
  o->deep += r.ui8DirLevel >= 3;
}

TEST(UrlRecordRoad, EveryReadableByteEqualsTheTwoStepRoad) {
  UrlGenerator generator(2392);
  // Reused from URL to URL, so that earlier texts are left behind the NUL.
  auto record = std::make_unique<NormalizedURLData>();
  std::memset(record.get(), 0xA5, sizeof *record);
  auto want = std::make_unique<NormalizedURLData>();
  std::mt19937 fill(7);
  Outcomes outcomes;
  for (int i = 0; i < 60000; ++i) {
    const std::string url = generator.next();
    const uint32_t options = generator.options();
    if (url.empty() || url[0] == '\0') continue;
    if (i % 16 == 0) std::memset(record.get(), static_cast<int>(fill() & 0xFF), sizeof *record);
    const int32_t expected = twoStepRoad(options, url, want.get());
    const int32_t code =
        qx_uf_processURLEx_Raw(options, url.data(), static_cast<uint32_t>(url.size()), record.get());
    ASSERT_EQ(code, expected) << url << " options " << std::hex << options;
    if (code == 1) {
      ASSERT_EQ(difference(*want, *record), "") << url << " options " << std::hex << options;
    } else {
      // A failure clears every byte, as the two-step road did.
      ASSERT_EQ(std::memcmp(want.get(), record.get(), sizeof *record), 0) << url;
    }
    count(code, *record, &outcomes);
  }
  EXPECT_GT(outcomes.ok, 20000);
  EXPECT_GT(outcomes.ipv4, 2000);
  EXPECT_GT(outcomes.fileName, 5000);
  EXPECT_GT(outcomes.query, 3000);
  EXPECT_GT(outcomes.deep, 2000);
  EXPECT_GT(outcomes.invalid, 3000);
  EXPECT_GT(outcomes.privateHost, 1000);
  EXPECT_GT(outcomes.shortHost, 100);
}

// The composed road of domain, port and path ends in the same record.
TEST(UrlRecordRoad, ComposedRoadEqualsTheTwoStepRoad) {
  const struct {
    const char* domain;
    uint16_t port;
    const char* path;
    const char* url;  // what qx_uf_processURLEx2 composes
  } cases[] = {
      {"Example.com:443", 8443, "/x/Y.html?q", "Example.com:8443/x/Y.html?q"},
      {"192.0.2.8", 0, "a/", "192.0.2.8:80/a/"},
      {"www.a.example", 21, "%2fdir/f", "www.a.example:21/dir/f"},
  };
  for (const auto& c : cases) {
    NormalizedURLData got, want;
    std::memset(&got, 0x5A, sizeof got);
    char composed[QX_UF_COMPOSED_URL_SIZE];
    ASSERT_EQ(qx_uf_processURLEx2(0, c.domain, static_cast<uint32_t>(std::strlen(c.domain)), c.port, c.path,
                                  static_cast<uint32_t>(std::strlen(c.path)), &got, composed),
              1);
    ASSERT_STREQ(composed, c.url);
    ASSERT_EQ(twoStepRoad(0, c.url, &want), 1);
    EXPECT_EQ(difference(want, got), "") << c.url;
  }
}

// A record's own text (or a part of it) normalized again into the record.
TEST(UrlRecordRoad, TextOfTheRecordItselfNormalizedAgain) {
  const char* urls[] = {"HTTP://WWW.Example.com/A/./b/../C.html?x=1#f", "0x8.1/a", "h.example:8080/p/"};
  for (const char* url : urls) {
    NormalizedURLData r, want;
    ASSERT_EQ(qx_uf_processURLEx_Raw(0, url, static_cast<uint32_t>(std::strlen(url)), &r), 1);
    const std::string text(r.szNormalizedURL, r.ui32NormalizedURLLen);
    ASSERT_EQ(twoStepRoad(0, text, &want), 1);
    ASSERT_EQ(qx_uf_processURLEx_Raw(0, r.szNormalizedURL, r.ui32NormalizedURLLen, &r), 1) << url;
    EXPECT_EQ(difference(want, r), "") << url;
    // A raw URL without a port laid into the text: normalized in place, the
    // port would overwrite its path before the path is read.
    const std::string rebuilt = "H.example" + std::string(r.pszPath, r.ui32PathLen);
    ASSERT_EQ(twoStepRoad(0, rebuilt, &want), 1);
    for (size_t at : {0, 1, 100}) {
      std::memcpy(r.szNormalizedURL + at, rebuilt.data(), rebuilt.size());
      ASSERT_EQ(qx_uf_processURLEx_Raw(0, r.szNormalizedURL + at, static_cast<uint32_t>(rebuilt.size()), &r), 1);
      EXPECT_EQ(difference(want, r), "") << url << " at " << at;
    }
  }
  // A failure still clears the record and names the URL as it was given.
  NormalizedURLData r;
  ASSERT_EQ(qx_uf_processURLEx_Raw(0, "h.example/", 10, &r), 1);
  std::memcpy(r.szNormalizedURL, "h.example:x", 12);
  EXPECT_EQ(qx_uf_processURLEx_Raw(0, r.szNormalizedURL, 11, &r), -300);
  const NormalizedURLData zero{};
  EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
}

// Two records of one URL that differ only behind the text's NUL are one key
// to the URL cache and copy to the same record.
TEST(UrlRecordRoad, BytesBehindTheTextAreNeverRead) {
  const std::string url = "http://www.example.com/d1/d2/page.html?q=1";
  auto clean = std::make_unique<NormalizedURLData>();
  auto stale = std::make_unique<NormalizedURLData>();
  std::memset(clean.get(), 0, sizeof *clean);
  std::memset(stale.get(), 0xEE, sizeof *stale);
  ASSERT_EQ(qx_uf_processURLEx_Raw(0, url.data(), static_cast<uint32_t>(url.size()), clean.get()), 1);
  ASSERT_EQ(qx_uf_processURLEx_Raw(0, url.data(), static_cast<uint32_t>(url.size()), stale.get()), 1);
  ASSERT_NE(std::memcmp(clean.get(), stale.get(), sizeof *clean), 0);

  QX_URLCACHE_ENGINE cache{};
  ASSERT_EQ(QX_URLCACHE_init(&cache, 102400, 4, 0, 3), 0);
  const uint8_t datum[4] = {1, 2, 3, 4};
  ASSERT_EQ(QX_URLCACHE_insert(&cache, clean.get(), datum, 4, -1, 0, 0, 60, nullptr, 0), 0);
  ASSERT_EQ(QX_URLCACHE_insert(&cache, clean.get(), datum, 4, 1, 1, 0, 60, nullptr, 0), 0);
  for (const NormalizedURLData* key : {clean.get(), stale.get()}) {
    uint8_t out[4] = {};
    uint8_t level = 0;
    EXPECT_EQ(QX_URLCACHE_lookup(&cache, key, out, 4, &level, 0, nullptr, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(level, 255);
    EXPECT_EQ(std::memcmp(out, datum, 4), 0);
  }
  // The stale record, stored, is found through the clean one.
  EXPECT_EQ(QX_URLCACHE_insert(&cache, stale.get(), datum, 4, -1, 0, 0, 60, nullptr, 0), QX_URLCACHE_EXISTS);
  QX_URLCACHE_uninit(&cache);

  NormalizedURLData fromClean, fromStale;
  std::memset(&fromClean, 0, sizeof fromClean);
  std::memset(&fromStale, 0, sizeof fromStale);
  qxuf_copyUrlRecord(&fromClean, clean.get());
  qxuf_copyUrlRecord(&fromStale, stale.get());
  EXPECT_EQ(difference(fromClean, fromStale), "");
  EXPECT_EQ(std::memcmp(fromClean.szNormalizedURL, fromStale.szNormalizedURL, sizeof fromClean.szNormalizedURL), 0);
}

}  // namespace
