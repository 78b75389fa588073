// The own resolver against dnsmasq on a 127.0.0.x:53 of the test's own
// (records from its options only, nothing forwarded): the address types,
// CNAME chains, TXT, a long answer, the cache served without a packet
// until its TTL runs out (on the test clock), the rotation through the
// servers of a test configuration, and host name resolution's failover
// between the own and the system resolver and its short-domain rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dns_test_peer.h"
#include "dns_wire.h"
#include "qxufres/qxuf_addrinfo.h"
#include "qxufres/qxuf_resolver.h"
#include "resolver_fixture.h"
#include "support/fake_name_service.h"
#include "support/log_capture.h"
#include "support/loopback_address.h"
#include "support/test_servers.h"

namespace {

using resolver_test::lookup;
using resolver_test::Lookup;
using resolver_test::resolve;
using resolver_test::Resolution;
using resolver_test::Resolver;
using resolver_test::TestClock;
using resolver_test::TestResolvConf;

std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// dnsmasq with the test records on its own address.
class Dnsmasq {
 public:
  Dnsmasq() {
    if (!address.ok()) {
      failure = address.failure();
      return;
    }
    std::string hosts;
    for (int i = 1; i <= 20; ++i) hosts += "10.0.0." + std::to_string(i) + " many.test\n";
    const std::string hostsFile = server.pathOf("many.hosts");
    std::ofstream(hostsFile) << hosts;
    std::vector<std::string> options{"--local-ttl=300", "--host-record=a.test,192.0.2.10,2001:db8::10,300",
                                     "--host-record=v4.test,192.0.2.11,300",
                                     "--host-record=v6.test,2001:db8::12,300",
                                     "--cname=c1.test,c2.test,300", "--cname=c2.test,a.test,300",
                                     "--txt-record=t.test,v=qxuf1 hello", "--addn-hosts=" + hostsFile,
                                     "--local=/test/"};
    // e0.test -> e1.test -> ... -> e8.test -> a.test: nine links, eight from e1.test.
    for (int i = 0; i < 9; ++i) {
      const std::string target = i < 8 ? "e" + std::to_string(i + 1) + ".test" : "a.test";
      options.push_back("--cname=e" + std::to_string(i) + ".test," + target + ",300");
    }
    if (server.startAt(address.text(), options) != 53) {
      failure = server.failure();
    }
  }
  bool ok() const { return failure.empty(); }
  // The queries dnsmasq logged for `name` and `type` ("A", "AAAA", ...).
  int logged(const std::string& name, const std::string& type) const {
    std::ifstream in(server.pathOf("dnsmasq.log"));
    std::string line;
    int count = 0;
    const std::string wanted = "query[" + type + "] " + name + " from ";
    while (std::getline(in, line)) count += line.find(wanted) != std::string::npos ? 1 : 0;
    return count;
  }
  // Waits until dnsmasq logged a query for `name` (the log is written
  // after the answer is sent). Returns false after the bound.
  bool waitLogged(const std::string& name, const std::string& type, int count = 1) const {
    for (int i = 0; i < 1000; ++i) {
      if (logged(name, type) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  qxuf_test::LoopbackAddress address;
  qxuf_test::DnsmasqServer server;
  std::string failure;
};

class DnsmasqResolver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dns.ok()) << dns.failure;
    conf = std::make_unique<TestResolvConf>(std::vector<std::string>{dns.address.text()});
    resolver = std::make_unique<Resolver>();
    ASSERT_EQ(resolver->nameServer(), dns.address.text());
    ASSERT_EQ(resolver->setTimeout(3), 1);
  }
  void TearDown() override {
    resolver.reset();
    conf.reset();
  }
  Dnsmasq dns;
  std::unique_ptr<TestResolvConf> conf;
  std::unique_ptr<Resolver> resolver;
};

TEST_F(DnsmasqResolver, AnswersByType) {
  struct Case {
    const char* name;
    uint32_t type;
    int32_t code;
    std::vector<std::string> records;  // sorted
  } cases[] = {
      {"a.test", 1, 1, {"A 192.0.2.10"}},
      {"a.test", 28, 1, {"AAAA 2001:db8::10"}},
      {"a.test", 1000, 1, {"A 192.0.2.10", "AAAA 2001:db8::10"}},
      {"v4.test", 1000, 1, {"A 192.0.2.11"}},
      {"v6.test", 1000, 1, {"AAAA 2001:db8::12"}},
      {"c1.test", 1, 1, {"A 192.0.2.10", "CNAME c1.test -> c2.test", "CNAME c2.test -> a.test"}},
      {"c1.test", 28, 1, {"AAAA 2001:db8::10", "CNAME c1.test -> c2.test", "CNAME c2.test -> a.test"}},
      {"e1.test", 1, 1, {"A 192.0.2.10", "CNAME e1.test -> e2.test", "CNAME e2.test -> e3.test",
                         "CNAME e3.test -> e4.test", "CNAME e4.test -> e5.test", "CNAME e5.test -> e6.test",
                         "CNAME e6.test -> e7.test", "CNAME e7.test -> e8.test", "CNAME e8.test -> a.test"}},
      {"e0.test", 1, -761, {}},        // nine links, one more than followed
      {"t.test", 16, 1, {"TXT t.test \x0dv=qxuf1 hello"}},
      {"nx.test", 1, -763, {}},          // local to dnsmasq, but not there
      {"unknown.example", 1, -764, {}},  // dnsmasq refuses what it would forward
      {"v4.test", 28, -761, {}},       // answered, but without an address
  };
  for (const Case& c : cases) {
    const Lookup got = lookup(resolver->get(), c.name, c.type);
    EXPECT_EQ(got.code, c.code) << c.name << " " << c.type;
    if (c.code != 1) continue;
    EXPECT_EQ(sorted(got.records), c.records) << c.name << " " << c.type;
    // dnsmasq marks its own records authoritative; a pair keeps the bit of its last answer.
    if (c.type != 1000) {
      EXPECT_EQ(got.flags & QX_UF_RES_FLAG_AUTHORITATIVE, 1u) << c.name;
    }
  }
}

TEST_F(DnsmasqResolver, TwentyAddressesKeepSixteen) {
  const Lookup got = lookup(resolver->get(), "many.test", 1);
  ASSERT_EQ(got.code, 1);
  ASSERT_EQ(got.records.size(), 16u);
  std::vector<std::string> unique = sorted(got.records);
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  EXPECT_EQ(unique.size(), 16u);
  for (const std::string& record : got.records) EXPECT_EQ(record.rfind("A 10.0.0.", 0), 0u) << record;
}

TEST_F(DnsmasqResolver, CachedAnswerIsServedWithoutAPacketUntilItsTtlRunsOut) {
  TestClock clock;
  const int64_t saved = clock.now();
  Lookup got = lookup(resolver->get(), "a.test", 1);
  ASSERT_EQ(got.code, 1);
  EXPECT_EQ(got.ttls, std::vector<uint32_t>{300});
  ASSERT_TRUE(dns.waitLogged("a.test", "A"));
  LogCapture log;
  for (int64_t after : {0, 10, 299, 300}) {
    clock.set(saved + after);
    got = lookup(resolver->get(), after % 2 ? "A.TEST." : "a.test", 1);
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.records, std::vector<std::string>{"A 192.0.2.10"});
    EXPECT_EQ(got.ttls, std::vector<uint32_t>{uint32_t(300 + 300 - after)}) << after;
  }
  EXPECT_TRUE(log.has("Find 'a.test' in DNS cache Index(0) TTL(290)"));
  // A miss of another name is seen by dnsmasq; by then the hits would have been too.
  ASSERT_EQ(lookup(resolver->get(), "v4.test", 1).code, 1);
  ASSERT_TRUE(dns.waitLogged("v4.test", "A"));
  EXPECT_EQ(dns.logged("a.test", "A") + dns.logged("A.TEST", "A"), 1);
  // One second past its expiry the entry is skipped and dnsmasq is asked again.
  clock.set(saved + 301);
  got = lookup(resolver->get(), "a.test", 1);
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.ttls, std::vector<uint32_t>{300});
  EXPECT_TRUE(dns.waitLogged("a.test", "A", 2));
  EXPECT_TRUE(log.contains("DNS cahce 'a.test' index(0) has been expired for 1 sec"));
}

TEST_F(DnsmasqResolver, RotationThroughTheConfiguredServersFallsBackToTheFirst) {
  TestClock clock;
  // Two servers that fail every query (RCODE 2) before dnsmasq.
  auto serverFail = [](const std::string& raw) {
    return std::vector<DnsTestPeer::Reply>{{dns_wire::reply(dns_wire::parseQuery(raw), {}, 2)}};
  };
  DnsTestPeer failing1(serverFail);
  DnsTestPeer failing2(serverFail);
  ASSERT_TRUE(failing1.ok() && failing2.ok()) << failing1.failure() << failing2.failure();
  TestResolvConf three({failing1.address(), failing2.address(), dns.address.text()});
  Resolver rotating;
  ASSERT_EQ(rotating.setTimeout(1), 1);
  struct Step {
    int32_t code;
    std::string serverAfter;
    uint32_t nextIndexAfter;
  } steps[] = {
      {-762, failing2.address(), 3},
      {-762, dns.address.text(), 4},
      {1, dns.address.text(), 4},
  };
  EXPECT_EQ(rotating.nameServer(), failing1.address());
  for (const Step& step : steps) {
    EXPECT_EQ(lookup(rotating.get(), "a.test", 1).code, step.code);
    EXPECT_EQ(rotating.nameServer(), step.serverAfter);
    EXPECT_EQ(rotating->u32NextDnsIndex, step.nextIndexAfter);
  }
  EXPECT_EQ(failing1.requests().size(), 1u);
  EXPECT_EQ(failing2.requests().size(), 1u);
  // dnsmasq goes away once the answer expired: with failover off the stale
  // copy answers, and the fourth position falls back to the first server.
  dns.server.stop();
  clock.advance(305);
  Lookup got = lookup(rotating.get(), "a.test", 1);
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.records, std::vector<std::string>{"A 192.0.2.10"});
  EXPECT_EQ(got.ttls, std::vector<uint32_t>{295});
  EXPECT_EQ(rotating.nameServer(), failing1.address());
  EXPECT_EQ(rotating->u32NextDnsIndex, 2u);
  // With failover on the query's code comes back; the server still moves on.
  ASSERT_EQ(rotating.setSwitch(QX_UF_RES_OPTION_RESOLVER_FAILOVER, 1), 1);
  EXPECT_EQ(lookup(rotating.get(), "a.test", 1).code, -762);
  EXPECT_EQ(rotating.nameServer(), failing2.address());
  // Without any configured server the name server is emptied, and the next
  // lookup detects the first server again.
  three.write("");
  EXPECT_EQ(lookup(rotating.get(), "a.test", 1).code, -762);
  EXPECT_EQ(rotating.nameServer(), "");
  three.write("nameserver " + failing1.address() + "\n");
  LogCapture log;
  EXPECT_EQ(lookup(rotating.get(), "a.test", 1).code, -762);
  EXPECT_TRUE(log.has("DNS host detected: '" + failing1.address() + "'"));
  EXPECT_EQ(failing1.requests().size(), 3u);
}

// Host name resolution through the handle: resolver option 5 chooses, option
// 6 fails over and stores the choice; the fake name service stands in for
// the system resolver.
uint8_t useOwn(QX_UF_RES_HANDLE* handle) {
  uint8_t value = 9;
  uint32_t size = 1;
  EXPECT_EQ(qx_uf_getResOption(handle, QX_UF_RES_OPTION_USE_OWN_RESOLVER, &value, &size), 1);
  return value;
}

TEST_F(DnsmasqResolver, OwnResolverBuildsTheAddressList) {
  qxuf_test::FakeNameService names;
  ASSERT_EQ(resolver->setSwitch(QX_UF_RES_OPTION_USE_OWN_RESOLVER, 1), 1);
  EXPECT_EQ(resolve(resolver->get(), "a.test", AF_UNSPEC, "443").addresses.size(), 2u);
  EXPECT_EQ(sorted(resolve(resolver->get(), "a.test", AF_UNSPEC, "443").addresses),
            (std::vector<std::string>{"192.0.2.10 443", "2001:db8::10 443"}));
  EXPECT_EQ(resolve(resolver->get(), "c1.test", AF_INET).addresses, std::vector<std::string>{"192.0.2.10 80"});
  EXPECT_EQ(resolve(resolver->get(), "a.test", AF_INET6).addresses, std::vector<std::string>{"2001:db8::10 80"});
  EXPECT_EQ(resolve(resolver->get(), "nx.test", AF_INET).result, PLAT_RESOLVE_HOST_NOT_FOUND);
  EXPECT_EQ(resolve(resolver->get(), "unknown.example", AF_INET).result, PLAT_RESOLVE_FAILED);
  // A TXT-only name has no address: no list, and no failover without option 6.
  EXPECT_EQ(resolve(resolver->get(), "t.test", AF_INET).result, PLAT_RESOLVE_FAILED);
  LogCapture log;
  EXPECT_EQ(resolve(resolver->get(), "a.test", AF_INET, "http").result, PLAT_RESOLVE_BAD_SERVICE);
  EXPECT_TRUE(log.has("Non numeric service name or port number is not yet supported!"));
  EXPECT_TRUE(names.questions().empty()) << "the system resolver was never asked";
}

TEST_F(DnsmasqResolver, FailoverToTheSystemResolverStoresTheChoice) {
  qxuf_test::FakeNameService names;
  names.add("unknown.example", {"127.0.0.9"});
  names.add("v4.test", {"127.0.0.8"});
  ASSERT_EQ(resolver->setSwitch(QX_UF_RES_OPTION_USE_OWN_RESOLVER, 1), 1);
  ASSERT_EQ(resolver->setSwitch(QX_UF_RES_OPTION_RESOLVER_FAILOVER, 1), 1);
  LogCapture log;
  // dnsmasq refuses the name; the system resolver knows it.
  Resolution got = resolve(resolver->get(), "unknown.example", AF_INET);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.addresses, std::vector<std::string>{"127.0.0.9 80"});
  EXPECT_TRUE(log.has("Failover to default resolver to resolve host 'unknown.example' and service '80' again"));
  EXPECT_EQ(useOwn(resolver->get()), 0);
  // The next resolution starts with the system resolver.
  got = resolve(resolver->get(), "v4.test", AF_INET);
  EXPECT_EQ(got.addresses, std::vector<std::string>{"127.0.0.8 80"});
  EXPECT_TRUE(log.has("Resolving host 'v4.test' and service '80' with default resolver"));
  EXPECT_EQ(dns.logged("v4.test", "A"), 0);
  // The system resolver fails for a.test: the own resolver answers and is chosen again.
  got = resolve(resolver->get(), "a.test", AF_INET);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.addresses, std::vector<std::string>{"192.0.2.10 80"});
  EXPECT_TRUE(log.has("Failover to QXUFE implemented resolver to resolve host 'a.test' and service '80' again"));
  EXPECT_EQ(useOwn(resolver->get()), 1);
  // Both failing: the second resolver's code.
  EXPECT_EQ(resolve(resolver->get(), "nx.test", AF_INET).result, PLAT_RESOLVE_HOST_NOT_FOUND);
  EXPECT_EQ(useOwn(resolver->get()), 1);
}

TEST_F(DnsmasqResolver, ShortDomainsGoToTheSystemResolverWithoutFailover) {
  qxuf_test::FakeNameService names;
  names.add("intranet", {"127.0.0.7"});
  ASSERT_EQ(resolver->setSwitch(QX_UF_RES_OPTION_USE_OWN_RESOLVER, 1), 1);
  ASSERT_EQ(resolver->setSwitch(QX_UF_RES_OPTION_RESOLVER_FAILOVER, 1), 1);
  LogCapture log;
  EXPECT_EQ(resolve(resolver->get(), "intranet", AF_INET).addresses, std::vector<std::string>{"127.0.0.7 80"});
  EXPECT_TRUE(log.has("'intranet' belongs to short domain, default resolver will be used"));
  // Unknown to the system resolver: no failover to the own resolver either.
  EXPECT_EQ(resolve(resolver->get(), "fileserver", AF_INET).result, PLAT_RESOLVE_HOST_NOT_FOUND);
  EXPECT_EQ(useOwn(resolver->get()), 1) << "the stored choice is not changed";
  // A single label that is a top-level domain is no short domain.
  resolve(resolver->get(), "com", AF_INET);
  ASSERT_TRUE(dns.waitLogged("com", "A"));
  EXPECT_EQ(dns.logged("intranet", "A") + dns.logged("fileserver", "A"), 0);
  // "com" failed over to the system resolver after dnsmasq refused it.
  std::vector<std::string> asked;
  for (const auto& question : names.questions()) asked.push_back(question.first);
  EXPECT_EQ(asked, (std::vector<std::string>{"intranet", "fileserver", "com"}));
}

}  // namespace
