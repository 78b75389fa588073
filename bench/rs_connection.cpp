// Ratings per second through the fake rating service on loopback with
// keep-alive, over HTTP (argument 0) and HTTPS (1): _sendHttpRequest on one
// rating context (request composed and enciphered, X-QX-UF-INFO built, the
// fetch, the answer deciphered and read) beside libcurl with one reused easy
// handle fetching the same request path with the same header from the same
// fake in the same run. The fake is a Python process that bounds both
// sides, so the ratio shows what the engine's rating costs on top of a
// plain keep-alive fetch.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "peer_ratio.h"
#include "qxuf.h"
#include "qxufeng/qxuf_container.h"
#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_rs_connection.h"
#include "qxufeng/qxuf_rs_info_header.h"
#include "qxufeng/service/qxuf_rs_request.h"
#include "support/rating_fake.h"

namespace {

const char kBody[] = "<Result><Code>0</Code><DomC>1A27</DomC><Score>42</Score></Result>";
const char kDomain[] = "www.example.com";
const char kPath[] = "/index.html";
const char kAgent[] = "Mozilla/5.0 (X11; Linux x86_64) bench";

// The engine, one container, one context and the fake, made once.
struct Setup {
  qxuf_test::TestCertificateAuthority authority;
  qxuf_test::RatingFake fake;
  QX_UF_CONTAINER* container = nullptr;
  QX_UF_CTX2* ctx = nullptr;
  std::string failure;

  Setup() {
    if (!authority.ok()) {
      failure = authority.failure();
      return;
    }
    if (fake.start(&authority, "DNS:localhost,IP:127.0.0.1") == 0) {
      failure = fake.failure();
      return;
    }
    qxuf_test::FakeScript script;
    qxuf_test::FakeAnswer answer{.body = kBody};
    answer.connection = "keep-alive";
    script.fallback = answer;
    if (!fake.setScript(script)) failure = "script not written";
    QX_UF_INIT_EX init{};
    init.u32InitType = QX_UF_INIT_CONTEXT;
    static const QX_WCHAR kFolder[] = u".";
    const QX_UF_CONTAINER_INFO info{kFolder, "host-id", "host-key"};
    if (QX_UF_initEngEx("id-one", "id-two", &init) != 1 || QX_UF_initContainer(&container, &info) != 1 ||
        QX_UF_initCtx2(container, &ctx) != 1) {
      failure = "engine not started";
      return;
    }
    std::ifstream file(authority.caFile());
    std::stringstream pem;
    pem << file.rdbuf();
    const std::string text = pem.str();
    QX_UF_SSL_CERTIFICATE_PARAM param = {text.data(), int32_t(text.size()), QX_UF_SSL_CERTIFICATE_MEMORY};
    const int32_t on = 1;
    const uint8_t keepAlive = 1;
    if (QX_UF_setContainerOpt(container, QX_UF_CONTAINER_OPT_SSL_CERTIFICATE, &param, sizeof param) != 1 ||
        QX_UF_setContainerOpt(container, QX_UF_CONTAINER_OPT_SSL_VERIFY_PEER, &on, sizeof on) != 1 ||
        QX_UF_setContainerOpt(container, QX_UF_CONTAINER_OPT_SSL_VERIFY_HOST, &on, sizeof on) != 1 ||
        QX_UF_setContainerOpt(container, QX_UF_OPTION_KEEP_ALIVE, &keepAlive, sizeof keepAlive) != 1 ||
        QX_UF_setOptionCtx2(ctx, QX_UF_CTX2_OPT_USER_AGENT, kAgent, sizeof kAgent - 1) != 1) {
      failure = "options not set";
    }
  }

  ~Setup() {
    if (ctx != nullptr) QX_UF_uninitCtx2(&ctx);
    if (container != nullptr) QX_UF_uninitContainer(&container);
    QX_UF_uninitEngEx();
  }

  // Points the container at the fake's listener of `tls`.
  bool useListener(bool tls) {
    QX_UF_SERVER_INFO server{};
    server.u16Port = tls ? fake.tlsPort() : fake.port();
    std::strcpy(server.szHost, "127.0.0.1");
    std::strcpy(server.szApiPrefix, "/api");
    if (QX_UF_setContainerOpt(container, QX_UF_OPTION_RS_INFO, &server, sizeof server) != 1) return false;
    ctx->words.u32RatingProtocol = tls ? QX_UF_RATING_PROTOCOL_HTTPS : QX_UF_RATING_PROTOCOL_HTTP;
    return true;
  }

  int32_t rate() {
    return _sendHttpRequest(ctx, 2, 1, kDomain, sizeof kDomain - 1, 80, kPath, sizeof kPath - 1, "192.0.2.7",
                            QX_UF_RS_QUERY_ORDINARY);
  }
};

Setup* setup() {
  static std::unique_ptr<Setup> made = std::make_unique<Setup>();
  return made.get();
}

void BM_QxufRate(benchmark::State& state) {
  Setup* s = setup();
  if (!s->failure.empty() || !s->useListener(state.range(0) == 1)) {
    state.SkipWithError(s->failure.empty() ? "server not set" : s->failure.c_str());
    return;
  }
  const int before = s->fake.connections();
  for (auto _ : state) {
    if (s->rate() != 1 || s->ctx->result.u8Score != 42) {
      state.SkipWithError("rating failed");
      break;
    }
  }
  // The fake's accepts during the run: keep-alive holds them near 1.
  state.counters["connections"] = double(s->fake.connections() - before);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_QxufRate)->Arg(0)->Arg(1)->UseRealTime();

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// libcurl with one easy handle reused (its connection kept), no signals,
// Nagle off, the test authority trusted: the request path and header line
// the engine sends for the same URL.
void BM_CurlFetch(benchmark::State& state) {
  Setup* s = setup();
  const bool tls = state.range(0) == 1;
  if (!s->failure.empty() || !s->useListener(tls) || s->rate() != 1) {
    state.SkipWithError(s->failure.empty() ? "rating failed" : s->failure.c_str());
    return;
  }
  QX_UF_RS_INFO_HEADER header;
  qx_uf_buildInfoHeader(s->ctx, qx_uf_refererKey(0), &header);
  const char* line = qx_uf_infoHeaderLine(s->ctx, &header);
  const std::string url = std::string(tls ? "https" : "http") + "://127.0.0.1:" +
                          std::to_string(tls ? s->fake.tlsPort() : s->fake.port()) + s->ctx->spare.szRequestPath;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_slist* headers = line != nullptr ? curl_slist_append(nullptr, line) : nullptr;
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "QXUFE");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CAINFO, s->authority.caFile().c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const int before = s->fake.connections();
  for (auto _ : state) {
    body.clear();
    long status = 0;
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200 || body.empty()) {
      state.SkipWithError("curl fetch failed");
      break;
    }
  }
  state.counters["connections"] = double(s->fake.connections() - before);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CurlFetch)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

QXUF_BENCH_PEERS({"BM_QxufRate", "BM_CurlFetch", qxuf_bench::RatioKind::kSpeed});
QXUF_BENCH_MAIN()
