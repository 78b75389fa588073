// The smart proxy with several threads saving at once: one state wins whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "proxy_test_util.h"

namespace {

using qxuf_test::challengeStatus;
using qxuf_test::OwnedSmartProxy;

// Requests on several threads save at once: one state wins whole, and
// readers meanwhile see no state or that one, never a mixture.
TEST(SmartProxyThreads, FirstSaverWinsWhole) {
  for (int round = 0; round < 20; ++round) {
    OwnedSmartProxy proxy;
    constexpr int kWriters = 6;
    std::atomic<int> ready{0};
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int n = 0; n < kWriters; ++n) {
      threads.emplace_back([&, n] {
        const std::string data(100 + n, char('a' + n));
        const QX_UF_HTTP_STATUS status = challengeStatus(1, n % 2 == 0 ? QX_UF_AUTH_BASIC : QX_UF_AUTH_DIGEST, data);
        ready.fetch_add(1);
        while (ready.load() < kWriters + 1) {
        }
        EXPECT_EQ(qx_uf_updateSmartProxy(proxy.get(), &status), 1);
      });
    }
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kWriters + 1) {
      }
      for (int k = 0; k < 200; ++k) {
        QX_UF_HTTP_STATUS seen = challengeStatus(0, 0, "");
        EXPECT_EQ(qx_uf_getSmartProxy(proxy.get(), &seen), 1);
        const size_t length = std::strlen(seen.szAuthData);
        if (length == 0) continue;
        const int writer = static_cast<int>(length) - 100;
        const bool whole = writer >= 0 && writer < kWriters &&
                           std::string(seen.szAuthData) == std::string(length, char('a' + writer)) &&
                           seen.u32AuthType == (writer % 2 == 0 ? QX_UF_AUTH_BASIC : QX_UF_AUTH_DIGEST);
        if (!whole) torn = true;
      }
    });
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(torn.load());
    const size_t length = std::strlen(proxy->szAuthData);
    ASSERT_GE(length, 100u);
    ASSERT_LT(length, 100u + kWriters);
    EXPECT_EQ(std::string(proxy->szAuthData), std::string(length, char('a' + (length - 100))));
  }
}

}  // namespace
