// Own DNS resolver: a cache hit and a miss answered by dnsmasq on a
// loopback address of its own, beside glibc's getaddrinfo for the same
// names against the same dnsmasq, in the same run. getaddrinfo reads
// /etc/resolv.conf, so the process first enters a private mount namespace
// in which a file naming only dnsmasq is bound over /etc/resolv.conf (the
// machine's file is untouched); when that cannot be done the getaddrinfo
// benchmarks are skipped, never run against the machine's servers.
// res_nquery with dnsmasq set as its only server is the second peer: one
// query and its answer without the name service switch.
//
// Needs root (port 53, the mount namespace), as the tests do.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <resolv.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "qxufres/qxuf_native_dns.h"
#include "qxufres/qxuf_resolver.h"
#include "support/loopback_address.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace {

constexpr const char* kHitName = "hit.bench.test";

// dnsmasq, the configuration file naming it, and the own resolver's handle.
struct Peer {
  Peer() {
    if (!address.ok()) {
      failure = address.failure();
      return;
    }
    if (dnsmasq.startAt(address.text(), {"--address=/bench.test/192.0.2.9", "--local-ttl=3600",
                                         "--cache-size=0"}) != 53) {
      failure = dnsmasq.failure();
      return;
    }
    conf = folder.pathOf("resolv.conf");
    confText = "nameserver " + address.text() + "\n";
    std::ofstream(conf) << confText;
    qx_uf_setResolvConfPath(conf.c_str());
    if (qx_uf_initReslover(&resolver) != 1) failure = "no resolver handle";
    systemResolverPointed = pointSystemResolver();
  }
  ~Peer() { qx_uf_uninitReslover(&resolver); }

  // Binds the file over /etc/resolv.conf in a mount namespace of this
  // process alone. Returns true only when the system file now reads as ours.
  bool pointSystemResolver() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      return false;
    }
    std::ifstream in("/etc/resolv.conf");
    std::stringstream text;
    text << in.rdbuf();
    return text.str() == confText;
  }

  qxuf_test::LoopbackAddress address;
  qxuf_test::DnsmasqServer dnsmasq;
  TempDir folder;
  std::string conf;
  std::string confText;
  QX_UF_RES_HANDLE* resolver = nullptr;
  bool systemResolverPointed = false;
  std::string failure;
};

Peer& peer() {
  static Peer instance;
  return instance;
}

// A name dnsmasq answers that no earlier lookup of this run asked.
std::string freshName() {
  static uint64_t counter = 0;
  return "n" + std::to_string(++counter) + ".bench.test";
}

bool ready(benchmark::State& state) {
  if (!peer().failure.empty()) {
    state.SkipWithError(peer().failure.c_str());
    return false;
  }
  return true;
}

int32_t ownLookup(const std::string& name, QX_UF_RES_QUERY_DATA* answer) {
  return qx_uf_queryResloverEx(peer().resolver, name.data(), uint32_t(name.size()), QX_UF_RES_TYPE_A, 0, 0,
                               answer, nullptr);
}

void BM_OwnResolverCacheHit(benchmark::State& state) {
  if (!ready(state)) return;
  auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
  if (ownLookup(kHitName, answer.get()) != 1) return state.SkipWithError("no answer from dnsmasq");
  for (auto _ : state) {
    int32_t result = ownLookup(kHitName, answer.get());
    benchmark::DoNotOptimize(result);
    if (result != 1) return state.SkipWithError("lookup failed");
  }
  state.SetLabel("own resolver, answer from its cache");
}
BENCHMARK(BM_OwnResolverCacheHit);

void BM_OwnResolverMiss(benchmark::State& state) {
  if (!ready(state)) return;
  auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
  for (auto _ : state) {
    int32_t result = ownLookup(freshName(), answer.get());
    benchmark::DoNotOptimize(result);
    if (result != 1) return state.SkipWithError("lookup failed");
  }
  state.SetLabel("own resolver, a new name answered by dnsmasq");
}
BENCHMARK(BM_OwnResolverMiss)->UseRealTime();

// glibc's getaddrinfo for IPv4 stream addresses; it keeps no cache, so the
// same name costs a query every time.
void getaddrinfoLoop(benchmark::State& state, bool sameName) {
  if (!ready(state)) return;
  if (!peer().systemResolverPointed) {
    return state.SkipWithError("no private mount namespace: getaddrinfo would ask the machine's servers");
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  for (auto _ : state) {
    addrinfo* list = nullptr;
    const std::string name = sameName ? kHitName : freshName();
    int result = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (result != 0) return state.SkipWithError(gai_strerror(result));
    freeaddrinfo(list);
  }
}

void BM_GetaddrinfoSameName(benchmark::State& state) {
  getaddrinfoLoop(state, true);
  state.SetLabel("glibc getaddrinfo, the hit's name");
}
BENCHMARK(BM_GetaddrinfoSameName)->UseRealTime();

void BM_GetaddrinfoNewName(benchmark::State& state) {
  getaddrinfoLoop(state, false);
  state.SetLabel("glibc getaddrinfo, a new name");
}
BENCHMARK(BM_GetaddrinfoNewName)->UseRealTime();

void BM_ResNqueryNewName(benchmark::State& state) {
  if (!ready(state)) return;
  struct __res_state resolver;
  std::memset(&resolver, 0, sizeof resolver);
  if (res_ninit(&resolver) != 0) return state.SkipWithError("res_ninit failed");
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(53);
  inet_pton(AF_INET, peer().address.text().c_str(), &server.sin_addr);
  resolver.nscount = 1;
  resolver.nsaddr_list[0] = server;
  unsigned char answer[512];
  for (auto _ : state) {
    const int length = res_nquery(&resolver, freshName().c_str(), ns_c_in, ns_t_a, answer, sizeof answer);
    if (length <= 0) {
      res_nclose(&resolver);
      return state.SkipWithError("res_nquery failed");
    }
  }
  res_nclose(&resolver);
  state.SetLabel("glibc res_nquery, dnsmasq as its server, a new name");
}
BENCHMARK(BM_ResNqueryNewName)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
