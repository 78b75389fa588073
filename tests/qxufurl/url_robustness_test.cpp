// Robustness of the URL normalizer: random and mutated URLs in exact-size heap
// blocks under random options, through the raw, KVELP and relative forms; every
// result must be a listed code, and every success a consistent record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "qxufurl/qxuf_path.h"
#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_options.h"

namespace {

const char* const kSeeds[] = {
    "http://www.Example.com/dir/Page.html?x=1#frag",
    "HTTPS://user:pw@Host.example:8443/a/../b/./c?q=%41#x",
    "ftp:\\\\h.example\\a\\b",
    "ftps%3a//h.example/%2e%2E/%3f%23%u00E9",
    "example.com:-//index.html",
    "example.com:0x50//a?b#c",
    "[2001:db8::1]:80/x//y",
    "192.168.0.1/a",
    "b\303\274cher.example/\xC3\xA9?\xC3\xA9",
    "h.example/page#!/view",
    "h.example?only=query",
    "img/../a.png?x#y",
    "/abs/path",
};

const char kInteresting[] = "/\\?#%:@.[]-_ 0123456789abcdefxuAFZ!~\x80\xFF\xC3\xBC";

const char* const kPieces[] = {"/../", "%2", "%00"};

std::string mutate(std::mt19937& rng, std::string s) {
  for (int e = 0, n = 1 + static_cast<int>(rng() % 8); e < n; ++e) {
    size_t pos = rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0: s.insert(pos, 1, kInteresting[rng() % (sizeof kInteresting - 1)]); break;
      case 1: if (pos < s.size()) s.erase(pos, 1 + rng() % 4); break;
      case 2: if (pos < s.size()) s[pos] = static_cast<char>(rng()); break;
      case 3: s.insert(pos, std::string(rng() % 700, "/.a%"[rng() % 4])); break;
      case 4: s.insert(pos, kPieces[rng() % std::size(kPieces)]); break;
      default: s.insert(pos, s.substr(0, rng() % (s.size() + 1))); break;
    }
  }
  if (s.size() > 5000) s.resize(5000);
  return s;
}

void checkRecord(const NormalizedUrlParts& r, const std::string& url, bool rawPath) {
  ASSERT_LT(+r.ui64NormalizedURLLen, sizeof r.szNormalizedURL) << url;
  ASSERT_EQ(r.szNormalizedURL[+r.ui64NormalizedURLLen], '\0') << url;
  // The text is a key by its length and by its NUL alike: no NUL inside it.
  ASSERT_EQ(std::memchr(r.szNormalizedURL, '\0', +r.ui64NormalizedURLLen), nullptr) << url;
  ASSERT_EQ(+r.pszHost, r.szNormalizedURL) << url;
  const char* end = r.szNormalizedURL + r.ui64NormalizedURLLen;
  ASSERT_TRUE(+r.pszPort != nullptr && +r.pszPath != nullptr) << url;
  ASSERT_LE(+r.pszPath + +r.ui64PathLen, end) << url;
  // A raw path is bounded by the text only; a normalized path by 2048 bytes.
  if (!rawPath) {
    ASSERT_LE(+r.ui64PathLen, 2048u) << url;
    ASSERT_GT(+r.ui64PathLen, 0u) << url;
    ASSERT_EQ(r.pszPath[0], '/') << url;  // a normalized path always begins with '/'
  }
  if (r.pszQuery != nullptr) {
    ASSERT_EQ(+r.pszQuery + +r.ui64QueryLen, end) << url;
  }
}

TEST(UrlNormalizerRobustness, RandomAndMutatedUrls) {
  std::mt19937 rng(0xB0B);
  const std::set<int32_t> allowed = {0, -1, -11, -12, -13, -1011, -1012, -1013, -1014};
  NormalizedUrlParts base;
  ASSERT_EQ(qxuf_normalizeURL(0, "http://h.example/dir/page.html", 30, 0, &base), 0);
  int succeeded = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string url = mutate(rng, kSeeds[rng() % std::size(kSeeds)]);
    if (rng() % 6 == 0) {
      url.assign(rng() % 400, '\0');
      for (char& c : url) c = static_cast<char>(rng());
    }
    const uint32_t options = static_cast<uint32_t>(rng()) & 0x3FFFF & ~QXUF_URL_OPT_USERINFO_ERROR;
    // Exactly sized, and NUL-terminated only when passed without a length.
    const bool terminated = url.empty() || rng() % 5 == 0;
    char* text = static_cast<char*>(std::malloc(url.size() + (terminated ? 1 : 0)));
    std::memcpy(text, url.data(), url.size());
    if (terminated) text[url.size()] = '\0';
    const uint64_t length = terminated ? 0 : url.size();
    NormalizedUrlParts r;
    int32_t result = 0;
    const uint32_t form = rng() % 4;
    switch (form) {
      case 0:
      case 1: result = qxuf_normalizeURL(0, text, length, options, &r); break;
      case 2: result = qxuf_normalizeURL(1, text, length, options, &r); break;
      default:
        result = url.empty() ? -1014 : qxuf_normalizeRelativePathURL(&base, text, url.size(), &r);
    }
    ASSERT_TRUE(allowed.count(result)) << result << " for '" << url << "'";
    if (result == 0) {
      ++succeeded;
      checkRecord(r, url, form <= 1 && (options & QXUF_URL_OPT_RAW_PATH));
    }
    // The path normalizer on its own, into an exact-size output.
    uint64_t room = rng() % 2100;
    char* out = static_cast<char*>(std::malloc(room + 1));
    uint64_t consumed = 0, written = 0;
    int32_t pathResult = normalizePath(text, length, out, room, options, qxuf_pathMask(options),
                                       &consumed, &written);
    ASSERT_TRUE(pathResult == 0 || pathResult == -12 || pathResult == -1014) << pathResult;
    if (pathResult == 0) {
      ASSERT_LE(written, room);
      ASSERT_LE(consumed, url.size());
      ASSERT_EQ(std::memchr(out, '\0', written), nullptr) << url;
      ASSERT_GT(written, 0u) << url;
      ASSERT_EQ(out[0], '/') << url;
    }
    std::free(out);
    std::free(text);
  }
  EXPECT_GT(succeeded, 3000);
}

}  // namespace
