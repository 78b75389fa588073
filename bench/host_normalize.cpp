// Host normalization: nanoseconds per host over corpora of realistic ASCII,
// IDN, IPv4 and IPv6 hosts, with every heap allocation on the path counted
// (the executable interposes malloc; a non-zero count fails the benchmark).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "qxufurl/qxuf_host.h"
#include "qxufurl/qxuf_url_options.h"

namespace {

const char* const kWords[] = {"example", "news",  "shop",    "mail",  "static", "cdn",  "api",
                              "login",   "secure", "images", "video", "portal", "bank", "cloud"};
const char* const kTlds[] = {"com", "net", "org", "de", "co.uk", "fr", "io", "info"};
// UTF-8 bytes spelled as escapes. The first word uses octal because a hex escape takes in every
// hex digit that follows: after "\xBC" the "c" of "cher" would be read as part of the number,
// while an octal escape ends after three digits.
const char* const kIdnWords[] = {"b\303\274cher", "m\xC3\xBCnchen", "caf\xC3\xA9",
                                 "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80",
                                 "\xE4\xBE\x8B\xE3\x81\x88", "r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s",
                                 "\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC"};

// The numeric values matter: the Arg(0) to Arg(3) registrations at the end are cast back to this
// type, so reordering the names would put a wrong label on each run.
enum class Kind { kAscii, kIdn, kIPv4, kIPv6 };

std::vector<std::string> makeCorpus(Kind kind) {
  // A fixed seed per kind makes repeated runs of one build measure the same 4000 hosts. It also
  // matters within a run, as the benchmark function may be called several times and rebuilds its
  // corpus each time.
  std::mt19937 rng(static_cast<unsigned>(kind) + 11);
  std::vector<std::string> hosts;
  for (int i = 0; i < 4000; ++i) {
    std::string h;
    switch (kind) {
      case Kind::kAscii:
        if (rng() % 3 == 0) h = "WWW.";
        if (rng() % 2) h += std::string(kWords[rng() % std::size(kWords)]) + ".";
        h += std::string(kWords[rng() % std::size(kWords)]) + std::to_string(rng() % 100) + "." +
             kTlds[rng() % std::size(kTlds)];
        break;
      case Kind::kIdn:
        if (rng() % 2) h = std::string(kWords[rng() % std::size(kWords)]) + ".";
        h += std::string(kIdnWords[rng() % std::size(kIdnWords)]) + "." + kTlds[rng() % std::size(kTlds)];
        break;
      case Kind::kIPv4:
        // The first number runs from 1 to 223 and the others from 0 to 255.
        h = std::to_string(1 + rng() % 223) + "." + std::to_string(rng() % 256) + "." +
            std::to_string(rng() % 256) + "." + std::to_string(rng() % 256);
        break;
      case Kind::kIPv6: {
        char text[64];
        // The longest text, "[2001:db8:ffff:ffff::ffff]", has 26 characters and fits with its
        // terminator. %x drops leading zeros, so the groups vary in length.
        snprintf(text, sizeof text, "[2001:db8:%x:%x::%x]", static_cast<unsigned>(rng() % 0x10000),
                 static_cast<unsigned>(rng() % 0x10000), static_cast<unsigned>(rng() % 0x10000));
        h = text;
        break;
      }
    }
    // The path makes the input longer than the host, and the size passed to normalizeHost below
    // includes it.
    hosts.push_back(h + "/index.html");
  }
  return hosts;
}

void BM_NormalizeHost(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const std::vector<std::string> corpus = makeCorpus(kind);
  const uint32_t options = QXUF_URL_OPT_PUNYCODE | QXUF_URL_OPT_SHORT_HOST_TLD | QXUF_URL_OPT_ALLOW_PRIVATE_IP;
  // Computed once, outside the loop, so its cost is not part of the time per host.
  const uint32_t mask = qxuf_rawHostMask(options);
  char output[2318];
  uint64_t failures = 0;
  uint64_t allocations = 0;
  {
  // Starts after the corpus is built, so the strings made there are not counted. The inner block
  // ends the counter's life before the results are stored below.
  qxuf_bench::AllocationCount counter;
  for (auto _ : state) {
    for (const std::string& host : corpus) {
      uint64_t consumed = 0, length = 0;
      int32_t result = normalizeHost(host.data(), host.size(), output, sizeof output, options, mask,
                                     &consumed, &length);
      // Refusals are added up instead of ending the loop, so the "failures" counter gives their
      // number over all iterations.
      failures += result != 0;
      benchmark::DoNotOptimize(length);
    }
  }
  allocations = counter.count();
  }
  const uint64_t hosts = static_cast<uint64_t>(state.iterations()) * corpus.size();
  state.SetItemsProcessed(static_cast<int64_t>(hosts));
  // kIsRate divides the hosts by the elapsed seconds and kInvert turns that round: 4,000,000 hosts
  // in 0.2 s are reported as 50 ns per host.
  state.counters["time_per_host"] = benchmark::Counter(
      static_cast<double>(hosts), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["heap_allocs"] = static_cast<double>(allocations);
  state.counters["failures"] = static_cast<double>(failures);
  if (allocations != 0) state.SkipWithError("heap allocation on the host normalization path");
  if (failures != 0) state.SkipWithError("a corpus host was refused");
}

BENCHMARK(BM_NormalizeHost)->ArgName("ascii")->Arg(0);
BENCHMARK(BM_NormalizeHost)->ArgName("idn")->Arg(1);
BENCHMARK(BM_NormalizeHost)->ArgName("ipv4")->Arg(2);
BENCHMARK(BM_NormalizeHost)->ArgName("ipv6")->Arg(3);

}  // namespace

BENCHMARK_MAIN();
