// URL normalization: nanoseconds per URL over a corpus of realistic URLs, for
// this library's processed-URL record and normalizer, beside libcurl's URL API
// (set the URL, get host and path) and uriparser (parse and normalize) in the
// same run. Heap allocations on this library's path are counted and must be 0.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <uriparser/Uri.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_record.h"
#include "qxufutils/qxuf_url_process.h"

namespace {

const char* const kWords[] = {"news", "shop", "mail", "static", "cdn", "api", "login", "secure",
                              "images", "video", "portal", "bank", "cloud", "blog", "docs", "app"};
const char* const kTlds[] = {"com", "net", "org", "de", "co.uk", "fr", "io", "info", "jp"};
const char* const kFiles[] = {"index.html", "article.php", "app.min.js", "style.css", "logo.png",
                              "download.exe", "report.pdf", "", "search"};

std::vector<std::string> makeCorpus() {
  std::mt19937 rng(2392);
  auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
  std::vector<std::string> urls;
  for (int i = 0; i < 4000; ++i) {
    std::string url = (rng() % 3) ? "http://" : "https://";
    switch (rng() % 10) {
      case 0: url += std::to_string(1 + rng() % 223) + "." + std::to_string(rng() % 256) + "." +
                     std::to_string(rng() % 256) + "." + std::to_string(1 + rng() % 254);
        break;
      case 1: url += "[2001:db8:" + std::to_string(rng() % 9999) + "::" + std::to_string(1 + rng() % 99) + "]"; break;
      default:
        if (rng() % 2) url += "www.";
        if (rng() % 3 == 0) url += word() + ".";
        url += word() + std::to_string(rng() % 1000) + "." + kTlds[rng() % std::size(kTlds)];
    }
    if (rng() % 8 == 0) url += ":" + std::to_string(1024 + rng() % 60000);
    for (int d = 0, n = static_cast<int>(rng() % 5); d < n; ++d) url += "/" + word();
    if (rng() % 10 == 0) url += "/../" + word();
    if (rng() % 10 == 0) url += "/%7E" + word();
    url += std::string("/") + kFiles[rng() % std::size(kFiles)];
    if (rng() % 2) url += "?id=" + std::to_string(rng()) + "&ref=" + word();
    if (rng() % 6 == 0) url += "#section" + std::to_string(rng() % 10);
    urls.push_back(url);
  }
  return urls;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> urls = makeCorpus();
  return urls;
}

void reportPerUrl(benchmark::State& state, uint64_t failures) {
  const double urls = static_cast<double>(state.iterations()) * static_cast<double>(corpus().size());
  state.SetItemsProcessed(static_cast<int64_t>(urls));
  state.counters["time_per_url"] =
      benchmark::Counter(urls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["failures"] = static_cast<double>(failures);
}

// The engine's road: the processed-URL record with the engine's options.
void BM_Qxuf_ProcessURLExRaw(benchmark::State& state) {
  const uint32_t options = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE |
                           QXUF_URL_OPT_SHORT_HOST_TLD | QXUF_URL_OPT_PUNYCODE | QXUF_URL_OPT_ALLOW_PRIVATE_IP;
  NormalizedURLData record;
  uint64_t failures = 0, allocations = 0;
  corpus();  // built before allocations are counted
  {
    qxuf_bench::AllocationCount counter;
    for (auto _ : state) {
      for (const std::string& url : corpus()) {
        failures += qx_uf_processURLEx_Raw(options, url.data(), static_cast<uint32_t>(url.size()), &record) != 1;
        benchmark::DoNotOptimize(record.ui32NormalizedURLLen);
      }
    }
    allocations = counter.count();
  }
  reportPerUrl(state, failures);
  state.counters["heap_allocs"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("heap allocation on the URL normalization path");
}

// The normalizer alone, into its own result record.
void BM_Qxuf_NormalizeURL(benchmark::State& state) {
  NormalizedUrlParts parts;
  uint64_t failures = 0, allocations = 0;
  corpus();
  {
    qxuf_bench::AllocationCount counter;
    for (auto _ : state) {
      for (const std::string& url : corpus()) {
        failures += qxuf_normalizeURL(0, url.data(), url.size(), QXUF_URL_OPT_ALLOW_PRIVATE_IP, &parts) != 0;
        benchmark::DoNotOptimize(parts.ui64NormalizedURLLen);
      }
    }
    allocations = counter.count();
  }
  reportPerUrl(state, failures);
  state.counters["heap_allocs"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("heap allocation on the URL normalization path");
}

// libcurl's URL API: set the URL, then get host and path.
void BM_Curl_UrlSetGetHostPath(benchmark::State& state) {
  CURLU* handle = curl_url();
  uint64_t failures = 0;
  for (auto _ : state) {
    for (const std::string& url : corpus()) {
      if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_DEFAULT_SCHEME) != CURLUE_OK) {
        ++failures;
        continue;
      }
      char* host = nullptr;
      char* path = nullptr;
      if (curl_url_get(handle, CURLUPART_HOST, &host, 0) != CURLUE_OK) ++failures;
      if (curl_url_get(handle, CURLUPART_PATH, &path, 0) != CURLUE_OK) ++failures;
      benchmark::DoNotOptimize(host);
      benchmark::DoNotOptimize(path);
      curl_free(host);
      curl_free(path);
    }
  }
  curl_url_cleanup(handle);
  reportPerUrl(state, failures);
}

// uriparser: parse, then normalize the syntax.
void BM_Uriparser_ParseNormalize(benchmark::State& state) {
  uint64_t failures = 0;
  for (auto _ : state) {
    for (const std::string& url : corpus()) {
      UriUriA uri;
      const char* errorPos = nullptr;
      if (uriParseSingleUriA(&uri, url.c_str(), &errorPos) != URI_SUCCESS) {
        ++failures;
        continue;
      }
      if (uriNormalizeSyntaxA(&uri) != URI_SUCCESS) ++failures;
      benchmark::DoNotOptimize(uri.hostText.first);
      uriFreeUriMembersA(&uri);
    }
  }
  reportPerUrl(state, failures);
}

BENCHMARK(BM_Qxuf_ProcessURLExRaw);
BENCHMARK(BM_Qxuf_NormalizeURL);
BENCHMARK(BM_Curl_UrlSetGetHostPath);
BENCHMARK(BM_Uriparser_ParseNormalize);

}  // namespace

BENCHMARK_MAIN();
