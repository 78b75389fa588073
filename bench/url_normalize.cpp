// URL normalization: nanoseconds per URL over corpora of realistic URLs, for
// this library's processed-URL record and its normalizer (same options),
// beside libcurl's URL API and uriparser in the same run, each doing the same
// work as ours: parse, normalize and give back the whole URL as text (libcurl
// reads back CURLUPART_URL with the host in punycode; uriparser normalizes
// and turns its result into text with uriToStringA).
//
// The corpora (url_corpus.h) are made from Debian's public suffix list and
// reported apart as ASCII hosts, IDN hosts and IPv4 literals. uriparser takes
// URIs, not IRIs, so it has no IDN run. Heap allocations on this library's
// path are counted and must be 0.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <uriparser/Uri.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "peer_ratio.h"
#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "qxufurl/qxuf_url_record.h"
#include "url_corpus.h"

namespace {

// The options of the engine's rating road, for the record and the normalizer alike.
constexpr uint32_t kOptions = QXUF_URL_OPT_KEEP_WWW | QXUF_URL_OPT_KEEP_PATH_CASE | QXUF_URL_OPT_SHORT_HOST_TLD |
                              QXUF_URL_OPT_PUNYCODE;

using qxuf_bench::CorpusMaker;
using qxuf_bench::Subset;
using qxuf_bench::Suffixes;

// The corpora, built once (before any allocation is counted).
const std::vector<std::string>& corpus(Subset subset) {
  static const std::vector<std::vector<std::string>> corpora = [] {
    const Suffixes suffixes = qxuf_bench::loadSuffixes();
    std::vector<std::vector<std::string>> all(3);
    if (suffixes.ascii.empty() || suffixes.idn.empty()) return all;
    CorpusMaker maker(suffixes, 2392);
    all[0] = maker.make(Subset::kAscii, 4000);
    all[1] = maker.make(Subset::kIdn, 1500);
    all[2] = maker.make(Subset::kIPv4, 1500);
    return all;
  }();
  return corpora[static_cast<size_t>(subset)];
}

// Reports nanoseconds per URL; false (with the run skipped) without a corpus.
bool haveCorpus(benchmark::State& state, Subset subset) {
  if (!corpus(subset).empty()) return true;
  state.SkipWithError("no public suffix list at /usr/share/publicsuffix (package publicsuffix)");
  return false;
}

void reportPerUrl(benchmark::State& state, Subset subset, uint64_t failures) {
  const double urls = static_cast<double>(state.iterations()) * static_cast<double>(corpus(subset).size());
  state.SetItemsProcessed(static_cast<int64_t>(urls));
  state.counters["time_per_url"] = benchmark::Counter(urls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["failures"] = static_cast<double>(failures / std::max<uint64_t>(1, state.iterations()));
}

// Runs `normalize` (returns true on success) over the corpus with heap
// allocations counted; any allocation fails the run.
template <typename Normalize>
void runQxuf(benchmark::State& state, Subset subset, Normalize normalize) {
  if (!haveCorpus(state, subset)) return;
  const std::vector<std::string>& urls = corpus(subset);
  uint64_t failures = 0, allocations = 0;
  {
    qxuf_bench::AllocationCount counter;
    for (auto _ : state)
      for (const std::string& url : urls) failures += normalize(url) ? 0 : 1;
    allocations = counter.count();
  }
  reportPerUrl(state, subset, failures);
  state.counters["heap_allocs"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("heap allocation on the URL normalization path");
}

// The engine's road: the processed-URL record.
void BM_Qxuf_ProcessURLExRaw(benchmark::State& state, Subset subset) {
  NormalizedURLData record;
  runQxuf(state, subset, [&](const std::string& url) {
    const bool ok = qx_uf_processURLEx_Raw(kOptions, url.data(), static_cast<uint32_t>(url.size()), &record) == 1;
    benchmark::DoNotOptimize(record.ui32NormalizedURLLen);
    return ok;
  });
}

// The normalizer alone, into its own result record, with the same options.
void BM_Qxuf_NormalizeURL(benchmark::State& state, Subset subset) {
  NormalizedUrlParts parts;
  runQxuf(state, subset, [&](const std::string& url) {
    const bool ok = qxuf_normalizeURL(QXUF_URL_REQUEST_RAW, url.data(), url.size(), kOptions, &parts) == 0;
    benchmark::DoNotOptimize(parts.ui64NormalizedURLLen);
    return ok;
  });
}

// libcurl's URL API: set the URL, then read the whole URL back, host in punycode.
void BM_Curl_SetGetURL(benchmark::State& state, Subset subset) {
  if (!haveCorpus(state, subset)) return;
  // libcurl turns IDN hosts into punycode through libidn2, which reads them
  // in the locale's character set: UTF-8 here, as the corpus is.
  static const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  if (!utf8) state.SkipWithError("no C.UTF-8 locale for libcurl's IDN conversion");
  CURLU* handle = curl_url();
  uint64_t failures = 0;
  for (auto _ : state) {
    for (const std::string& url : corpus(subset)) {
      char* text = nullptr;
      if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_DEFAULT_SCHEME) != CURLUE_OK ||
          curl_url_get(handle, CURLUPART_URL, &text, CURLU_PUNYCODE) != CURLUE_OK)
        ++failures;
      benchmark::DoNotOptimize(text);
      curl_free(text);
    }
  }
  curl_url_cleanup(handle);
  reportPerUrl(state, subset, failures);
}

// uriparser: parse, normalize the syntax, and turn the result into text.
void BM_Uriparser_ParseNormalizeToString(benchmark::State& state, Subset subset) {
  if (!haveCorpus(state, subset)) return;
  uint64_t failures = 0;
  char text[4096];
  for (auto _ : state) {
    for (const std::string& url : corpus(subset)) {
      UriUriA uri;
      const char* errorPos = nullptr;
      if (uriParseSingleUriA(&uri, url.c_str(), &errorPos) != URI_SUCCESS) {
        ++failures;
        continue;
      }
      int written = 0;
      if (uriNormalizeSyntaxA(&uri) != URI_SUCCESS || uriToStringA(text, &uri, sizeof text, &written) != URI_SUCCESS)
        ++failures;
      benchmark::DoNotOptimize(text);
      uriFreeUriMembersA(&uri);
    }
  }
  reportPerUrl(state, subset, failures);
}

BENCHMARK_CAPTURE(BM_Qxuf_ProcessURLExRaw, ascii, Subset::kAscii);
BENCHMARK_CAPTURE(BM_Qxuf_ProcessURLExRaw, idn, Subset::kIdn);
BENCHMARK_CAPTURE(BM_Qxuf_ProcessURLExRaw, ipv4, Subset::kIPv4);
BENCHMARK_CAPTURE(BM_Qxuf_NormalizeURL, ascii, Subset::kAscii);
BENCHMARK_CAPTURE(BM_Qxuf_NormalizeURL, idn, Subset::kIdn);
BENCHMARK_CAPTURE(BM_Qxuf_NormalizeURL, ipv4, Subset::kIPv4);
BENCHMARK_CAPTURE(BM_Curl_SetGetURL, ascii, Subset::kAscii);
BENCHMARK_CAPTURE(BM_Curl_SetGetURL, idn, Subset::kIdn);
BENCHMARK_CAPTURE(BM_Curl_SetGetURL, ipv4, Subset::kIPv4);
BENCHMARK_CAPTURE(BM_Uriparser_ParseNormalizeToString, ascii, Subset::kAscii);
BENCHMARK_CAPTURE(BM_Uriparser_ParseNormalizeToString, ipv4, Subset::kIPv4);

}  // namespace

QXUF_BENCH_PEERS({"BM_Qxuf_ProcessURLExRaw", "BM_Qxuf_NormalizeURL", qxuf_bench::RatioKind::kTime},
                 {"BM_Qxuf_NormalizeURL", "BM_Curl_SetGetURL", qxuf_bench::RatioKind::kSpeed},
                 {"BM_Qxuf_NormalizeURL", "BM_Uriparser_ParseNormalizeToString", qxuf_bench::RatioKind::kSpeed},
                 {"BM_Qxuf_ProcessURLExRaw", "BM_Curl_SetGetURL", qxuf_bench::RatioKind::kSpeed});
QXUF_BENCH_MAIN()
