// HTTPS GETs of a small body from nginx on loopback, the library's
// qx_uf_callUrl beside libcurl in the same run against the same server:
// a new connection with a full TLS handshake per GET (nginx issues no
// session tickets and keeps no session cache, so neither side resumes),
// and GETs on one kept-alive TLS connection. Both verify the server's
// certificate and name against the test authority made at start-up. The
// run ends with the time ratios library/libcurl.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "peer_ratio.h"
#include "qxufhttp/qxuf_http.h"
#include "qxuftls/qxuf_tls_container.h"
#include "support/test_servers.h"

namespace {

const char kBody[] = "small rating answer of 40 bytes.........";

// The test authority and nginx with its leaf, made once.
struct Peer {
  qxuf_test::TestCertificateAuthority ca;
  qxuf_test::NginxServer nginx;
  uint16_t port = 0;
};

Peer* peer() {
  static std::unique_ptr<Peer> made = [] {
    auto started = std::make_unique<Peer>();
    if (!started->ca.ok() || !started->ca.issue("localhost")) {
      std::fprintf(stderr, "no test certificate: %s\n", started->ca.failure().c_str());
      return started;
    }
    const std::string config = std::string("    location = /small { return 200 \"") + kBody +
                               "\"; }\n    keepalive_requests 10000000;\n    keepalive_timeout 300s;\n"
                               "    access_log off;\n    ssl_protocols TLSv1.2 TLSv1.3;\n"
                               "    ssl_session_tickets off;\n    ssl_session_cache off;\n";
    if (started->nginx.start(config, started->ca.certFile("localhost"), started->ca.keyFile("localhost")) == 0) {
      std::fprintf(stderr, "nginx did not start: %s\n", started->nginx.failure().c_str());
      return started;
    }
    started->port = started->nginx.tlsPort();
    return started;
  }();
  return made.get();
}

// The library's client: one HTTP handle and one TLS container that trusts
// the test authority, as an engine holds them.
class QxufClient {
 public:
  explicit QxufClient(uint8_t keepAlive) {
    qx_uf_lazyInitContainer(&container_);
    const std::string path = peer()->ca.caFile();
    const std::u16string wide(path.begin(), path.end());
    const QX_UF_SSL_CERTIFICATE_PARAM param = {wide.c_str(), 0, QX_UF_SSL_CERTIFICATE_FILE};
    trusted_ = qx_uf_setTLSContainerOption(container_, QXUF_SSL_CERTIFICATE, &param, sizeof param) == 1;
    qx_uf_initHTTPHandle(&handle_, 5, 5, QX_UF_SOCKET_FAMILY_IPV4, nullptr, keepAlive, nullptr);
    std::snprintf(target_.szHost, sizeof target_.szHost, "localhost");
    std::snprintf(target_.szPort, sizeof target_.szPort, "%u", peer()->port);
    std::snprintf(target_.szHttpHost, sizeof target_.szHttpHost, "localhost");
    params_.i32ConnectTimeout = 5;
    params_.i32TransmitTimeout = 5;
    params_.u32Version = 1;
    params_.u32SocketFamily = QX_UF_SOCKET_FAMILY_IPV4;
    params_.u8KeepAlive = keepAlive;
    params_.u32ConnectionKind = QX_UF_HTTP_KIND_HTTPS;
    params_.pTLSContainer = container_;
  }
  ~QxufClient() {
    qx_uf_uninitHTTPHandle(&handle_);
    qx_uf_uninitTLSContainer(&container_);
  }
  bool ready() const { return trusted_ && handle_ != nullptr; }
  // One GET. Returns true when the body came whole.
  bool get() {
    uint32_t size = sizeof result_;
    const int32_t answer = qx_uf_callUrl(handle_, "/small", 0, &target_, nullptr, nullptr, result_, &size, nullptr,
                                         nullptr, nullptr, nullptr, &params_);
    return answer == 1 && size == sizeof kBody - 1 && std::memcmp(result_, kBody, size) == 0;
  }

 private:
  QX_UF_TLS_CONTAINER* container_ = nullptr;
  QX_UF_HTTP_HANDLE* handle_ = nullptr;
  QX_UF_HOST_INFO target_{};
  HTTP_PARAMETER_INFO params_{};
  char result_[4096];
  bool trusted_ = false;
};

void qxufGets(benchmark::State& state, uint8_t keepAlive) {
  if (peer()->port == 0) {
    state.SkipWithError("nginx did not start");
    return;
  }
  QxufClient client(keepAlive);
  if (!client.ready()) {
    state.SkipWithError("no client");
    return;
  }
  for (auto _ : state) {
    if (!client.get()) {
      state.SkipWithError("fetch failed");
      break;
    }
  }
}

void BM_Qxuf_HandshakeAndGet(benchmark::State& state) { qxufGets(state, 0); }
void BM_Qxuf_KeepAliveGet(benchmark::State& state) { qxufGets(state, 1); }
BENCHMARK(BM_Qxuf_HandshakeAndGet)->UseRealTime();
BENCHMARK(BM_Qxuf_KeepAliveGet)->UseRealTime();

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// libcurl as a careful user drives it: one easy handle reused, no signals,
// Nagle off, the peer and its name verified against the same authority; a
// new connection per GET for the handshake run.
void curlGets(benchmark::State& state, bool keepAlive) {
  if (peer()->port == 0) {
    state.SkipWithError("nginx did not start");
    return;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  const std::string url = "https://localhost:" + std::to_string(peer()->port) + "/small";
  const std::string caFile = peer()->ca.caFile();
  std::string body;
  body.reserve(4096);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "QXUFE");
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, keepAlive ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  long connections = 0;
  for (auto _ : state) {
    body.clear();
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    long connected = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connected);
    connections += connected;
    if (code != CURLE_OK || status != 200 || body != kBody) {
      state.SkipWithError("curl fetch failed");
      break;
    }
  }
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  state.counters["connections"] = static_cast<double>(connections);
}

void BM_Curl_HandshakeAndGet(benchmark::State& state) { curlGets(state, false); }
void BM_Curl_KeepAliveGet(benchmark::State& state) { curlGets(state, true); }
BENCHMARK(BM_Curl_HandshakeAndGet)->UseRealTime();
BENCHMARK(BM_Curl_KeepAliveGet)->UseRealTime();

}  // namespace

QXUF_BENCH_PEERS({"BM_Qxuf_HandshakeAndGet", "BM_Curl_HandshakeAndGet", qxuf_bench::RatioKind::kTime},
                 {"BM_Qxuf_KeepAliveGet", "BM_Curl_KeepAliveGet", qxuf_bench::RatioKind::kTime});
QXUF_BENCH_MAIN()
