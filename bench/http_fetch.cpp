// Keep-alive GET of a small body from nginx on loopback: qx_uf_callUrl on
// one HTTP handle beside libcurl with one reused easy handle, in the same
// run against the same server. Each reports its p50 and p99 latency per
// request (microseconds); the run ends with the two ratios.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qxufhttp/qxuf_http.h"
#include "support/test_servers.h"

namespace {

using Clock = std::chrono::steady_clock;

// An array, not a pointer, so that sizeof kBody - 1 gives the body length: 41 - 1 = 40.
const char kBody[] = "small rating answer of 40 bytes.........";

// The nginx all benchmarks talk to, started once.
qxuf_test::NginxServer* server() {
  // The static initializer runs on the first call only. A failed start is kept too and not tried
  // again, which is why each benchmark checks the port before it goes on.
  static std::unique_ptr<qxuf_test::NginxServer> nginx = [] {
    auto started = std::make_unique<qxuf_test::NginxServer>();
    // nginx answers from the configuration itself, with no file to read. The high request limit
    // keeps it from closing the connection in the middle of a run, and with the access log off no
    // log line is written per request.
    const std::string config = std::string("    location = /small { return 200 \"") + kBody +
                               "\"; }\n    keepalive_requests 10000000;\n    keepalive_timeout 300s;\n"
                               "    access_log off;\n";
    if (started->start(config) == 0) std::fprintf(stderr, "nginx did not start: %s\n", started->failure().c_str());
    return started;
  }();
  return nginx.get();
}

// Latencies of one benchmark, kept for the ratios at the end.
std::map<std::string, std::pair<double, double>>& percentiles() {
  static std::map<std::string, std::pair<double, double>> table;
  return table;
}

// Sorts the samples in place. The library may call a benchmark several times while it settles the
// iteration count; each call overwrites the entry, so the last one supplies the final ratios. The
// empty check keeps the indexes below in range.
void report(benchmark::State& state, const std::string& name, std::vector<double>* micros) {
  if (micros->empty()) return;
  std::sort(micros->begin(), micros->end());
  // With 1000 samples p50 is the element at index 500 and p99 the one at 990; with 10 samples p99
  // is index 9, the slowest.
  const double p50 = (*micros)[micros->size() / 2];
  const double p99 = (*micros)[std::min(micros->size() - 1, micros->size() * 99 / 100)];
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  percentiles()[name] = {p50, p99};
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_QxufKeepAliveGet(benchmark::State& state) {
  const uint16_t port = server()->port();
  if (port == 0) {
    state.SkipWithError("nginx did not start");
    return;
  }
  QX_UF_HTTP_HANDLE* handle = nullptr;
  qx_uf_initHTTPHandle(&handle, 5, 5, QX_UF_SOCKET_FAMILY_IPV4, nullptr, 1, nullptr);
  QX_UF_HOST_INFO target{};
  std::snprintf(target.szHost, sizeof target.szHost, "127.0.0.1");
  std::snprintf(target.szPort, sizeof target.szPort, "%u", port);
  std::snprintf(target.szHttpHost, sizeof target.szHttpHost, "127.0.0.1");
  HTTP_PARAMETER_INFO params{};
  params.i32ConnectTimeout = 5;
  params.i32TransmitTimeout = 5;
  params.u32Version = 1;
  params.u32SocketFamily = QX_UF_SOCKET_FAMILY_IPV4;
  params.u8KeepAlive = 1;
  params.u32ConnectionKind = QX_UF_HTTP_KIND_HTTP;
  char result[4096];
  std::vector<double> micros;
  // Room for 1,048,576 samples, so up to that number the vector does not reallocate during the
  // loop.
  micros.reserve(1 << 20);
  for (auto _ : state) {
    // Set anew for each call: it goes in as the buffer's capacity and is compared with the body
    // length afterwards.
    uint32_t size = sizeof result;
    const Clock::time_point start = Clock::now();
    const int32_t answer = qx_uf_callUrl(handle, "/small", 0, &target, nullptr, nullptr, result, &size, nullptr,
                                         nullptr, nullptr, nullptr, &params);
    micros.push_back(since(start));
    if (answer != 1 || size != sizeof kBody - 1) {
      // SkipWithError does not leave the loop by itself. The break, rather than a return, lets the
      // handle be released below.
      state.SkipWithError("fetch failed");
      break;
    }
  }
  qx_uf_uninitHTTPHandle(&handle);
  report(state, "qxuf", &micros);
}
// Wall time drives the iteration count, because a request spends part of its time waiting on the
// socket, which CPU time would leave out.
BENCHMARK(BM_QxufKeepAliveGet)->UseRealTime();

// libcurl may deliver one body in several pieces, so each is appended. Returning any other number
// than the bytes received would make the transfer fail.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  body->append(data, size * count);
  return size * count;
}

// libcurl as a careful user drives it: one easy handle reused, so its
// connection is kept; no signals; Nagle off.
void BM_CurlKeepAliveGet(benchmark::State& state) {
  const uint16_t port = server()->port();
  if (port == 0) {
    state.SkipWithError("nginx did not start");
    return;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/small";
  std::string body;
  // clear() in the loop keeps this capacity in practice, so the 40-byte body needs no allocation
  // inside the timed call.
  body.reserve(4096);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The option call is variadic and does not convert its arguments, so numeric options must be
  // passed as long, hence 1L.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "QXUFE");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  std::vector<double> micros;
  micros.reserve(1 << 20);
  long connections = 0;
  for (auto _ : state) {
    body.clear();
    const Clock::time_point start = Clock::now();
    const CURLcode code = curl_easy_perform(curl);
    micros.push_back(since(start));
    long status = 0;
    long connected = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connected);
    // Each transfer reports how many new connections it opened. With reuse the sequence is 1, 0, 0
    // and so on, so a total near 1 shows that the connection was kept.
    connections += connected;
    if (code != CURLE_OK || status != 200 || body != kBody) {
      state.SkipWithError("curl fetch failed");
      break;
    }
  }
  // The easy handle has to go before the global state it relies on.
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  state.counters["connections"] = static_cast<double>(connections);
  report(state, "curl", &micros);
}
BENCHMARK(BM_CurlKeepAliveGet)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& table = percentiles();
  // A filter on the command line or a failed server start can leave one side without an entry, and
  // then no ratio is printed.
  if (table.count("qxuf") != 0 && table.count("curl") != 0) {
    const auto& ours = table.at("qxuf");
    const auto& curl = table.at("curl");
    // A value below 1 means the qxuf call was faster: 40 us against 50 us prints 0.800.
    std::printf("latency ratio qxuf/libcurl: p50 %.3f, p99 %.3f\n", ours.first / curl.first,
                ours.second / curl.second);
  }
  return 0;
}
