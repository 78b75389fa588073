// url_corpus.h - realistic URLs for the benchmarks, made from Debian's public
// suffix list (package publicsuffix): hosts of random subdomains under its
// suffixes (wildcards filled, exceptions taken as suffixes), upper-case hosts
// and schemes, ports, paths with dot segments and %-escapes, queries and
// fragments, in three kinds: ASCII hosts, IDN hosts (IDN suffixes of the list
// or UTF-8 labels) and public IPv4 literals. The same seed gives the same URLs.
//
// Thread safety: a CorpusMaker is used by one thread at a time.
#ifndef QXUF_BENCH_URL_CORPUS_H
#define QXUF_BENCH_URL_CORPUS_H

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace qxuf_bench {

inline const char* const kSuffixList = "/usr/share/publicsuffix/public_suffix_list.dat";

enum class Subset { kAscii, kIdn, kIPv4 };

struct Suffixes {
  std::vector<std::string> ascii;
  std::vector<std::string> idn;
};

// The rules of the public suffix list: "!" exceptions without their mark,
// wildcards kept for the generator to fill.
inline Suffixes loadSuffixes() {
  Suffixes suffixes;
  std::ifstream in(kSuffixList);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    if (line[0] == '!') line.erase(0, 1);
    bool ascii = true;
    for (unsigned char c : line) ascii = ascii && c < 0x80;
    (ascii ? suffixes.ascii : suffixes.idn).push_back(line);
  }
  return suffixes;
}

inline const char* const kWords[] = {"news",   "shop",  "mail",  "static", "cdn",   "api",    "login",
                                     "secure", "images", "video", "portal", "bank",  "cloud",  "blog",
                                     "docs",   "app",   "media", "assets", "account", "help"};
inline const char* const kIdnLabels[] = {
    "b\303\274cher", "m\303\274nchen", "caf\303\251", "\320\277\321\200\320\270\320\274\320\265\321\200",
    "\344\276\213\343\201\210", "r\303\244ksm\303\266rg\303\245s",
    "\316\265\316\273\316\273\316\267\316\275\316\271\316\272\316\254", "\344\270\255\346\226\207",
    "\343\203\206\343\202\271\343\203\210", "\346\227\245\346\234\254\350\252\236", "stra\303\237e",
    "\304\237\303\274zel"};
inline const char* const kFiles[] = {"index.html", "article.php", "app.min.js", "style.css", "logo.png",
                                     "download.exe", "report.pdf", "", "search", "Default.aspx"};
inline const char* const kEscapes[] = {"%7E", "%20", "%C3%A9", "%2d", "%5B", "%41"};

// Makes URLs of one kind after another from one seeded generator.
class CorpusMaker {
 public:
  CorpusMaker(const Suffixes& suffixes, uint32_t seed) : suffixes_(suffixes), rng_(seed) {}

  // Returns `count` URLs of the kind `subset`.
  std::vector<std::string> make(Subset subset, int count) {
    std::vector<std::string> urls;
    for (int i = 0; i < count; ++i) urls.push_back(scheme() + host(subset) + port() + path() + query());
    return urls;
  }

  // Returns one round of the three kinds as 8:1:1: 800 ASCII, 100 IDN, then
  // 100 IPv4 URLs.
  std::vector<std::string> makeMixed() {
    std::vector<std::string> urls = make(Subset::kAscii, 800);
    for (Subset subset : {Subset::kIdn, Subset::kIPv4}) {
      for (std::string& url : make(subset, 100)) urls.push_back(std::move(url));
    }
    return urls;
  }

 private:
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  template <typename List>
  std::string pick(const List& list) {
    return list[below(static_cast<uint32_t>(std::size(list)))];
  }

  std::string randomLabel() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string label;
    for (uint32_t n = 3 + below(10); n > 0; --n) label += kChars[below(sizeof kChars - 1)];
    if (label.size() > 4 && below(5) == 0) label[1 + below(static_cast<uint32_t>(label.size()) - 2)] = '-';
    return label;
  }

  // A suffix of the list with its wildcard labels filled.
  std::string suffix(const std::vector<std::string>& list) {
    std::string rule = pick(list);
    for (size_t star; (star = rule.find('*')) != std::string::npos;) rule.replace(star, 1, randomLabel());
    return rule;
  }

  static std::string upper(std::string text) {
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
  }

  std::string scheme() {
    static const char* const kSchemes[] = {"http://", "http://", "http://", "https://", "https://", "HTTP://",
                                           "HTTPS://", "Http://", "ftp://"};
    return pick(kSchemes);
  }

  std::string host(Subset subset) {
    if (subset == Subset::kIPv4) {
      // Public addresses: the private and local ranges are refused by the engine's options.
      uint32_t first;
      do first = 1 + below(223);
      while (first == 10 || first == 127 || first == 172 || first == 192 || first == 169);
      return std::to_string(first) + "." + std::to_string(below(256)) + "." + std::to_string(below(256)) + "." +
             std::to_string(1 + below(254));
    }
    std::string name;
    if (below(3) == 0) name = "www.";
    for (uint32_t n = below(3); n > 0; --n) name += (below(2) ? pick(kWords) : randomLabel()) + ".";
    if (subset == Subset::kIdn) {
      if (below(2)) return name + (below(2) ? pick(kIdnLabels) : randomLabel()) + "." + suffix(suffixes_.idn);
      return name + pick(kIdnLabels) + "." + suffix(suffixes_.ascii);
    }
    name += randomLabel() + "." + suffix(suffixes_.ascii);
    switch (below(6)) {
      case 0: return upper(name);
      case 1: name[0] = upper(name.substr(0, 1))[0]; return name;
      default: return name;
    }
  }

  std::string port() {
    static const char* const kPorts[] = {":8080", ":443", ":80", ":8443", ":3000"};
    return below(10) == 0 ? pick(kPorts) : "";
  }

  std::string path() {
    std::string p;
    for (uint32_t n = below(5); n > 0; --n) {
      std::string segment = pick(kWords);
      if (below(6) == 0) segment = upper(segment);
      if (below(6) == 0) segment += pick(kEscapes);
      p += "/" + segment;
    }
    if (below(8) == 0) p += below(2) ? "/../" + pick(kWords) : "/./" + pick(kWords);
    return p + "/" + pick(kFiles);
  }

  std::string query() {
    std::string q;
    if (below(2)) {
      q = "?id=" + std::to_string(rng_() % 100000);
      for (uint32_t n = below(3); n > 0; --n) q += "&" + pick(kWords) + "=" + randomLabel();
    }
    if (below(6) == 0) q += "#section" + std::to_string(below(10));
    return q;
  }

  const Suffixes& suffixes_;
  std::mt19937 rng_;
};

}  // namespace qxuf_bench

#endif
