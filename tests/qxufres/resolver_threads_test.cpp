// Eight threads resolving through one handle with the cache on, against
// dnsmasq, while a ninth changes options: more names than slots, so hits,
// misses, stores and replacements interleave. Run under ThreadSanitizer by
// `make test-tsan` (the suite name carries the "threads" label).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qxufres/qxuf_resolver.h"
#include "resolver_fixture.h"
#include "support/loopback_address.h"
#include "support/test_servers.h"

namespace {

constexpr int kNames = 8;
constexpr int kThreads = 8;
constexpr int kLookups = 150;

TEST(ResolverThreads, LookupsThroughOneHandleWithTheCache) {
  qxuf_test::LoopbackAddress address;
  ASSERT_TRUE(address.ok()) << address.failure();
  std::vector<std::string> records{"--local=/test/", "--local-ttl=2"};
  for (int i = 0; i < kNames; ++i) {
    records.push_back("--host-record=n" + std::to_string(i) + ".test,192.0.2." + std::to_string(100 + i) +
                      ",2001:db8::" + std::to_string(100 + i));
  }
  qxuf_test::DnsmasqServer server;
  ASSERT_EQ(server.startAt(address.text(), records), 53) << server.failure();
  resolver_test::TestResolvConf conf({address.text()});
  resolver_test::Resolver resolver;
  ASSERT_EQ(resolver.setTimeout(5), 1);

  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLookups; ++i) {
        const int n = (t + i) % kNames;
        const uint32_t type = i % 3 == 0 ? 1000 : 1;
        const resolver_test::Lookup got = resolver_test::lookup(resolver.get(), "n" + std::to_string(n) + ".test", type);
        const std::string a = "A 192.0.2." + std::to_string(100 + n);
        const bool right = got.code == 1 && !got.records.empty() && got.records.size() <= 2 &&
                           (got.records[0] == a || got.records.back() == a);
        if (!right) ++wrong;
      }
    });
  }
  // Option calls reach the same options record from another thread.
  std::thread options([&] {
    int32_t value = 0;
    while (!done) {
      ++value;
      qx_uf_setResOption(resolver.get(), QX_UF_RES_OPTION_RESERVED, &value, 4);
      resolver.setNameServer(address.text());
      resolver.setSwitch(QX_UF_RES_OPTION_RESOLVER_FAILOVER, uint8_t(value & 1));
      uint8_t own = 0;
      uint32_t size = 1;
      qx_uf_getResOption(resolver.get(), QX_UF_RES_OPTION_USE_OWN_RESOLVER, &own, &size);
      std::this_thread::yield();
    }
  });
  for (std::thread& thread : threads) thread.join();
  done = true;
  options.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(resolver.nameServer(), address.text());
}

}  // namespace
